// The runner that turns a packed spectrum back into real samples (float).
// imgRealFft2D never runs it: its inverse flag transforms real input with
// the + sign. Callers inside brel that hold a packed spectrum of their own
// use this to get the image back.
#ifndef BREL_IMAGING_IMGFFT_INVERSE_H_
#define BREL_IMAGING_IMGFFT_INVERSE_H_

#include <cstdint>

namespace brel {

// packed: h rows of w floats (row stride in floats) as imgRealFft2D's
// forward float path writes them; out: h rows of w samples, scaled so that
// forward then this returns the input. false on a size below 1 or no memory.
bool ImgPackedToReal2D(const float* packed, int64_t packedStride, int w, int h, float* out,
                       int64_t outStride);

}  // namespace brel

#endif  // BREL_IMAGING_IMGFFT_INVERSE_H_
