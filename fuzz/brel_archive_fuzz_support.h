// Shared set-up of the archive fuzz targets: a scratch folder that lives for
// the whole run, the two archive ciphers with their default keys, and an
// input that is optionally sealed under the chosen cipher first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "brel/archive/archive_cipher.h"
#include "brel/records/mem_block.h"

namespace brel_fuzz {

// Never destroyed: the exit handler still needs it. In memory where the
// system has it, since every run writes files.
inline const std::string& ScratchFolder(const char* prefix) {
  static const std::string* const folder = [prefix] {
    std::string tmpl = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/" + prefix + "_XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(ScratchFolder(nullptr)); });
    return new std::string(tmpl);
  }();
  return *folder;
}

// 0 none, 1 checksum cipher, 2 keyed cipher.
inline brel::RecordCipher* ArchiveCipher(int which) {
  static brel::RecordCipher* const checksum = [] {
    auto c = std::make_unique<brel::ChecksumCipher>();
    c->SetKey(brel::DefaultChecksumKey());
    return new brel::ArchiveRecordCipher(std::move(c));
  }();
  static brel::RecordCipher* const keyed = [] {
    auto c = std::make_unique<brel::KeyedCipher>(brel::DefaultKeyedCipherIv());
    c->SetKey(brel::DefaultKeyedCipherKey());
    return new brel::ArchiveRecordCipher(std::move(c));
  }();
  if (which == 1) return checksum;
  if (which == 2) return keyed;
  return nullptr;
}

// First byte: the cipher (value mod 3) and, in its top bit, whether the rest
// is sealed here first, so that the parser behind the cipher is reached as
// well as the cipher's own checks. The block is written to `path`.
inline brel::RecordCipher* WriteEntry(const std::uint8_t* data, std::size_t size, const std::string& path) {
  brel::RecordCipher* cipher = ArchiveCipher(data[0] % 3);
  brel::MemBlock block(data + 1, static_cast<int64_t>(size - 1));
  if ((data[0] & 0x80) != 0 && cipher && !block.empty()) {
    brel::MemBlock sealed;
    if (cipher->Encrypt(block, sealed) == 0) block = std::move(sealed);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(block.bytes()), block.length());
  return cipher;
}

}  // namespace brel_fuzz
