// The part of the Windows registry our libraries use: keys and values
// below HKEY_LOCAL_MACHINE, kept as one folder per key under
// KZV_REGISTRY_ROOT (default /var/lib/kzv/registry).
//
// The store holds settings only its account (or root) may set, so it is
// used only where the site rule holds for its folder, judged as its path
// is given (a link on the way included, platform/site_folder_check.h):
// every call through Registry judges the folder first and answers kRefused
// where another account could swap it or point it elsewhere, before
// anything is read or written, and reaches everything in the store through
// the store's folder as it was judged, never by its name again. Inside it,
// every folder down to the key and the key's values file are opened
// without following a link and judged on the open descriptor: a folder or
// regular file of the account or root that no other account may write; a
// link, or an entry another account could change, is refused too.
//
// What passed is kept by the Registry (and shared by its copies and the
// keys opened from it) with the values read: a later read looks again at
// each folder and link from "/" down to the key and at the values file,
// one lstat each, and reads and judges anew only what changed (see
// PassedEntries in platform/site_folder_check.h).
//
// Key and value names are case-insensitive and may hold any character;
// on disk every key folder name is the escaped lower-case name (no dots, no
// slashes), so no name can reach outside the store. Each key's values live
// in one file that is replaced atomically on every change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/site_folder_check.h"

namespace kzv {

// Same numbers as REG_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN.
enum class RegType : uint32_t { kString = 1, kBinary = 3, kDword = 4, kDwordBigEndian = 5 };

enum class RegStatus {
  kOk,
  kNotFound,     // key or value missing (ERROR_FILE_NOT_FOUND)
  kInvalidName,  // empty or over-long key name, a bad path
  kInvalidData,  // a DWORD that is not 4 bytes, an unknown type
  kWrongType,    // the value exists with another type
  kNotEmpty,     // a key with subkeys cannot be deleted alone
  kNoMoreItems,  // enumeration past the end (ERROR_NO_MORE_ITEMS)
  kIoError,      // the store cannot be read or written; errno tells why
                 // when a file could not be (EMFILE, EIO...)
  kRefused,      // another account could swap the store's folder or one
                 // above it, or change a folder or values file in it (a
                 // link included): not used (Registry::LastRefusal says why)
};
const char* RegStatusText(RegStatus status);

struct RegValue {
  std::string name;
  RegType type = RegType::kBinary;
  // As RegQueryValueEx returns it: a DWORD little-endian, a big-endian
  // DWORD big-endian, a string as UTF-8 without terminator.
  std::vector<uint8_t> data;

  std::optional<uint32_t> AsDword() const;      // either DWORD type
  std::optional<std::string> AsString() const;  // kString only
};

class RegistryKey;
class RegistryState;

class Registry {
 public:
  // `root` is the store's folder; HKEY_LOCAL_MACHINE is a folder below it.
  explicit Registry(std::string root);
  // $KZV_REGISTRY_ROOT, or /var/lib/kzv/registry when unset or empty.
  static std::string DefaultRoot();
  static Registry FromEnvironment() { return Registry(DefaultRoot()); }
  const std::string& root() const { return root_; }

  // Paths are below HKEY_LOCAL_MACHINE with backslashes between names
  // ("SOFTWARE\\marwold\\tobrak^_1\\module1"); a leading
  // "HKEY_LOCAL_MACHINE\\" is accepted, an empty path is the hive itself.
  RegStatus OpenKey(std::string_view path, RegistryKey* out) const;
  // Creates every missing key on the way. `created` tells whether the last
  // key is new (RegCreateKeyEx's REG_CREATED_NEW_KEY).
  RegStatus CreateKey(std::string_view path, RegistryKey* out, bool* created = nullptr) const;
  // A key with subkeys is refused, as RegDeleteKey does.
  RegStatus DeleteKey(std::string_view path) const;
  // The key and everything below it.
  RegStatus DeleteTree(std::string_view path) const;
  bool KeyExists(std::string_view path) const;
  // One value of the key at `path`, in one look at the store: kNotFound
  // when the key or the value is missing (KeyExists tells which).
  RegStatus QueryValue(std::string_view path, std::string_view name, RegValue* out) const;

  // The folder or file, and what is wrong with it, of the last kRefused of
  // this store (through this Registry, a copy, or a key opened from it).
  std::optional<SiteFolderFinding> LastRefusal() const;

 private:
  friend class RegistryLook;
  // The hive's own key, to open keys below (not looked at).
  RegistryKey Hive() const;

  std::string root_;
  std::shared_ptr<RegistryState> state_;
};

// While it lives, this thread's reads through `registry` (its copies and
// the keys opened from them) look at each folder and file on the way once,
// in `look`: a call that reads several values of one store looks at each
// folder once. Looks nest; `registry` outlives its look.
class RegistryLook {
 public:
  RegistryLook(const Registry& registry, OneLook& look);
  ~RegistryLook();
  RegistryLook(const RegistryLook&) = delete;
  RegistryLook& operator=(const RegistryLook&) = delete;

 private:
  RegistryState& state_;
  OneLook* previous_ = nullptr;  // this thread's look before
};

// An open key. Copies refer to the same key; a key deleted meanwhile
// answers kNotFound.
class RegistryKey {
 public:
  RegistryKey() = default;
  bool is_open() const { return !dir_.empty(); }
  void Close();
  // The path as it was opened, names in the caller's spelling.
  const std::string& path() const { return path_; }

  RegStatus OpenSubKey(std::string_view name, RegistryKey* out) const;
  RegStatus CreateSubKey(std::string_view name, RegistryKey* out, bool* created = nullptr) const;
  RegStatus DeleteSubKey(std::string_view name) const;

  RegStatus QueryValue(std::string_view name, RegValue* out) const;
  RegStatus QueryDword(std::string_view name, uint32_t* out) const;
  RegStatus QueryString(std::string_view name, std::string* out) const;
  RegStatus QueryBinary(std::string_view name, std::vector<uint8_t>* out) const;

  // The value keeps the spelling of its first write.
  RegStatus SetValue(std::string_view name, RegType type, std::span<const uint8_t> data) const;
  RegStatus SetDword(std::string_view name, uint32_t value) const;
  RegStatus SetDwordBigEndian(std::string_view name, uint32_t value) const;
  RegStatus SetString(std::string_view name, std::string_view value) const;
  RegStatus SetBinary(std::string_view name, std::span<const uint8_t> value) const;
  RegStatus DeleteValue(std::string_view name) const;

  // Values in the order they were first written; subkeys sorted by name.
  RegStatus EnumValue(uint32_t index, RegValue* out) const;
  RegStatus EnumSubKey(uint32_t index, std::string* name) const;
  RegStatus Values(std::vector<RegValue>* out) const;
  RegStatus SubKeys(std::vector<std::string>* out) const;

 private:
  friend class Registry;
  // The key `names` below this one (not looked at).
  RegistryKey Below(const std::vector<std::string>& names) const;

  std::string path_;
  std::string dir_;                   // the key's folder; empty when closed
  std::vector<std::string> folders_;  // its folder names below the hive
  std::shared_ptr<RegistryState> state_;
};

}  // namespace kzv
