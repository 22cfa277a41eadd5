// The outcome of an optical-board enrolment or verification.
#pragma once

#include <cstdint>

namespace kzv {

enum class ReaderResult : int16_t {
  kOk = 0,           // enrolled and stored, or recognised
  kRefused = 1,      // failed or not recognised: may be tried again
  kDeviceFault = 2,  // the board failed, or the thread stops
};

}  // namespace kzv
