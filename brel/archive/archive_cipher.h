// The two ciphers a user archive can protect its entries with: the checksum
// cipher (a repeating-key XOR behind a ten-character decimal checksum) and
// the keyed cipher (Triple-DES-CBC over the clear text and its retail MAC).
// Output blocks are new buffers; the caller's block is never changed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace brel {

// Inner result codes of the ciphers.
inline constexpr int kCipherOk = 0;
inline constexpr int kCipherBadKey = 3084;
inline constexpr int kCipherFailed = 3085;       // encrypt failure; checksum cipher's decrypt failure
inline constexpr int kCipherMacMismatch = 3086;  // keyed cipher's decrypt failure

class ArchiveCipher {
 public:
  virtual ~ArchiveCipher() = default;
  // 0, or 3084 for an empty key (the key stays as it was).
  virtual int SetKey(std::span<const std::uint8_t> key) = 0;
  virtual int Encrypt(std::span<const std::uint8_t> clear, std::vector<std::uint8_t>& out) const = 0;
  virtual int Decrypt(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out) const = 0;
};

class ChecksumCipher final : public ArchiveCipher {
 public:
  int SetKey(std::span<const std::uint8_t> key) override;
  // Output: "%10d" of the byte sum, then the clear bytes; all of it XORed
  // with the key from its first byte on. 3085 when the sum would not print
  // in ten characters (entries of several megabytes).
  int Encrypt(std::span<const std::uint8_t> clear, std::vector<std::uint8_t>& out) const override;
  // 3085 for fewer than 10 bytes or a checksum that does not match.
  int Decrypt(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out) const override;

 private:
  std::vector<std::uint8_t> key_;
};

class KeyedCipher final : public ArchiveCipher {
 public:
  // The initialisation value is fixed for the cipher's life.
  explicit KeyedCipher(std::span<const std::uint8_t> iv);
  ~KeyedCipher() override;
  int SetKey(std::span<const std::uint8_t> key) override;
  // 24 key bytes drive Triple-DES, the first 16 the MAC; 3085 on failure
  // (no key, or an empty clear text, which has no MAC).
  int Encrypt(std::span<const std::uint8_t> clear, std::vector<std::uint8_t>& out) const override;
  // 3086 and an empty output unless length, padding and MAC are all right.
  int Decrypt(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out) const override;

 private:
  std::vector<std::uint8_t> key_;
  std::array<std::uint8_t, 8> iv_{};
};

// Assembles a value from 4-byte pieces so that it is never stored whole:
// start with the first piece; for each further piece append it, move the
// bytes 1..3 of the buffer to 0..2 and clear byte 3.
std::vector<std::uint8_t> JoinPieces(std::span<const std::array<std::uint8_t, 4>> pieces);

// The library's default keys and initialisation value. Archives written
// with one set are read only with the same set, so these never change; a
// site may configure its own (settings).
std::vector<std::uint8_t> DefaultChecksumKey();      // 255 bytes
std::vector<std::uint8_t> DefaultKeyedCipherKey();   // 24 bytes, joined from six pieces
std::vector<std::uint8_t> DefaultKeyedCipherIv();    // 8 bytes, joined from two pieces

}  // namespace brel
