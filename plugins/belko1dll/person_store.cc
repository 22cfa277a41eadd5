#include "plugins/belko1dll/person_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/regular_file.h"

namespace belko {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// A fingerprint reference is nobody else's business: the temporary file is
// owner-only from its creation (mkostemp) and stays so whatever the umask;
// it is flushed before the rename and the folder after it, so a crash
// leaves the old file or the new one.
bool WritePrivateFile(const std::string& path, const Reference& reference) {
  std::vector<char> name(path.begin(), path.end());
  const std::string suffix = ".tmp.XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const std::string tmp(name.data());
  bool ok = ::fchmod(fd, kFileMode) == 0 &&
            kzv::WriteAll(fd, {reinterpret_cast<const char*>(reference.data()), reference.size()}) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  kzv::SyncFolder(path.substr(0, path.rfind('/')));
  return true;
}

// Each slot is a length and that many bytes, zeros after them; a file
// without any filled slot is no reference either.
bool SlotsWellFormed(const Reference& reference) {
  bool any = false;
  for (int s = 0; s < kSlots; ++s) {
    const uint8_t* slot = reference.data() + s * kSlotLength;
    const int n = slot[0];
    any = any || n > 0;
    for (int i = 1 + n; i < kSlotLength; ++i) {
      if (slot[i] != 0) return false;
    }
  }
  return any;
}

}  // namespace

bool ValidPersonName(std::string_view name) {
  if (name.empty() || name.size() > static_cast<size_t>(kNameMax)) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string NameFromField(const uint8_t* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

PersonStore::PersonStore(std::string base) : base_(std::move(base)) {}

std::string PersonStore::Folder() const { return kzv::ResolvePath(base_, kPersonFolder); }

bool PersonStore::MakeFolder() const {
  const std::string folder = Folder();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    if (::lstat(folder.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  // mkdir's mode passes the umask, and a folder of an older install may be
  // open to all: ours is closed to others either way.
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != kFolderMode) {
    return ::chmod(folder.c_str(), kFolderMode) == 0;
  }
  return true;
}

std::string PersonStore::FilePath(const std::string& name) const {
  const std::string folder = Folder();
  const std::string file = name + kPersonExtension;
  if (auto found = kzv::FindEntryIgnoringCase(folder, file)) return folder + "/" + *found;
  return folder + "/" + file;
}

bool PersonStore::Write(const std::string& name, const Reference& reference) const {
  if (!ValidPersonName(name) || !MakeFolder()) return false;
  return WritePrivateFile(FilePath(name), reference);
}

PersonStore::ReadResult PersonStore::Read(const std::string& name, Reference* reference) const {
  return ReadFile(FilePath(name), reference);
}

PersonStore::ReadResult PersonStore::ReadFile(const std::string& path, Reference* reference) {
  reference->fill(0);
  const int fd = kzv::OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kCorrupt;
  // One byte more than a reference is asked for: a file that holds it is
  // no person file, however good its first 768 bytes look.
  std::array<uint8_t, kReferenceLength + 1> bytes{};
  size_t n = 0;
  while (n < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + n, bytes.size() - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  if (n != reference->size()) return ReadResult::kCorrupt;
  std::copy_n(bytes.begin(), reference->size(), reference->begin());
  return SlotsWellFormed(*reference) ? ReadResult::kOk : ReadResult::kCorrupt;
}

bool PersonStore::Remove(const std::string& name) const {
  if (!ValidPersonName(name)) return false;
  return std::remove(FilePath(name).c_str()) == 0;
}

std::vector<PersonStore::Stored> PersonStore::List() const {
  std::vector<Stored> names;
  const std::string folder = Folder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  const size_t ext = std::strlen(kPersonExtension);
  while (dirent* e = readdir(dir)) {
    const std::string file = e->d_name;
    if (file.size() <= ext || strcasecmp(file.c_str() + file.size() - ext, kPersonExtension) != 0) continue;
    std::string name = file.substr(0, file.find('.'));
    // What cannot come back as a 20-byte name is not ours to compare.
    if (!ValidPersonName(name)) continue;
    const std::string path = folder + "/" + file;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back({std::move(name), path});
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), [](const Stored& a, const Stored& b) { return a.path < b.path; });
  return names;
}

}  // namespace belko
