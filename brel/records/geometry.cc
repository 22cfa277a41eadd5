/*
 * Geometry used by the record classes: integer angle tables, points flagged near the picture
 * border, ridge simplification into polylines with walking cursors, and a map that owns polylines,
 * orders points by score and labels connected regions. It also holds marker drawing, turn angles
 * and a working-directory guard. Polyline and PointMap keep walk state in members. A walk begins
 * with First, Last, FirstItem or FirstByKey, and the Next calls that follow report the end through
 * a status code.
 */
#include "brel/records/geometry.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "brel/records/failure.h"
#include "brel/records/image_records.h"

namespace brel {
namespace {

constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

// Whole degrees for k/100, k = -100..100. The positive half is truncated,
// the negative half mirrored: arcsine(-k) = -arcsine(k) and
// arccosine(-k) = 180 - arccosine(k).
struct AngleTables {
  std::array<int, 201> asin_deg{};
  std::array<int, 201> acos_deg{};
  AngleTables() {
    for (int k = 0; k <= 100; ++k) {
      // The small nudge keeps exact values such as asin(0.5) = 30 degrees from truncating to 29
      // through rounding error.
      const int s = static_cast<int>(std::asin(k / 100.0) * kRadToDeg + 1e-9);
      const int c = static_cast<int>(std::acos(k / 100.0) * kRadToDeg + 1e-9);
      asin_deg[100 + k] = s;
      asin_deg[100 - k] = -s;
      acos_deg[100 + k] = c;
      // Example k = 50: acos_deg[150] = 60 and acos_deg[50] = 120.
      acos_deg[100 - k] = 180 - c;
    }
  }
};

const AngleTables& Tables() {
  // Built once on first use; C++ runs this initialisation only once even when first calls overlap.
  static const AngleTables tables;
  return tables;
}

int Clamp100(int64_t v) { return static_cast<int>(v < -100 ? -100 : (v > 100 ? 100 : v)); }

}  // namespace

BoundedPoint::BoundedPoint(Point p, int width, int height, int margin) : Point(p) {
  // Points exactly on the margin count as inside: with width 224 and margin 10, x = 9 and x = 215
  // are near, 10 and 214 are not.
  near_border = x < margin || x > width - margin || y < margin || y > height - margin;
}

// ---- Polyline ----------------------------------------------------------------------

void Polyline::Build(const std::vector<Point>& ridge, int step, int width, int height, int margin) {
  vertices_.clear();
  walking_ = false;
  // An empty ridge gives an empty line; a single point appears twice, as both ends.
  if (ridge.empty()) return;
  if (step < 1) step = 1;
  const int last = static_cast<int>(ridge.size()) - 1;
  vertices_.emplace_back(ridge.front(), width, height, margin);
  vertices_.emplace_back(ridge.back(), width, height, margin);

  // The recursive split, on an explicit stack so long ridges cannot
  // exhaust the thread stack.
  using It = std::list<BoundedPoint>::iterator;
  // Each entry holds a stretch of ridge indices and the list position of its end vertex. New
  // vertices go in before that position, and list iterators stay valid, so vertices keep ridge
  // order whatever order the stretches are done in.
  std::vector<std::tuple<int, int, It>> todo{{0, last, std::prev(vertices_.end())}};
  while (!todo.empty()) {
    const auto [a, b, at_b] = todo.back();
    todo.pop_back();
    const int64_t xa = ridge[a].x, ya = ridge[a].y, xb = ridge[b].x, yb = ridge[b].y;
    const int64_t dx = xb - xa, dy = yb - ya;
    int64_t len = static_cast<int64_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    if (len < 1) len = 1;
    int64_t best = -1;
    int best_i = -1;
    // Only every step-th point is tried, and a split needs a distance of at least step, so step
    // sets both the sampling and the tolerance.
    for (int64_t i = int64_t{a} + step; i < b; i += step) {
      // The true distance from the chord; the constant term is xb*ya - xa*yb.
      const int64_t d = std::llabs(ridge[i].x * dy - ridge[i].y * dx + (xb * ya - xa * yb)) / len;
      if (d > best) {
        best = d;
        best_i = static_cast<int>(i);
      }
    }
    // The stretch is final when no sample lies at least step from its chord.
    if (best_i < 0 || best < step) continue;
    const It at_i = vertices_.emplace(at_b, ridge[best_i], width, height, margin);
    todo.emplace_back(best_i, b, at_b);
    todo.emplace_back(a, best_i, at_i);
  }
}

BoundedPoint* Polyline::First() {
  if (vertices_.empty()) return nullptr;
  forward_ = vertices_.begin();
  walking_ = true;
  backwards_ = false;
  return &*forward_;
}

BoundedPoint* Polyline::Last() {
  if (vertices_.empty()) return nullptr;
  backward_ = vertices_.rbegin();
  walking_ = true;
  backwards_ = true;
  return &*backward_;
}

BoundedPoint* Polyline::Next(int* status) {
  if (walking_ && !backwards_ && ++forward_ != vertices_.end()) {
    if (status) *status = 0;
    return &*forward_;
  }
  if (walking_ && backwards_ && ++backward_ != vertices_.rend()) {
    if (status) *status = 0;
    return &*backward_;
  }
  // Past either end the walk stops; a Next before First or Last answers the same way.
  walking_ = false;
  if (status) *status = code::kPolylineWalk;
  return nullptr;
}

// Appending keeps existing cursors valid, since list iterators survive insertion.
void Polyline::Append(const BoundedPoint& vertex) { vertices_.push_back(vertex); }

// ---- PointMap ----------------------------------------------------------------------

void PointMap::AddItem(std::unique_ptr<Polyline> item) {
  // Each line records its map, which holds the only owning pointer.
  item->owner = this;
  items_.push_back(std::move(item));
}

Polyline* PointMap::FirstItem(int* status) {
  item_walk_ = !items_.empty();
  item_cursor_ = 0;
  if (status) *status = item_walk_ ? 0 : code::kPointMapWalk;
  return item_walk_ ? items_[0].get() : nullptr;
}

Polyline* PointMap::NextItem(int* status) {
  // Index-based, so lines added during a walk are reached too.
  if (!item_walk_ || item_cursor_ + 1 >= items_.size()) {
    item_walk_ = false;
    if (status) *status = code::kPointMapWalk;
    return nullptr;
  }
  ++item_cursor_;
  if (status) *status = 0;
  return items_[item_cursor_].get();
}

void PointMap::InsertScored(int32_t score, BoundedPoint* item) { scored_.emplace(score, item); }

BoundedPoint* PointMap::FirstByKey(int32_t score, int* status) {
  // lower_bound lands on the first entry whose key is not below score, which can be a larger key
  // than asked.
  key_cursor_ = scored_.lower_bound(score);
  key_walk_ = key_cursor_ != scored_.end();
  if (!key_walk_) {
    if (status) *status = code::kPointMapKeyEnd;
    return nullptr;
  }
  if (status) *status = 0;
  return key_cursor_->second;
}

BoundedPoint* PointMap::NextByKey(int* status) {
  if (!key_walk_) {
    if (status) *status = code::kPointMapWalk;
    return nullptr;
  }
  const int32_t key = key_cursor_->first;
  ++key_cursor_;
  // The walk covers only entries with the key it landed on, ending with 3071 at the first
  // different key or at the end.
  if (key_cursor_ == scored_.end() || key_cursor_->first != key) {
    key_walk_ = false;
    if (status) *status = code::kPointMapKeyEnd;
    return nullptr;
  }
  if (status) *status = 0;
  return key_cursor_->second;
}

void PointMap::Insert(Point p, int32_t* label) {
  auto [it, added] = labels_.emplace(p, *label);
  // The first label for a point stays; a later insert gets that label back through label.
  if (!added) *label = it->second;
}

int32_t PointMap::LabelOf(Point p) const {
  auto it = labels_.find(p);
  return it == labels_.end() ? -1 : it->second;
}

int32_t PointMap::LabelRegion(Point p, const GrayImage& picture) {
  const int32_t present = LabelOf(p);
  if (present >= 0) return present;
  // The counter moves before the fill, so labels start one past its initial value; the label is
  // returned even when the start pixel itself stays unlabelled.
  ++label_counter_;
  Fill(p, label_counter_, picture);
  return label_counter_;
}

void PointMap::Fill(Point start, int32_t label, const GrayImage& picture) {
  // Depth first in the order of the neighbour list, on an explicit stack so
  // a region the size of the picture cannot exhaust the thread stack.
  std::vector<Point> todo{start};
  std::vector<int32_t> neighbours;
  const int width = picture.width();
  while (!todo.empty()) {
    const Point p = todo.back();
    todo.pop_back();
    // A labelled pixel stops the fill either way; checking first saves the
    // neighbour scan.
    if (labels_.count(p)) continue;
    // Pixels with fewer than 3 unlabelled neighbours are neither labelled nor spread from.
    if (picture.UnlabelledNeighbours(p.x, p.y, neighbours) < 3) continue;
    labels_.emplace(p, label);
    // Neighbours come as indices y * width + x; pushed in reverse so the first listed is visited
    // next.
    for (auto it = neighbours.rbegin(); it != neighbours.rend(); ++it) todo.push_back({*it % width, *it / width});
  }
}

// ---- drawing and angles ------------------------------------------------------------

void DrawMarker(Canvas& c, Point p, int shape, int r) {
  const int x = p.x, y = p.y;
  // 0 draws a square outline of side 2r, 1 a plus, 2 a cross, 3 a diamond; other shapes draw
  // nothing.
  switch (shape) {
    case 0:
      c.MoveTo(x - r, y - r);
      c.LineTo(x + r, y - r);
      c.LineTo(x + r, y + r);
      c.LineTo(x - r, y + r);
      c.LineTo(x - r, y - r);
      break;
    case 1:
      c.MoveTo(x - r, y);
      c.LineTo(x + r, y);
      c.MoveTo(x, y - r);
      c.LineTo(x, y + r);
      break;
    case 2:
      c.MoveTo(x - r, y - r);
      c.LineTo(x + r, y + r);
      c.MoveTo(x + r, y - r);
      c.LineTo(x - r, y + r);
      break;
    case 3:
      c.MoveTo(x, y - r);
      c.LineTo(x + r, y);
      c.LineTo(x, y + r);
      c.LineTo(x - r, y);
      c.LineTo(x, y - r);
      break;
    default:
      break;
  }
}

int TurnAngle(Point p0, Point p1, Point p2) {
  auto unit = [](int64_t dx, int64_t dy, int64_t* ux, int64_t* uy) {
    const double hx = 100.0 * static_cast<double>(dx), hy = 100.0 * static_cast<double>(dy);
    // n is 800 times the vector's length, so ux = 1000 dx / length, a unit vector scaled to 1000;
    // a zero-length side makes the whole angle 0.
    const int64_t n = static_cast<int64_t>(8 * std::sqrt(hx * hx + hy * hy));
    if (n == 0) return false;
    *ux = 800000 * dx / n;
    *uy = 800000 * dy / n;
    return true;
  };
  int64_t ux, uy, vx, vy;
  if (!unit(int64_t{p1.x} - p0.x, int64_t{p1.y} - p0.y, &ux, &uy)) return 0;
  if (!unit(int64_t{p2.x} - p0.x, int64_t{p2.y} - p0.y, &vx, &vy)) return 0;
  // The product of two 1000-scaled vectors divided by 10000 gives cosine and sine in hundredths,
  // clamped to the table range.
  const int cosv = Clamp100((ux * vx + uy * vy) / 10000);
  const int sinv = Clamp100((ux * vy - uy * vx) / 10000);
  const AngleTables& t = Tables();
  int angle;
  // Example: p1 - p0 = (1,0) and p2 - p0 = (0,1) give cosv 0, sinv 100, so acos_deg[100] = 90; p2
  // - p0 = (0,-1) gives sinv -100 and 180 + acos_deg[100] = 270.
  if (cosv >= 70) {
    // A small negative sine wraps: sinv -10 gives asin_deg[90] = -5, so 355; sinv 0 gives 360,
    // turned into 0 below.
    angle = t.asin_deg[100 + sinv] + (sinv <= 0 ? 360 : 0);
  } else if (sinv >= 70) {
    angle = t.acos_deg[100 + cosv];
  } else if (cosv < -69) {
    angle = 180 + t.asin_deg[100 - sinv];
  } else {
    angle = 180 + t.acos_deg[100 - cosv];
  }
  // Results lie in 0..359.
  return angle == 360 ? 0 : angle;
}

double NormaliseAngle(double degrees) {
  // Infinities and NaN come back unchanged.
  if (!std::isfinite(degrees)) return degrees;
  // fmod keeps the sign: -540 gives -180, then 180; 725 gives 5. The result lies in (-180, 180].
  degrees = std::fmod(degrees, 360.0);  // same result as adding 360s, without the long loop
  while (degrees <= -180) degrees += 360;
  while (degrees > 180) degrees -= 360;
  return degrees;
}

// ---- working directory -------------------------------------------------------------

int ReadWorkingDirectory(std::string* out) {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  // Failure to read the folder answers 3015.
  if (ec) return code::kFileFailed;
  *out = cwd.string();
  return 0;
}

int ChangeWorkingDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::current_path(NativePath(dir), ec);
  return ec ? 2 : 0;
}

WorkingDirectoryGuard::WorkingDirectoryGuard(bool active) : active_(active) {
  // An inactive guard records nothing, and its Restore answers 0 without changing folder.
  if (active_ && ReadWorkingDirectory(&saved_) != 0) Fail(code::kNoWorkingDirectory);
}

int WorkingDirectoryGuard::Restore() {
  if (!active_) return 0;
  // The saved path goes back through ChangeWorkingDirectory, so it passes NativePath first.
  return ChangeWorkingDirectory(saved_) == 0 ? 0 : 3004;
}

}  // namespace brel
