// Small helpers the operations share; not part of the layer's interface.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "brel/records/failure.h"
#include "brel/system/settings_record.h"

namespace brel::ops_detail {

inline void ThrowUnlessSuccess(int rc) {
  if (!IsSuccess(rc)) Fail(rc);
}

// A record name as a number; 0 when it is not one.
inline int32_t NameNumber(const std::string& name) {
  if (name.empty()) return 0;
  char* end = nullptr;
  const long long v = std::strtoll(name.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace brel::ops_detail
