// DES (FIPS 46), Triple-DES in EDE form with CBC chaining, and the DES
// retail MAC (ISO/IEC 9797-1 algorithm 3, padding method 2). The archive
// ciphers stand on these; nothing here allocates beyond its output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brel {

// One DES key, expanded into the 16 round keys (parity bits ignored).
class DesKey {
 public:
  explicit DesKey(std::span<const std::uint8_t, 8> key);
  DesKey() = default;
  ~DesKey();

  // In place on a block held as two big-endian halves, without the initial
  // and final permutations, so that Triple-DES can chain three keys.
  void EncryptRounds(std::uint32_t& left, std::uint32_t& right) const;
  void DecryptRounds(std::uint32_t& left, std::uint32_t& right) const;

  void EncryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const;
  void DecryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const;

 private:
  // Per round, eight 6-bit subkey chunks in S-box order.
  std::array<std::array<std::uint8_t, 8>, 16> round_keys_{};
};

// The initial permutation and its inverse on a block's two halves.
void DesInitialPermutation(const std::uint8_t in[8], std::uint32_t& left, std::uint32_t& right);
void DesFinalPermutation(std::uint32_t left, std::uint32_t right, std::uint8_t out[8]);

enum class DesDirection { kEncrypt, kDecrypt };

// Outcome of a Triple-DES-CBC run: the new buffer, or a failure kind (1: bad
// arguments or a cipher length that is not a multiple of 8; 2: no memory).
struct TripleDesResult {
  std::vector<std::uint8_t> data;
  int failure = 0;
};

// Triple-DES in CBC mode. The key (at most 24 bytes used) picks one, two or
// three DES keys by its length in bits; the IV (at most 8 bytes) is zero-
// filled. Encryption always pads with 1..8 bytes of the pad length.
// Decryption requires 1..8 pad bytes that all hold the pad length and drops
// them (failure 1 otherwise, so a damaged block never yields clear text).
TripleDesResult TripleDesCbc(std::span<const std::uint8_t> data, std::span<const std::uint8_t> iv,
                             std::span<const std::uint8_t> key, DesDirection direction);

// Retail MAC of `data` (at least one byte) under a key of up to 16 bytes.
// False for empty data or an empty key.
bool RetailMac(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
               std::array<std::uint8_t, 8>& mac);

}  // namespace brel
