#include "brel/extraction/minutiae.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "brel/extraction/contrast.h"
#include "brel/extraction/thinning.h"
#include "brel/extraction/tracing.h"

namespace brel {

namespace {

constexpr double kHalfDegree = 0.00872663888888889;  // 3.14159 / 360
constexpr double kAngleByteToRadians = 0.012319960784313725;
// A field angle byte spans half a turn: the ridge axis in degrees.
constexpr double kAngleByteToAxisDegrees = 180.0 / 256.0;
// A branch direction within this many degrees of the ridge flow stands (it
// is as close as a match asks); beyond the reach the field itself is in
// doubt (a core, a delta, a scar).
constexpr double kFlowTolerance = 10.0;
constexpr double kFlowReach = 45.0;

int Wrap180(int a) {
  a %= 360;
  if (a < -180) a += 360;
  if (a >= 180) a -= 360;
  return a;
}

MinutiaRecord Entry(int x, int y, int angle, int width, int typ) {
  MinutiaRecord m;
  m.Set(x, y, angle, width, kMinutiaQuality, typ);
  return m;
}

// The end points registered under one node label, in their stored order.
std::vector<BoundedPoint*> EndsAt(PointMap& map, int32_t label) {
  std::vector<BoundedPoint*> ends;
  int status = 0;
  for (BoundedPoint* e = map.FirstByKey(label, &status); e != nullptr && status == 0; e = map.NextByKey(&status)) {
    // The key walk may start at the next label present.
    if (e->node_num != label) break;
    ends.push_back(e);
  }
  return ends;
}

// Calls visit(ends) for every node that has end points registered, by
// rising label. Walking the keys present (not 0 up to the label counter)
// serves a set read back from its stored form too, which keeps the labels
// of its end points but not the tracing's counter.
template <class Visit>
void ForEachNode(PointMap& map, Visit visit) {
  int64_t next = INT32_MIN;
  while (next <= INT32_MAX) {
    int status = 0;
    const BoundedPoint* e = map.FirstByKey(static_cast<int32_t>(next), &status);
    if (e == nullptr || status != 0) return;
    const int32_t label = e->node_num;
    // Tracing and import file every end point under its own label; one
    // filed otherwise ends the walk rather than turn it back.
    if (label < next) return;
    visit(EndsAt(map, label));
    next = int64_t{label} + 1;
  }
}

// Samples along the fragment that leaves the node at `end`; the angle of
// the last sample, or `angle` when none was written.
int WriteBranchSamples(const BoundedPoint& end, MinutiaList& list, int width, int typ, int minutia, int branch,
                       int angle, const ExtractionContext& context) {
  const auto* fragment = static_cast<const Polyline*>(end.owner);
  if (fragment == nullptr || context.samples_per_branch <= 0 || context.sample_spacing <= 0) return angle;
  std::vector<Point> path;
  for (const BoundedPoint& v : fragment->vertices()) path.push_back(v);
  if (!path.empty() && !(path.front() == static_cast<const Point&>(end))) std::reverse(path.begin(), path.end());
  double length = 0.0;
  int written = 0;
  double target = context.sample_spacing;
  for (size_t k = 0; k + 1 < path.size() && written < context.samples_per_branch; ++k) {
    const Point p = path[k], q = path[k + 1];
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double start = length;
    length += std::sqrt(dx * dx + dy * dy);
    const int segment_angle = Wrap180(TurnAngle(p, {p.x, p.y + 100}, q) - 90);
    while (length >= target && written < context.samples_per_branch) {
      const double part = static_cast<int>(target - start) / (length - start);
      MinutiaRecord s = Entry(p.x + static_cast<int>(part * dx), p.y + static_cast<int>(part * dy), segment_angle,
                              width, typ);
      s.MinNum = minutia;
      s.Branch = branch;
      s.PosOnBranch = written;
      list.Append(s);
      angle = segment_angle;
      ++written;
      target += context.sample_spacing;
    }
  }
  return angle;
}

// visit(x, y) for the pixels of a straight walk from a to b that lie in
// the picture, in walking order.
template <typename Visit>
void WalkPixels(const GrayImage& image, Point a, Point b, Visit visit) {
  int x = a.x, y = a.y;
  int dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
  const int sx = b.x > a.x ? 1 : (b.x < a.x ? -1 : 0), sy = b.y > a.y ? 1 : (b.y < a.y ? -1 : 0);
  const bool swapped = dy > dx;
  if (swapped) std::swap(dx, dy);
  int e = 2 * dy - dx;
  for (int i = 0; i <= dx; ++i) {
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height()) visit(x, y);
    if (i == dx) break;
    while (e >= 0) {
      if (swapped) {
        x += sx;
      } else {
        y += sy;
      }
      e -= 2 * dx;
    }
    if (swapped) {
      y += sy;
    } else {
      x += sx;
    }
    e += 2 * dy;
  }
}

// The pixels of a straight walk from a to b (both inside).
void WalkLine(const GrayImage& image, Point a, Point b, std::vector<Point>& points) {
  WalkPixels(image, a, b, [&](int x, int y) { points.push_back({x, y}); });
}

// Grey spread (standard deviation) of a picture over square windows, from
// running sums of the grey values and their squares.
class LocalSpread {
 public:
  explicit LocalSpread(const GrayImage& image) : w_(image.width()), h_(image.height()) {
    const size_t stride = static_cast<size_t>(w_) + 1;
    sum_.assign(stride * (static_cast<size_t>(h_) + 1), 0);
    squares_.assign(sum_.size(), 0);
    for (int y = 0; y < h_; ++y) {
      int64_t row = 0, row_squares = 0;
      for (int x = 0; x < w_; ++x) {
        const int64_t v = image.at(x, y);
        row += v;
        row_squares += v * v;
        const size_t at = (y + 1) * stride + x + 1;
        sum_[at] = sum_[at - stride] + row;
        squares_[at] = squares_[at - stride] + row_squares;
      }
    }
  }

