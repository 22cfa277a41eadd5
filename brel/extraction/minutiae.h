// Minutiae from the traced skeletons: bifurcations where three long
// fragments meet, ridge endings where a ridge end and a valley end lie
// close together; the type check that looks at the picture again.
#ifndef BREL_EXTRACTION_MINUTIAE_H_
#define BREL_EXTRACTION_MINUTIAE_H_

#include <cstdint>

#include "brel/extraction/extraction_context.h"
#include "brel/records/minutia_list.h"
#include "brel/records/ridges_set.h"

namespace brel {

// Entry kinds in a raw minutia list besides the minutiae themselves.
inline constexpr int kTypValley = 0;
inline constexpr int kTypRidge = 1;
inline constexpr int kTypValleyFailed = 2;
inline constexpr int kTypRidgeFailed = 3;
inline constexpr int kTypClosing = 5;
inline constexpr int kTypValleySample = 6;
inline constexpr int kTypRidgeSample = 7;
inline constexpr int kMinutiaQuality = 80;

// Ridge bifurcations (Typ 1), valley bifurcations (Typ 0), then the joined
// ends (Typ 0), each followed by its samples and a closing entry.
int ExtractMinutiae(RidgesSetRecord& ridges, MinutiaList& list, const ExtractionContext& context);

// Bifurcations of one fragment list; the number of minutiae appended.
int ExtractBifurcations(PointMap& fragments, MinutiaList& list, int ridge_flag, const ExtractionContext& context);

// Ridge ends paired with valley ends; the number of minutiae appended.
int JoinLineEnds(PointMap& ridges, PointMap& valleys, MinutiaList& list, int typ, const ExtractionContext& context);

// A minutia direction (degrees, -180..179) that strays from the ridge axis
// of the field (angle byte: half a turn) by 10 to 45 degrees is turned
// onto the axis, keeping its sense; any other stays as it is.
int AlignWithRidgeFlow(int angle, uint8_t axis_byte);

// The grey spread about a minutia is taken over a window of this radius
// (about a ridge period: the window spans two ridges and their valleys).
inline constexpr int kSpreadRadius = 8;
// A minutia whose surroundings swing less than this share of the print's
// clear-ridge spread (the upper quartile of the spread over windows laid on
// a grid of step kSpreadRadius) lies in a blank or smeared area and is
// dropped by the filter.
inline constexpr double kMinSpreadShare = 0.25;

struct TypeCheckParams {
  int32_t distance_squared = 9;  // carried along, not read
  int32_t length = 15;
  int32_t span = 20;
};

// Looks for the skeleton junction nearest to (x, y) in a patch turned along
// the field: *result 1 for a ridge junction, 0 for a valley junction, 5 for
// none (returned as 5). 3 when the angle image does not match the picture
// or (x, y) lies outside, 4 when the patch leaves the picture.
int CheckMinutiaType(const TypeCheckParams& params, const GrayImage& image, const GrayImage& angle, int x, int y,
                     int* result);

}  // namespace brel

#endif  // BREL_EXTRACTION_MINUTIAE_H_
