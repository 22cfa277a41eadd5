/*
 * Checks the Plotter on small grey pictures and on a recording surface. It compares octant lines
 * with the ideal line and the jump over outside parts with a plain reference stepper. It also
 * covers edge cases, palette greys, device-mode call order, walks into PlotRecorder, PointRecorder
 * replay and PlotterCanvas. Pictures start at 255 while the plotter's grey starts at 0, so drawn
 * pixels are found as the value-0 pixels.
 */
#include "brel/extraction/line_plotter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brel/extraction/recorder.h"

namespace brel {
namespace {

// Returns every (x, y) whose pixel equals value, as an ordered set that compares directly with
// expected sets.
std::set<std::pair<int, int>> SetPixels(const GrayImage& img, uint8_t value) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.at(x, y) == value) out.insert({x, y});
  return out;
}

// Every octant: the endpoints are set, one pixel per major-axis step, each
// within half a pixel of the ideal line on the minor axis.
TEST(LinePlotterTest, LinesInEveryOctantFollowTheIdealLine) {
  // The eight octants plus one diagonal and two axis-parallel lines.
  const std::vector<std::pair<int, int>> ends = {{10, 3}, {3, 10}, {-3, 10}, {-10, 3}, {-10, -3},
                                                 {-3, -10}, {3, -10}, {10, -3}, {7, 7}, {0, 9}, {-9, 0}};
  for (auto [dx, dy] : ends) {
    GrayImage img(32, 32, 8, 255);
    Plotter p(&img);
    ASSERT_EQ(p.MoveTo(15, 15), 0);
    ASSERT_EQ(p.LineTo(15 + dx, 15 + dy), 0);
    EXPECT_EQ(p.x(), 15 + dx);
    EXPECT_EQ(p.y(), 15 + dy);
    const auto px = SetPixels(img, 0);
    const int major = std::max(std::abs(dx), std::abs(dy));
    // One pixel per major-axis step, both ends included: for example 11 for (10, 3).
    EXPECT_EQ(static_cast<int>(px.size()), major + 1) << dx << "," << dy;
    EXPECT_TRUE(px.count({15, 15}) && px.count({15 + dx, 15 + dy})) << dx << "," << dy;
    for (auto [x, y] : px) {
      // t comes from the major-axis coordinate, which lies exactly on the ideal line, so the
      // summed deviation is the minor-axis one alone.
      const double t = std::abs(dx) >= std::abs(dy) ? double(x - 15) / dx : double(y - 15) / dy;
      const double ex = 15 + t * dx, ey = 15 + t * dy;
      EXPECT_LE(std::abs(x - ex) + std::abs(y - ey), 0.5 + 1e-9) << dx << "," << dy << " at " << x << "," << y;
    }
  }
}

// The plain point-by-point stepping, kept here to check that the plotter's
// jumps over the parts outside the picture land on the same pixels.
std::set<std::pair<int, int>> PlainLine(int x0, int y0, int x1, int y1, int w, int h) {
  std::set<std::pair<int, int>> out;
  int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = (x1 > x0) - (x1 < x0), sy = (y1 > y0) - (y1 < y0);
  const bool swapped = dy > dx;
  if (swapped) std::swap(dx, dy);
  int e = 2 * dy - dx, x = x0, y = y0;
  for (int i = 0; i <= dx; ++i) {
    if (x >= 0 && y >= 0 && x < w && y < h) out.insert({x, y});
    // The dx > 0 guard matters for a single point: dx and e are both 0 there, and subtracting 2 *
    // dx would never make e negative.
    while (e >= 0 && dx > 0) {
      if (swapped) x += sx; else y += sy;
      e -= 2 * dx;
    }
    if (swapped) y += sy; else x += sx;
    e += 2 * dy;
  }
  return out;
}