  // Over the window of radius r about (x, y), clipped to the picture.
  double At(int x, int y, int r) const {
    const int x0 = std::max(0, x - r), x1 = std::min(w_, x + r + 1);
    const int y0 = std::max(0, y - r), y1 = std::min(h_, y + r + 1);
    if (x0 >= x1 || y0 >= y1) return 0.0;
    const double n = static_cast<double>(x1 - x0) * (y1 - y0);
    const double mean = Box(sum_, x0, y0, x1, y1) / n;
    return std::sqrt(std::max(0.0, Box(squares_, x0, y0, x1, y1) / n - mean * mean));
  }

 private:
  double Box(const std::vector<int64_t>& table, int x0, int y0, int x1, int y1) const {
    const size_t stride = static_cast<size_t>(w_) + 1;
    return static_cast<double>(table[y1 * stride + x1] - table[y0 * stride + x1] - table[y1 * stride + x0] +
                               table[y0 * stride + x0]);
  }

  int w_, h_;
  std::vector<int64_t> sum_, squares_;
};

// The spread of the print's clear ridges: the upper quartile of the spread
// over windows laid on a grid; 0 for a picture too small for one window.
double ClearRidgeSpread(const LocalSpread& spread, int width, int height) {
  std::vector<double> spreads;
  for (int y = kSpreadRadius; y + kSpreadRadius < height; y += kSpreadRadius) {
    for (int x = kSpreadRadius; x + kSpreadRadius < width; x += kSpreadRadius) {
      spreads.push_back(spread.At(x, y, kSpreadRadius));
    }
  }
  if (spreads.empty()) return 0.0;
  const size_t quartile = spreads.size() * 3 / 4;
  std::nth_element(spreads.begin(), spreads.begin() + static_cast<std::ptrdiff_t>(quartile), spreads.end());
  return spreads[quartile];
}

// Junction codes of a one-pixel skeleton (thin coding).
bool IsJunction(int code) {
  switch (code) {
    case 21: case 37: case 41: case 69: case 73: case 74:
    case 81: case 82: case 84: case 146: case 148: case 164:
      return true;
    default:
      return false;
  }
}

}  // namespace

