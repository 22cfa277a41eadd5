#include "brel/extraction/minutiae.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "brel/extraction/tracing.h"

namespace brel {
namespace {

// Registers a fragment whose first end alone sits at a node of its own.
void AddLoneEnd(PointMap& map, const GrayImage& white, int x, int y, int angle) {
  const int32_t label = map.LabelRegion({x, y}, white);
  auto fragment = std::make_unique<Polyline>();
  fragment->Build({{x, y}, {x + 20, y}}, 2, white.width(), white.height(), 15);
  BoundedPoint* end = fragment->First();
  end->angle = angle;
  end->node_num = label;
  end->owner = fragment.get();
  map.AddItem(std::move(fragment));
  map.InsertScored(label, end);
}

TEST(MinutiaeTest, RidgeAndValleyEndsAreJoinedWhenCloseAndAlike) {
  struct Case {
    int ridge_angle, valley_angle, dx, dy;
    int found, angle;
  } cases[] = {
      {170, 175, 3, 0, 1, -98},  // (170 + 175) / 2 + 90 - 360
      {0, 35, 3, 4, 1, 107},     // distance exactly 5, angle gap exactly 35
      {10, 50, 3, 0, 0, 0},      // 40 degrees apart
      {100, 100, 6, 0, 0, 0},    // 6 pixels apart
      {350, 10, 1, 0, 0, 0},     // the gap is not taken round the circle
  };
  const GrayImage white(100, 100, 8, 255);
  for (const Case& c : cases) {
    PointMap ridges, valleys;
    AddLoneEnd(ridges, white, 40, 40, c.ridge_angle);
    AddLoneEnd(valleys, white, 40 + c.dx, 40 + c.dy, c.valley_angle);
    MinutiaList list;
    ExtractionContext context;
    EXPECT_EQ(JoinLineEnds(ridges, valleys, list, kTypValley, context), c.found) << c.ridge_angle;
    ASSERT_EQ(list.Count(), 2 * c.found);
    if (c.found == 0) continue;
    const MinutiaRecord& m = list.entries()[0];
    EXPECT_EQ(m.Angle, c.angle);
    EXPECT_EQ(m.XPos, 40 + c.dx / 2);
    EXPECT_EQ(m.YPos, 40 + c.dy / 2);
    EXPECT_EQ(m.RidgeWidth, 5);
    EXPECT_EQ(m.Quality, 80);
    EXPECT_EQ(m.Typ, kTypValley);
    MinutiaRecord closing = m;
    closing.Typ = kTypClosing;
    EXPECT_TRUE(list.entries()[1] == closing);
  }
}

TEST(MinutiaeTest, NodeWithFourLongFragmentsGivesOneBifurcation) {
  GrayImage cross(61, 61, 8, 255);
  for (int k = 5; k <= 55; ++k) {
    cross.at(k, 30) = 0;
    cross.at(30, k) = 0;
  }
  PointMap map;
  TraceSkeletonLines(cross, map, 2, 10, 15);
  ASSERT_EQ(map.ItemCount(), 4);
  MinutiaList list;
  ExtractionContext context;
  EXPECT_EQ(ExtractBifurcations(map, list, 1, context), 1);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.entries()[0].Typ, kTypRidge);
  EXPECT_NEAR(list.entries()[0].XPos, 30, 1);
  EXPECT_NEAR(list.entries()[0].YPos, 30, 1);
  EXPECT_EQ(list.entries()[1].Typ, kTypClosing);
}

TEST(MinutiaeTest, BranchSamplesFollowEachBranch) {
  // A Y: a stem from the left forking into two arms.
  GrayImage y_shape(100, 80, 8, 255);
  for (int x = 5; x <= 50; ++x) y_shape.at(x, 40) = 0;
  for (int k = 1; k <= 30; ++k) {
    y_shape.at(50 + k, 40 - k) = 0;
    y_shape.at(50 + k, 40 + k) = 0;
  }
  PointMap map;
  TraceSkeletonLines(y_shape, map, 2, 10, 15);
  ExtractionContext context;
  context.samples_per_branch = 2;
  context.sample_spacing = 10;
  MinutiaList list;
  ASSERT_EQ(ExtractBifurcations(map, list, 0, context), 1);
  const auto& e = list.entries();
  ASSERT_EQ(e.size(), 1u + 6u + 1u);
  EXPECT_EQ(e[0].Typ, kTypValley);
  // The fork opens to the right: the stem is the branch opposite the smallest gap.
  EXPECT_EQ(e[0].Angle, 0);
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(e[k].Typ, kTypValleySample);
    EXPECT_EQ(e[k].MinNum, 1);
    EXPECT_EQ(e[k].Branch, (k - 1) / 2 + 1);
    EXPECT_EQ(e[k].PosOnBranch, (k - 1) % 2);
    // Samples lie about 10 and 20 pixels from the node along their branch.
    const double dx = e[k].XPos - 50, dy = e[k].YPos - 40;
    const double expected = 10.0 * (e[k].PosOnBranch + 1);
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), expected, 3.5) << k;
  }
  EXPECT_EQ(e[7].Typ, kTypClosing);
  EXPECT_EQ(e[7].Angle, e[6].Angle);
}

