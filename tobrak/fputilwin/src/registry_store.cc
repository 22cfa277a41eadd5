/*
 * Keeps a map from 16-bit key numbers to open platform registry keys, so callers name keys by
 * number instead of holding handles. Reset empties the map and stores the registry root under one
 * number. OpenKey and CreateKey open a child of a numbered parent and store it under a new number,
 * replacing any key already there. Reads, writes and deletes look up their numbered key first. An
 * absent number, or a key that is not open, gives kRegOpen for opens and reads, kRegWrite for
 * writes and kRegDelete for deletes.
 */
#include "tobrak/fputilwin/src/registry_store.h"

namespace tobrak {

RegistryStore::RegistryStore() : registry_(kzv::Registry::FromEnvironment()) {}

void RegistryStore::Reset(uint16_t key) {
  keys_.clear();
  kzv::RegistryKey root;
  // If creating the root fails, the map stays empty and every later lookup fails until a Reset
  // succeeds.
  if (registry_.CreateKey("", &root) == kzv::RegStatus::kOk) keys_[key] = root;
}

const kzv::RegistryKey* RegistryStore::Find(uint16_t key) const {
  auto it = keys_.find(key);
  // A stored key that is not open counts as missing.
  return it == keys_.end() || !it->second.is_open() ? nullptr : &it->second;
}

uint32_t RegistryStore::OpenKey(uint16_t parent, const char* name, uint16_t key) {
  const kzv::RegistryKey* p = Find(parent);
  if (p == nullptr || name == nullptr) return kRegOpen;
  kzv::RegistryKey k;
  if (p->OpenSubKey(name, &k) != kzv::RegStatus::kOk) return kRegOpen;
  // Reusing a number overwrites its earlier entry, and the parent stays stored.
  keys_[key] = k;
  return 0;
}

uint32_t RegistryStore::CreateKey(uint16_t parent, const char* name, uint16_t key, int* created) {
  // Unlike OpenKey, a null name has its own code here and is checked before the parent.
  if (name == nullptr) return kRegNullName;
  const kzv::RegistryKey* p = Find(parent);
  if (p == nullptr) return kRegOpen;
  kzv::RegistryKey k;
  bool is_new = false;
  if (p->CreateSubKey(name, &k, &is_new) != kzv::RegStatus::kOk) return kRegOpen;
  keys_[key] = k;
  // created may be null when the caller does not need to know.
  if (created != nullptr) *created = is_new ? 1 : 0;
  return 0;
}

uint32_t RegistryStore::CloseKey(uint16_t key) {
  auto it = keys_.find(key);
  // Only the map entry goes away. An unknown number gives kRegClose.
  if (it == keys_.end()) return kRegClose;
  keys_.erase(it);
  return 0;
}

bool RegistryStore::KeyExists(uint16_t parent, const char* name) const {
  const kzv::RegistryKey* p = Find(parent);
  if (p == nullptr || name == nullptr) return false;
  kzv::RegistryKey k;
  // The opened key is local and is not stored in the map.
  return p->OpenSubKey(name, &k) == kzv::RegStatus::kOk;
}

uint32_t RegistryStore::ReadDword(uint16_t key, const char* name, uint32_t* out) const {
  // Arguments are checked before the lookup, so a null name gives kRegNullValueName even for an
  // unknown key.
  if (name == nullptr) return kRegNullValueName;
  if (out == nullptr) return kRegNullBuffer;
  const kzv::RegistryKey* k = Find(key);
  if (k == nullptr) return kRegOpen;
  // Any failure of the platform query becomes kRegRead.
  return k->QueryDword(name, out) == kzv::RegStatus::kOk ? 0 : kRegRead;
}

uint32_t RegistryStore::ReadString(uint16_t key, const char* name, std::string* out) const {
  if (name == nullptr) return kRegNullValueName;
  if (out == nullptr) return kRegNullBuffer;
  const kzv::RegistryKey* k = Find(key);
  if (k == nullptr) return kRegOpen;
  return k->QueryString(name, out) == kzv::RegStatus::kOk ? 0 : kRegRead;
}

uint32_t RegistryStore::ReadBinary(uint16_t key, const char* name, std::vector<uint8_t>* out) const {
  if (name == nullptr) return kRegNullValueName;
  if (out == nullptr) return kRegNullBuffer;
  const kzv::RegistryKey* k = Find(key);
  if (k == nullptr) return kRegOpen;
  return k->QueryBinary(name, out) == kzv::RegStatus::kOk ? 0 : kRegRead;
}

uint32_t RegistryStore::WriteDword(uint16_t key, const char* name, uint32_t value) {
  const kzv::RegistryKey* k = Find(key);
  // A missing key, a null name and a failed set all give the same kRegWrite.
  if (k == nullptr || name == nullptr) return kRegWrite;
  return k->SetDword(name, value) == kzv::RegStatus::kOk ? 0 : kRegWrite;
}

uint32_t RegistryStore::WriteString(uint16_t key, const char* name, const std::string& value) {
  const kzv::RegistryKey* k = Find(key);
  if (k == nullptr || name == nullptr) return kRegWrite;
  return k->SetString(name, value) == kzv::RegStatus::kOk ? 0 : kRegWrite;
}

uint32_t RegistryStore::WriteBinary(uint16_t key, const char* name, const std::vector<uint8_t>& value) {
  const kzv::RegistryKey* k = Find(key);
  if (k == nullptr || name == nullptr) return kRegWrite;
  return k->SetBinary(name, value) == kzv::RegStatus::kOk ? 0 : kRegWrite;
}

uint32_t RegistryStore::DeleteKey(uint16_t parent, const char* name) {
  const kzv::RegistryKey* p = Find(parent);
  // The name here is a child key of parent, not a value.
  if (p == nullptr || name == nullptr) return kRegDelete;
  return p->DeleteSubKey(name) == kzv::RegStatus::kOk ? 0 : kRegDelete;
}

uint32_t RegistryStore::DeleteValue(uint16_t key, const char* name) {
  const kzv::RegistryKey* k = Find(key);
  if (k == nullptr || name == nullptr) return kRegDelete;
  return k->DeleteValue(name) == kzv::RegStatus::kOk ? 0 : kRegDelete;
}

}  // namespace tobrak
