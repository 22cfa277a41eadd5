// Opening a user archive for the library: the path picks the store (a
// path ending in "mdb", in any case, is a database file, anything else a
// folder), the crypt mode the cipher (0 none, 1 the checksum cipher, any
// other value the keyed cipher), and the key policy is always 7. The
// cipher keys and the initialisation value are site settings: binary
// values under brel's general settings key, each falling back to the
// library's default when it is not set.
#ifndef BREL_ARCHIVE_ARCHIVE_OPEN_H_
#define BREL_ARCHIVE_ARCHIVE_OPEN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "brel/archive/user_archive.h"

namespace kzv {
class Registry;
}

namespace brel {

// Where the settings live (machine hive) and the names of the values.
inline constexpr const char* kArchiveSettingsKey = "SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\General";
inline constexpr const char* kChecksumKeyValue = "ArchiveChecksumKey";  // 1 or more bytes
inline constexpr const char* kCipherKeyValue = "ArchiveCipherKey";      // 24 bytes
inline constexpr const char* kCipherIvValue = "ArchiveCipherIV";        // 8 bytes

inline constexpr int32_t kArchiveKeyPolicy = 7;

// True when the last three characters of the path are "mdb" in any case.
bool IsDatabaseArchivePath(const char* path);

// The cipher for a crypt mode, keyed from the settings: null for 0. A key
// setting of the wrong type or length, or settings that cannot be read,
// raise 3084 (the cipher's bad-key code): an archive is never written with
// other keys than the site configured. Settings that could not be read now
// (no file handle or memory left) raise 3172.
std::unique_ptr<RecordCipher> MakeArchiveCipher(int crypt, const kzv::Registry& registry);

// Opens or creates the archive; raises the construction's inner codes
// (2999 when the archive cannot be allocated). The settings are read from
// the registry the platform points at.
int OpenArchive(const char* path, const char* mode, int crypt, std::unique_ptr<UserArchive>* out);
int OpenArchive(const char* path, const char* mode, int crypt, const kzv::Registry& registry,
                std::unique_ptr<UserArchive>* out);

}  // namespace brel

#endif  // BREL_ARCHIVE_ARCHIVE_OPEN_H_
