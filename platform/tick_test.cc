/*
 * Tests the wrap-safe tick arithmetic, the fake clock and sleeper that let tests skip real
 * waiting, and the system clock against real time.
 */
#include "platform/tick.h"
#include "platform/testing/fake_clock.h"

#include <gtest/gtest.h>

namespace kzv {
namespace {

TEST(TickTest, ElapsedIsWrapSafe) {
  const struct {
    Tick start, now;
    uint32_t ms;
    bool elapsed;
  } cases[] = {
      {1000, 2000, 1000, false},              // exactly the time-out: not yet
      {1000, 2001, 1000, true},
      {0xFFFFFF00u, 0x000000F0u, 0x1EF, true},   // across the wrap
      {0xFFFFFF00u, 0x000000F0u, 0x1F0, false},
      {0xFFFFFFFFu, 0u, 0, true},
      {5, 5, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " -> " << c.now << " / " << c.ms);
    EXPECT_EQ(Elapsed(c.start, c.now, c.ms), c.elapsed);
  }
  // 0xFFFFFFF0 to 0x10 crosses the wrap: 0x10 steps up to 0, and 0x10 more after it.
  EXPECT_EQ(TicksBetween(0xFFFFFFF0u, 0x10u), 0x20u);
}

TEST(TickTest, FakeSleeperMovesTheFakeClock) {
  FakeClock clock(0xFFFFFFF0u, 1000);
  FakeSleeper sleeper(clock);
  const Tick start = clock.Now();
  int rounds = 0;
  // The usual wait loop of a device driver, without waiting.
  while (!Elapsed(start, clock.Now(), 5000)) {
    sleeper.SleepMs(100);
    ++rounds;
  }
  // 51 rounds: after 50 sleeps exactly 5000 ms have passed, which is not yet more than the
  // time-out, so one more sleep of 100 ms is needed.
  EXPECT_EQ(rounds, 51);
  EXPECT_EQ(sleeper.TotalSleptMs(), 5100u);
  EXPECT_EQ(clock.Now(), static_cast<Tick>(0xFFFFFFF0u + 5100u));
  EXPECT_EQ(clock.WallNow(), 1005);  // the remaining 100 ms carry over
  clock.Advance(900);
  // The 100 carried milliseconds plus these 900 make one full second.
  EXPECT_EQ(clock.WallNow(), 1006);
  clock.SetWall(1750000000);  // mid-June 2025 in every time zone
  EXPECT_EQ(clock.LocalNow().tm_year, 125);
  EXPECT_EQ(clock.LocalNow().tm_mon, 5);
}

TEST(TickTest, SystemClockIsSteadyMilliseconds) {
  Clock& clock = Clock::System();
  const Tick a = clock.Now();
  Sleeper::System().SleepMs(20);
  const uint32_t d = TicksBetween(a, clock.Now());
  // Only a lower bound and a loose upper one, since a loaded machine may sleep much longer than
  // asked.
  EXPECT_GE(d, 20u);
  EXPECT_LT(d, 10000u);
  EXPECT_NEAR(static_cast<double>(clock.WallNow()), static_cast<double>(std::time(nullptr)), 2.0);
}

}  // namespace
}  // namespace kzv
