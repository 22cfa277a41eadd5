// Row layout rule shared by header creation, allocation and the FFT's
// bounds check.
#ifndef BREL_IMAGING_IMGLAYOUT_H_
#define BREL_IMAGING_IMGLAYOUT_H_

#include <cstdint>

namespace brel {

// Computes rowStep and pixelBytes in 64-bit; false when either does not
// fit an int32.
bool ImgRowLayout(uint32_t depth, int32_t channelCount, int32_t dataOrder, int32_t dataAlignment,
                  int32_t width, int32_t height, int32_t* rowStep, int32_t* pixelBytes);

}  // namespace brel

#endif  // BREL_IMAGING_IMGLAYOUT_H_
