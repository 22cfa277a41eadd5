// Border settings per side (bits 1, 2, 4, 8 of the side mask).
#include "brel/imaging/imaging.h"

namespace brel {

void imgSetBorder(ImgHeader* image, int32_t mode, int sideMask, int32_t value) {
  if (image == nullptr) return;
  for (int side = 0; side < 4; ++side) {
    if (sideMask & (1 << side)) {
      image->borderMode[side] = mode;
      image->borderValue[side] = value;
    }
  }
}

}  // namespace brel
