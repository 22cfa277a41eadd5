// BioData: the compact byte form of a user's templates that callers keep
// (the reader plug-in stores it in 256-byte slots of its person files).
// Per view the image-quality values and the minutiae, nothing else:
//   header  u16 view count, u16 (length after the header mod 65536) / 2
//   view    u8 n, u8 histogram, u16 invalid pixels, u8 area, u8 texture,
//           then n minutiae of 4 bytes: u8 x, s8 angle / 2,
//           u16 y (9 bits) | quality > 50 (bit 9) | type (10-11) | ridge width (12-15)
// All little-endian. No magic, version or checksum: the layout never changes.
#ifndef BREL_ENROL_BIO_DATA_H_
#define BREL_ENROL_BIO_DATA_H_

#include <cstdint>
#include <string>

#include "brel/records/mem_block.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"
#include "brel/records/schema_records.h"

namespace brel {

// Answered for a block whose counts do not describe its bytes exactly.
inline constexpr int kBioDataMalformed = 3017;
// Answered when a "min" record is not a minutia list or has no "bvv"
// record of its name.
inline constexpr int kBioDataNoView = 3139;
// The most minutiae one view can carry (its count is one byte).
inline constexpr int kBioDataMaxMinutiae = 255;

// An angle as a reader gets it back: halved toward zero, then doubled
// (even degrees only).
int32_t BioDataAngle(int32_t angle);

// The six figures of a view's quality, in their stored order (named
// apart from the processing layer's seven figures).
struct ViewQualityFigures {
  int32_t HistogrammCharakteristik = 0;
  int32_t Unused = 0;
  int32_t InvalidPixel = 0;
  int32_t AreaCovered = 0;
  int32_t TexturDichte = 0;
  int32_t MinutienAnzahl = 0;
};

// "HistogrammCharakteristik:%3d;InvalidPixel:%5d;AreaCovered:%3d;TexturDichte:%3d;MinutienAnzahl:%5d"
std::string FormatQualityText(const ViewQualityFigures& q);
// Reads the five figures back from the start of a quality text (further
// keys may follow). A text that does not hold all five gives all zeros.
ViewQualityFigures ParseQualityText(const std::string& text);

// One view: 6 + 4 n bytes, n at most 255 (further minutiae are dropped).
// An empty list gives the 6-byte header with count 0.
void PackView(MinutiaList& list, const BvvRecord& bvv, MemBlock& view);
// Appends one view per "min" record of the set, in set order, each with
// the "bvv" record of its name. *count: the views written. 0, or
// kBioDataNoView (nothing appended for that record, the walk stops).
int PackViews(FingerprintObjectSet& set, MemBlock& out, int* count);
// The set as BioData in `block` (passed empty). 0 or an inner code.
int PackBioData(MemBlock& block, FingerprintObjectSet& set);
// Adds a "bvv", a "min" and a "pxy" record (224 x 288) under one new
// number per view. A block whose counts do not match its length exactly
// adds nothing and answers kBioDataMalformed; otherwise 0, or the first
// failing add's code.
int UnpackBioData(FingerprintObjectSet& set, const MemBlock& block);

}  // namespace brel

#endif  // BREL_ENROL_BIO_DATA_H_
