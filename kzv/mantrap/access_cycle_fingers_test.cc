/*
 * Checks the three finger mappings against a table of all ten indexes, and shows how each one
 * treats values out of range.
 */
#include "kzv/mantrap/access_cycle_fingers.h"

#include <gtest/gtest.h>

namespace kzv {
namespace {

TEST(FingerIndex, TableOfTheTenFingers) {
  const struct {
    int index, hand, finger;
    const char* label;
  } table[] = {{0, 1, 5, "LL"}, {1, 1, 4, "LR"}, {2, 1, 3, "LM"}, {3, 1, 2, "LI"}, {4, 1, 1, "LT"},
               {5, 2, 1, "RT"}, {6, 2, 2, "RI"}, {7, 2, 3, "RM"}, {8, 2, 4, "RR"}, {9, 2, 5, "RL"}};
  // Each row is checked in both directions, so index and pair must round-trip, and the label must
  // follow from the pair alone.
  for (const auto& row : table) {
    const HandFinger hf = HandFingerOfIndex(row.index);
    EXPECT_EQ(hf.hand, row.hand) << row.index;
    EXPECT_EQ(hf.finger, row.finger) << row.index;
    EXPECT_EQ(AlarmFingerLabel(row.hand, row.finger), row.label) << row.index;
    EXPECT_EQ(FingerIndexOf(row.hand, row.finger), row.index) << row.index;
  }
}

TEST(FingerIndex, OutOfRange) {
  // A hand or finger out of range drops only its own letter: hand 3 keeps finger 2's 'I', and
  // finger 6 keeps hand 1's 'L'.
  EXPECT_EQ(AlarmFingerLabel(3, 2), "I");
  EXPECT_EQ(AlarmFingerLabel(1, 6), "L");
  EXPECT_EQ(AlarmFingerLabel(0, 0), "");
  // A bad finger gives 0, which is also the valid index of the left little finger.
  EXPECT_EQ(FingerIndexOf(1, 0), 0);
  EXPECT_EQ(FingerIndexOf(2, 6), 0);
  EXPECT_EQ(HandFingerOfIndex(10).hand, 0);
  EXPECT_EQ(HandFingerOfIndex(-1).finger, 0);
}

}  // namespace
}  // namespace kzv
