// WAV headers from anywhere: the parser never reads outside the buffer and
// what it accepts always lies inside it in whole frames.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto info = kzv::ParseWav(std::span<const uint8_t>(data, size));
  if (info) {
    if (info->frame_bytes == 0 || info->data_size == 0 || info->data_size % info->frame_bytes != 0 ||
        info->data_offset > size || info->data_size > size - info->data_offset) {
      std::abort();
    }
  }
  return 0;
}
