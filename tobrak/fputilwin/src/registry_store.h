// The registry store the configuration uses: a table of open keys under
// 16-bit key numbers, over the platform registry (HKEY_LOCAL_MACHINE).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tobrak/fputilwin/src/factory_object.h"

namespace tobrak {

inline constexpr uint32_t kRegOpen = 0x120001;
inline constexpr uint32_t kRegClose = 0x120002;
inline constexpr uint32_t kRegDelete = 0x120005;
inline constexpr uint32_t kRegRead = 0x120006;
inline constexpr uint32_t kRegWrite = 0x120007;
inline constexpr uint32_t kRegNullName = 0x12000A;
inline constexpr uint32_t kRegNullValueName = 0x12000B;
inline constexpr uint32_t kRegNullBuffer = 0x12000C;

class RegistryStore : public FactoryObject {
 public:
  RegistryStore();
  int kind() const override { return kKindRegistryStore; }

  // Closes every key and enters HKEY_LOCAL_MACHINE under `key`.
  void Reset(uint16_t key);
  uint32_t OpenKey(uint16_t parent, const char* name, uint16_t key);
  // `created` is 1 for a new key, 0 for an existing one.
  uint32_t CreateKey(uint16_t parent, const char* name, uint16_t key, int* created);
  uint32_t CloseKey(uint16_t key);
  bool KeyExists(uint16_t parent, const char* name) const;

  uint32_t ReadDword(uint16_t key, const char* name, uint32_t* out) const;
  uint32_t ReadString(uint16_t key, const char* name, std::string* out) const;
  uint32_t ReadBinary(uint16_t key, const char* name, std::vector<uint8_t>* out) const;
  uint32_t WriteDword(uint16_t key, const char* name, uint32_t value);
  uint32_t WriteString(uint16_t key, const char* name, const std::string& value);
  uint32_t WriteBinary(uint16_t key, const char* name, const std::vector<uint8_t>& value);

  uint32_t DeleteKey(uint16_t parent, const char* name);
  uint32_t DeleteValue(uint16_t key, const char* name);

 private:
  const kzv::RegistryKey* Find(uint16_t key) const;
  kzv::Registry registry_;
  std::map<uint16_t, kzv::RegistryKey> keys_;
};

}  // namespace tobrak
