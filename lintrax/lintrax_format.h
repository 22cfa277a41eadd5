// The fixed settings of a Lintrax port.
#pragma once

#include <cstdint>

namespace lintrax {

constexpr uint32_t kDefaultBaud = 9600;
constexpr unsigned kDefaultByteSize = 8;
constexpr unsigned kDefaultStopBits = 0;  // one
constexpr unsigned kDefaultParity = 2;    // even
constexpr unsigned kDefaultFlow = 0;

constexpr uint32_t kWriteTimeoutMs = 5000;
constexpr uint32_t kAsyncReadWaitMs = 1000;
// How long the notify thread waits for input before it looks at its stop
// flag again; a stop also cancels the wait at once.
constexpr uint32_t kNotifyWaitSliceMs = 250;

}  // namespace lintrax
