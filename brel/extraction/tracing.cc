/*
 * Traces the thin lines of a skeleton image, where 0 marks an unvisited line pixel and 1 a visited
 * one, into polyline fragments. A row scan finds each line pixel. From every pixel with exactly
 * two line neighbours, Walker follows the line both ways to its two ends. It stops at a line end,
 * at a junction, or on return to the start. Lines longer than the minimum are stored in the
 * PointMap; each end carries its node label, an angle and an owner, and is also filed under that
 * label.
 */
#include "brel/extraction/tracing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace brel {

namespace {

// The 8-neighbours of (x, y) inside the picture with a value below 2, as
// linear indexes, in GrayImage::UnlabelledNeighbours' order; at most
// three are kept (the callers only tell 2 from any other count).
inline int Unlabelled(const GrayImage& image, int x, int y, int32_t* out) {
  static constexpr int kDx[8] = {1, -1, 0, 0, 1, 1, -1, -1};
  static constexpr int kDy[8] = {0, 0, 1, -1, 1, -1, 1, -1};
  const int w = image.width(), h = image.height();
  const uint8_t* px = image.pixels();
  int n = 0;
  // Pixels away from the border use plain index arithmetic with no bounds checks; border pixels
  // take the checked loop below.
  if (x > 0 && y > 0 && x + 1 < w && y + 1 < h) {
    const int32_t at = y * w + x;
    for (int k = 0; k < 8; ++k) {
      const int32_t i = at + kDy[k] * w + kDx[k];
      if (px[i] < 2) {
        out[n] = i;
        if (++n == 3) return n;
      }
    }
    return n;
  }
  for (int k = 0; k < 8; ++k) {
    const int nx = x + kDx[k], ny = y + kDy[k];
    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
    if (px[ny * w + nx] < 2) {
      out[n] = ny * w + nx;
      if (++n == 3) return n;
    }
  }
  return n;
}

// Holds the image it walks; scratch receives the neighbour indexes of the current pixel and is
// overwritten on every step.
struct Walker {
  GrayImage& image;
  int32_t scratch[3] = {};

  int Neighbours(Point p, int32_t* out) { return Unlabelled(image, p.x, p.y, out); }
  Point At(int32_t index) const { return {index % image.width(), index / image.width()}; }

  // From s towards c, adding the walked pixels through `add`. True when the
  // walk stopped somewhere other than s.
  template <typename Add>
  bool Walk(Point s, Point c, Add add) {
    Point prev = s;
    // A walk never visits a pixel twice; the bound only guards the loop.
    const int64_t limit = int64_t{image.width()} * image.height();
    for (int64_t steps = 0; steps < limit; ++steps) {
      // Visited pixels (1) still count as neighbours, so an inner line pixel always sees its
      // predecessor plus one more. Any count other than 2 means an end (1) or a junction (3 or
      // more), and the walk stops there.
      if (c == s || Neighbours(c, scratch) != 2) break;
      add(c);
      image.at(c.x, c.y) = 1;
      const Point first = At(scratch[0]);
      const Point next = first == prev ? At(scratch[1]) : first;
      prev = c;
      c = next;
    }
    // The stopping pixel is marked and added as well, so a line includes its end or junction
    // pixel.
    image.at(c.x, c.y) = 1;
    add(c);
    return !(c == s);
  }
};

}  // namespace

// Counts 1 plus the Chebyshev length of each segment. Example: vertices (20,10), (24,10), (29,10)
// give 1 + 4 + 5 = 10.
int FragmentPoints(const Polyline& fragment) {
  const auto& v = fragment.vertices();
  if (v.empty()) return 0;
  int points = 1;
  for (auto a = v.begin(), b = std::next(a); b != v.end(); ++a, ++b) {
    points += std::max(std::abs(b->x - a->x), std::abs(b->y - a->y));
  }
  return points;
}

int TraceSkeletonLines(GrayImage& image, PointMap& fragments, int32_t trace_step, int32_t min_length,
                       int32_t border) {
  const int w = image.width(), h = image.height();
  Walker walker{image};
  int32_t start_neighbours[3];
  std::deque<Point> line;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.pixels() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      // Most of a row is background: skip to its next line pixel.
      const void* found = std::memchr(row + x, 0, static_cast<size_t>(w - x));
      if (found == nullptr) break;
      // Jumps to the found 0 byte; the loop's ++x then resumes the search just after it.
      x = static_cast<int>(static_cast<const uint8_t*>(found) - row);
      // The pixel is marked before the neighbour test, so ends, lone pixels and junctions are
      // visited even though they never start a trace.
      image.at(x, y) = 1;
      if (Unlabelled(image, x, y, start_neighbours) != 2) continue;
      const Point s{x, y};
      const Point first = walker.At(start_neighbours[0]), second = walker.At(start_neighbours[1]);
      line.clear();
      line.push_back(s);
      // A walk that comes back to s is a closed ring. Its pixels are already marked 1, so no later
      // scan picks it up again.
      if (!walker.Walk(s, first, [&](Point p) { line.push_back(p); })) continue;  // a closed loop
      // Prepending keeps the line in order: one end, then s, then the other end.
      walker.Walk(s, second, [&](Point p) { line.push_front(p); });
      const int n = static_cast<int>(line.size());
      // Needs strictly more points than min_length: with 10, a 10-pixel line is dropped and an
      // 11-pixel line is kept. Dropped pixels stay visited.
      if (n <= min_length) continue;

      const int32_t front_label = fragments.LabelRegion(line.front(), image);
      const int32_t back_label = fragments.LabelRegion(line.back(), image);
      auto fragment = std::make_unique<Polyline>();
      fragment->Build(std::vector<Point>(line.begin(), line.end()), trace_step, w, h, border);
      BoundedPoint* start = fragment->First();
      BoundedPoint* stop = fragment->Last();
      const Point front = line.front(), back = line.back();
      start->node_num = front_label;
      // The reference point lies straight below the end. The inner point is the 21st pixel, or the
      // last one on a shorter line. A horizontal line gets 270 at its left start and 90 at its
      // right end.
      start->angle = TurnAngle(front, {front.x, front.y + 100}, line[static_cast<size_t>(std::min(20, n - 1))]);
      start->owner = fragment.get();
      stop->node_num = back_label;
      stop->angle = TurnAngle(back, {back.x, back.y + 100}, line[static_cast<size_t>(std::max(n - 20, 0))]);
      stop->owner = fragment.get();
      // The fragment goes to the map first; then both of its ends are filed under their node
      // labels.
      fragments.AddItem(std::move(fragment));
      fragments.InsertScored(front_label, start);
      fragments.InsertScored(back_label, stop);
    }
  }
  return 0;
}

}  // namespace brel
