// Dominant ridge direction of a square patch: the patch is resampled along
// rotated rows (bilinear taps computed once per patch size and angle step)
// and the orientation whose rows break least often into above / below mean
// runs wins.
#ifndef BREL_EXTRACTION_PATCH_SAMPLER_H_
#define BREL_EXTRACTION_PATCH_SAMPLER_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace brel {

inline constexpr int kRotatorNotCreated = 6800;
inline constexpr int kRotatorNullHandle = 6801;

class PatchRotator {
 public:
  struct Tap {
    uint8_t x;
    uint8_t y;
    float weight;
  };

  // n in 1..255 and s >= 1 (CreatePatchRotator checks them).
  PatchRotator(int n, int s);

  // Sample of column j on listed row index `row` at orientation t.
  double SampleRotated(int j, int row, int t, const int32_t* patch, int stride) const;
  // Run-length score of orientation t (see the .cc).
  int64_t RunScore(int t, float threshold, const int32_t* patch) const;
  // Angle in radians of the strongest orientation; always 0.
  int PatchOrientation(const int32_t* patch, double& angle) const;

  int size() const { return n_; }
  int step() const { return s_; }
  int margin() const { return m_; }
  int first() const { return first_; }
  int last() const { return last_; }
  int inner_width() const { return w_; }
  int orientations() const { return k_; }
  const std::vector<int>& rows() const { return rows_; }

 private:
  const Tap* TapsOf(int t, int row, int j) const {
    return &taps_[((static_cast<size_t>(t) * rows_.size() + row) * w_ + j) * 4];
  }

  int n_, s_, m_, first_, last_, w_, k_;
  std::vector<int> rows_;
  std::vector<Tap> taps_;
};

// Handle form used by the minutia check: 6800 when n is not in 1..255 or
// s <= 0 (nothing created).
int CreatePatchRotator(int n, int s, std::unique_ptr<PatchRotator>& handle);
// 6801 on a null handle.
int ComputePatchOrientation(const PatchRotator* handle, const int32_t* patch, double& angle);
int DestroyPatchRotator(std::unique_ptr<PatchRotator>& handle);

}  // namespace brel

#endif  // BREL_EXTRACTION_PATCH_SAMPLER_H_
