// Neural-network check of minutia candidates: a two-layer perceptron looks
// at a rotated patch around every candidate and keeps those it confirms,
// with the type and position it prefers.
//
// Two ways in:
// - CheckMinutiaeWithNet: one self-contained call (loads the net named by
//   the settings, checks, releases), as the Process operation runs it.
// - MinutiaNetCheck: the net loaded once and run on many pictures; the
//   extraction pipeline and the training tool call the check through it.
//
// The file formats and the numeric decisions (byte order, transfer
// functions, disc order) are described in neural_net.h.
#ifndef BREL_EXTRACTION_NEURAL_MINUTIA_CHECK_H_
#define BREL_EXTRACTION_NEURAL_MINUTIA_CHECK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"

namespace brel {

// Candidate and result item: seven ints (28 bytes in the minutia array).
struct NetMinutia {
  int32_t x = 0;
  int32_t y = 0;
  int32_t angle = 0;   // degrees
  int32_t fourth = 0;  // carried through unchanged (the ridge width)
  int32_t score = 0;
  int32_t type = 0;  // 0 ending-like, 1 bifurcation-like, 2 / 3 combined
  int32_t extra = 0;
};

// The check's twelve settings, in their order. The name and the defaults are
// the ones the SDK's settings give when nothing else is configured.
struct NetCheckSettings {
  std::string base_name = "1475HC92933GZW38";  // ".sym" is appended
  float threshold = 0.5F;                      // activation threshold
  int32_t min_contrast = 20;                   // smallest max - min of a disc
  // 1 = estimate from the patch, else the candidate's angle. The trained net
  // turns by the candidate's angle: the patch estimate is 5-degree steps and
  // misses a minutia's own direction by 17 degrees on average.
  int32_t orientation_flag = 0;
  int32_t grey_upper = 254;
  int32_t grey_lower = 1;
  int32_t grey_limit_flag = 0;  // 1 = a disc pixel outside the limits silences the net
  int32_t unused8 = 0, unused9 = 0, unused10 = 0;
  int32_t combine_flag = 0;
  int32_t grid_size = 5;  // S, odd
};

// The picture as the check sees it: pixels top row first, width x height.
struct NetImage {
  const uint8_t* pixels = nullptr;
  int32_t height = 0;
  int32_t width = 0;
  int32_t extra[3] = {};
};

class NeuralNet;
class PatchRotator;
struct DiscRow;

// What the check sees of one candidate: the window around it turned by its
// orientation, and the scaled input disc at any grid offset. The training
// tool learns from exactly this view.
class NetPatchView {
 public:
  NetPatchView(const NeuralNet& net, const NetCheckSettings& settings);
  ~NetPatchView();
  // Sizes and tables for the settings' grid: 0, 6001 (grid size not odd and
  // positive) or 6800.
  int Prepare();
  // False when the candidate lies too near the frame (or before Prepare).
  bool Load(const NetImage& image, const NetMinutia& candidate);
  // The orientation the patch was turned by, radians, in the picture's
  // rows (positive turns from +x towards +y).
  double theta() const { return theta_; }
  // The net's inputs at grid offset (dx right, dy up), at most half the grid
  // from the centre; false when the disc is silent (too little contrast or
  // a grey outside the limits).
  bool Inputs(int dx, int dy, float* inputs) const;
  int grid_size() const { return s_; }
  // Pixels a candidate must keep from the frame.
  int margin() const { return (p2_ - 1) / 2; }

 private:
  void RotateWindow();

  const NeuralNet& net_;
  NetCheckSettings settings_;
  bool prepared_ = false;
  int d_ = 0, p_ = 0, p2_ = 0, s_ = 0, h_ = 0;
  double theta_ = 0.0;
  std::vector<DiscRow> patch_disc_;
  std::unique_ptr<PatchRotator> rotator_;
  std::vector<int32_t> window_, patch_;
};

// The net loaded once, run on any number of pictures. Not thread-safe per
// object; separate objects run in parallel.
class MinutiaNetCheck {
 public:
  virtual ~MinutiaNetCheck() = default;
  // Confirmed minutiae of `candidates`, new in `result`; 0 or a code.
  virtual int Check(const NetImage& image, const std::vector<NetMinutia>& candidates,
                    std::vector<NetMinutia>& result) = 0;
  // Convenience for the pipeline: the minutiae of `list` (Typ 0 to 3; companion
  // entries are not candidates) are checked and the list is rebuilt from the
  // confirmed ones (Quality = score capped to 1..100, Typ = the net's type).
  // An error leaves the list unchanged.
  virtual int CheckList(const GrayImage& image, MinutiaList& list);
};

// Loads "<settings.base_name>.sym" and its weight file: 6004, 6002, 6001 or 0.
int CreateMinutiaNetCheck(const NetCheckSettings& settings, std::unique_ptr<MinutiaNetCheck>& out);

// A check over an already built net (the training tool and tests).
std::unique_ptr<MinutiaNetCheck> MakeMinutiaNetCheck(std::shared_ptr<const NeuralNet> net,
                                                     const NetCheckSettings& settings);

// Loads the net, checks, releases: 0, 6000, 6001, 6002, 6004 or 6800.
int CheckMinutiaeWithNet(const NetImage& image, const std::vector<NetMinutia>& candidates,
                         std::vector<NetMinutia>& result, const NetCheckSettings& settings);

// The candidate list of a minutia list (minutia entries only) and back.
std::vector<NetMinutia> NetCandidates(const MinutiaList& list);
void RebuildMinutiaList(const std::vector<NetMinutia>& confirmed, MinutiaList& list);

}  // namespace brel

#endif  // BREL_EXTRACTION_NEURAL_MINUTIA_CHECK_H_
