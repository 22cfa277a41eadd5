// The queue of output commands the hardware has not confirmed: merged only
// where that skips states the table itself passed through, so the hardware
// never holds a combination the table never held, and bounded however long
// the hardware stays silent.
#include "kzv/devices/io/output_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using kzv::OutputCommandQueue;

std::string Text(const OutputCommandQueue& q) {
  std::string text;
  for (const OutputCommandQueue::Command& c : q.commands()) {
    text += (text.empty() ? "" : " ") + std::to_string(c.bit) + (c.value != 0 ? ":on" : ":off");
  }
  return text;
}

TEST(OutputCommandQueueTest, MergesOnlyWhatSkipsStatesTheTableHeld) {
  using Commands = std::vector<OutputCommandQueue::Command>;
  struct Case {
    const char* what;
    Commands confirmed;  // made and confirmed before
    Commands made;
    bool front_sent;  // the first one went out before the rest was made
    std::string left;
  };
  const Commands rest = {{0, 0}, {1, 0}, {3, 0}, {4, 0}};
  const Case cases[] = {
      {"in the order made", {}, {{0, 0}, {1, 1}, {4, 1}}, false, "0:off 1:on 4:on"},
      {"the same bit again takes the place of the one before",
       {},
       {{0, 0}, {3, 1}, {3, 0}, {3, 1}},
       false,
       "0:off 3:on"},
      {"a repeat is nothing new", {}, {{0, 0}, {1, 1}, {1, 1}}, false, "0:off 1:on"},
      {"a round trip over known bits goes",
       {},
       {{0, 0}, {3, 0}, {4, 0}, {3, 1}, {4, 1}, {4, 0}, {3, 0}},
       false,
       "0:off 3:off 4:off"},
      {"a bit first set in a round trip stays set", {}, {{3, 1}, {4, 1}, {3, 0}}, false, "3:on 4:on 3:off"},
      // Merging 0:off away would let 1:on reach a module that may still
      // hold the release of the run before.
      {"an off before the other release stays", {}, {{0, 0}, {1, 1}, {0, 1}}, false, "0:off 1:on 0:on"},
      {"a round trip back to it keeps it", {}, {{0, 0}, {0, 1}, {0, 0}}, true, "0:off"},
      // The hardware may hold the first one sent; what takes it back goes
      // out in its place, not after it.
      {"a sent release taken back is replaced by its off", rest, {{0, 1}, {0, 0}}, true, "0:off"},
      {"a sent off taken back is replaced by its on", rest, {{3, 0}, {3, 1}}, true, "3:on"},
      {"taken back past commands that pass only table states", rest, {{0, 1}, {4, 1}, {0, 0}}, true, "0:off 4:on"},
      // Lamp 4 on with lamp 3 and output 0 off: the table never held it.
      {"not past commands that would pass a state the table never held",
       rest,
       {{0, 1}, {4, 1}, {3, 1}, {0, 0}},
       true,
       "0:on 4:on 3:on 0:off"},
      {"not before it went out", rest, {{0, 1}, {4, 1}, {0, 0}}, false, "0:on 4:on 0:off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputCommandQueue q;
    for (const OutputCommandQueue::Command& done : c.confirmed) {
      q.Add(done.bit, done.value);
      q.FrontSent();
      q.ConfirmFront();
    }
    ASSERT_TRUE(q.empty());
    for (size_t i = 0; i < c.made.size(); ++i) {
      q.Add(c.made[i].bit, c.made[i].value);
      if (i == 0 && c.front_sent) q.FrontSent();
    }
    EXPECT_EQ(Text(q), c.left);
  }
}

TEST(OutputCommandQueueTest, ConfirmedCommandsLeaveInOrderAndTellWhatIsPending) {
  OutputCommandQueue q;
  q.Add(0, 0);
  q.Add(1, 1);
  EXPECT_EQ(q.Pending(), 0x03);
  q.FrontSent();
  q.ConfirmFront();
  EXPECT_FALSE(q.front_sent());
  EXPECT_EQ(Text(q), "1:on");
  EXPECT_EQ(q.Pending(), 0x02);
  // Output 0 is known off now: back at that state drops the round trip.
  q.Add(0, 1);
  q.Add(0, 0);
  EXPECT_EQ(Text(q), "1:on");
  q.ConfirmFront();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.Pending(), 0);
}

