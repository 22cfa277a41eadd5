#include "platform/registry.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/atomic_file.h"
#include "platform/site_folder_check.h"
#include "platform/text.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHive = "HKEY_LOCAL_MACHINE";
constexpr const char* kValuesFile = "/.values";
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

// kNotFound when the key folder is gone; a folder without values file is a
// key without values (a crash right after the folder was made).
RegStatus LoadKeyFile(const std::string& dir, KeyFile* kf) {
  *kf = KeyFile{};
  const auto data = ReadWholeFile(dir + kValuesFile);
  if (!data) {
    if (errno != ENOENT) return RegStatus::kIoError;
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? RegStatus::kOk
                                                                  : RegStatus::kNotFound;
  }
  std::string_view rest = *data;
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

// Holds the key folder's lock; fails with kNotFound when the folder was
// deleted or replaced before the lock was ours.
class KeyLock {
 public:
  explicit KeyLock(const std::string& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      status_ = (errno == ENOENT || errno == ENOTDIR) ? RegStatus::kNotFound : RegStatus::kIoError;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        status_ = RegStatus::kIoError;
        return;
      }
    }
    struct stat held {}, now {};
    if (::fstat(fd_, &held) != 0 || ::stat(dir.c_str(), &now) != 0 || held.st_ino != now.st_ino ||
        held.st_dev != now.st_dev) {
      status_ = RegStatus::kNotFound;
      return;
    }
    status_ = RegStatus::kOk;
  }
  ~KeyLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeyLock(const KeyLock&) = delete;
  KeyLock& operator=(const KeyLock&) = delete;
  RegStatus status() const { return status_; }

 private:
  int fd_ = -1;
  RegStatus status_ = RegStatus::kIoError;
};

RegStatus ModifyKeyFile(const std::string& dir, const std::function<RegStatus(KeyFile&)>& change) {
  KeyLock lock(dir);
  if (lock.status() != RegStatus::kOk) return lock.status();
  KeyFile kf;
  RegStatus st = LoadKeyFile(dir, &kf);
  if (st != RegStatus::kOk) return st;
  st = change(kf);
  if (st != RegStatus::kOk) return st;
  return WriteFileAtomically(dir + kValuesFile, Serialize(kf)) ? RegStatus::kOk
                                                               : RegStatus::kIoError;
}

// Subkey folders of a key folder (every entry not starting with a dot).
std::vector<std::string> SubKeyFolders(const std::string& dir, std::error_code& ec) {
  std::vector<std::string> out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.' && it->is_directory(ec)) out.push_back(name);
  }
  return out;
}

std::string StoredKeyName(const std::string& dir, const std::string& folder) {
  KeyFile kf;
  if (LoadKeyFile(dir + "/" + folder, &kf) == RegStatus::kOk && !kf.name.empty()) return kf.name;
  return Unescape(folder).value_or(folder);
}

