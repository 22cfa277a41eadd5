// Draws the unit's images into a caller's pixel buffer, scaled into a
// rectangle and clipped to the buffer. Grey pixels keep their value on all
// three channels; a set mono bit (most significant bit first) is black.
#pragma once

#include <cstdint>

#include "drivers/zor32/zor32.h"

namespace zor32 {

// ZOR_OK, or ZOR_INVALID_POINTER for a missing or malformed buffer or image.
int32_t DrawGrey(ZOR_PIXEL_BUFFER* target, int32_t x, int32_t y, int32_t width, int32_t height,
                 const uint8_t* image);
int32_t DrawMono(ZOR_PIXEL_BUFFER* target, int32_t x, int32_t y, int32_t width, int32_t height,
                 const uint8_t* image);

}  // namespace zor32
