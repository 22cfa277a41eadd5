// Builds one stuffed request frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzv::r8kovums {

// Writes the request frame for `command`/`parameter` with `length` data bytes
// into `out`, stuffed and ready to send. Returns the number of bytes written,
// or 0 when the stuffed frame would not fit `capacity` (nothing that does not
// fit is ever sent half).
size_t EncodeRequest(uint8_t command, uint8_t parameter, const uint8_t* data, size_t length,
                     uint8_t* out, size_t capacity);

// Stuffed length of a byte run that is not the closing end byte.
size_t StuffedSize(const uint8_t* data, size_t length);

}  // namespace kzv::r8kovums