RegStatus OpenChain(const std::string& base_dir, const std::string& base_path,
                    const std::vector<std::string>& names, bool create, bool* created,
                    std::string* dir_out, std::string* path_out) {
  std::string dir = base_dir;
  std::string path = base_path;
  bool last_new = false;
  std::error_code ec;
  if (create && ::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return RegStatus::kIoError;
  for (const auto& name : names) {
    dir.push_back('/');
    dir += *FolderName(name);
    if (!path.empty()) path += '\\';
    path += name;
    if (create) {
      last_new = ::mkdir(dir.c_str(), 0755) == 0;
      if (last_new) {
        // Under the key's lock: another creator may already be writing
        // values into the folder we just made.
        const RegStatus st = ModifyKeyFile(dir, [&](KeyFile& kf) {
          if (kf.name.empty()) kf.name = name;
          return RegStatus::kOk;
        });
        if (st != RegStatus::kOk) return st;
      } else if (errno != EEXIST) {
        return RegStatus::kIoError;
      }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return RegStatus::kNotFound;
  }
  if (!create) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return RegStatus::kNotFound;
  }
  if (created) *created = last_new;
  *dir_out = dir;
  *path_out = path;
  return RegStatus::kOk;
}

RegStatus RemoveKeyFolder(const std::string& dir, bool tree) {
  KeyLock lock(dir);
  if (lock.status() != RegStatus::kOk) return lock.status();
  std::error_code ec;
  const auto subkeys = SubKeyFolders(dir, ec);
  if (ec) return RegStatus::kIoError;
  if (!tree && !subkeys.empty()) return RegStatus::kNotEmpty;
  // Renamed out of the way first, so the key vanishes in one step.
  const std::string parent = fs::path(dir).parent_path().string();
  std::string tmpl = parent + "/.deleted.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return RegStatus::kIoError;
  if (::rename(dir.c_str(), tmpl.c_str()) != 0) {
    ::rmdir(tmpl.c_str());
    return RegStatus::kIoError;
  }
  fs::remove_all(tmpl, ec);
  return RegStatus::kOk;
}

RegStatus Refusal(const SiteFolderFinding& finding) {
  if (finding.error != 0) {
    errno = finding.error;  // not judged now: the store is not read either
    return RegStatus::kIoError;
  }
  errno = EACCES;
  return RegStatus::kRefused;
}

// A missing store is made (owner-writable only) where the rule holds for
// the folders above it.
RegStatus MakeStoreFolder(const std::string& root, uid_t user) {
  std::error_code ec;
  const fs::path store = fs::absolute(root, ec);
  if (ec) return RegStatus::kIoError;
  std::vector<fs::path> missing;
  fs::path existing = store;
  while (!fs::exists(fs::symlink_status(existing, ec)) && existing != existing.parent_path()) {
    missing.push_back(existing);
    existing = existing.parent_path();
  }
  if (const auto finding = FindFaultAboveSite(existing.string(), user)) return Refusal(*finding);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return RegStatus::kIoError;
  }
  if (const auto finding = FindStoreFolderFault(root, user)) return Refusal(*finding);
  return RegStatus::kOk;
}

