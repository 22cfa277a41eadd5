/*
 * Implements the two archive ciphers and the default key material. ChecksumCipher puts a
 * ten-character decimal byte sum in front of the clear bytes and XORs the whole with its repeating
 * key. Its Decrypt undoes the XOR and accepts the block only when the header parses to the
 * recomputed sum. KeyedCipher appends an eight-byte retail MAC to the clear text and enciphers
 * both with Triple-DES-CBC from des.h; its Decrypt deciphers, recomputes the MAC and compares.
 * SetKey must succeed before either cipher works, and KeyedCipher zeroes the key it replaces and
 * the working buffers it drops.
 */
#include "brel/archive/archive_cipher.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

#include "brel/archive/des.h"

namespace brel {

namespace {

// The key position restarts at 0 after the last key byte, whatever the buffer layout: a 3-byte key
// over a 13-byte buffer gives byte 12 key byte 0. The key must not be empty, and both callers
// check key_ before calling.
void XorWithKey(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& key) {
  std::size_t k = 0;
  for (auto& b : bytes) {
    b ^= key[k];
    if (++k == key.size()) k = 0;
  }
}

// Wraps modulo 2^32 on very long input; Encrypt then casts the sum to int before printing it.
std::uint32_t ByteSum(std::span<const std::uint8_t> bytes) {
  std::uint32_t s = 0;
  for (std::uint8_t b : bytes) s += b;
  return s;
}

// The header as "%d" reads it, but confined to its ten bytes: blanks, an
// optional sign, at least one digit; what follows the digits is ignored.
bool ParseHeader(const std::uint8_t* header, std::int64_t& value) {
  // Reads at most ten bytes, so digits never run on into the data behind the header. For example,
  // "   -12abcd" skips three blanks, takes the sign, reads 12, stops at 'a' and yields -12.
  int i = 0;
  while (i < 10 && std::isspace(header[i])) ++i;
  bool negative = false;
  if (i < 10 && (header[i] == '-' || header[i] == '+')) negative = header[i++] == '-';
  // Fails for an all-blank header and for a sign with no digit after it.
  if (i == 10 || !std::isdigit(header[i])) return false;
  std::int64_t v = 0;
  while (i < 10 && std::isdigit(header[i])) v = v * 10 + (header[i++] - '0');
  value = negative ? -v : v;
  return true;
}

void Wipe(std::vector<std::uint8_t>& bytes) {
  // Writes through a volatile pointer so the compiler keeps the zeroing even though the buffer is
  // about to be freed or reused.
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

}  // namespace

int ChecksumCipher::SetKey(std::span<const std::uint8_t> key) {
  // An empty key is refused, and the previous key stays in force.
  if (key.empty()) return kCipherBadKey;
  key_.assign(key.begin(), key.end());
  return kCipherOk;
}

int ChecksumCipher::Encrypt(std::span<const std::uint8_t> clear, std::vector<std::uint8_t>& out) const {
  // The size bound keeps the output length, ten plus the clear size, within int.
  if (key_.empty() || clear.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - 10) {
    return kCipherFailed;
  }
  char header[16];
  // Example: clear "abc" sums to 97+98+99 = 294, which prints as seven blanks and then 294.
  const int sum = static_cast<int>(ByteSum(clear));
  // snprintf reports the length the text needs, so any value other than 10 means the sum did not
  // fit the header.
  if (std::snprintf(header, sizeof header, "%10d", sum) != 10) return kCipherFailed;
  out.assign(header, header + 10);
  out.insert(out.end(), clear.begin(), clear.end());
  // One running key position covers header and data alike.
  XorWithKey(out, key_);
  return kCipherOk;
}

int ChecksumCipher::Decrypt(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out) const {
  // Cleared first, so every failure leaves the output empty.
  out.clear();
  if (key_.empty() || block.size() < 10) return kCipherFailed;
  // Works on a copy, which leaves the caller's block untouched.
  std::vector<std::uint8_t> plain(block.begin(), block.end());
  XorWithKey(plain, key_);
  // Cast to a signed 32-bit value, matching Encrypt's int cast, so the sum compares the same way
  // it was printed.
  const auto sum = static_cast<std::int32_t>(ByteSum(std::span(plain).subspan(10)));
  std::int64_t stored = 0;
  if (!ParseHeader(plain.data(), stored) || stored != sum) return kCipherFailed;
  // A bare ten-byte block whose header reads 0 decrypts to an empty output.
  out.assign(plain.begin() + 10, plain.end());
  return kCipherOk;
}

KeyedCipher::KeyedCipher(std::span<const std::uint8_t> iv) {
  // Copies at most eight bytes; a shorter value leaves the remaining bytes zero.
  std::copy_n(iv.begin(), std::min<std::size_t>(iv.size(), iv_.size()), iv_.begin());
}

KeyedCipher::~KeyedCipher() { Wipe(key_); }

int KeyedCipher::SetKey(std::span<const std::uint8_t> key) {
  if (key.empty()) return kCipherBadKey;
  // The old key bytes are zeroed before the vector's storage is reused.
  Wipe(key_);
  key_.assign(key.begin(), key.end());
  return kCipherOk;
}

int KeyedCipher::Encrypt(std::span<const std::uint8_t> clear, std::vector<std::uint8_t>& out) const {
  out.clear();
  std::array<std::uint8_t, 8> mac{};
  // The MAC key is the first 16 bytes at most. With no key it is empty, RetailMac refuses it, and
  // Encrypt fails here.
  const auto mac_key = std::span(key_).first(std::min<std::size_t>(key_.size(), 16));
  if (!RetailMac(clear, mac_key, mac)) return kCipherFailed;
  std::vector<std::uint8_t> plain(clear.begin(), clear.end());
  // The MAC goes behind the clear text, so Decrypt finds it in the last eight decrypted bytes.
  plain.insert(plain.end(), mac.begin(), mac.end());
  TripleDesResult r = TripleDesCbc(plain, iv_, key_, DesDirection::kEncrypt);
  // Zeroed before the result is checked, whatever the outcome.
  Wipe(plain);
  if (r.failure != 0) return kCipherFailed;
  out = std::move(r.data);
  return kCipherOk;
}

int KeyedCipher::Decrypt(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out) const {
  out.clear();
  // A block under nine bytes cannot carry a MAC plus a clear byte. Every failure below gives this
  // same code.
  if (block.size() < 9 || key_.empty()) return kCipherMacMismatch;
  TripleDesResult r = TripleDesCbc(block, iv_, key_, DesDirection::kDecrypt);
  if (r.failure != 0 || r.data.size() <= 8) {
    Wipe(r.data);
    return kCipherMacMismatch;
  }
  // The last eight decrypted bytes are the stored MAC.
  const std::size_t clear_size = r.data.size() - 8;
  std::array<std::uint8_t, 8> mac{};
  const auto mac_key = std::span(key_).first(std::min<std::size_t>(key_.size(), 16));
  if (!RetailMac(std::span(r.data).first(clear_size), mac_key, mac)) {
    Wipe(r.data);
    return kCipherMacMismatch;
  }
  std::uint8_t diff = 0;
  // All eight bytes are compared without an early exit, so the loop does not depend on where the
  // bytes differ.
  for (std::size_t i = 0; i < 8; ++i) diff |= static_cast<std::uint8_t>(mac[i] ^ r.data[clear_size + i]);
  if (diff != 0) {
    Wipe(r.data);
    return kCipherMacMismatch;
  }
  // Drops the MAC and keeps only the clear text.
  r.data.resize(clear_size);
  out = std::move(r.data);
  return kCipherOk;
}

// Example: pieces {1,2,3,4} and {5,6,7,8} fill the buffer with 1,2,3,4,5,6,7,8. The shift after
// the second piece then gives 2,3,4,0,5,6,7,8.
std::vector<std::uint8_t> JoinPieces(std::span<const std::array<std::uint8_t, 4>> pieces) {
  std::vector<std::uint8_t> buffer(pieces.size() * 4);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t b = 0; b < 4; ++b) buffer[i * 4 + b] = pieces[i][b];
    // The first piece is written without a shift.
    if (i == 0) continue;
    buffer[0] = buffer[1];
    buffer[1] = buffer[2];
    buffer[2] = buffer[3];
    buffer[3] = 0;
  }
  return buffer;
}