int AlignWithRidgeFlow(int angle, uint8_t axis_byte) {
  const double axis = axis_byte * kAngleByteToAxisDegrees;
  double off = std::fmod(angle - axis, 180.0);
  if (off < 0.0) off += 180.0;
  if (off > 90.0) off -= 180.0;
  if (std::fabs(off) < kFlowTolerance || std::fabs(off) > kFlowReach) return angle;
  return Wrap180(static_cast<int>(std::lround(angle - off)));
}

int ExtractBifurcations(PointMap& fragments, MinutiaList& list, int ridge_flag, const ExtractionContext& context) {
  const int min_length = context.min_branch_length;
  const int sample_typ = ridge_flag ? kTypRidgeSample : kTypValleySample;
  int found = 0;
  ForEachNode(fragments, [&](const std::vector<BoundedPoint*>& ends) {
    if (ends.size() < 3) return;
    BoundedPoint* accepted[3];
    int count = 0;
    int w = 15;
    for (size_t k = 0; k < ends.size() && count < 3; ++k) {
      const auto* fragment = static_cast<const Polyline*>(ends[k]->owner);
      const int length = fragment ? FragmentPoints(*fragment) : 0;
      if (length <= min_length) continue;
      accepted[count++] = ends[k];
      if (k > 0 && length < w) w = length / 2;
    }
    if (count < 3) return;
    std::stable_sort(accepted, accepted + 3,
                     [](const BoundedPoint* a, const BoundedPoint* b) { return a->angle < b->angle; });
    int gap[3];
    for (int i = 0; i < 3; ++i) {
      gap[i] = accepted[(i + 1) % 3]->angle - accepted[i]->angle;
      if (gap[i] < 0) gap[i] += 360;
    }
    int i0 = 0;
    for (int i = 1; i < 3; ++i) {
      if (gap[i] < gap[i0]) i0 = i;
    }
    const int width = std::clamp(static_cast<int>(std::sin(gap[i0] * kHalfDegree) * 2 * w), 4, 15);
    int angle = accepted[(i0 + 2) % 3]->angle - 90;
    if (angle >= 180) angle -= 360;
    const int number = ++found;
    const BoundedPoint& at = *accepted[0];
    list.Append(Entry(at.x, at.y, angle, width, ridge_flag));
    int last_angle = angle;
    for (int j = 0; j < 3; ++j) {
      last_angle = WriteBranchSamples(*accepted[(i0 + j) % 3], list, width, sample_typ, number, j + 1, last_angle,
                                      context);
    }
    list.Append(Entry(at.x, at.y, last_angle, width, kTypClosing));
  });
  return found;
}

int JoinLineEnds(PointMap& ridges, PointMap& valleys, MinutiaList& list, int typ, const ExtractionContext& context) {
  auto single_ends = [](PointMap& map) {
    std::vector<BoundedPoint*> out;
    ForEachNode(map, [&](const std::vector<BoundedPoint*>& ends) {
      if (ends.size() == 1) out.push_back(ends[0]);
    });
    return out;
  };
  const auto ridge_ends = single_ends(ridges);
  const auto valley_ends = single_ends(valleys);
  const int64_t reach = int64_t{context.join_distance} * context.join_distance;
  int found = 0;
  for (const BoundedPoint* e : ridge_ends) {
    for (const BoundedPoint* f : valley_ends) {
      const int64_t dx = e->x - f->x, dy = e->y - f->y;
      if (dx * dx + dy * dy > reach || std::abs(e->angle - f->angle) > context.join_angle) continue;
      int angle = (e->angle + f->angle) / 2 + 90;
      if (angle >= 180) angle -= 360;
      const MinutiaRecord m = Entry((e->x + f->x) / 2, (e->y + f->y) / 2, angle, 5, typ);
      list.Append(m);
      MinutiaRecord closing = m;
      closing.Typ = kTypClosing;
      list.Append(closing);
      ++found;
    }
  }
  return found;
}

