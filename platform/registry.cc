#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace kzv {
namespace {

constexpr std::string_view kHive = "HKEY_LOCAL_MACHINE";
constexpr const char* kValuesFile = ".values";
constexpr std::string_view kHeader = "kzv-registry 1";
constexpr std::size_t kMaxKeyNameChars = 255;      // the Windows limit
constexpr std::size_t kMaxValueNameChars = 16383;  // the Windows limit
constexpr std::size_t kMaxFolderName = 255;        // NAME_MAX

bool PlainByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Everything but [a-z0-9_-] as %XX: the result has no dot, slash or NUL.
std::string Escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (PlainByte(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string HexData(const std::vector<uint8_t>& data) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size() * 2);
  for (const uint8_t b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> ParseHexData(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

bool KnownType(uint32_t t) { return t == 1 || t == 3 || t == 4 || t == 5; }

std::optional<std::string> FolderName(std::string_view key_name) {
  if (key_name.empty() || Utf8Prefix(key_name, kMaxKeyNameChars).size() != key_name.size()) {
    return std::nullopt;
  }
  std::string folder = Escape(FoldCase(key_name));
  if (folder.size() > kMaxFolderName) return std::nullopt;
  return folder;
}

// Key names of a path below the hive; nullopt for an unusable path.
std::optional<std::vector<std::string>> SplitPath(std::string_view path) {
  if (path.size() >= kHive.size() && EqualsIgnoreCase(path.substr(0, kHive.size()), kHive) &&
      (path.size() == kHive.size() || path[kHive.size()] == '\\')) {
    path.remove_prefix(std::min(path.size(), kHive.size() + 1));
  }
  std::vector<std::string> names;
  if (path.empty()) return names;
  if (path.back() == '\\') path.remove_suffix(1);
  for (;;) {
    const auto bs = path.find('\\');
    const std::string_view name = path.substr(0, bs);
    if (!FolderName(name)) return std::nullopt;
    names.emplace_back(name);
    if (bs == std::string_view::npos) break;
    path.remove_prefix(bs + 1);
  }
  return names;
}

struct KeyFile {
  std::string name;
  std::vector<RegValue> values;

  RegValue* Find(std::string_view value_name) {
    const std::string folded = FoldCase(value_name);
    for (auto& v : values) {
      if (v.name.size() == value_name.size() && FoldCase(v.name) == folded) return &v;
    }
    return nullptr;
  }
};

std::string Serialize(const KeyFile& kf) {
  std::string out(kHeader);
  out += "\nkey =" + Escape(kf.name) + "\n";
  for (const auto& v : kf.values) {
    out += std::to_string(static_cast<uint32_t>(v.type)) + " =" + Escape(v.name) + " " +
           HexData(v.data) + "\n";
  }
  return out;
}

bool ParseNameField(std::string_view field, std::string* out) {
  if (field.empty() || field.front() != '=') return false;
  auto name = Unescape(field.substr(1));
  if (!name) return false;
  *out = std::move(*name);
  return true;
}

// The values file's contents; kIoError for contents this store never
// wrote.
RegStatus ParseKeyFile(std::string_view rest, KeyFile* kf) {
  *kf = KeyFile{};
  int line_no = 0;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (nl == std::string_view::npos) return RegStatus::kIoError;  // never written that way
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    ++line_no;
    if (line_no == 1) {
      if (line != kHeader) return RegStatus::kIoError;
      continue;
    }
    const auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return RegStatus::kIoError;
    const std::string_view tag = line.substr(0, sp1);
    const std::string_view after = line.substr(sp1 + 1);
    if (tag == "key") {
      if (!ParseNameField(after, &kf->name)) return RegStatus::kIoError;
      continue;
    }
    const auto sp2 = after.find(' ');
    if (sp2 == std::string_view::npos || tag.size() > 2) return RegStatus::kIoError;
    const uint32_t type = static_cast<uint32_t>(std::atoi(std::string(tag).c_str()));
    RegValue v;
    auto data_bytes = ParseHexData(after.substr(sp2 + 1));
    if (!KnownType(type) || !ParseNameField(after.substr(0, sp2), &v.name) || !data_bytes) {
      return RegStatus::kIoError;
    }
    v.type = static_cast<RegType>(type);
    v.data = std::move(*data_bytes);
    kf->values.push_back(std::move(v));
  }
  return line_no == 0 ? RegStatus::kIoError : RegStatus::kOk;
}

using Fd = UniqueFd;

// A key's folder opened for a change, with the folder it is named in.
struct KeyFolder {
  Fd dir;
  Fd parent;
  std::string name;  // its name in `parent`
  std::string path;  // by the store's real path
};

std::string Joined(const std::vector<std::string>& folders) {
  std::string out;
  for (const auto& f : folders) {
    out += '/';
    out += f;
  }
  return out;
}

// Replaces the values file in an open key folder: the new contents are
// written and flushed under a temporary name, then renamed over the old
// file, so a crash leaves the old or the new. The file keeps the old one's
// mode; a new one is 0644 less the umask, never writable by others
// whatever the umask: a values file others may write is refused when it is
// read.
bool WriteValuesFile(const KeyFolder& key, std::string_view data) {
  struct stat old {};
  const bool existed = ::fstatat(key.dir.get(), kValuesFile, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  return ReplaceFileAt(key.dir.get(), kValuesFile, data, existed ? old.st_mode & 07755 : 0644, /*exact_mode=*/existed);
}

// Subkey folders of an open key folder: every folder (not a link) whose
// name does not start with a dot.
std::vector<std::string> SubKeyFolders(int dir_fd, int* error) {
  std::vector<std::string> out;
  *error = 0;
  const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (listing == nullptr) {
    *error = errno;
    if (copy >= 0) ::close(copy);
    return out;
  }
  ::rewinddir(listing);
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (!name.empty() && name[0] != '.' && ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      out.push_back(name);
    }
    errno = 0;
  }
  if (errno != 0) *error = errno;
  ::closedir(listing);
  return out;
}

// The open folder `dir_fd` opened once more, with a descriptor (and a
// listing position) of its own.
int AgainAt(int dir_fd) { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Removes the entry `name` of the folder `dir_fd`, a folder with everything
// in it; a link as a link. False when something stays.
bool RemoveTreeAt(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  bool all = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string inner = entry->d_name;
    if (inner == "." || inner == "..") continue;
    all = RemoveTreeAt(fd, inner) && all;
  }
  ::closedir(listing);
  return all && ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

// What the site rule passed of one store, with the values read from it:
// shared by a Registry, its copies and the keys opened from them.
class RegistryState {
 public:
  explicit RegistryState(std::string root) : root_(std::move(root)) {}

  // kOk when the store may be used now; kNotFound when there is none yet
  // (made, where the rule allows, when `create`); else kRefused or
  // kIoError.
  RegStatus Usable(bool create) {
    std::lock_guard<std::mutex> lock(mu_);
    return UsableLocked(create);
  }

  // The key `folders` below the hive and its values, answered from what
  // was kept while every entry on its way is as it was. A values file this
  // store never wrote answers kIoError here (and the key opens).
  RegStatus Look(const std::vector<std::string>& folders, KeyFile* values, bool values_needed = true) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string at = Joined(folders);
    auto kept = keys_.find(at);
    if (kept != keys_.end() && !(kept_user_ == ::geteuid() && kept->second.passed.StillAsKept(LookLocked()))) {
      keys_.erase(kept);
      kept = keys_.end();
    }
    if (kept == keys_.end()) {
      if (const RegStatus usable = UsableLocked(false); usable != RegStatus::kOk) return usable;
      PassedEntries passed = *store_;
      KeyFolder key;
      if (const RegStatus st = WalkLocked(folders, {}, false, nullptr, &passed, &key); st != RegStatus::kOk) {
        return st;
      }
      Kept fresh{std::move(passed), {}, false};
      if (const RegStatus st = ReadValuesLocked(key, &fresh.values, &fresh.passed, &fresh.damaged);
          st != RegStatus::kOk) {
        return st;
      }
      // A store used with many keys keeps the latest only.
      if (keys_.size() >= kKeptKeys) keys_.clear();
      kept = keys_.insert_or_assign(at, std::move(fresh)).first;
    }
    if (values_needed && kept->second.damaged) {
      errno = EBADMSG;
      return RegStatus::kIoError;
    }
    *values = kept->second.values;
    return RegStatus::kOk;
  }

  // The key `folders` (then `names` below it, made where missing when
  // `create`) opened for a change, every entry on the way judged.
  RegStatus OpenForChange(const std::vector<std::string>& folders, const std::vector<std::string>& names, bool create,
                          bool* created, KeyFolder* out) {
    std::vector<std::pair<KeyFolder, std::string>> made;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (const RegStatus usable = UsableLocked(create); usable != RegStatus::kOk) return usable;
      PassedEntries passed = *store_;
      const RegStatus st = WalkLocked(folders, names, create, &made, &passed, out);
      if (st != RegStatus::kOk) return st;
    }
    if (created) *created = !names.empty() && !made.empty() && made.back().first.path == out->path;
    // A new key folder gets its name, under its lock: another creator may
    // already be writing values into the folder we just made.
    for (auto& step : made) {
      const std::string& name = step.second;
      const RegStatus st = Modify(step.first, [&name](KeyFile& kf) {
        if (kf.name.empty()) kf.name = name;
        return RegStatus::kOk;
      });
      if (st != RegStatus::kOk) return st;
    }
    return RegStatus::kOk;
  }

  // Changes the values file of an open key folder under its lock.
  RegStatus Modify(KeyFolder& key, const std::function<RegStatus(KeyFile&)>& change) {
    while (::flock(key.dir.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return RegStatus::kIoError;
    }
    // Deleted or replaced before the lock was ours: nothing to write to.
    if (!StillInPlace(key)) return RegStatus::kNotFound;
    KeyFile kf;
    {
      std::lock_guard<std::mutex> lock(mu_);
      bool damaged = false;
      if (const RegStatus st = ReadValuesLocked(key, &kf, nullptr, &damaged); st != RegStatus::kOk) return st;
      // Never written over: what is in it might be somebody's.
      if (damaged) {
        errno = EBADMSG;
        return RegStatus::kIoError;
      }
    }
    if (const RegStatus st = change(kf); st != RegStatus::kOk) return st;
    return WriteValuesFile(key, Serialize(kf)) ? RegStatus::kOk : RegStatus::kIoError;
  }

  // Removes the key folder (with everything below it when `tree`).
  RegStatus Remove(const std::vector<std::string>& folders, bool tree) {
    KeyFolder key;
    if (const RegStatus st = OpenForChange(folders, {}, false, nullptr, &key); st != RegStatus::kOk) return st;
    while (::flock(key.dir.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return RegStatus::kIoError;
    }
    if (!StillInPlace(key)) return RegStatus::kNotFound;
    int error = 0;
    const auto subkeys = SubKeyFolders(key.dir.get(), &error);
    if (error != 0) {
      errno = error;
      return RegStatus::kIoError;
    }
    if (!tree && !subkeys.empty()) return RegStatus::kNotEmpty;
    // Renamed out of the way first, so the key vanishes in one step; no
    // subkey name starts with a dot.
    static std::atomic<unsigned> serial{0};
    std::string aside;
    for (int attempt = 0;; ++attempt) {
      aside = ".deleted." + std::to_string(::getpid()) + "." + std::to_string(serial++);
      if (::mkdirat(key.parent.get(), aside.c_str(), 0700) == 0) break;
      if (errno != EEXIST || attempt == 100) return RegStatus::kIoError;
    }
    if (::renameat(key.parent.get(), key.name.c_str(), key.parent.get(), aside.c_str()) != 0) {
      ::unlinkat(key.parent.get(), aside.c_str(), AT_REMOVEDIR);
      return RegStatus::kIoError;
    }
    RemoveTreeAt(key.parent.get(), aside);
    return RegStatus::kOk;
  }

  // The subkeys of the key `folders` by their stored names.
  RegStatus SubKeys(const std::vector<std::string>& folders, std::vector<std::string>* out) {
    KeyFolder key;
    if (const RegStatus st = OpenForChange(folders, {}, false, nullptr, &key); st != RegStatus::kOk) return st;
    int error = 0;
    const auto subfolders = SubKeyFolders(key.dir.get(), &error);
    if (error != 0) {
      errno = error;
      return RegStatus::kIoError;
    }
    const uid_t user = ::geteuid();
    out->clear();
    for (const std::string& folder : subfolders) {
      // The spelling of the first write, where the subkey's values say it.
      std::string name = Unescape(folder).value_or(folder);
      const OpenedEntry sub = OpenClosedEntry(key.dir.get(), folder, key.path + "/" + folder, true, user);
      if (sub.fd >= 0) {
        KeyFolder subkey;
        subkey.dir = Fd(sub.fd);
        subkey.path = key.path + "/" + folder;
        KeyFile kf;
        std::optional<SiteFolderFinding> refused;
        bool damaged = false;
        if (ReadValuesFile(subkey, &kf, nullptr, &refused, &damaged) == RegStatus::kOk && !kf.name.empty()) {
          name = kf.name;
        }
      }
      out->push_back(std::move(name));
    }
    return RegStatus::kOk;
  }

  std::optional<SiteFolderFinding> LastRefusal() {
    std::lock_guard<std::mutex> lock(mu_);
    return refusal_;
  }

  // Makes `look` (none: null) the one of this thread's reads; returns the
  // one before.
  OneLook* SwapLook(OneLook* look) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::thread::id me = std::this_thread::get_id();
    const auto it = looks_.find(me);
    OneLook* previous = it != looks_.end() ? it->second : nullptr;
    if (look != nullptr) {
      looks_[me] = look;
    } else if (it != looks_.end()) {
      looks_.erase(it);
    }
    return previous;
  }

 private:
  static constexpr std::size_t kKeptKeys = 64;

  struct Kept {
    PassedEntries passed;  // from "/" down to the key and its values file
    KeyFile values;
    bool damaged = false;  // a values file this store never wrote
  };

  // The look of this thread's call, if it is in one.
  OneLook* LookLocked() const {
    const auto it = looks_.find(std::this_thread::get_id());
    return it != looks_.end() ? it->second : nullptr;
  }

  // A finding of the rule: refused, or not judged now (the store is not
  // read either).
  RegStatus RefuseLocked(const SiteFolderFinding& finding) {
    if (finding.error != 0) {
      errno = finding.error;
      return RegStatus::kIoError;
    }
    refusal_ = finding;
    errno = EACCES;
    return RegStatus::kRefused;
  }

  // The store's folder judged as its path is given (WalkToFolder): held
  // and kept when it passes.
  RegStatus ExamineStoreLocked(uid_t user) {
    PassedEntries passed;
    WalkedFolder walked = WalkToFolder(root_, user, FolderRule::kStore, &passed);
    if (walked.refusal) {
      // A file in the store's place is no store.
      if (walked.refusal->fault == SiteFolderFault::kNotAFolder && walked.refusal->error == 0) {
        errno = ENOTDIR;
        return RegStatus::kNotFound;
      }
      return RefuseLocked(*walked.refusal);
    }
    if (!walked.missing.empty()) {
      errno = ENOENT;
      return RegStatus::kNotFound;
    }
    store_fd_ = std::move(walked.fd);
    real_root_ = walked.real;
    store_ = std::move(passed);
    return RegStatus::kOk;
  }

  // A missing store is made (owner-writable only) in the nearest folder
  // there, where the rule holds for it and every folder above.
  RegStatus MakeStoreLocked(uid_t user) {
    WalkedFolder walked = WalkToFolder(root_, user, FolderRule::kStore);
    if (walked.refusal) return RefuseLocked(*walked.refusal);
    if (!walked.missing.empty()) {
      const OpenedEntry made = MakeClosedFolders(walked.fd.get(), walked.real, walked.missing, 0755, user);
      if (made.refusal) return RefuseLocked(*made.refusal);
      if (made.fd < 0) {
        errno = made.error;
        return RegStatus::kIoError;
      }
      ::close(made.fd);
    }
    return ExamineStoreLocked(user);
  }

  RegStatus UsableLocked(bool create) {
    const uid_t user = ::geteuid();
    if (kept_user_ != user) {
      store_.reset();
      keys_.clear();
      kept_user_ = user;
    }
    if (store_ && store_->StillAsKept(LookLocked())) return RegStatus::kOk;
    store_.reset();
    store_fd_.Reset();
    const RegStatus st = ExamineStoreLocked(user);
    if (st == RegStatus::kNotFound && create) {
      // A file in the store's place is no store, and none is made over it.
      if (errno == ENOTDIR) return RegStatus::kIoError;
      return MakeStoreLocked(user);
    }
    return st;
  }

  // From the store that passed down the hive, `folders`, then `names`
  // (made where missing when `create`, each made one noted in `made` by its
  // path and name), every entry opened without following a link and
  // judged on its descriptor; each added to `passed`.
  RegStatus WalkLocked(const std::vector<std::string>& folders, const std::vector<std::string>& names, bool create,
                       std::vector<std::pair<KeyFolder, std::string>>* made, PassedEntries* passed, KeyFolder* out) {
    const uid_t user = kept_user_;
    // From the folder that was judged, never by its name again.
    Fd dir(AgainAt(store_fd_.get()));
    if (dir.get() < 0) return RegStatus::kIoError;
    std::vector<std::pair<std::string, std::string>> steps;  // folder, name to give it when made
    steps.emplace_back(std::string(kHive), std::string());
    for (const auto& f : folders) steps.emplace_back(f, std::string());
    for (const auto& n : names) steps.emplace_back(*FolderName(n), n);
    Fd parent;
    std::string path = real_root_;
    std::string name;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto& [folder, given] = steps[i];
      path += '/';
      path += folder;
      // The hive and the named keys are made on the way; the key the
      // caller holds must be there.
      const bool may_make = create && (i == 0 || i > folders.size());
      bool made_here = false;
      if (may_make) {
        made_here = ::mkdirat(dir.get(), folder.c_str(), 0755) == 0;
        if (!made_here && errno != EEXIST) return RegStatus::kIoError;
      }
      const OpenedEntry entry = OpenClosedEntry(dir.get(), folder, path, true, user);
      if (entry.refusal) return RefuseLocked(*entry.refusal);
      if (entry.fd < 0) {
        errno = entry.error;
        return entry.error == ENOENT ? RegStatus::kNotFound : RegStatus::kIoError;
      }
      passed->AddInside(path, entry.st);
      parent = std::move(dir);
      dir = Fd(entry.fd);
      name = folder;
      if (made_here && made != nullptr && !given.empty()) {
        // Named below, under its own lock: held here as it was judged.
        KeyFolder fresh;
        fresh.dir = Fd(AgainAt(dir.get()));
        fresh.parent = Fd(AgainAt(parent.get()));
        fresh.name = name;
        fresh.path = path;
        if (fresh.dir.get() < 0 || fresh.parent.get() < 0) return RegStatus::kIoError;
        made->emplace_back(std::move(fresh), given);
      }
    }
    out->dir = std::move(dir);
    out->parent = std::move(parent);
    out->name = name;
    out->path = path;
    return RegStatus::kOk;
  }

  // The values file of an open key folder, judged on its descriptor; a
  // folder without one is a key without values (a crash right after the
  // folder was made), and one whose contents this store never wrote is
  // `damaged` (no values). Added to `passed` when given; a refusal in
  // `refusal`.
  static RegStatus ReadValuesFile(const KeyFolder& key, KeyFile* kf, PassedEntries* passed,
                                  std::optional<SiteFolderFinding>* refusal, bool* damaged) {
    *kf = KeyFile{};
    *damaged = false;
    const std::string path = key.path + "/" + kValuesFile;
    const OpenedEntry file = OpenClosedEntry(key.dir.get(), kValuesFile, path, false, ::geteuid());
    if (file.refusal) {
      *refusal = file.refusal;
      return RegStatus::kRefused;
    }
    if (file.fd < 0) {
      errno = file.error;
      if (file.error != ENOENT) return RegStatus::kIoError;
      if (passed != nullptr) passed->AddAbsent(path);
      return RegStatus::kOk;
    }
    const Fd held(file.fd);
    const std::optional<std::string> data = ReadOpenFile(held.get());
    if (!data) return RegStatus::kIoError;
    if (ParseKeyFile(*data, kf) != RegStatus::kOk) {
      *kf = KeyFile{};
      *damaged = true;
    }
    if (passed != nullptr) passed->AddInside(path, file.st);
    return RegStatus::kOk;
  }

  RegStatus ReadValuesLocked(const KeyFolder& key, KeyFile* kf, PassedEntries* passed, bool* damaged) {
    std::optional<SiteFolderFinding> refusal;
    const RegStatus st = ReadValuesFile(key, kf, passed, &refusal, damaged);
    return st == RegStatus::kRefused ? RefuseLocked(*refusal) : st;
  }

  // The name still leads to the held folder.
  static bool StillInPlace(const KeyFolder& key) {
    struct stat held {};
    struct stat now {};
    return ::fstat(key.dir.get(), &held) == 0 &&
           ::fstatat(key.parent.get(), key.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == now.st_ino &&
           held.st_dev == now.st_dev;
  }

  std::mutex mu_;
  const std::string root_;
  std::string real_root_;
  UniqueFd store_fd_;  // the store's folder as it was judged
  uid_t kept_user_ = static_cast<uid_t>(-1);
  std::optional<PassedEntries> store_;  // the store's folder and every one above
  std::map<std::string, Kept> keys_;    // by the folders below the hive
  std::optional<SiteFolderFinding> refusal_;
  std::map<std::thread::id, OneLook*> looks_;  // by the thread in the call
};

namespace {

// The folder names of a path's keys.
std::vector<std::string> FolderNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(*FolderName(n));
  return out;
}

std::string JoinedPath(std::string base, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (!base.empty()) base += '\\';
    base += n;
  }
  return base;
}

}  // namespace

const char* RegStatusText(RegStatus status) {
  switch (status) {
    case RegStatus::kOk: return "ok";
    case RegStatus::kNotFound: return "not found";
    case RegStatus::kInvalidName: return "invalid name";
    case RegStatus::kInvalidData: return "invalid data";
    case RegStatus::kWrongType: return "wrong type";
    case RegStatus::kNotEmpty: return "key has subkeys";
    case RegStatus::kNoMoreItems: return "no more items";
    case RegStatus::kIoError: return "store not readable or writable";
    case RegStatus::kRefused: return "store in a folder other accounts may change";
  }
  return "unknown";
}

std::optional<uint32_t> RegValue::AsDword() const {
  if (data.size() != 4) return std::nullopt;
  if (type == RegType::kDword) {
    return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
  }
  if (type == RegType::kDwordBigEndian) {
    return uint32_t{data[3]} | uint32_t{data[2]} << 8 | uint32_t{data[1]} << 16 | uint32_t{data[0]} << 24;
  }
  return std::nullopt;
}

std::optional<std::string> RegValue::AsString() const {
  if (type != RegType::kString) return std::nullopt;
  std::string s(data.begin(), data.end());
  const auto nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

Registry::Registry(std::string root) : root_(std::move(root)), state_(std::make_shared<RegistryState>(root_)) {}

std::string Registry::DefaultRoot() {
  const char* env = std::getenv("KZV_REGISTRY_ROOT");
  return env != nullptr && *env != '\0' ? env : "/var/lib/kzv/registry";
}

RegistryKey Registry::Hive() const {
  RegistryKey key;
  key.state_ = state_;
  key.dir_ = root_ + "/" + std::string(kHive);
  return key;
}

RegStatus Registry::OpenKey(std::string_view path, RegistryKey* out) const {
  const auto names = SplitPath(path);
  if (!names) return RegStatus::kInvalidName;
  RegistryKey key = Hive().Below(*names);
  if (names->empty()) {
    // The hive itself always opens, even in a store that is still empty.
    const RegStatus usable = state_->Usable(/*create=*/false);
    if (usable != RegStatus::kOk && usable != RegStatus::kNotFound) return usable;
  } else {
    KeyFile values;
    if (const RegStatus st = state_->Look(key.folders_, &values, /*values_needed=*/false); st != RegStatus::kOk) {
      return st;
    }
  }
  if (out) *out = std::move(key);
  return RegStatus::kOk;
}

RegStatus Registry::CreateKey(std::string_view path, RegistryKey* out, bool* created) const {
  const auto names = SplitPath(path);
  if (!names) return RegStatus::kInvalidName;
  KeyFolder folder;
  const RegStatus st = state_->OpenForChange({}, *names, /*create=*/true, created, &folder);
  if (st != RegStatus::kOk) return st;
  if (out) *out = Hive().Below(*names);
  return RegStatus::kOk;
}

RegStatus Registry::DeleteKey(std::string_view path) const {
  const auto names = SplitPath(path);
  if (!names) return RegStatus::kInvalidName;
  if (const RegStatus usable = state_->Usable(/*create=*/false); usable != RegStatus::kOk) return usable;
  if (names->empty()) return RegStatus::kInvalidName;
  return state_->Remove(FolderNames(*names), /*tree=*/false);
}

RegStatus Registry::DeleteTree(std::string_view path) const {
  const auto names = SplitPath(path);
  if (!names) return RegStatus::kInvalidName;
  if (names->empty()) return RegStatus::kInvalidName;  // never the whole hive
  return state_->Remove(FolderNames(*names), /*tree=*/true);
}

bool Registry::KeyExists(std::string_view path) const {
  RegistryKey key;
  return OpenKey(path, &key) == RegStatus::kOk;
}

RegStatus Registry::QueryValue(std::string_view path, std::string_view name, RegValue* out) const {
  const auto names = SplitPath(path);
  if (!names) return RegStatus::kInvalidName;
  KeyFile kf;
  if (const RegStatus st = state_->Look(FolderNames(*names), &kf); st != RegStatus::kOk) return st;
  const RegValue* v = kf.Find(name);
  if (v == nullptr) return RegStatus::kNotFound;
  if (out) *out = *v;
  return RegStatus::kOk;
}

std::optional<SiteFolderFinding> Registry::LastRefusal() const { return state_->LastRefusal(); }

RegistryLook::RegistryLook(const Registry& registry, OneLook& look)
    : state_(*registry.state_), previous_(state_.SwapLook(&look)) {}

RegistryLook::~RegistryLook() { state_.SwapLook(previous_); }

RegistryKey RegistryKey::Below(const std::vector<std::string>& names) const {
  RegistryKey key;
  key.state_ = state_;
  key.folders_ = folders_;
  const std::vector<std::string> below = FolderNames(names);
  key.folders_.insert(key.folders_.end(), below.begin(), below.end());
  key.dir_ = dir_ + Joined(below);
  key.path_ = JoinedPath(path_, names);
  return key;
}

void RegistryKey::Close() {
  path_.clear();
  dir_.clear();
  folders_.clear();
  state_.reset();
}

RegStatus RegistryKey::OpenSubKey(std::string_view name, RegistryKey* out) const {
  if (!is_open()) return RegStatus::kNotFound;
  const auto names = SplitPath(name);
  if (!names) return RegStatus::kInvalidName;
  RegistryKey key = Below(*names);
  KeyFile values;
  if (const RegStatus st = state_->Look(key.folders_, &values, /*values_needed=*/false); st != RegStatus::kOk) {
    return st;
  }
  if (out) *out = std::move(key);
  return RegStatus::kOk;
}

RegStatus RegistryKey::CreateSubKey(std::string_view name, RegistryKey* out, bool* created) const {
  if (!is_open()) return RegStatus::kNotFound;
  const auto names = SplitPath(name);
  if (!names) return RegStatus::kInvalidName;
  KeyFolder folder;
  const RegStatus st = state_->OpenForChange(folders_, *names, /*create=*/true, created, &folder);
  if (st != RegStatus::kOk) return st;
  if (out) *out = Below(*names);
  return RegStatus::kOk;
}

RegStatus RegistryKey::DeleteSubKey(std::string_view name) const {
  if (!is_open()) return RegStatus::kNotFound;
  const auto names = SplitPath(name);
  if (!names) return RegStatus::kInvalidName;
  if (names->empty()) return RegStatus::kInvalidName;
  std::vector<std::string> folders = folders_;
  for (const auto& f : FolderNames(*names)) folders.push_back(f);
  return state_->Remove(folders, /*tree=*/false);
}

RegStatus RegistryKey::QueryValue(std::string_view name, RegValue* out) const {
  if (!is_open()) return RegStatus::kNotFound;
  KeyFile kf;
  if (const RegStatus st = state_->Look(folders_, &kf); st != RegStatus::kOk) return st;
  const RegValue* v = kf.Find(name);
  if (v == nullptr) return RegStatus::kNotFound;
  if (out) *out = *v;
  return RegStatus::kOk;
}

RegStatus RegistryKey::QueryDword(std::string_view name, uint32_t* out) const {
  RegValue v;
  const RegStatus st = QueryValue(name, &v);
  if (st != RegStatus::kOk) return st;
  const auto d = v.AsDword();
  if (!d) return RegStatus::kWrongType;
  if (out) *out = *d;
  return RegStatus::kOk;
}

RegStatus RegistryKey::QueryString(std::string_view name, std::string* out) const {
  RegValue v;
  const RegStatus st = QueryValue(name, &v);
  if (st != RegStatus::kOk) return st;
  auto s = v.AsString();
  if (!s) return RegStatus::kWrongType;
  if (out) *out = std::move(*s);
  return RegStatus::kOk;
}

RegStatus RegistryKey::QueryBinary(std::string_view name, std::vector<uint8_t>* out) const {
  RegValue v;
  const RegStatus st = QueryValue(name, &v);
  if (st != RegStatus::kOk) return st;
  if (v.type != RegType::kBinary) return RegStatus::kWrongType;
  if (out) *out = std::move(v.data);
  return RegStatus::kOk;
}

RegStatus RegistryKey::SetValue(std::string_view name, RegType type,
                                std::span<const uint8_t> data) const {
  if (!is_open()) return RegStatus::kNotFound;
  if (!KnownType(static_cast<uint32_t>(type))) return RegStatus::kInvalidData;
  if ((type == RegType::kDword || type == RegType::kDwordBigEndian) && data.size() != 4) {
    return RegStatus::kInvalidData;
  }
  if (Utf8Prefix(name, kMaxValueNameChars).size() != name.size()) return RegStatus::kInvalidName;
  const std::string key_name = path_.substr(path_.rfind('\\') == std::string::npos ? 0 : path_.rfind('\\') + 1);
  KeyFolder folder;
  if (const RegStatus st = state_->OpenForChange(folders_, {}, false, nullptr, &folder); st != RegStatus::kOk) {
    return st;
  }
  return state_->Modify(folder, [&](KeyFile& kf) {
    if (kf.name.empty()) kf.name = key_name;
    RegValue* v = kf.Find(name);
    if (v == nullptr) {
      kf.values.push_back(RegValue{std::string(name), type, {}});
      v = &kf.values.back();
    }
    v->type = type;
    v->data.assign(data.begin(), data.end());
    return RegStatus::kOk;
  });
}

RegStatus RegistryKey::SetDword(std::string_view name, uint32_t value) const {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return SetValue(name, RegType::kDword, b);
}

RegStatus RegistryKey::SetDwordBigEndian(std::string_view name, uint32_t value) const {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return SetValue(name, RegType::kDwordBigEndian, b);
}

RegStatus RegistryKey::SetString(std::string_view name, std::string_view value) const {
  const auto* p = reinterpret_cast<const uint8_t*>(value.data());
  return SetValue(name, RegType::kString, std::span<const uint8_t>(p, value.size()));
}

RegStatus RegistryKey::SetBinary(std::string_view name, std::span<const uint8_t> value) const {
  return SetValue(name, RegType::kBinary, value);
}

RegStatus RegistryKey::DeleteValue(std::string_view name) const {
  if (!is_open()) return RegStatus::kNotFound;
  KeyFolder folder;
  if (const RegStatus st = state_->OpenForChange(folders_, {}, false, nullptr, &folder); st != RegStatus::kOk) {
    return st;
  }
  return state_->Modify(folder, [&](KeyFile& kf) {
    RegValue* v = kf.Find(name);
    if (v == nullptr) return RegStatus::kNotFound;
    kf.values.erase(kf.values.begin() + (v - kf.values.data()));
    return RegStatus::kOk;
  });
}

RegStatus RegistryKey::Values(std::vector<RegValue>* out) const {
  if (!is_open()) return RegStatus::kNotFound;
  KeyFile kf;
  const RegStatus st = state_->Look(folders_, &kf);
  if (st == RegStatus::kOk && out) *out = std::move(kf.values);
  return st;
}

RegStatus RegistryKey::SubKeys(std::vector<std::string>* out) const {
  if (!is_open()) return RegStatus::kNotFound;
  std::vector<std::string> names;
  if (const RegStatus st = state_->SubKeys(folders_, &names); st != RegStatus::kOk) return st;
  std::vector<std::pair<std::string, std::string>> named;
  for (auto& name : names) named.emplace_back(FoldCase(name), std::move(name));
  std::sort(named.begin(), named.end());
  if (out) {
    out->clear();
    for (auto& n : named) out->push_back(std::move(n.second));
  }
  return RegStatus::kOk;
}

RegStatus RegistryKey::EnumValue(uint32_t index, RegValue* out) const {
  std::vector<RegValue> values;
  const RegStatus st = Values(&values);
  if (st != RegStatus::kOk) return st;
  if (index >= values.size()) return RegStatus::kNoMoreItems;
  if (out) *out = std::move(values[index]);
  return RegStatus::kOk;
}

RegStatus RegistryKey::EnumSubKey(uint32_t index, std::string* name) const {
  std::vector<std::string> names;
  const RegStatus st = SubKeys(&names);
  if (st != RegStatus::kOk) return st;
  if (index >= names.size()) return RegStatus::kNoMoreItems;
  if (name) *name = std::move(names[index]);
  return RegStatus::kOk;
}

}  // namespace kzv