MinutiaRecord Raw(int x, int y, int typ) {
  MinutiaRecord m;
  m.Set(x, y, 0, 5, 80, typ);
  return m;
}

TEST(MinutiaeTest, FilterKeepsInnerStrongMinutiaeWithTheirSamples) {
  // 100 x 100 picture, step 1, border 15; a weak cell at (65, 50) and a hole
  // in the mask at (20, 20).
  const GrayImage image(100, 100, 8, 128);
  GrayImage strength(100, 100, 8, 200), mask(100, 100, 8, 255);
  const GrayImage angle(100, 100, 8, 127);
  strength.at(65, 50) = 4;
  mask.at(20, 20) = 0;
  struct Probe {
    const char* what;
    int x, y;
    bool kept;
  } probes[] = {
      {"inner", 40, 40, true},
      {"on the border line", 15, 40, false},
      {"just inside", 16, 40, true},
      {"bottom edge", 40, 85, false},
      {"just above it", 40, 84, true},
      {"weak cell b to the right", 50, 50, false},  // (65, 50) is weak
      {"mask hole b above", 20, 35, false},          // (20, 20) is outside the mask
      {"mask hole b left", 35, 20, false},
  };
  for (const Probe& p : probes) {
    MinutiaList in, out;
    in.Append(Raw(p.x, p.y, kTypRidge));
    in.Append(Raw(p.x + 1, p.y, kTypRidgeSample));
    in.Append(Raw(p.x + 2, p.y, kTypRidgeSample));
    in.Append(Raw(p.x, p.y, kTypClosing));
    in.Append(Raw(60, 60, kTypValley));  // a plain second group
    in.Append(Raw(60, 60, kTypClosing));
    ExtractionContext context;
    EXPECT_EQ(context.FilterMinutiae(in, out, image, strength, mask, angle, 1, 5, 15), 0);
    std::vector<MinutiaRecord> expected;
    if (p.kept) expected = {in.entries()[0], in.entries()[1], in.entries()[2]};
    expected.push_back(in.entries()[4]);
    ASSERT_EQ(out.entries().size(), expected.size()) << p.what;
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(out.entries()[k] == expected[k]) << p.what << ' ' << k;
  }
}

TEST(MinutiaeTest, DirectionsThatStrayFromTheRidgeFlowAreTurnedOntoIt) {
  struct Case {
    int angle;
    uint8_t axis;  // 64: ridges at 45 degrees; 250: at 175.8 degrees
    int expected;
  } cases[] = {
      {45, 64, 45},     {52, 64, 52},     {-128, 64, -128},  // within 10 degrees: stands
      {60, 64, 45},     {30, 64, 45},     {-150, 64, -135},  // turned, either sense
      {89, 64, 45},     {95, 64, 95},     {-80, 64, -80},    // beyond 45 degrees: the field is in doubt
      {-170, 250, 176}, {160, 250, 176},  {-20, 250, -4},    // across the wrap
  };
  for (const Case& c : cases) EXPECT_EQ(AlignWithRidgeFlow(c.angle, c.axis), c.expected) << c.angle << " on " << int(c.axis);

  // The filter turns a kept minutia; a far-off direction keeps its own.
  const GrayImage image(100, 100, 8, 128), strength(100, 100, 8, 200), mask(100, 100, 8, 255);
  const GrayImage angle(100, 100, 8, 64);
  MinutiaList in, out;
  for (int a : {60, 100}) {
    MinutiaRecord m;
    m.Set(50, 50, a, 5, 80, kTypRidge);
    in.Append(m);
    m.Typ = kTypClosing;
    in.Append(m);
  }
  ExtractionContext context;
  ASSERT_EQ(context.FilterMinutiae(in, out, image, strength, mask, angle, 1, 5, 15), 0);
  ASSERT_EQ(out.Count(), 2);
  EXPECT_EQ(out.entries()[0].Angle, 45);
  EXPECT_EQ(out.entries()[1].Angle, 100);
}

