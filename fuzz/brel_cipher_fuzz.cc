// Arbitrary blocks into both archive ciphers' Decrypt: nothing may be read
// out of bounds, and whatever decrypts must encrypt back to a block that
// decrypts to the same clear text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "brel/archive/archive_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static brel::ChecksumCipher checksum = [] {
    brel::ChecksumCipher c;
    c.SetKey(brel::DefaultChecksumKey());
    return c;
  }();
  static brel::KeyedCipher keyed = [] {
    brel::KeyedCipher c(brel::DefaultKeyedCipherIv());
    c.SetKey(brel::DefaultKeyedCipherKey());
    return c;
  }();
  const std::span<const std::uint8_t> block(data, size);
  for (const brel::ArchiveCipher* cipher : {static_cast<const brel::ArchiveCipher*>(&checksum),
                                            static_cast<const brel::ArchiveCipher*>(&keyed)}) {
    std::vector<std::uint8_t> clear;
    if (cipher->Decrypt(block, clear) != 0) continue;
    std::vector<std::uint8_t> again;
    std::vector<std::uint8_t> back;
    if (cipher->Encrypt(clear, again) != 0 || cipher->Decrypt(again, back) != 0 || back != clear) std::abort();
  }
  return 0;
}
