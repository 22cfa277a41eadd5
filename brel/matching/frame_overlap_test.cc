#include "brel/matching/frame_overlap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <random>
#include <utility>

namespace brel {
namespace {

// An independent clipper: Sutherland-Hodgman of one convex polygon by the
// other, in doubles, measured by the shoelace formula.
using DPoint = std::pair<double, double>;

double ShoelaceArea(const std::vector<DPoint>& poly) {
  double s = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const DPoint& a = poly[i];
    const DPoint& b = poly[(i + 1) % poly.size()];
    s += a.first * b.second - b.first * a.second;
  }
  return std::fabs(s) * 0.5;
}

std::vector<DPoint> Clip(std::vector<DPoint> subject, const std::vector<DPoint>& clip) {
  for (size_t i = 0; i < clip.size() && !subject.empty(); ++i) {
    const DPoint a = clip[i], b = clip[(i + 1) % clip.size()];
    const auto side = [&](const DPoint& p) {
      return (b.first - a.first) * (p.second - a.second) - (b.second - a.second) * (p.first - a.first);
    };
    std::vector<DPoint> in = std::move(subject);
    subject.clear();
    for (size_t j = 0; j < in.size(); ++j) {
      const DPoint cur = in[j], prev = in[(j + in.size() - 1) % in.size()];
      const double sc = side(cur), sp = side(prev);
      if (sc >= 0) {
        if (sp < 0) {
          const double t = sp / (sp - sc);
          subject.push_back({prev.first + t * (cur.first - prev.first), prev.second + t * (cur.second - prev.second)});
        }
        subject.push_back(cur);
      } else if (sp >= 0) {
        const double t = sp / (sp - sc);
        subject.push_back({prev.first + t * (cur.first - prev.first), prev.second + t * (cur.second - prev.second)});
      }
    }
  }
  return subject;
}

std::vector<DPoint> ToDouble(const std::vector<PolyPoint>& p) {
  std::vector<DPoint> d;
  for (const PolyPoint& q : p) d.push_back({double(q.x), double(q.y)});
  return d;
}

TEST(BrelFrameOverlapTest, CommonAreaAgreesWithAnIndependentClipper) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> angle(-30, 30), shift(-120, 120);
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    const int w = 224, h = 288;
    std::vector<PolyPoint> query{{0, 0}, {w, 0}, {w, h}, {0, h}};
    RotatePolygon(&query, static_cast<float>(round == 0 ? 0 : angle(rng)), w, h);
    const int dx = round == 0 ? 0 : shift(rng), dy = round == 0 ? 0 : shift(rng);
    const std::vector<PolyPoint> ref{{dx, dy}, {dx + w, dy}, {dx + w, dy + h}, {dx, dy + h}};
    const double want = ShoelaceArea(Clip(ToDouble(query), ToDouble(ref)));
    const int got = PolygonArea(IntersectConvexPolygons(query, ref));
    if (want < 2000) continue;  // slivers: rounding to whole pixels dominates
    ++compared;
    EXPECT_NEAR(got, want, want * 0.01) << "round " << round << " dx " << dx << " dy " << dy;
  }
  EXPECT_GT(compared, 250);
}

