// Fingers as the unit and module configurations name them: the library's
// (hand, finger) pair, the operator interface's finger index 0..9 (left
// little finger to left thumb, right thumb to right little finger) and the
// two-letter label stored as a cashier's alarm finger.
#pragma once

#include <string>

namespace kzv {

struct HandFinger {
  int hand = 0;    // 1 left, 2 right
  int finger = 0;  // 1 thumb .. 5 little finger
};

// "L"/"R" then "T", "I", "M", "R", "L" for fingers 1 to 5; a value out of
// range gives an empty part.
std::string AlarmFingerLabel(int hand, int finger);
// Index 0..9 to (hand, finger); an index out of range gives {0, 0}.
HandFinger HandFingerOfIndex(int index);
// Back to the index: finger 1 gives 4 (left) or 5, ..., finger 5 gives 0 or
// 9; any other finger 0.
int FingerIndexOf(int hand, int finger);

}  // namespace kzv