std::vector<std::uint8_t> DefaultChecksumKey() {
  // A fixed scramble of 255 bytes; only its constancy matters.
  std::vector<std::uint8_t> key(255);
  // Each byte is the top eight bits of the state after one linear congruential step. The seed is
  // fixed, so every call returns the same 255 bytes.
  std::uint32_t x = 0x4B5A5631u;
  for (auto& b : key) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return key;
}

std::vector<std::uint8_t> DefaultKeyedCipherKey() {
  static constexpr std::array<std::array<std::uint8_t, 4>, 6> kPieces = {{{0x3A, 0x91, 0x5C, 0xE7},
                                                                          {0x12, 0xB4, 0x6F, 0x08},
                                                                          {0xD3, 0x27, 0x9E, 0x41},
                                                                          {0x7B, 0xC6, 0x05, 0xAA},
                                                                          {0x64, 0x1F, 0xE8, 0x39},
                                                                          {0x8D, 0x52, 0xB0, 0x17}}};
  // Six four-byte pieces give the 24-byte key.
  return JoinPieces(kPieces);
}

std::vector<std::uint8_t> DefaultKeyedCipherIv() {
  static constexpr std::array<std::array<std::uint8_t, 4>, 2> kPieces = {{{0x5E, 0xA3, 0x0C, 0x96},
                                                                          {0x21, 0xF4, 0x7D, 0xC8}}};
  // Two pieces give the eight-byte initialisation value.
  return JoinPieces(kPieces);
}

}  // namespace brel