TEST(LinePlotterTest, LinesFromFarOutsideHitTheSamePixels) {
  // Fixed seed so that failures repeat.
  std::srand(7);
  for (int i = 0; i < 3000; ++i) {
    // Ends range over -140..159 around a 21 × 13 picture, so most lines start outside and many
    // cross it.
    const int x0 = std::rand() % 300 - 140, y0 = std::rand() % 300 - 140;
    const int x1 = std::rand() % 300 - 140, y1 = std::rand() % 300 - 140;
    GrayImage img(21, 13, 8, 255);
    Plotter p(&img);
    p.MoveTo(x0, y0);
    p.LineTo(x1, y1);
    ASSERT_EQ(SetPixels(img, 0), PlainLine(x0, y0, x1, y1, 21, 13)) << x0 << "," << y0 << " -> " << x1 << "," << y1;
  }
}

TEST(LinePlotterTest, EdgeCases) {
  {  // a point to itself sets exactly that pixel
    GrayImage img(8, 8, 8, 255);
    Plotter p(&img);
    p.MoveTo(3, 4);
    p.LineTo(3, 4);
    EXPECT_EQ(SetPixels(img, 0), (std::set<std::pair<int, int>>{{3, 4}}));
  }
  {  // pixels outside are skipped, the rest is drawn
    GrayImage img(8, 8, 8, 255);
    Plotter p(&img);
    p.MoveTo(-5, 2);
    p.LineTo(12, 2);
    EXPECT_EQ(SetPixels(img, 0).size(), 8u);
    p.MoveTo(-1000000000, -1000000000);  // far off: nothing drawn, no overflow
    // The spans near 3000000000 exceed int, and the whole line stays at x ≤ -999999990, so no
    // pixel can be set.
    p.LineTo(-999999990, 2000000000);
    EXPECT_EQ(SetPixels(img, 0).size(), 8u);
  }
  {  // a plotter without a target answers 1 and keeps its point
    Plotter p;
    EXPECT_EQ(p.MoveTo(5, 6), 1);
    EXPECT_EQ(p.LineTo(5, 6), 1);
    EXPECT_EQ(p.x(), 0);
    EXPECT_EQ(p.y(), 0);
    LineVisitor v;
    EXPECT_EQ(p.Walk(3, 3, v), 1);
    EXPECT_EQ(p.SetColor(0x123456), 0x123456u);
    EXPECT_TRUE(p.DrawsOnDevice());
  }
}

TEST(LinePlotterTest, PictureModeColourIsThePaletteIndex) {
  GrayImage img(8, 8, 8, 255);
  Plotter p(&img);
  EXPECT_FALSE(p.DrawsOnDevice());
  // The first call returns the colour of grey 0, the starting grey.
  EXPECT_EQ(p.SetColor(0x808080), img.PaletteColour(0));
  EXPECT_EQ(p.grey(), img.NearestPaletteIndex(0x808080));
  const uint32_t before = img.PaletteColour(p.grey());
  EXPECT_EQ(p.SetColor(0), before);  // the old grey's colour
  p.SetColor(0x808080);
  p.MoveTo(1, 1);
  p.LineTo(1, 1);
  EXPECT_EQ(img.at(1, 1), p.grey());
}

class RecordingSurface : public DrawingSurface {
 public:
  void MoveTo(int x, int y) override { calls.push_back("M" + std::to_string(x) + "," + std::to_string(y)); }
  void LineTo(int x, int y) override { calls.push_back("L" + std::to_string(x) + "," + std::to_string(y)); }
  void SelectPen(const Pen& pen) override {
    calls.push_back("P" + std::to_string(pen.colour) + "/" + std::to_string(pen.width));
  }
  std::vector<std::string> calls;
};

TEST(LinePlotterTest, DeviceModeDrawsThroughTheSurface) {
  RecordingSurface s;
  // Expected calls: the pen at construction, the move, the line, then a pen of colour 9 that keeps
  // width 3. The Walk adds none, since device mode answers 1 before touching the surface.
  Plotter p(&s, Pen{7, 3, 0});
  EXPECT_TRUE(p.DrawsOnDevice());
  EXPECT_EQ(p.MoveTo(1, 2), 0);
  EXPECT_EQ(p.LineTo(3, 4), 0);
  EXPECT_EQ(p.SetColor(9), 7u);
  LineVisitor v;
  EXPECT_EQ(p.Walk(5, 5, v), 1);  // walks need a picture
  EXPECT_EQ(s.calls, (std::vector<std::string>{"P7/3", "M1,2", "L3,4", "P9/3"}));
}

