/*
 * Builds the record cipher for an archive from the site settings and then opens the archive with
 * that cipher. MakeArchiveCipher opens the settings key once and reads each binary value through
 * Setting, which falls back to a library default when the key or the value is absent. Key and
 * initialisation bytes are zeroed once the cipher has taken them. OpenArchive picks the store by
 * the path's last three letters and hands ownership of the cipher to the archive. Faults are
 * raised through Fail, not returned.
 */
#include "brel/archive/archive_open.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "brel/archive/archive_cipher.h"
#include "brel/archive/entry_stream.h"
#include "brel/archive/passing_fault.h"
#include "brel/records/failure.h"
#include "platform/registry.h"

namespace brel {
namespace {

// The value, or the default when the key or the value is not there. A
// value that could not be read now is no bad key.
std::vector<std::uint8_t> Setting(const kzv::RegistryKey* key, const char* name, std::vector<std::uint8_t> fallback,
                                  size_t exact_size) {
  if (!key) return fallback;
  std::vector<std::uint8_t> value;
  const RegistryAnswer answer = AskRegistry([&] { return key->QueryBinary(name, &value); });
  if (answer.not_now) Fail(archive_code::kUnreadableNow);
  if (answer.status == kzv::RegStatus::kNotFound) return fallback;
  // exact_size 0 only demands at least one byte; with 24, a 16-byte value raises the bad-key code.
  if (answer.status != kzv::RegStatus::kOk || value.empty() || (exact_size != 0 && value.size() != exact_size)) {
    Fail(kCipherBadKey);
  }
  return value;
}

}  // namespace

bool IsDatabaseArchivePath(const char* path) {
  if (!path) return false;
  const size_t n = std::strlen(path);
  if (n < 3) return false;
  const char* tail = path + n - 3;
  // OR-ing 0x20 lowers ASCII capitals ('M' 0x4D becomes 'm' 0x6D), so both "a.MDB" and "a.mdb"
  // match.
  return (tail[0] | 0x20) == 'm' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'b';
}

std::unique_ptr<RecordCipher> MakeArchiveCipher(int crypt, const kzv::Registry& registry) {
  if (crypt == 0) return nullptr;
  kzv::RegistryKey key;
  const RegistryAnswer opened = AskRegistry([&] { return registry.OpenKey(kArchiveSettingsKey, &key); });
  if (opened.not_now) Fail(archive_code::kUnreadableNow);
  const kzv::RegStatus st = opened.status;
  if (st != kzv::RegStatus::kOk && st != kzv::RegStatus::kNotFound) Fail(kCipherBadKey);
  // A null key makes every Setting call below return its default.
  const kzv::RegistryKey* settings = st == kzv::RegStatus::kOk ? &key : nullptr;
  std::unique_ptr<ArchiveCipher> cipher;
  std::vector<std::uint8_t> secret;
  if (crypt == 1) {
    secret = Setting(settings, kChecksumKeyValue, DefaultChecksumKey(), 0);
    cipher = std::make_unique<ChecksumCipher>();
  } else {
    secret = Setting(settings, kCipherKeyValue, DefaultKeyedCipherKey(), 24);
    std::vector<std::uint8_t> iv = Setting(settings, kCipherIvValue, DefaultKeyedCipherIv(), 8);
    cipher = std::make_unique<KeyedCipher>(iv);
    std::fill(iv.begin(), iv.end(), 0);
  }
  const int rc = cipher->SetKey(secret);
  // The copy holding the key is zeroed at once, whether SetKey succeeded or not.
  std::fill(secret.begin(), secret.end(), 0);
  if (rc != 0) Fail(rc);
  return std::make_unique<ArchiveRecordCipher>(std::move(cipher));
}

int OpenArchive(const char* path, const char* mode, int crypt, const kzv::Registry& registry,
                std::unique_ptr<UserArchive>* out) {
  // The cipher is built before any archive is constructed, so a settings fault raises first.
  std::unique_ptr<RecordCipher> cipher = MakeArchiveCipher(crypt, registry);
  std::unique_ptr<UserArchive> archive;
  try {
    if (IsDatabaseArchivePath(path)) {
      archive = std::make_unique<UserArchive>(path, 0, mode, cipher.get(), kArchiveKeyPolicy);
    } else {
      archive = std::make_unique<UserArchive>(path, mode, cipher.get(), kArchiveKeyPolicy);
    }
  } catch (const std::bad_alloc&) {
    // Only an allocation failure is mapped here; other exceptions pass through.
    Fail(kArchiveNoMemory);
  }
  // The constructor received only the raw pointer, so ownership moves to the archive here.
  archive->KeepCipher(std::move(cipher));
  *out = std::move(archive);
  return 0;
}

int OpenArchive(const char* path, const char* mode, int crypt, std::unique_ptr<UserArchive>* out) {
  return OpenArchive(path, mode, crypt, kzv::Registry::FromEnvironment(), out);
}

}  // namespace brel