TEST(BrelFrameOverlapTest, OverlapFiguresAndInsideCounts) {
  std::vector<MinutiaRecord> query(3), ref(3);
  query[0].XPos = 10, query[0].YPos = 10;    // inside
  query[1].XPos = 100, query[1].YPos = 0;    // on the common edge
  query[2].XPos = 5, query[2].YPos = 250;    // below the frames
  ref[0].XPos = 0, ref[0].YPos = 0;          // a corner of the reference frame
  ref[1].XPos = 50, ref[1].YPos = 50;        // inside
  ref[2].XPos = 150, ref[2].YPos = 10;       // beyond a shifted query frame
  struct Case {
    int rotation, dx, dy, wq, hq, wr, hr;
    FrameOverlap want;
  };
  const Case cases[] = {
      // Same frame, no move: all of both, every minutia inside.
      {0, 0, 0, 200, 200, 200, 200, {100, 100, 2, 3}},
      // Half the reference frame beyond the query frame.
      {0, 100, 0, 200, 200, 200, 200, {50, 50, 1, 2}},
      // A small frame wholly inside a large one is the common area.
      {0, 20, 20, 400, 400, 100, 100, {6, 100, 0, 2}},
      // Apart.
      {0, 500, 0, 200, 200, 200, 200, {0, 0, 0, 0}},
      // A frame of size 0 overlaps nothing (no division by zero).
      {0, 0, 0, 0, 200, 200, 200, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const FrameOverlap o = ComputeFrameOverlap(c.rotation, c.dx, c.dy, query, ref, c.wq, c.hq, c.wr, c.hr);
    EXPECT_EQ(o.query_percent, c.want.query_percent) << c.dx << " " << c.wq;
    EXPECT_EQ(o.reference_percent, c.want.reference_percent) << c.dx << " " << c.wq;
    EXPECT_EQ(o.query_inside, c.want.query_inside) << c.dx << " " << c.wq;
    EXPECT_EQ(o.reference_inside, c.want.reference_inside) << c.dx << " " << c.wq;
  }
}

// The count of minutiae inside a polygon against the point rule applied
// one by one: on common areas of turned and shifted frames, with points on
// their corners and edges and next to them, and on polygons that are not
// convex, wind twice, run clockwise or come unclosed.
TEST(BrelFrameOverlapTest, InsideCountsFollowThePointRule) {
  const auto by_rule = [](const std::vector<MinutiaRecord>& points, const std::vector<PolyPoint>& polygon) {
    int n = 0;
    for (const MinutiaRecord& m : points) n += LocatePoint({m.XPos, m.YPos}, polygon) != 'o';
    return n;
  };
  const auto at = [](int x, int y) {
    MinutiaRecord m;
    m.XPos = x, m.YPos = y;
    return m;
  };
  // Points on every edge (whole steps along it), on and beside each corner,
  // and on a grid over the polygon's box.
  const auto probes = [&](const std::vector<PolyPoint>& polygon) {
    std::vector<MinutiaRecord> out;
    int x0 = 1 << 30, x1 = -(1 << 30), y0 = x0, y1 = x1;
    for (size_t i = 0; i < polygon.size(); ++i) {
      const PolyPoint a = polygon[i], b = polygon[(i + 1) % polygon.size()];
      x0 = std::min(x0, a.x), x1 = std::max(x1, a.x), y0 = std::min(y0, a.y), y1 = std::max(y1, a.y);
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) out.push_back(at(a.x + dx, a.y + dy));
      const int g = std::gcd(std::abs(b.x - a.x), std::abs(b.y - a.y));
      for (int k = 1; k < g; ++k) {
        const int x = a.x + (b.x - a.x) / g * k, y = a.y + (b.y - a.y) / g * k;
        out.push_back(at(x, y));
        out.push_back(at(x + 1, y));
        out.push_back(at(x, y - 1));
      }
    }
    for (int x = x0 - 3; x <= x1 + 3; x += 7)
      for (int y = y0 - 3; y <= y1 + 3; y += 7) out.push_back(at(x, y));
    return out;
  };
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> angle(-25, 25), shift(-150, 150);
  for (int round = 0; round < 200; ++round) {
    const int w = 224, h = 288;
    std::vector<PolyPoint> query{{0, 0}, {w, 0}, {w, h}, {0, h}};
    RotatePolygon(&query, static_cast<float>(angle(rng)), w, h);
    const int dx = shift(rng), dy = shift(rng);
    const std::vector<PolyPoint> common =
        IntersectConvexPolygons(query, {{dx, dy}, {dx + w, dy}, {dx + w, dy + h}, {dx, dy + h}});
    const std::vector<MinutiaRecord> points = probes(common);
    std::vector<PolyPoint> moved = common;
    EXPECT_EQ(CountMinutiaeInside(points, &moved, 0, 0), by_rule(points, common)) << "round " << round;
  }
  const std::vector<std::vector<PolyPoint>> odd_shapes{
      {{0, 100}, {59, -81}, {-95, 31}, {95, 31}, {-59, -81}, {0, 100}},  // a star: goes round twice
      {{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 60}, {0, 60}, {0, 0}},  // an L
      {{0, 0}, {40, 0}, {40, 40}, {0, 40}},                              // not closed
      {{0, 0}, {0, 40}, {40, 40}, {40, 0}, {0, 0}},                      // clockwise
      {{0, 0}, {20, 0}, {40, 0}, {40, 40}, {0, 0}},                      // a straight corner
      {{5, 5}, {5, 5}, {30, 5}},                                         // flat
  };
  for (const std::vector<PolyPoint>& shape : odd_shapes) {
    const std::vector<MinutiaRecord> points = probes(shape);
    std::vector<PolyPoint> moved = shape;
    EXPECT_EQ(CountMinutiaeInside(points, &moved, 0, 0), by_rule(points, shape)) << shape[1].x << "," << shape[1].y;
  }
}

TEST(BrelFrameOverlapTest, PointAndSegmentCodes) {
  const std::vector<PolyPoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const std::pair<PolyPoint, char> points[] = {{{5, 5}, 'i'}, {{15, 5}, 'o'}, {{10, 10}, 'v'}, {{10, 5}, 'e'}, {{0, 3}, 'e'}};
  for (const auto& [p, want] : points) EXPECT_EQ(LocatePoint(p, square), want) << p.x << "," << p.y;
  double x, y;
  PolyPoint s, t;
  EXPECT_EQ(IntersectSegments({0, 0}, {10, 10}, {0, 10}, {10, 0}, &x, &y, &s, &t), '1');
  EXPECT_DOUBLE_EQ(x, 5.0);
  EXPECT_EQ(IntersectSegments({0, 0}, {10, 0}, {10, 0}, {10, 5}, &x, &y, &s, &t), 'v');
  EXPECT_EQ(IntersectSegments({0, 0}, {10, 0}, {5, 0}, {20, 0}, &x, &y, &s, &t), 'e');
  EXPECT_EQ(s, (PolyPoint{5, 0}));
  EXPECT_EQ(t, (PolyPoint{10, 0}));
  EXPECT_EQ(IntersectSegments({0, 0}, {10, 0}, {0, 1}, {10, 1}, &x, &y, &s, &t), '0');
  EXPECT_EQ(PolygonArea({{0, 0}}), 0);
}

}  // namespace
}  // namespace brel
