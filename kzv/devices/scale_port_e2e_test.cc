// The scale against its simulator over a pseudo-terminal: the line rules,
// the zero command's door condition and the wake-up at start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kzv/devices/io/io_points.h"
#include "kzv/devices/scale_port.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/wait_until.h"
#include "platform/tick.h"
#include "sim/scale.h"

namespace {

using kzv::test_support::WaitUntil;

using namespace std::chrono_literals;
using Style = kzv::sim::ScaleSim::LineStyle;

// Notes the weight at the end of every line, so a dropped line is seen.
class RecordingScale : public CScalePortEx {
 public:
  ~RecordingScale() override { ClosePort(); }
  void OnReceiveChar(CComPort* port, unsigned char ch) override {
    // The base handles the character first, so GetWeight already reflects the line that just
    // ended.
    CScalePortEx::OnReceiveChar(port, ch);
    if (ch == 13) {
      std::lock_guard<std::mutex> lock(mu_);
      line_weights_.push_back(GetWeight());
    }
  }
  size_t Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return line_weights_.size();
  }

 private:
  std::mutex mu_;
  std::vector<int> line_weights_;
};

// An input device with no hardware behind it. Tests set door inputs directly, stored as the bit's
// mask value the way the device table keeps them, and ReadInputs returns 0 without touching them.
class DoorContacts : public CIODevice {
 public:
  unsigned ReadInputs() override { return 0; }
  bool Init() override { return true; }
  void DeInit() override {}
  int SetOutput(int bit, int value) override {
    if (!ValidBit(bit)) return -1;
    StoreOutput(bit, value);
    return 0;
  }
  void Set(IoInput which, bool on) { StoreInput(InputBit(which), on ? 1u << InputBit(which) : 0); }
};

class ScaleE2eTest : public ::testing::Test {
 protected:
  // The simulator serves a pseudo-terminal, and KZV_COM_MAP points COM5 at its path, so opening
  // port 5 reaches it.
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    setenv("KZV_COM_MAP", ("COM5=" + sim_.device_path()).c_str(), 1);
    scale_.SetComPort(5);
    ASSERT_TRUE(scale_.Open());
  }
  void TearDown() override {
    scale_.ClosePort();
    unsetenv("KZV_COM_MAP");
  }

  // Polls once and waits for that line to be taken in.
  int PollOnce() {
    // The line count is taken before the poll, so the wait ends on this reply and not an earlier
    // one. EXPECT rather than ASSERT lets the helper still return the weight after a time-out.
    const size_t before = scale_.Lines();
    scale_.Poll();
    EXPECT_TRUE(WaitUntil([&] { return scale_.Lines() > before; }));
    return scale_.GetWeight();
  }

  kzv::sim::ScaleSim sim_;
  RecordingScale scale_;
};

// Rejected shapes keep the last accepted weight, 101. A CR LF line and a line with junk bytes are
// still taken, because the receive path drops those bytes. Nine cases mean nine polls.
TEST_F(ScaleE2eTest, WeightLinesAreTakenOnlyWithTheRightShape) {
  EXPECT_EQ(scale_.GetWeight(), 0);
  struct Case {
    Style style;
    int weight;
    int expected;
  } cases[] = {
      {Style::kNormal, 82, 82},    {Style::kShortest, -5, -5},   // 21 characters, a sign
      {Style::kLongest, 101, 101}, {Style::kTooShort, 55, 101},  // 24; 20 is dropped
      {Style::kTooLong, 56, 101},  {Style::kNoU, 57, 101},       // 25; no "U"
      {Style::kCrLf, 90, 90},      {Style::kGarbage, 91, 91},    // LF and junk bytes dropped
      {Style::kNormal, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    sim_.SetWeight(c.weight);
    sim_.SetLineStyle(c.style);
    EXPECT_EQ(PollOnce(), c.expected);
  }
  EXPECT_EQ(sim_.polls(), 9);
}

TEST_F(ScaleE2eTest, ZeroIsSentOnlyWithBothDoorsClosed) {
  DoorContacts contacts;
  CAussentuer outer;
  CInnentuer inner;
  outer.SetDevice(&contacts);
  inner.SetDevice(&contacts);

  EXPECT_FALSE(scale_.Zero()) << "no doors known: refuse";
  scale_.SetDoors(&outer, &inner);
  // First the outer lock contact alone makes the outer door not closed, then the inner door
  // contact does the same for the inner door. Each contact is cleared before the next case.
  contacts.Set(IoInput::kSchlossstellungAussen, true);
  EXPECT_FALSE(scale_.Zero());
  contacts.Set(IoInput::kSchlossstellungAussen, false);
  contacts.Set(IoInput::kTuerstellungInnen, true);
  EXPECT_FALSE(scale_.Zero());
  contacts.Set(IoInput::kTuerstellungInnen, false);

  // Reading 3 before zeroing shows that the later reading of 0 comes from the zero command.
  sim_.SetWeight(3);
  EXPECT_EQ(PollOnce(), 3);
  EXPECT_EQ(sim_.zeros(), 0);
  EXPECT_TRUE(scale_.Zero());
  ASSERT_TRUE(WaitUntil([&] { return sim_.zeros() == 1; }));
  EXPECT_EQ(PollOnce(), 0);
}

TEST_F(ScaleE2eTest, StartSendsTheWakeUpTwiceTwoSecondsApart) {
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper(clock);
  // The fake sleeper counts the 2000 ms gap without waiting it out.
  scale_.WakeUpAtStart(sleeper);
  EXPECT_EQ(sleeper.TotalSleptMs(), 2000u);
  ASSERT_TRUE(WaitUntil([&] { return sim_.wake_ups() == 2; }));
  EXPECT_EQ(sim_.polls(), 0);
  EXPECT_EQ(sim_.zeros(), 0);
}

TEST_F(ScaleE2eTest, SilentScaleKeepsTheLastWeight) {
  sim_.SetWeight(77);
  EXPECT_EQ(PollOnce(), 77);
  kzv::sim::Faults silent;
  silent.silent = true;
  sim_.SetFaults(silent);
  sim_.SetWeight(12);
  // A silent scale sends no line back, so PollOnce would time out. The test instead waits for the
  // simulator to count the poll, then gives the receive path 100 ms.
  scale_.Poll();
  ASSERT_TRUE(WaitUntil([&] { return sim_.polls() == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(scale_.GetWeight(), 77);
}

}  // namespace