// Whether the store may be used: its folder and the folders above it are
// closed to other accounts. kNotFound when there is no store yet (and
// `create` is false).
RegStatus StoreUsable(const std::string& root, bool create) {
  const uid_t user = ::geteuid();
  const auto finding = FindStoreFolderFault(root, user);
  if (!finding) return RegStatus::kOk;
  if (finding->fault == SiteFolderFault::kNotAFolder && finding->error == ENOENT) {
    return create ? MakeStoreFolder(root, user) : RegStatus::kNotFound;
  }
  if (finding->fault == SiteFolderFault::kNotAFolder && finding->error == 0) {
    errno = ENOTDIR;
    return create ? RegStatus::kIoError : RegStatus::kNotFound;
  }
  return Refusal(*finding);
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

Registry::Registry(std::string root) : root_(std::move(root)) {}

std::string Registry::DefaultRoot() {
  const char* env = std::getenv("KZV_REGISTRY_ROOT");
  return env != nullptr && *env != '\0' ? env : "/var/lib/kzv/registry";
}

RegStatus Registry::OpenKey(std::string_view path, RegistryKey* out) const {
  RegistryKey hive;
  hive.root_ = root_;
  hive.dir_ = root_ + "/" + std::string(kHive);
  const auto names = SplitPath(path);
  if (!names) return RegStatus::kInvalidName;
  const RegStatus usable = StoreUsable(root_, /*create=*/false);
  // The hive itself always opens, even in a store that is still empty.
  if (names->empty() && (usable == RegStatus::kOk || usable == RegStatus::kNotFound)) {
    if (out) *out = hive;
    return RegStatus::kOk;
  }
  if (usable != RegStatus::kOk) return usable;
  return hive.OpenSubKey(path, out);
}

RegStatus Registry::CreateKey(std::string_view path, RegistryKey* out, bool* created) const {
  RegistryKey hive;
  hive.root_ = root_;
  hive.dir_ = root_ + "/" + std::string(kHive);
  if (!SplitPath(path)) return RegStatus::kInvalidName;
  if (const RegStatus usable = StoreUsable(root_, /*create=*/true); usable != RegStatus::kOk) return usable;
  return hive.CreateSubKey(path, out, created);
}

RegStatus Registry::DeleteKey(std::string_view path) const {
  RegistryKey hive;
  hive.root_ = root_;
  hive.dir_ = root_ + "/" + std::string(kHive);
  if (const RegStatus usable = StoreUsable(root_, /*create=*/false); usable != RegStatus::kOk) return usable;
  return hive.DeleteSubKey(path);
}

RegStatus Registry::DeleteTree(std::string_view path) const {
  const auto names = SplitPath(path);
  if (!names) return RegStatus::kInvalidName;
  if (names->empty()) return RegStatus::kInvalidName;  // never the whole hive
  RegistryKey key;
  const RegStatus st = OpenKey(path, &key);
  if (st != RegStatus::kOk) return st;
  return RemoveKeyFolder(key.dir_, /*tree=*/true);
}

bool Registry::KeyExists(std::string_view path) const {
  RegistryKey key;
  return OpenKey(path, &key) == RegStatus::kOk;
}

void RegistryKey::Close() {
  root_.clear();
  path_.clear();
  dir_.clear();
}

RegStatus RegistryKey::OpenSubKey(std::string_view name, RegistryKey* out) const {
  if (!is_open()) return RegStatus::kNotFound;
  const auto names = SplitPath(name);
  if (!names) return RegStatus::kInvalidName;
  RegistryKey key;
  key.root_ = root_;
  const RegStatus st =
      OpenChain(dir_, path_, *names, false, nullptr, &key.dir_, &key.path_);
  if (st == RegStatus::kOk && out) *out = key;
  return st;
}

RegStatus RegistryKey::CreateSubKey(std::string_view name, RegistryKey* out, bool* created) const {
  if (!is_open()) return RegStatus::kNotFound;
  const auto names = SplitPath(name);
  if (!names) return RegStatus::kInvalidName;
  RegistryKey key;
  key.root_ = root_;
  const RegStatus st =
      OpenChain(dir_, path_, *names, true, created, &key.dir_, &key.path_);
  if (st == RegStatus::kOk && out) *out = key;
  return st;
}

RegStatus RegistryKey::DeleteSubKey(std::string_view name) const {
  const auto names = SplitPath(name);
  if (!names) return RegStatus::kInvalidName;
  if (names->empty()) return RegStatus::kInvalidName;
  RegistryKey key;
  const RegStatus st = OpenSubKey(name, &key);
  if (st != RegStatus::kOk) return st;
  return RemoveKeyFolder(key.dir_, /*tree=*/false);
}

RegStatus RegistryKey::QueryValue(std::string_view name, RegValue* out) const {
  if (!is_open()) return RegStatus::kNotFound;
  KeyFile kf;
  const RegStatus st = LoadKeyFile(dir_, &kf);
  if (st != RegStatus::kOk) return st;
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
  return ModifyKeyFile(dir_, [&](KeyFile& kf) {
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
  return ModifyKeyFile(dir_, [&](KeyFile& kf) {
    RegValue* v = kf.Find(name);
    if (v == nullptr) return RegStatus::kNotFound;
    kf.values.erase(kf.values.begin() + (v - kf.values.data()));
    return RegStatus::kOk;
  });
}

RegStatus RegistryKey::Values(std::vector<RegValue>* out) const {
  if (!is_open()) return RegStatus::kNotFound;
  KeyFile kf;
  const RegStatus st = LoadKeyFile(dir_, &kf);
  if (st == RegStatus::kOk && out) *out = std::move(kf.values);
  return st;
}

RegStatus RegistryKey::SubKeys(std::vector<std::string>* out) const {
  if (!is_open()) return RegStatus::kNotFound;
  std::error_code ec;
  const auto folders = SubKeyFolders(dir_, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? RegStatus::kNotFound : RegStatus::kIoError;
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& f : folders) {
    std::string name = StoredKeyName(dir_, f);
    named.emplace_back(FoldCase(name), std::move(name));
  }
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
