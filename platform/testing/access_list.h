// Access lists for the tests of the site rule, set as setfacl sets them
// (the "system.posix_acl_access" attribute in the kernel's own layout), so
// that no tool needs to be installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace kzv::test_support {

// Gives the account `user` read, write and search on `path`, its owner,
// group and others keeping what the mode gave them, with the mask rwx: the
// group bits then show rwx (a folder whose group could write keeps its
// mode). False (errno set) where the file system keeps no access lists.
inline bool GrantWriteByAccessList(const std::string& path, uid_t user) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  const auto bits = [&st](int shift) { return static_cast<std::uint16_t>((st.st_mode >> shift) & 7); };
  const Entry entries[] = {
      {0x01, bits(6), kNoId}, {0x02, 7, user}, {0x04, bits(3), kNoId}, {0x10, 7, kNoId}, {0x20, bits(0), kNoId}};
  std::vector<std::uint8_t> blob(4 + sizeof entries);
  const std::uint32_t version = 2;
  std::memcpy(blob.data(), &version, 4);  // little-endian on our targets
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    std::memcpy(blob.data() + 4 + i * 8, &entries[i].tag, 2);
    std::memcpy(blob.data() + 6 + i * 8, &entries[i].perm, 2);
    std::memcpy(blob.data() + 8 + i * 8, &entries[i].id, 4);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0;
}

// Takes the access list away again (the mode bits stay).
inline bool RemoveAccessList(const std::string& path) {
  return ::removexattr(path.c_str(), "system.posix_acl_access") == 0;
}

}  // namespace kzv::test_support
