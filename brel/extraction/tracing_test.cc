#include "brel/extraction/tracing.h"

#include <gtest/gtest.h>

#include <vector>

namespace brel {
namespace {

struct Traced {
  GrayImage image;
  PointMap map;
};

void Trace(Traced& t, int min_length = 10) { TraceSkeletonLines(t.image, t.map, 2, min_length, 15); }

std::vector<BoundedPoint*> Ends(PointMap& map) {
  std::vector<BoundedPoint*> out;
  int status = 0;
  for (Polyline* f = map.FirstItem(&status); f != nullptr; f = map.NextItem(&status)) {
    out.push_back(f->First());
    out.push_back(f->Last());
  }
  return out;
}

void HLine(GrayImage& image, int x0, int x1, int y) {
  for (int x = x0; x <= x1; ++x) image.at(x, y) = 0;
}

TEST(TracingTest, ClosedRingGivesNoFragmentAndIsVisited) {
  Traced t{GrayImage(30, 30, 8, 255), {}};
  std::vector<std::pair<int, int>> ring;
  // A square with its corner pixels left out: every pixel has two neighbours.
  for (int x = 6; x <= 19; ++x) ring.push_back({x, 5}), ring.push_back({x, 20});
  for (int y = 6; y <= 19; ++y) ring.push_back({5, y}), ring.push_back({20, y});
  for (auto [x, y] : ring) t.image.at(x, y) = 0;
  Trace(t);
  EXPECT_EQ(t.map.ItemCount(), 0);
  for (auto [x, y] : ring) EXPECT_EQ(t.image.at(x, y), 1);
}

TEST(TracingTest, FragmentNeedsMoreThanTheMinimumLength) {
  struct Case {
    int points;
    int fragments;
  } cases[] = {{10, 0}, {11, 1}, {30, 1}};
  for (const Case& c : cases) {
    Traced t{GrayImage(60, 20, 8, 255), {}};
    HLine(t.image, 20, 20 + c.points - 1, 10);
    Trace(t);
    EXPECT_EQ(t.map.ItemCount(), c.fragments) << c.points;
    if (c.fragments == 0) continue;
    int status = 0;
    Polyline* f = t.map.FirstItem(&status);
    // Both ends, each with the direction into the line (right = 270, left = 90).
    EXPECT_EQ(f->First()->x, 20);
    EXPECT_EQ(f->First()->angle, 270);
    EXPECT_EQ(f->Last()->x, 20 + c.points - 1);
    EXPECT_EQ(f->Last()->angle, 90);
    EXPECT_NE(f->First()->node_num, f->Last()->node_num);
    EXPECT_EQ(FragmentPoints(*f), c.points);
  }
}

TEST(TracingTest, LoneAndEndPixelsAreVisitedWithoutFragments) {
  Traced t{GrayImage(20, 20, 8, 255), {}};
  t.image.at(3, 3) = 0;   // alone
  t.image.at(10, 10) = 0;  // a pair: both are line ends
  t.image.at(11, 10) = 0;
  Trace(t, 0);
  EXPECT_EQ(t.image.at(3, 3), 1);
  EXPECT_EQ(t.image.at(10, 10), 1);
  EXPECT_EQ(t.image.at(11, 10), 1);
  EXPECT_EQ(t.map.ItemCount(), 0);
}

TEST(TracingTest, LinesMeetingAtAJunctionShareItsNode) {
  // A T: two arms along row 20 meeting a stem at (30, 20); then a second
  // junction of two touching junction pixels on row 50.
  Traced t{GrayImage(60, 70, 8, 255), {}};
  HLine(t.image, 5, 55, 20);
  for (int y = 21; y <= 40; ++y) t.image.at(30, y) = 0;
  HLine(t.image, 5, 55, 50);
  for (int y = 51; y <= 65; ++y) t.image.at(20, y) = 0;  // stem at x 20
  for (int y = 51; y <= 65; ++y) t.image.at(21 + (y - 51), y) = 0;  // slanted stem at x 21
  Trace(t);
  ASSERT_EQ(t.map.ItemCount(), 7);

  auto ends = Ends(t.map);
  auto node_near = [&](int x, int y) {
    std::vector<int> nodes;
    for (BoundedPoint* e : ends) {
      if (std::abs(e->x - x) <= 2 && std::abs(e->y - y) <= 2) nodes.push_back(e->node_num);
    }
    return nodes;
  };
  const auto top = node_near(30, 20);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0], top[1]);
  EXPECT_EQ(top[1], top[2]);
  const auto bottom = node_near(20, 51);
  ASSERT_EQ(bottom.size(), 4u);
  for (int n : bottom) EXPECT_EQ(n, bottom[0]);
  EXPECT_NE(top[0], bottom[0]);

  // Every end point is registered under its node.
  for (BoundedPoint* e : ends) {
    int status = 0;
    bool found = false;
    for (BoundedPoint* p = t.map.FirstByKey(e->node_num, &status); p != nullptr && status == 0;
         p = t.map.NextByKey(&status)) {
      found |= p == e;
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace brel
