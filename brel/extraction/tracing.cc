#include "brel/extraction/tracing.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace brel {

namespace {

struct Walker {
  GrayImage& image;
  std::vector<int32_t> scratch;
  std::vector<int32_t> next_scratch;

  int Neighbours(Point p, std::vector<int32_t>& out) { return image.UnlabelledNeighbours(p.x, p.y, out); }
  Point At(int32_t index) const { return {index % image.width(), index / image.width()}; }

  // From s towards c, adding the walked pixels through `add`. True when the
  // walk stopped somewhere other than s.
  template <typename Add>
  bool Walk(Point s, Point c, Add add) {
    Point prev = s;
    // A walk never visits a pixel twice; the bound only guards the loop.
    const int64_t limit = int64_t{image.width()} * image.height();
    for (int64_t steps = 0; steps < limit; ++steps) {
      if (c == s || Neighbours(c, scratch) != 2) break;
      add(c);
      image.at(c.x, c.y) = 1;
      const Point first = At(scratch[0]);
      const Point next = first == prev ? At(scratch[1]) : first;
      prev = c;
      c = next;
    }
    image.at(c.x, c.y) = 1;
    add(c);
    return !(c == s);
  }
};

}  // namespace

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
  Walker walker{image, {}, {}};
  std::vector<int32_t> start_neighbours;
  std::deque<Point> line;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (image.at(x, y) != 0) continue;
      image.at(x, y) = 1;
      if (image.UnlabelledNeighbours(x, y, start_neighbours) != 2) continue;
      const Point s{x, y};
      const Point first = walker.At(start_neighbours[0]), second = walker.At(start_neighbours[1]);
      line.clear();
      line.push_back(s);
      if (!walker.Walk(s, first, [&](Point p) { line.push_back(p); })) continue;  // a closed loop
      walker.Walk(s, second, [&](Point p) { line.push_front(p); });
      const int n = static_cast<int>(line.size());
      if (n <= min_length) continue;

      const int32_t front_label = fragments.LabelRegion(line.front(), image);
      const int32_t back_label = fragments.LabelRegion(line.back(), image);
      auto fragment = std::make_unique<Polyline>();
      fragment->Build(std::vector<Point>(line.begin(), line.end()), trace_step, w, h, border);
      BoundedPoint* start = fragment->First();
      BoundedPoint* stop = fragment->Last();
      const Point front = line.front(), back = line.back();
      start->node_num = front_label;
      start->angle = TurnAngle(front, {front.x, front.y + 100}, line[static_cast<size_t>(std::min(20, n - 1))]);
      start->owner = fragment.get();
      stop->node_num = back_label;
      stop->angle = TurnAngle(back, {back.x, back.y + 100}, line[static_cast<size_t>(std::max(n - 20, 0))]);
      stop->owner = fragment.get();
      fragments.AddItem(std::move(fragment));
      fragments.InsertScored(front_label, start);
      fragments.InsertScored(back_label, stop);
    }
  }
  return 0;
}

}  // namespace brel
