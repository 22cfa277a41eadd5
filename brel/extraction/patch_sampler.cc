/*
 * Builds bilinear tap tables for an n by n patch rotated in steps of s degrees, and from them
 * finds the patch's dominant ridge direction. The constructor lays out the inner square, the
 * listed rows and k = 180 / s orientations, then stores four taps for each orientation, row and
 * column. PatchOrientation takes the inner-square mean as threshold, scores every second
 * orientation with RunScore and then tries the two neighbours of the best. The free functions wrap
 * creation, use and release behind status codes.
 */
#include "brel/extraction/patch_sampler.h"

#include <algorithm>
#include <cmath>

namespace brel {

namespace {
constexpr double kDegToRad = 0.017453292519944444;
}

PatchRotator::PatchRotator(int n, int s) : n_(n), s_(s) {
  // For n = 32: 32 * 0.14645 + 0.5 = 5.19, truncated to 5, plus 1 gives a margin of 6.
  m_ = static_cast<int>(n * 0.14645 + 0.5) + 1;
  first_ = m_;
  // For n = 32 the inner square runs from 6 to 25, 20 samples wide.
  last_ = n - m_ - 1;
  w_ = std::max(0, n - 2 * m_);
  // s = 10 gives 18 orientations; any s above 180 gives none.
  k_ = s > 0 ? 180 / s : 0;
  const int h = n / 2;
  // Rows every 4 from the centre down to `last`, then from 4 above the centre upward: for n = 32,
  // 16, 20, 24, 12, 8.
  for (int r = h; r <= last_; r += 4) rows_.push_back(r);
  for (int r = h - 4; r >= first_; r -= 4) rows_.push_back(r);
  // With no columns, rows or orientations no taps are built; RunScore then finds no samples and
  // scores 0.
  if (w_ == 0 || rows_.empty() || k_ == 0) return;

  taps_.resize(static_cast<size_t>(k_) * rows_.size() * w_ * 4);
  const double hf = static_cast<double>(h);
  for (int t = 0; t < k_; ++t) {
    // Orientation t lies at 90 - s t degrees: with s = 10, t = 0 is 90 and t = 17 is -80.
    const double a = (90.0 - static_cast<double>(s) * t) * kDegToRad;
    const double sn = std::sin(a), cs = std::cos(a);
    for (size_t ri = 0; ri < rows_.size(); ++ri) {
      // v and u are the sample's row and column offsets from the centre; X and Y are the rotated
      // position about (h, h).
      const double v = rows_[ri] - h;
      for (int j = 0; j < w_; ++j) {
        const double u = first_ - h + j;
        const double X = std::fabs(u * cs - v * sn + hf);
        const double Y = std::fabs(u * sn - v * cs + hf);
        // The margin keeps every tap inside the patch; the clamp only
        // matters for the smallest patches, where rounding could step out.
        const int ix = std::clamp(static_cast<int>(std::floor(X)), 0, std::max(0, n - 2));
        const int iy = std::clamp(static_cast<int>(std::floor(Y)), 0, std::max(0, n - 2));
        // fx weighs column ix and 1 - fx column ix + 1: X = 10.3 gives ix = 10, fx = 0.7.
        const double fx = std::clamp(ix + 1 - X, 0.0, 1.0), fy = std::clamp(iy + 1 - Y, 0.0, 1.0);
        // Same layout as TapsOf: orientation, then row, then column, four taps each.
        Tap* tap = &taps_[((static_cast<size_t>(t) * rows_.size() + ri) * w_ + j) * 4];
        const auto bx = static_cast<uint8_t>(ix), by = static_cast<uint8_t>(iy);
        // The second column and row stay inside the patch even for n = 1.
        const auto bx1 = static_cast<uint8_t>(std::min(ix + 1, n - 1));
        const auto by1 = static_cast<uint8_t>(std::min(iy + 1, n - 1));
        tap[0] = {bx, by, static_cast<float>(fx * fy)};
        tap[1] = {bx1, by, static_cast<float>((1 - fx) * fy)};
        tap[2] = {bx, by1, static_cast<float>(fx * (1 - fy))};
        tap[3] = {bx1, by1, static_cast<float>((1 - fx) * (1 - fy))};
      }
    }
  }
}

double PatchRotator::SampleRotated(int j, int row, int t, const int32_t* patch, int stride) const {
  const Tap* tap = TapsOf(t, row, j);
  double sum = 0.0;
  // Each tap reads the patch at y * stride + x.
  for (int i = 0; i < 4; ++i) sum += static_cast<double>(tap[i].weight) * patch[tap[i].y * stride + tap[i].x];
  return sum;
}

// Per listed row: runs of samples on the same side of the threshold; each
// sample that continues a run adds the run's length so far, so long runs
// (rows along the ridges) score high and alternating rows score 0.
int64_t PatchRotator::RunScore(int t, float threshold, const int32_t* patch) const {
  // An orientation out of range, or a rotator without columns, scores 0.
  if (w_ == 0 || t < 0 || t >= k_) return 0;
  int64_t score = 0;
  for (size_t ri = 0; ri < rows_.size(); ++ri) {
    bool above = SampleRotated(0, static_cast<int>(ri), t, patch, n_) >= threshold;
    int64_t run = 1;
    for (int j = 1; j < w_; ++j) {
      const bool a = SampleRotated(j, static_cast<int>(ri), t, patch, n_) >= threshold;
      if (a == above) {
        // A row of four equal samples scores 1 + 2 + 3 = 6, that is w (w - 1) / 2.
        score += run;
        ++run;
      } else {
        above = a;
        run = 1;
      }
    }
  }
  return score;
}

int PatchRotator::PatchOrientation(const int32_t* patch, double& angle) const {
  double sum = 0.0;
  int count = 0;
  for (int y = first_; y <= last_; ++y) {
    for (int x = first_; x <= last_; ++x) {
      sum += patch[y * n_ + x];
      ++count;
    }
  }
  // An empty inner square falls back to a threshold of 0.
  const float threshold = count > 0 ? static_cast<float>(sum / count) : 0.0F;
  int best = 0;
  int64_t best_score = -1;
  // Coarse pass over every second orientation; on a tie the earlier one stays.
  for (int t = 0; t < k_; t += 2) {
    const int64_t score = RunScore(t, threshold, patch);
    if (score > best_score) {
      best_score = score;
      best = t;
    }
  }
  // The up neighbour wins only by beating the best, and the down one only by beating both.
  const int64_t up = best + 1 < k_ ? RunScore(best + 1, threshold, patch) : 0;
  const int64_t down = best > 0 ? RunScore(best - 1, threshold, patch) : 0;
  int index = best;
  int64_t top = best_score;
  if (up > top) {
    top = up;
    index = best + 1;
  }
  if (down > top) index = best - 1;
  // With s = 10, index 3 gives 60 degrees, in radians.
  angle = (90.0 - static_cast<double>(s_) * index) * kDegToRad;
  return 0;
}

int CreatePatchRotator(int n, int s, std::unique_ptr<PatchRotator>& handle) {
  // Cleared first, so a refused call leaves the handle empty.
  handle.reset();
  // Tap coordinates are bytes, so n stays below 256.
  if (n <= 0 || n >= 256 || s <= 0) return kRotatorNotCreated;
  handle = std::make_unique<PatchRotator>(n, s);
  return 0;
}

int ComputePatchOrientation(const PatchRotator* handle, const int32_t* patch, double& angle) {
  if (handle == nullptr) return kRotatorNullHandle;
  return handle->PatchOrientation(patch, angle);
}

int DestroyPatchRotator(std::unique_ptr<PatchRotator>& handle) {
  // An empty handle answers 6801.
  if (!handle) return kRotatorNullHandle;
  handle.reset();
  return 0;
}

}  // namespace brel
