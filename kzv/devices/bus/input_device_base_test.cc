// The terminal's receive side: reply matching, status decoding, card
// fields, the online window and the code page 437 texts.
#include "kzv/devices/bus/input_device_base.h"

#include <gtest/gtest.h>

#include "kzv/devices/bus/cp437.h"
#include "platform/testing/fake_clock.h"

namespace {

using namespace kzv::terminal;

// Sets the pending command the way a send would, without a bus.
class Probe : public CInputDeviceBase {
 public:
  explicit Probe(const kzv::Clock* clock = nullptr) : CInputDeviceBase(clock) {}
  // CompleteAtOnce records the pending number and marks the reply ready. Clearing that flag leaves
  // the next bus message alone to decide readiness and mismatch.
  void Pend(uint32_t pending) {
    CompleteAtOnce(pending);
    ClearReplyReady();
  }
};

// Each reply code comes once after its own pending number and once after kPendingNone. The reply
// is ready both times, but only the second counts as a mismatch.
TEST(InputDeviceBaseTest, RepliesMatchOnlyTheirOwnCommand) {
  struct {
    const char* reply;
    uint32_t matching_pending;
  } cases[] = {{"02", kPending02},    {"03", kPendingLoadText}, {"04", kPendingShowText},
               {"05", kPendingEntry}, {"06", kPending06},       {"08", kPendingCardRead},
               {"12", kPendingData},  {"14", kPendingShort},    {"07", kPending07}};
  for (const auto& c : cases) {
    for (uint32_t pending : {c.matching_pending, static_cast<uint32_t>(kPendingNone)}) {
      Probe t;
      t.Pend(pending);
      t.OnBusMessage(c.reply);
      EXPECT_EQ(t.IsReplyReady(), 1u) << c.reply;
      EXPECT_EQ(t.GetReplyMismatch(), pending == c.matching_pending ? 0u : 1u) << c.reply << " pending " << pending;
    }
  }
}

TEST(InputDeviceBaseTest, PowerOnReportAndUnknownCodesSetReplyReady) {
  Probe t;
  t.OnBusMessage("01");
  EXPECT_EQ(t.GetPowerOnReport(), 1u);
  EXPECT_EQ(t.IsReplyReady(), 1u);
  t.ClearReplyReady();
  // An unknown code such as "99xyz" still marks a reply ready, but never as a mismatch.
  t.OnBusMessage("99xyz");
  EXPECT_EQ(t.IsReplyReady(), 1u);
  EXPECT_EQ(t.GetReplyMismatch(), 0u);
}

// The third character carries the value and the fourth the flags. Without bit 0x20, bits 0x10 and
// 0x02 give flags 1 and 2. With it the short command set is on, 0x02 and 0x01 give flags 1 and 3,
// and 0x10 is ignored.
TEST(InputDeviceBaseTest, StatusMessageDecoding) {
  struct {
    const char* name;
    std::string text;
    uint32_t value, short_set, flag1, flag2, flag3, power_on;
  } cases[] = {
      {"plain", std::string("10") + '5' + char(0x40), 5, 0, 0, 0, 0, 0},
      {"flag1+2", std::string("10") + 'C' + char(0x40 | 0x10 | 0x02), 3, 0, 1, 1, 0, 0},
      {"power-on", std::string("10") + '1' + char(0x40 | 0x08), 1, 0, 0, 0, 0, 1},
      {"short set", std::string("10") + '2' + char(0x40 | 0x20 | 0x02 | 0x01), 2, 1, 1, 0, 1, 0},
      {"short ignores 0x10", std::string("10") + '2' + char(0x40 | 0x20 | 0x10), 2, 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Probe t;
    t.OnBusMessage(c.text);
    EXPECT_EQ(t.GetStatusValue(), c.value) << c.name;
    EXPECT_EQ(t.GetShortCommandSet(), c.short_set) << c.name;
    EXPECT_EQ(t.GetFlag1(), c.flag1) << c.name;
    EXPECT_EQ(t.GetFlag1Latched(), c.flag1) << c.name;
    EXPECT_EQ(t.GetFlag2(), c.flag2) << c.name;
    EXPECT_EQ(t.GetFlag3(), c.flag3) << c.name;
    EXPECT_EQ(t.GetPowerOnStatus(), c.power_on) << c.name;
    EXPECT_EQ(t.IsReplyReady(), 0u) << c.name << ": a status is no reply";
  }
  // Latched flag 1 survives a status without it; a short status is ignored.
  Probe t;
  // 0x50 is 0x40 plus flag 1. The next status clears flag 1 but not its latched copy.
  t.OnBusMessage(std::string("10") + '1' + char(0x50));
  t.OnBusMessage(std::string("10") + '1' + char(0x40));
  EXPECT_EQ(t.GetFlag1(), 0u);
  EXPECT_EQ(t.GetFlag1Latched(), 1u);
  // A bare "10" lacks the value and flag characters and changes nothing, so the value stays 1.
  t.OnBusMessage("10");
  EXPECT_EQ(t.GetStatusValue(), 1u);
}

// 0x60 turns on the short command set, so the data request completes at once without a bus: the
// reply is ready, there is no mismatch, and the pending number is kPendingData.
TEST(InputDeviceBaseTest, ShortCommandSetCompletesAtOnceWithoutABus) {
  Probe t;
  t.OnBusMessage(std::string("10") + '1' + char(0x60));
  ASSERT_EQ(t.GetShortCommandSet(), 1u);
  EXPECT_TRUE(t.SendDataRequest());
  EXPECT_EQ(t.IsReplyReady(), 1u);
  EXPECT_EQ(t.GetReplyMismatch(), 0u);
  EXPECT_EQ(t.GetPending(), kPendingData);
  EXPECT_TRUE(t.SendShortRequest(7));
  EXPECT_EQ(t.GetPending(), kPendingShort);
  // Without the short set and without a bus nothing can go out.
  Probe plain;
  EXPECT_FALSE(plain.SendDataRequest());
  EXPECT_EQ(plain.IsAwaitingReply(), 0u);
}

// After "08" come two characters, the three-letter status word, three more characters and then the
// fields. Field 1 ends at the first bar and field 3 starts after the last, so inner bars stay in
// field 2.
TEST(InputDeviceBaseTest, CardResult) {
  struct {
    const char* name;
    const char* data;  // after "08"
    uint32_t status;
    const char *f1, *f2, *f3;
  } cases[] = {
      {"three fields", "00EEO000ab|cd|ef", 2, "ab", "cd", "ef"},
      {"inner bars", "00EOO000ab|c|d|ef", 1, "ab", "c|d", "ef"},
      {"one bar", "00EEK000ab|ef", 0, "ab", "", "ef"},
      {"no bar", "00EEK000abc", 0, "abc", "", ""},
      {"short", "00E", 0, "", "", ""},
  };
  for (const auto& c : cases) {
    Probe t;
    t.OnBusMessage(std::string("08") + c.data);
    std::string f1, f2, f3;
    EXPECT_EQ(t.GetCardResult(&f1, &f2, &f3), c.status) << c.name;
    EXPECT_EQ(f1, c.f1) << c.name;
    EXPECT_EQ(f2, c.f2) << c.name;
    EXPECT_EQ(f3, c.f3) << c.name;
  }
  // An unknown status word keeps the previous status.
  Probe t;
  t.OnBusMessage("0800EEO000x");
  EXPECT_EQ(t.GetCardResult(nullptr, nullptr, nullptr), 2u);
  // "XYZ" is no status word, so the status 2 from "EEO" stays.
  t.OnBusMessage("0800XYZ000x");
  EXPECT_EQ(t.GetCardResult(nullptr, nullptr, nullptr), 2u);
}

// The clock starts at 5000 ms. 119999 ms after construction the terminal is still online; at
// 120000 ms it goes offline, and IsOnlineChanged reports that only once. A status message brings
// it back online.
TEST(InputDeviceBaseTest, OnlineWhileStatusComesWithin120Seconds) {
  kzv::FakeClock clock(5000);
  Probe t(&clock);
  EXPECT_FALSE(t.IsOnlineChanged()) << "online from construction";
  clock.Advance(119999);
  EXPECT_FALSE(t.IsOnlineChanged());
  clock.Advance(1);
  EXPECT_TRUE(t.IsOnlineChanged());
  EXPECT_EQ(t.GetOnline(), 0u);
  EXPECT_FALSE(t.IsOnlineChanged());
  t.OnBusMessage(std::string("10") + '1' + char(0x40));
  EXPECT_TRUE(t.IsOnlineChanged());
  EXPECT_EQ(t.GetOnline(), 1u);
}

TEST(InputDeviceBaseTest, EntryReplyCountsOnlyForAnOutstandingRequest) {
  Probe t;
  // A "05" nobody asked for (or one for an abandoned request) carries no number.
  t.OnBusMessage("0512");
  EXPECT_FALSE(t.IsEntryReady());
  EXPECT_EQ(t.GetKeyedText(), "");
}

// Umlauts and ß each become one code page byte. A character without a byte, a cut UTF-8 sequence
// and an invalid byte each become "?".
TEST(Cp437Test, GermanTextsBecomeTerminalBytes) {
  EXPECT_EQ(kzv::bus::Utf8ToCp437("Innentür"), "Innent\x81r");
  EXPECT_EQ(kzv::bus::Utf8ToCp437("Außentür"),
            "Au\xE1"
            "ent\x81r");
  EXPECT_EQ(kzv::bus::Utf8ToCp437("ÄÖÜäö"), "\x8E\x99\x9A\x84\x94");
  EXPECT_EQ(kzv::bus::Utf8ToCp437("€ x"), "? x");
  EXPECT_EQ(kzv::bus::Utf8ToCp437("a\xC3"), "a?") << "cut sequence";
  EXPECT_EQ(kzv::bus::Utf8ToCp437("\xFF"), "?");
}

}  // namespace