TEST(OutputCommandQueueTest, SilentRangeIsTheFirstAndTheOffsBehindIt) {
  using Commands = std::vector<OutputCommandQueue::Command>;
  struct Case {
    const char* what;
    Commands made;
    size_t range;
  };
  const Case cases[] = {
      {"nothing waits", {}, 0},
      {"the offs up to the first on", {{7, 0}, {0, 0}, {3, 1}, {1, 0}}, 2},
      {"an on first, then offs", {{3, 1}, {0, 0}, {7, 0}}, 3},
      {"not up to an off of the first one's bit", {{0, 1}, {7, 0}, {0, 0}}, 2},
      {"an on behind an on", {{3, 1}, {4, 1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputCommandQueue q;
    for (const OutputCommandQueue::Command& m : c.made) q.Add(m.bit, m.value);
    EXPECT_EQ(q.SilentRange(), c.range) << Text(q);
  }
}

// Any commands, made while the hardware is silent or answers now and then,
// and a hardware that may take a command whose answer is lost, or the whole
// silent range: it never holds a combination of the bits it was told that
// the table never held, it ends as the table, and the queue stays within
// its bound.
TEST(OutputCommandQueueTest, HardwareOnlyEverHoldsTableStatesAndTheQueueIsBounded) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 100; ++round) {
    OutputCommandQueue q;
    uint8_t table = 0;
    std::set<uint8_t> table_held = {table};
    auto hardware = static_cast<uint8_t>(rng());  // what an earlier run left
    uint8_t told = 0;                             // bits it got a command for
    uint8_t made = 0;                             // bits the table set
    size_t most = 0;
    auto take = [&](const OutputCommandQueue::Command& c) {
      const auto mask = static_cast<uint8_t>(1u << c.bit);
      hardware = c.value != 0 ? static_cast<uint8_t>(hardware | mask) : static_cast<uint8_t>(hardware & ~mask);
      told |= mask;
      bool held = false;
      for (const uint8_t t : table_held) held = held || (t & told) == (hardware & told);
      ASSERT_TRUE(held) << "hardware " << int(hardware) << " on bits " << int(told);
    };
    const bool answers_now_and_then = round % 2 == 1;
    for (int step = 0; step < 2000; ++step) {
      const int bit = static_cast<int>(rng() % 8);
      const int value = static_cast<int>(rng() % 2);
      table = value != 0 ? static_cast<uint8_t>(table | (1u << bit)) : static_cast<uint8_t>(table & ~(1u << bit));
      table_held.insert(table);
      made |= static_cast<uint8_t>(1u << bit);
      q.Add(bit, value);
      most = std::max(most, q.size());
      // The front goes out; the hardware may take it with its answer lost.
      // Or, silent, it gets the silent range, and hears all of it in order.
      if (!q.empty() && rng() % 8 == 0) {
        const size_t range = q.SilentRange();
        q.MarkSent(range);
        if (rng() % 2 == 0) {
          for (size_t i = 0; i < range; ++i) ASSERT_NO_FATAL_FAILURE(take(q.commands()[i]));
        }
      } else if (!q.empty() && rng() % 4 == 0) {
        q.FrontSent();
        if (rng() % 2 == 0) ASSERT_NO_FATAL_FAILURE(take(q.front()));
        if (answers_now_and_then && rng() % 8 == 0) {
          ASSERT_NO_FATAL_FAILURE(take(q.front()));
          q.ConfirmFront();
        }
      }
    }
    while (!q.empty()) {
      ASSERT_NO_FATAL_FAILURE(take(q.front()));
      q.ConfirmFront();
    }
    // Every bit the table set has reached it: nothing an earlier run left stays.
    EXPECT_EQ(hardware & made, table & made) << "round " << round;
    EXPECT_LE(most, OutputCommandQueue::kMost) << "round " << round;
  }
}

}  // namespace
