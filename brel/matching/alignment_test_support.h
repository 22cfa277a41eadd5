// Synthetic prints for the alignment tests and benchmark: a ridge pattern
// whose direction and spacing drift across the picture (so every place
// looks a little different), an elliptic print area, and the same print
// seen again through a known distortion.
#ifndef BREL_MATCHING_ALIGNMENT_TEST_SUPPORT_H_
#define BREL_MATCHING_ALIGNMENT_TEST_SUPPORT_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "brel/matching/minutia_pairing.h"
#include "brel/matching/warp.h"
#include "brel/records/minutia_list.h"

namespace brel::testing {

// A print's three pictures as the fusion matcher hands them over.
struct SyntheticPrint {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey, masked, mask;
  AlignSide side() const {
    return {{grey.data(), width, height}, {masked.data(), width, height}, {mask.data(), width, height}};
  }
};

// The finger itself: grey value at a point of the finger's own plane.
class Finger {
 public:
  explicit Finger(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    for (Wave& w : waves_) {
      w.fx = 0.004 + 0.01 * u(rng);
      w.fy = 0.004 + 0.01 * u(rng);
      w.phase = 6.28 * u(rng);
      w.amplitude = 0.6 + 0.8 * u(rng);
    }
    base_ = 3.14 * u(rng);
    period_ = 8 + 2 * u(rng);
    for (Blob& b : blobs_) b = {400 * u(rng) - 50, 500 * u(rng) - 50, 20 + 30 * u(rng), 60 * u(rng) - 30};
    // Pores, breaks and scars: value noise on a 4 px lattice, so that no
    // two places of a ridge look alike.
    noise_.resize(kNoiseSide * kNoiseSide);
    for (double& v : noise_) v = 110 * u(rng) - 55;
  }

  double Grey(double x, double y) const {
    double angle = base_;
    for (const Wave& w : waves_) angle += w.amplitude * std::sin(w.fx * x + w.fy * y + w.phase);
    double spacing = period_;
    double level = 128;
    for (const Blob& b : blobs_) {
      const double d2 = ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (b.r * b.r);
      level += b.tone * std::exp(-d2);
    }
    spacing += 1.5 * std::sin(0.013 * x - 0.011 * y);
    const double along = x * std::cos(angle) + y * std::sin(angle);
    return std::clamp(level + 60 * std::sin(6.2831853 * along / spacing) + Noise(x, y), 1.0, 255.0);
  }

 private:
  struct Wave {
    double fx, fy, phase, amplitude;
  };
  struct Blob {
    double x, y, r, tone;
  };
  static constexpr int kNoiseSide = 160;
  double Noise(double x, double y) const {
    const double gx = (x + 100) / 4, gy = (y + 100) / 4;
    const int ix = static_cast<int>(std::floor(gx)), iy = static_cast<int>(std::floor(gy));
    const auto at = [&](int i, int j) {
      const int a = ((i % kNoiseSide) + kNoiseSide) % kNoiseSide, b = ((j % kNoiseSide) + kNoiseSide) % kNoiseSide;
      return noise_[static_cast<size_t>(b) * kNoiseSide + a];
    };
    const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = smooth(gx - ix), ty = smooth(gy - iy);
    const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
    const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
  }

  Wave waves_[3];
  std::vector<double> noise_;
  Blob blobs_[6];
  double base_ = 0;
  double period_ = 9;
};

// Renders what a sensor of width x height sees when the finger plane point
// finger_of(x, y) lies under pixel (x, y). The print is the ellipse that
// fills most of the picture, drawn in the finger's plane.
inline SyntheticPrint Render(const Finger& finger, int width, int height,
                             const std::function<PointD(double, double)>& finger_of, double cx, double cy, double rx,
                             double ry) {
  SyntheticPrint p;
  p.width = width;
  p.height = height;
  const size_t n = static_cast<size_t>(width) * height;
  p.grey.assign(n, 0);
  p.masked.assign(n, 0);
  p.mask.assign(n, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const PointD f = finger_of(x, y);
      const size_t i = static_cast<size_t>(y) * width + x;
      const double g = finger.Grey(f.x, f.y);
      p.grey[i] = static_cast<uint8_t>(std::lround(g));
      const double e = (f.x - cx) * (f.x - cx) / (rx * rx) + (f.y - cy) * (f.y - cy) / (ry * ry);
      if (e <= 1) {
        p.mask[i] = 128;
        p.masked[i] = static_cast<uint8_t>(static_cast<int>(g) & 0xFE);
      }
    }
  return p;
}

// A known distortion: turn by degrees about the centre, shift, and bend a
// little (bend is the largest extra displacement, in pixels).
struct Distortion {
  double degrees = 0;
  double sx = 0;
  double sy = 0;
  double bend = 0;
  double cx = 0;
  double cy = 0;

  // Finger plane (the reference picture's frame) to query picture.
  PointD Forward(double x, double y) const {
    const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
    const double dx = x - cx, dy = y - cy;
    const double bx = bend * std::sin(dy / 60.0), by = bend * std::sin(dx / 70.0);
    return {cx + dx * c - dy * s + sx + bx, cy + dx * s + dy * c + sy + by};
  }
  // Query picture to finger plane: the turn undone exactly, the bend by a
  // few fixed-point steps.
  PointD Backward(double x, double y) const {
    const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
    PointD g{x, y};
    for (int k = 0; k < (bend != 0 ? 8 : 1); ++k) {
      const double bx = bend * std::sin((g.y - cy) / 60.0), by = bend * std::sin((g.x - cx) / 70.0);
      const double ux = x - cx - sx - bx, uy = y - cy - sy - by;
      g = {cx + ux * c + uy * s, cy - ux * s + uy * c};
    }
    return g;
  }
};

// Minutia-like anchors at the given reference positions and their partners
// in the query picture (rounded, as minutiae are). Types as given.
inline void AddPairs(const Distortion& d, const std::vector<PointD>& at, int typ_query, int typ_reference,
                     MinutiaPairList* pairs) {
  int k = 0;
  for (const PointD& p : at) {
    const PointD q = d.Forward(p.x, p.y);
    MinutiaRecord mq, mr;
    const int angle = (k++ * 37) % 360 - 180;
    mr.Set(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)), angle, 3, 80, typ_reference);
    int qa = static_cast<int>(std::lround(angle + d.degrees));
    if (qa > 180) qa -= 360;
    mq.Set(static_cast<int>(std::lround(q.x)), static_cast<int>(std::lround(q.y)), qa, 3, 80, typ_query);
    pairs->Append(mq, mr);
  }
}

// Anchors on a loose lattice inside the print, n of them.
inline std::vector<PointD> Anchors(int n, double x0, double y0, double x1, double y1, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(x0, x1), uy(y0, y1);
  std::vector<PointD> out;
  for (int tries = 0; static_cast<int>(out.size()) < n && tries < 10000; ++tries) {
    const PointD p{std::round(ux(rng)), std::round(uy(rng))};
    bool apart = true;
    for (const PointD& o : out)
      if ((o.x - p.x) * (o.x - p.x) + (o.y - p.y) * (o.y - p.y) < 30 * 30) apart = false;
    if (apart) out.push_back(p);
  }
  return out;
}

}  // namespace brel::testing

#endif  // BREL_MATCHING_ALIGNMENT_TEST_SUPPORT_H_
