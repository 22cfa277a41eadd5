/*
 * Tests the context against its documented behaviour. It checks every default value in record
 * order and a few stage captions, then runs each single setter through a table. For each setter
 * the table holds a member-function wrapper, a pointer to the field it writes, and its accepted
 * range. Further tests cover the grouped setters' cross-checks and the stage slots, which must
 * hold copies and replace them, and must stay empty when keeping is off.
 */
#include "brel/extraction/extraction_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brel {
namespace {

TEST(ExtractionContextTest, DefaultsAndTitles) {
  ExtractionContext c;
  // The fields are listed in the header's declaration order; keep_images is a uint8_t and is
  // widened to int32_t here.
  const int32_t fields[] = {c.clean_band_end, c.clean_band_step, c.thin_band_end, c.thin_band_step,
                            c.minutia_check, c.contrast_mode, c.spare7, c.spare8, c.spare9, c.field_level,
                            c.spare11, c.min_branch_length, c.trace_step, c.min_strength,
                            c.coherence_threshold, c.gradient_distance, c.line_radius, c.keep_images,
                            c.grey_high, c.grey_low, c.grey_margin, c.equalize_percent, c.equalize_grey,
                            c.equalize_third, c.field_step, c.direction_bits, c.binarize_radius,
                            c.border_distance, c.join_distance, c.join_angle, c.check_distance,
                            c.check_length, c.check_span, c.samples_per_branch, c.sample_spacing};
  // The expected values follow the same order, and the size assert below makes sure a field added
  // to only one list is caught instead of shifting every later comparison.
  const int32_t want[] = {0, 0, 0, 0, 0, 1, 2, 0, 0, 1, 4, 10, 2, 5, 5, 1, 8, 1,
                          254, 5, 8, 25, 1, 5, 1, 5, 6, 15, 5, 35, 3, 15, 20, 0, 20};
  ASSERT_EQ(std::size(fields), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(fields[i], want[i]) << "field " << i;
  for (int s = 0; s < kStageSlots; ++s) EXPECT_EQ(c.GetStageImage(s), nullptr);
  EXPECT_STREQ(ExtractionStageTitles[6], "Binarzied picture, ridges");
  EXPECT_STREQ(ExtractionStageTitles[7], "Binarized picture, valleys");
  EXPECT_STREQ(ExtractionStageTitles[10],
               "Extracted minutia: Yellow -> White Fork, Blue -> Black Fork, Length -> Quality");
}

// One row per single-value setter: `set` wraps the member function so it takes the context by
// reference, and `field` is a pointer to member used to read the stored value back.
struct SetterCase {
  const char* name;
  std::function<int(ExtractionContext&, int32_t)> set;
  int32_t ExtractionContext::*field;
  int32_t lowest;   // smallest accepted value
  int32_t highest;  // largest accepted value, or -1 for no upper bound
};

TEST(ExtractionContextTest, SettersAcceptTheirRangeAndKeepTheOldValueOtherwise) {
  const SetterCase cases[] = {
      {"min strength", &ExtractionContext::SetMinStrength, &ExtractionContext::min_strength, 0, 255},
      {"coherence", &ExtractionContext::SetCoherenceThreshold, &ExtractionContext::coherence_threshold, 0, -1},
      {"gradient distance", &ExtractionContext::SetGradientDistance, &ExtractionContext::gradient_distance, 1, -1},
      {"binarise radius", &ExtractionContext::SetBinarizeRadius, &ExtractionContext::binarize_radius, 1, 99},
      {"line radius", &ExtractionContext::SetLineRadius, &ExtractionContext::line_radius, 1, -1},
      {"field step", &ExtractionContext::SetFieldStep, &ExtractionContext::field_step, 1, 5},
      {"direction bits", &ExtractionContext::SetDirectionBits, &ExtractionContext::direction_bits, 2, 6},
      {"vote margin", &ExtractionContext::SetBinarizeMargin, &ExtractionContext::field_level, 0, 253},
  };
  // Each case starts from a fresh context, so `before` is the default value from the header.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ExtractionContext c;
    const int32_t before = c.*k.field;
    // One below the lowest accepted value must be rejected and must leave the default in place,
    // for example field step 0 or direction bits 1.
    EXPECT_EQ(k.set(c, k.lowest - 1), kBadSetting);
    EXPECT_EQ(c.*k.field, before);
    // For bounded setters, one past the top is rejected and the top itself is accepted, for
    // example binarize radius 100 then 99.
    if (k.highest >= 0) {
      EXPECT_EQ(k.set(c, k.highest + 1), kBadSetting);
      EXPECT_EQ(c.*k.field, before);
      EXPECT_EQ(k.set(c, k.highest), 0);
      EXPECT_EQ(c.*k.field, k.highest);
    } else {
      // Unbounded setters must take a very large value.
      EXPECT_EQ(k.set(c, 1000000), 0);
      EXPECT_EQ(c.*k.field, 1000000);
    }
    // The lowest value is set last, so accepting it is seen as a change away from whatever the
    // previous step stored.
    EXPECT_EQ(k.set(c, k.lowest), 0);
    EXPECT_EQ(c.*k.field, k.lowest);
  }
}

TEST(ExtractionContextTest, GroupedSettersCheckEveryValue) {
  struct Case {
    int32_t high, low, margin;
    int want;
  };
  // Grey cases: the full range 255..0 is accepted; high 256, low -1, low equal to high, and a
  // negative margin are each rejected; 100..99 is the narrowest accepted range.
  const Case grey[] = {{255, 0, 0, 0}, {256, 0, 0, kBadSetting}, {200, -1, 0, kBadSetting},
                       {200, 200, 0, kBadSetting}, {200, 10, -1, kBadSetting}, {100, 99, 3, 0}};
  for (const auto& k : grey) {
    ExtractionContext c;
    EXPECT_EQ(c.SetValidGreyRange(k.high, k.low, k.margin), k.want);
    int32_t h, l, m;
    c.GetValidGreyRange(h, l, m);
    if (k.want == 0) {
      EXPECT_EQ(h, k.high);
      EXPECT_EQ(l, k.low);
      EXPECT_EQ(m, k.margin);
    } else {
      // A rejected call leaves all three header defaults in place.
      EXPECT_EQ(h, 254);
      EXPECT_EQ(l, 5);
      EXPECT_EQ(m, 8);
    }
  }
  // The same Case rows are reused here, with high as the percent, low as the grey and margin as
  // the third value: percent 0..100 and grey 0..255 are bounded, and the third only from below.
  const Case eq[] = {{100, 255, 0, 0}, {101, 0, 0, kBadSetting}, {-1, 0, 0, kBadSetting},
                     {0, 256, 0, kBadSetting}, {0, 0, -1, kBadSetting}, {0, 0, 7, 0}};
  for (const auto& k : eq) {
    ExtractionContext c;
    EXPECT_EQ(c.SetEqualizeParams(k.high, k.low, k.margin), k.want);
    int32_t p, g, t;
    c.GetEqualizeParams(p, g, t);
    EXPECT_EQ(p, k.want == 0 ? k.high : 25);
    EXPECT_EQ(g, k.want == 0 ? k.low : 1);
    EXPECT_EQ(t, k.want == 0 ? k.margin : 5);
  }
}

TEST(ExtractionContextTest, StageSlotsStoreCopiesOnlyWhenKept) {
  // The pixels of a read back as 7 and those of b as 9, as the checks below show, so a changed
  // pixel shows which picture a slot holds.
  GrayImage a(4, 3, 8, 7), b(2, 2, 8, 9);
  ExtractionContext c;
  // 12 is one past the last slot and -1 is one before the first; both the setter and the getter
  // refuse them.
  EXPECT_EQ(c.SetStageImage(a, 12), kBadSetting);
  EXPECT_EQ(c.SetStageImage(a, -1), kBadSetting);
  EXPECT_EQ(c.GetStageImage(12), nullptr);
  EXPECT_EQ(c.GetStageImage(-1), nullptr);
  ASSERT_EQ(c.SetStageImage(a, 3), 0);
  // Changing the source after it is stored must not reach the slot.
  a.at(0, 0) = 1;  // the slot holds its own copy
  ASSERT_NE(c.GetStageImage(3), nullptr);
  EXPECT_EQ(c.GetStageImage(3)->at(0, 0), 7);
  // Storing again in slot 3 must swap in b, which is seen in the new width and pixel value.
  ASSERT_EQ(c.SetStageImage(b, 3), 0);  // replaces the old picture
  EXPECT_EQ(c.GetStageImage(3)->width(), 2);
  EXPECT_EQ(c.GetStageImage(3)->at(1, 1), 9);

  // With keeping off, every valid slot still reports success but stays empty.
  ExtractionContext off;
  off.keep_images = 0;
  for (int s = 0; s < kStageSlots; ++s) EXPECT_EQ(off.SetStageImage(a, s), 0);
  for (int s = 0; s < kStageSlots; ++s) EXPECT_EQ(off.GetStageImage(s), nullptr);
}

}  // namespace
}  // namespace brel