int ExtractMinutiae(RidgesSetRecord& ridges, MinutiaList& list, const ExtractionContext& context) {
  ExtractBifurcations(ridges.ridges(), list, 1, context);
  ExtractBifurcations(ridges.valleys(), list, 0, context);
  JoinLineEnds(ridges.ridges(), ridges.valleys(), list, kTypValley, context);
  return 0;
}

int CheckMinutiaType(const TypeCheckParams& params, const GrayImage& image, const GrayImage& angle, int x, int y,
                     int* result) {
  const int w = image.width(), h = image.height();
  if (angle.width() != w || angle.height() != h || x < 0 || y < 0 || x >= w || y >= h) return 3;
  const double theta = angle.at(x, y) * kAngleByteToRadians - 3.14159;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const int p1 = params.length, p2 = params.span;
  const int us[4] = {-p1, p1, -p1, p1}, vs[4] = {-p2, -p2, p2, p2};
  Point corner[4];
  for (int k = 0; k < 4; ++k) {
    corner[k] = {x + static_cast<int>(us[k] * cs - vs[k] * sn), y + static_cast<int>(vs[k] * cs + us[k] * sn)};
    if (corner[k].x < 1 || corner[k].x > w - 1 || corner[k].y < 1 || corner[k].y > h - 1) return 4;
  }
  std::vector<Point> edge_a, edge_b, edge_c;
  // An edge has at most one pixel per step along its longer axis.
  const size_t most = static_cast<size_t>(2 * (std::abs(p1) + std::abs(p2)) + 8);
  edge_a.reserve(most);
  edge_b.reserve(most);
  edge_c.reserve(most);
  WalkLine(image, corner[0], corner[1], edge_a);
  WalkLine(image, corner[2], corner[3], edge_b);
  WalkLine(image, corner[0], corner[2], edge_c);
  if (edge_a.empty() || edge_b.empty() || edge_c.empty()) return 4;
  const int pw = static_cast<int>(edge_a.size()), ph = static_cast<int>(edge_c.size());
  // The patch and its three derived pictures live only here: plain
  // buffers, one allocation.
  const size_t n = static_cast<size_t>(pw) * ph;
  std::vector<uint8_t> buffers(4 * n, 255);
  uint8_t* const raw = buffers.data();
  uint8_t* const patch = raw + n;
  uint8_t* const ridges = patch + n;
  uint8_t* const valleys = ridges + n;
  // Column i: the grey values along the walk from edge a to edge b, as
  // many as the patch has rows.
  const uint8_t* grey = image.pixels();
  const size_t stride = static_cast<size_t>(w);
  for (int i = 0; i < pw; ++i) {
    int row = 0;
    uint8_t* column = raw + i;
    WalkPixels(image, edge_a[i], edge_b[std::min<size_t>(i, edge_b.size() - 1)], [&](int x, int y) {
      if (row < ph) column[static_cast<size_t>(row) * pw] = grey[static_cast<size_t>(y) * stride + x];
      ++row;
    });
  }

  // The local contrast keeps the patch as it is when the patch is too
  // small for its window.
  std::copy(raw, raw + n, patch);
  contrast_detail::NormalizePixels(raw, patch, pw, ph, 10);
  int32_t low = 0, high = 255;
  contrast_detail::EqualizePixels(patch, static_cast<int64_t>(n), 45, low, high);
  for (size_t k = 0; k < n; ++k) {
    const int v = patch[k];
    ridges[k] = v <= low ? 0 : 255;
    valleys[k] = v > high ? 0 : 255;
  }
  for (uint8_t* skeleton : {ridges, valleys}) {
    thinning_detail::CleanPixels(skeleton, pw, ph, 0, 0, 0);
    thinning_detail::CleanPixels(skeleton, pw, ph, 255, 0, 0);
    thinning_detail::ThinPixels(skeleton, pw, ph, 0, 0);
  }

  int64_t best = -1;
  for (int col = 1; col <= pw - 2; ++col) {
    for (int row = 1; row <= ph - 2; ++row) {
      const int64_t dx = col - pw / 2, dy = row - ph / 2, d = dx * dx + dy * dy;
      const uint8_t* skeletons[2] = {ridges, valleys};
      for (int k = 0; k < 2; ++k) {
        if (skeletons[k][static_cast<size_t>(row) * pw + col] != 0 ||
            !IsJunction(thinning_detail::CodeAt(skeletons[k], pw, col, row))) {
          continue;
        }
        if (best < 0 || d < best) {
          best = d;
          *result = k == 0 ? 1 : 0;
        }
      }
    }
  }
  return best < 0 ? 5 : 0;
}

