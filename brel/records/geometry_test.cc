/*
 * Exercises the geometry types on small hand-built pictures and ridges: region labelling of a
 * PointMap over a GrayImage, building a Polyline and walking it both ways, the item and score
 * walks of PointMap, and drawing markers and minutiae onto a canvas that records each call as
 * text. Each test builds its own objects, so no state is shared between tests.
 */
#include "brel/records/geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brel/records/failure.h"
#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"

namespace brel {
namespace {

// Turns each canvas call into a string, "M" for MoveTo and "L" for LineTo followed by x,y, so a
// whole drawing can be compared as one vector.
class RecordingCanvas : public Canvas {
 public:
  void MoveTo(int x, int y) override { ops.push_back("M" + std::to_string(x) + "," + std::to_string(y)); }
  void LineTo(int x, int y) override { ops.push_back("L" + std::to_string(x) + "," + std::to_string(y)); }
  std::vector<std::string> ops;
};

TEST(Geometry, RegionFillCoversAFullPictureWithoutRecursion) {
  GrayImage img(224, 288, 8, 0);  // one region the size of the picture
  PointMap map;
  // label_counter starts at -1, so the first new region gets label 0.
  EXPECT_EQ(map.LabelRegion({100, 100}, img), 0);
  // Every pixel has at least 3 free neighbours, so all of them are labelled.
  EXPECT_EQ(map.LabelOf({0, 0}), 0);
  EXPECT_EQ(map.LabelOf({223, 287}), 0);
  // A point that already has a label gets that label back, and the counter does not advance.
  EXPECT_EQ(map.LabelRegion({5, 5}, img), 0);  // already labelled
  EXPECT_EQ(map.label_counter(), 0);
}

TEST(Geometry, RegionFillStopsAtThinLinesAndLabelsJunctionsTogether) {
  GrayImage img(12, 12, 8, 255);
  // A 2x2 junction block with one-pixel lines leaving it.
  for (Point p : std::vector<Point>{{5, 5}, {6, 5}, {5, 6}, {6, 6}, {4, 5}, {3, 5}, {7, 6}, {8, 6}}) img.at(p.x, p.y) = 0;
  PointMap map;
  // Starting inside the 2x2 block, all four block pixels share label 0.
  EXPECT_EQ(map.LabelRegion({5, 5}, img), 0);
  for (Point p : std::vector<Point>{{5, 5}, {6, 5}, {5, 6}, {6, 6}}) EXPECT_EQ(map.LabelOf(p), 0) << p.x << "," << p.y;
  EXPECT_EQ(map.LabelOf({3, 5}), -1);  // a line end: fewer than 3 neighbours
  // (8,6) was not reached by the first fill, so it starts a region of its own with the next label,
  // 1.
  EXPECT_EQ(map.LabelRegion({8, 6}, img), 1);
  int32_t label = 9;
  // Insert on a point already present overwrites the caller's 9 with the stored label.
  map.Insert({5, 5}, &label);
  EXPECT_EQ(label, 0);
}

// The L turns at (20,0), the ridge point farthest from the line between its ends, so the split
// keeps that corner and gives three vertices.
TEST(Geometry, PolylineSplitsAtTheFarthestPointsAndWalksBothWays) {
  std::vector<Point> ridge;
  for (int i = 0; i <= 20; ++i) ridge.push_back({i, 0});
  for (int i = 1; i <= 20; ++i) ridge.push_back({20, i});  // an L
  Polyline p;
  p.Build(ridge, 2, 100, 100, 3);
  ASSERT_EQ(p.Count(), 3);
  std::vector<Point> forward;
  int status = 0;
  // First starts a forward walk; Next returns null after the last vertex and sets status to
  // kPolylineWalk.
  for (BoundedPoint* v = p.First(); v; v = p.Next(&status)) forward.push_back(*v);
  EXPECT_EQ(status, code::kPolylineWalk);
  EXPECT_EQ(forward, (std::vector<Point>{{0, 0}, {20, 0}, {20, 20}}));
  // Last starts the walk from the other end: (20,20), then the corner, then the origin; after that
  // Next keeps returning null.
  EXPECT_EQ(p.Last()->y, 20);
  EXPECT_EQ(p.Next(&status)->x, 20);
  EXPECT_EQ(p.Next(&status)->x, 0);
  EXPECT_EQ(p.Next(&status), nullptr);
  EXPECT_EQ(p.Next(&status), nullptr);
  EXPECT_EQ(status, code::kPolylineWalk);

  std::vector<Point> away;  // a straight ridge off the origin stays two points
  for (int i = 0; i <= 40; ++i) away.push_back({10, 5 + i});
  // Building again on the same Polyline replaces its vertices: the straight ridge gives only its
  // two ends, not five.
  p.Build(away, 2, 100, 100, 3);
  EXPECT_EQ(p.Count(), 2);

  std::vector<Point> long_ridge;  // a zig-zag of many points: deep splitting
  // A triangle wave with 50-point legs has about 400 corners in 20000 points, so the split must
  // add well over 300 vertices.
  for (int i = 0; i < 20000; ++i) long_ridge.push_back({i, (i / 50) % 2 ? 50 - i % 50 : i % 50});
  Polyline z;
  z.Build(long_ridge, 1, 30000, 100, 3);
  EXPECT_GT(z.Count(), 300);
}

TEST(Geometry, PointMapWalks) {
  PointMap map;
  int status = 0;
  // An empty map's item walk returns null at once and reports kPointMapWalk.
  EXPECT_EQ(map.FirstItem(&status), nullptr);
  EXPECT_EQ(status, code::kPointMapWalk);
  map.AddItem(std::make_unique<Polyline>());
  map.AddItem(std::make_unique<Polyline>());
  Polyline* first = map.FirstItem(&status);
  // AddItem makes the map the owner of each polyline it takes.
  EXPECT_EQ(first->owner, &map);
  EXPECT_NE(map.NextItem(&status), nullptr);
  EXPECT_EQ(map.NextItem(&status), nullptr);
  EXPECT_EQ(status, code::kPointMapWalk);

  BoundedPoint a, b, c;
  // Before any FirstByKey there is no key walk to continue, so it reports kPointMapWalk.
  EXPECT_EQ(map.NextByKey(&status), nullptr);
  EXPECT_EQ(status, code::kPointMapWalk);
  map.InsertScored(3, &a);
  map.InsertScored(3, &b);
  map.InsertScored(7, &c);
  // FirstByKey starts at the first key not below the one given: 2 finds key 3, and equal keys come
  // back in insertion order, a before b.
  EXPECT_EQ(map.FirstByKey(2, &status), &a);
  EXPECT_EQ(map.NextByKey(&status), &b);
  EXPECT_EQ(map.NextByKey(&status), nullptr);
  // The key walk ends with its key, reporting kPointMapKeyEnd instead of going on to c under key
  // 7.
  EXPECT_EQ(status, code::kPointMapKeyEnd);
  // 4 lands on key 7; 8 is above every key, so null.
  EXPECT_EQ(map.FirstByKey(4, &status), &c);
  EXPECT_EQ(map.FirstByKey(8, &status), nullptr);
}

TEST(Geometry, MarkersAndMinutiaDrawing) {
  RecordingCanvas c;
  // A diamond of size 2 around (10,20) starts at its top point, then goes right, bottom, left and
  // back to the top.
  DrawMarker(c, {10, 20}, 3, 2);
  EXPECT_EQ(c.ops, (std::vector<std::string>{"M10,18", "L12,20", "L10,22", "L8,20", "L10,18"}));
  c.ops.clear();
  // The square of size 1 runs through its corners from (-1,-1) and closes on the start.
  DrawMarker(c, {0, 0}, 0, 1);
  EXPECT_EQ(c.ops, (std::vector<std::string>{"M-1,-1", "L1,-1", "L1,1", "L-1,1", "L-1,-1"}));

  MinutiaList list;
  MinutiaRecord m;
  m.Set(50, 60, 0, 4, 95, 1);  // pointing right: the V opens to the left
  list.Append(m);
  m.Set(5, 5, 0, 1, 1, 4);
  list.Append(m);
  c.ops.clear();
  // With 1 as the Draw argument only the first minutia appears, as a V of three calls with its
  // point at (50,60).
  list.Draw(c, 1, nullptr);
  // a = 90 degrees by a factor a hair under pi/180: sa = 99, ca = 0
  // (truncated); q' = 20, h = 2.
  EXPECT_EQ(c.ops, (std::vector<std::string>{"M63,58", "L50,60", "L63,62"}));
  c.ops.clear();
  // With 4 only a four-call cross appears.
  list.Draw(c, 4, nullptr);
  EXPECT_EQ(c.ops.size(), 4u);  // a diagonal cross
  struct Drawer : MinutiaDrawer {
    void Draw(Canvas&, int x, int, int) override { xs.push_back(x); }
    std::vector<int> xs;
  } drawer;
  // Given a MinutiaDrawer, its Draw is called once, for the minutia at x 50.
  list.Draw(c, 1, &drawer);
  EXPECT_EQ(drawer.xs, std::vector<int>{50});
}

}  // namespace
}  // namespace brel