TEST(MinutiaeTest, MinutiaeInBlankOrSmearedAreasAreDropped) {
  // A print over the left two thirds of the frame (ridges of period 9)
  // with a smeared strip at the bottom (15 % of its swing); on the right,
  // blank sensor with a little noise. Strength and mask pass everywhere, as
  // they do on such frames. The limit follows the print's own contrast: a
  // faint print keeps its minutiae, a clear print's smear of the same
  // swing does not.
  const int w = 224, h = 288;
  struct Case {
    const char* what;
    int swing;  // the ridges' grey swing, peak to peak
  } prints[] = {{"clear print", 120}, {"faint print", 30}};
  for (const Case& c : prints) {
    GrayImage image(w, h, 8, 128);
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        noise = noise * 1103515245u + 12345u;
        double v = 128 + static_cast<int>((noise >> 16) % 5) - 2;
        if (x < 150) v += 0.5 * c.swing * std::sin(2 * 3.14159265 * x / 9.0) * (y < 200 ? 1.0 : 0.15);
        image.at(x, y) = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
    const GrayImage strength(w, h, 8, 200), mask(w, h, 8, 255), angle(w, h, 8, 0);
    struct Probe {
      const char* where;
      int x, y;
      bool kept;
    } probes[] = {
        {"ridges", 60, 80, true},
        {"ridges by the print's edge", 140, 80, true},
        {"smear", 60, 250, false},
        {"blank sensor", 190, 80, false},
        {"blank corner", 200, 20, false},
    };
    for (const Probe& p : probes) {
      MinutiaList in, out;
      in.Append(Raw(p.x, p.y, kTypRidge));
      in.Append(Raw(p.x, p.y, kTypClosing));
      ExtractionContext context;
      ASSERT_EQ(context.FilterMinutiae(in, out, image, strength, mask, angle, 1, 5, 15), 0);
      EXPECT_EQ(out.Count(), p.kept ? 1 : 0) << c.what << ", " << p.where;
    }
  }
  // A picture without any swing keeps what strength and mask let through.
  const GrayImage flat(100, 100, 8, 128), strength(100, 100, 8, 200), mask(100, 100, 8, 255), angle(100, 100, 8, 0);
  MinutiaList in, out;
  in.Append(Raw(50, 50, kTypRidge));
  in.Append(Raw(50, 50, kTypClosing));
  ExtractionContext context;
  ASSERT_EQ(context.FilterMinutiae(in, out, flat, strength, mask, angle, 1, 5, 15), 0);
  EXPECT_EQ(out.Count(), 1);
}

TEST(MinutiaeTest, TypeCheckRefusesMismatchedAndBorderPositions) {
  const GrayImage image(100, 100, 8, 128), angle(100, 100, 8, 127), small(50, 100, 8, 127);
  const TypeCheckParams params;
  struct Case {
    const GrayImage* angle;
    int x, y, code;
  } cases[] = {{&small, 50, 50, 3}, {&angle, -1, 50, 3}, {&angle, 50, 100, 3}, {&angle, 10, 50, 4}, {&angle, 50, 85, 4}};
  for (const Case& c : cases) {
    int result = 5;
    EXPECT_EQ(CheckMinutiaType(params, image, *c.angle, c.x, c.y, &result), c.code) << c.x << ',' << c.y;
    EXPECT_EQ(result, 5);
  }
  int result = 5;
  EXPECT_EQ(CheckMinutiaType(params, image, angle, 50, 50, &result), 5);  // a flat patch has no junction
}

}  // namespace
}  // namespace brel
