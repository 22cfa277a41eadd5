/*
 * Converts between the finger index 0..9 and the (hand, finger) pair in both directions, and
 * builds the label from the pair.
 */
#include "kzv/mantrap/access_cycle_fingers.h"

namespace kzv {

std::string AlarmFingerLabel(int hand, int finger) {
  std::string label;
  if (hand == 1) label += 'L';
  if (hand == 2) label += 'R';
  static const char kFingers[] = {'T', 'I', 'M', 'R', 'L'};
  if (finger >= 1 && finger <= 5) label += kFingers[finger - 1];
  return label;
}

HandFinger HandFingerOfIndex(int index) {
  if (index < 0 || index > 9) return {};
  // Left hand counts down from the little finger: index 3 gives 5 - 3 = 2, the left index finger.
  if (index < 5) return {1, 5 - index % 5};
  return {2, index % 5 + 1};
}

int FingerIndexOf(int hand, int finger) {
  if (finger < 1 || finger > 5) return 0;
  return hand == 1 ? 5 - finger : 4 + finger;
}

}  // namespace kzv