TEST(LinePlotterTest, WalkReportsEveryPixelInsideToTheVisitor) {
  GrayImage img(16, 8, 8, 0);
  // Row 3 holds 10 * x, so each visit's grey shows which pixel was passed.
  for (int x = 0; x < 16; ++x) img.at(x, 3) = static_cast<uint8_t>(10 * x);
  Plotter p(&img);
  PlotRecorder rec;
  // From x = -2 to 20 the walk crosses the whole row; only the 16 inside pixels reach Visit, in
  // order.
  p.MoveTo(-2, 3);
  EXPECT_EQ(p.Walk(20, 3, rec), 0);
  ASSERT_EQ(rec.count(), 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(rec.x(i), i);
    EXPECT_EQ(rec.y(i), 3);
    EXPECT_EQ(rec.grey(i), 10 * i);
  }
  // Target and end point are both reported as 20 although they lie outside the picture.
  EXPECT_EQ(rec.target_x(), 20);
  EXPECT_EQ(rec.end_x(), 20);
  EXPECT_EQ(p.x(), 20);
  EXPECT_EQ(img.at(5, 3), 50);  // a walk draws nothing
}

TEST(LinePlotterTest, RecorderKeepsItsCapacityAndDropsTheRest) {
  GrayImage img(700, 2, 8, 9);
  Plotter p(&img);
  PlotRecorder rec;
  p.MoveTo(0, 0);
  // The 700-point row overflows the recorder: the walk answers 1, and the first kCapacity points
  // are the ones kept.
  EXPECT_EQ(p.Walk(699, 0, rec), 1);  // full
  EXPECT_EQ(rec.count(), PlotRecorder::kCapacity);
  EXPECT_EQ(rec.x(PlotRecorder::kCapacity - 1), PlotRecorder::kCapacity - 1);
  p.MoveTo(0, 1);
  EXPECT_EQ(p.Walk(3, 1, rec), 0);  // Begin resets
  EXPECT_EQ(rec.count(), 4);
}

TEST(LinePlotterTest, PointListReplaysAtAnOffsetUnlessHidden) {
  GrayImage img(16, 16, 8, 255);
  Plotter p(&img);
  PointRecorder cross(2);
  EXPECT_EQ(cross.entries().size(), 4u);
  // PointRecorder(2) holds four entries that replay at (8, 8) as a plus with arms of 2, nine
  // pixels in all.
  EXPECT_EQ(cross.Replay(p, 8, 8), 0);
  EXPECT_EQ(SetPixels(img, 0), (std::set<std::pair<int, int>>{
                                   {6, 8}, {7, 8}, {8, 8}, {9, 8}, {10, 8}, {8, 6}, {8, 7}, {8, 9}, {8, 10}}));
  GrayImage blank(16, 16, 8, 255);
  Plotter q(&blank);
  cross.Hide();
  // Hidden, the replay answers 1 and draws nothing.
  EXPECT_EQ(cross.Replay(q, 8, 8), 1);
  EXPECT_TRUE(SetPixels(blank, 0).empty());
  cross.Show();
  cross.Clear();
  cross.AddMove(1, 1);
  cross.AddLine(1, 3);
  // After Show and Clear, a move to (1, 1) and a line to (1, 3) draw three pixels at offset (0,
  // 0).
  EXPECT_EQ(cross.Replay(q, 0, 0), 0);
  EXPECT_EQ(SetPixels(blank, 0).size(), 3u);
}

TEST(LinePlotterTest, PlotterCanvasCarriesRecordDrawings) {
  GrayImage img(8, 8, 8, 255);
  Plotter p(&img);
  PlotterCanvas canvas(p);
  Canvas& c = canvas;
  c.MoveTo(0, 0);
  c.LineTo(0, 7);
  // A vertical line from 0 to 7 through the Canvas reference sets all eight pixels of column 0.
  EXPECT_EQ(SetPixels(img, 0).size(), 8u);
}

}  // namespace
}  // namespace brel