int ExtractionContext::FilterMinutiae(const MinutiaList& in, MinutiaList& out, const GrayImage& image,
                                      const GrayImage& strength, const GrayImage& mask, const GrayImage& angle,
                                      int32_t s, int32_t min_strength, int32_t b) const {
  const auto& entries = in.entries();
  const int sw = strength.width(), sh = strength.height();
  if (s < 1) s = 1;
  // A cell and its four neighbours b cells away must be strong and inside
  // the mask; a cell off the grid counts as failing.
  auto cell_ok = [&](int64_t cx, int64_t cy) {
    if (cx < 0 || cy < 0 || cx >= sw || cy >= sh) return false;
    const int64_t mx = cx * s, my = cy * s;
    if (mx >= mask.width() || my >= mask.height()) return false;
    return strength.at(static_cast<int>(cx), static_cast<int>(cy)) >= min_strength &&
           mask.at(static_cast<int>(mx), static_cast<int>(my)) != 0;
  };
  const TypeCheckParams check{check_distance * check_distance, check_length, check_span};
  // The mask takes any texture for foreground, sensor noise in a blank
  // corner and a wet smear included, and the normalised picture shows
  // ridges there; the picture itself has hardly any grey swing. A minutia
  // needs ridges around it as clear as a fair share of the print's.
  const LocalSpread spread(image);
  const double min_spread = ClearRidgeSpread(spread, image.width(), image.height()) * kMinSpreadShare;
  size_t i = 0;
  while (i < entries.size()) {
    MinutiaRecord m = entries[i++];
    size_t closing = i;
    while (closing < entries.size() && entries[closing].Typ != kTypClosing) ++closing;
    const size_t next_group = std::min(entries.size(), closing + 1);

    const int64_t x = m.XPos, y = m.YPos;
    const bool near_frame = x <= b || x >= int64_t{sw} * s - b || y <= b || y >= int64_t{sh} * s - b;
    const int64_t cx = x / s, cy = y / s;
    if (near_frame || !cell_ok(cx, cy) || !cell_ok(cx + b, cy) || !cell_ok(cx - b, cy) || !cell_ok(cx, cy + b) ||
        !cell_ok(cx, cy - b) || spread.At(m.XPos, m.YPos, kSpreadRadius) < min_spread) {
      i = next_group;
      continue;
    }
    if (minutia_check == 1) {
      int result = 5;
      CheckMinutiaType(check, image, angle, m.XPos, m.YPos, &result);
      if (m.Typ == kTypRidge && result != 1) m.Typ = kTypRidgeFailed;
      if (m.Typ == kTypValley && result != 0) m.Typ = kTypValleyFailed;
    }
    // The skeleton's direction comes from a few pixels of branch; the
    // smoothed field knows the flow there better.
    if (cx < angle.width() && cy < angle.height()) {
      m.Angle = AlignWithRidgeFlow(m.Angle, angle.at(static_cast<int>(cx), static_cast<int>(cy)));
    }
    out.Append(m);
    if (m.Typ == kTypValley || m.Typ == kTypRidge) {
      for (size_t k = i; k < closing; ++k) out.Append(entries[k]);
    }
    i = next_group;
  }
  return 0;
}

}  // namespace brel
