// Table-driven clean-up and thinning of the binary ridge and valley images
// (0 = line, 255 = background), changed in place.
#ifndef BREL_EXTRACTION_THINNING_H_
#define BREL_EXTRACTION_THINNING_H_

#include <array>
#include <cstdint>

#include "brel/records/image_records.h"

namespace brel {

// Turns ragged or isolated pixels of `colour` into the other colour,
// band by band, until a pass changes nothing.
void CleanBinaryImage(GrayImage& image, int32_t colour, int32_t band_end, int32_t band_step);

// Strips black pixels until every black line is one pixel wide.
void ThinBinaryImage(GrayImage& image, int32_t band_end, int32_t band_step);

// Thin-coded neighbour bits of the black pixels round (x, y), which must
// not lie on the outermost rows or columns.
int ThinCode(const GrayImage& image, int x, int y);

namespace thinning_detail {
// The tables by neighbour code: 0 for cleaning, 1 and 2 for the two
// thinning rounds (1 = the pixel goes).
const std::array<uint8_t, 256>& RemovalTable(int which);

// The same passes on a plain buffer of w x h pixels, for pictures made and
// dropped inside one stage.
void CleanPixels(uint8_t* pixels, int width, int height, int32_t colour, int32_t band_end, int32_t band_step);
void ThinPixels(uint8_t* pixels, int width, int height, int32_t band_end, int32_t band_step);
int CodeAt(const uint8_t* pixels, int width, int x, int y);
}  // namespace thinning_detail

}  // namespace brel

#endif  // BREL_EXTRACTION_THINNING_H_
