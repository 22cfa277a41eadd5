// Linked into every test program: the watchdog of test_steps.h, so that a
// test that hangs says where before ctest ends it.
#include "platform/testing/test_steps.h"
