// The measuring protocol of the fingerprint sets: which pairs are compared,
// the error rates that come out, and the references of the 1:N search.
#ifndef TOOLS_BREL_EVAL_EVAL_PROTOCOL_H_
#define TOOLS_BREL_EVAL_EVAL_PROTOCOL_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"

namespace brel::eval {

// One image F_I.pgm of a set: finger F, impression I.
struct ImageId {
  int finger = 0;
  int impression = 0;
  std::string name;  // "F_I"
};

// The images of a folder named F_I.pgm, by finger then impression.
std::vector<ImageId> ListImages(const std::string& folder);

// An 8-bit binary PGM (P5, maxval 255); null when it is not one.
std::unique_ptr<GrayImage> ReadPgm(const std::string& path);

struct ComparisonPair {
  int a = 0;  // indexes into the image list
  int b = 0;
};

struct ProtocolPairs {
  std::vector<ComparisonPair> genuine;       // each impression against every later one of its finger
  std::vector<ComparisonPair> impostor_fvc;  // first impressions of two fingers
  std::vector<ComparisonPair> impostor_all;  // every impression of two different fingers
};

ProtocolPairs MakeProtocolPairs(const std::vector<ImageId>& images);

// A pair in which either print was refused: it never matches, whatever the
// threshold (a genuine pair counts as a false non-match, an impostor pair
// never as a false match), as the competitions count a failure to enrol.
inline constexpr int kRefusedPair = std::numeric_limits<int>::min();

struct ErrorRates {
  // Where the false match and false non-match curves cross: interpolated
  // linearly between the two thresholds that straddle the crossing, and
  // the competitions' midpoint of the interval those two thresholds give.
  // They differ much when many scores tie (a library that reads every
  // pair below its bar as 0).
  double eer_interpolated_percent = 0;
  double eer_fvc_percent = 0;
  double fmr100_percent = 0;   // lowest false non-match rate with at most 1 % false matches
  double fmr1000_percent = 0;  // likewise at 0.1 %
  int genuine_refused = 0;     // pairs that hold a refused print
  int impostor_refused = 0;
};

// A comparison accepts when its score reaches the threshold; kRefusedPair
// never does.
ErrorRates ComputeErrorRates(const std::vector<int>& genuine, const std::vector<int>& impostor);

// The two rates where a comparison is accepted from `threshold` on (a
// site's bar): false matches among the impostor pairs, false non-matches
// among the genuine ones, a refused pair being a non-match.
struct RatesAtThreshold {
  double fmr_percent = 0;
  double fnmr_percent = 0;
};
RatesAtThreshold ComputeRatesAt(const std::vector<int>& genuine, const std::vector<int>& impostor, int threshold);

// References for the 1:N search: copies of the given lists, each turned
// by up to 20 degrees, shifted by up to 20 px and thinned by up to a
// fifth, as new impressions of the same fingers would be.
std::vector<std::vector<MinutiaRecord>> MakeIdentifyReferences(const std::vector<std::vector<MinutiaRecord>>& templates,
                                                               int count, int width, int height, uint32_t seed);

}  // namespace brel::eval

#endif  // TOOLS_BREL_EVAL_EVAL_PROTOCOL_H_
