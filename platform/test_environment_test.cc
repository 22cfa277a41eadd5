// ctest hands every test program its whole environment: the time limit
// that arms the watchdog and the folder of the development prints. Lose
// one and the watchdog stays silent, or the prints are looked for beside
// the tree only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TestEnvironment, CtestHandsOverTheTimeLimitAndThePrintFolder) {
  // Run by hand, without ctest, a program has none of it.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) GTEST_SKIP() << "not run by ctest";
  const char* limit = std::getenv("KZV_TEST_TIMEOUT");
  ASSERT_NE(limit, nullptr);
  EXPECT_GT(std::atoi(limit), 0) << limit;
  const char* prints = std::getenv("KZV_FINGERPRINT_DIR");
  ASSERT_NE(prints, nullptr);
  EXPECT_NE(std::string(prints), "");
}

}  // namespace
