// The point classes over a recording device: which writes reach the
// hardware, how doors read their contacts, the release timer and the entry
// button's latch handling.
#include "kzv/devices/io/io_points.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ini_file.h"
#include "platform/testing/fake_clock.h"
#include "platform/tick.h"

namespace {

// Records every accepted SetOutput as a (bit, value) pair and drives no hardware; inputs are set
// directly through SetInputState. As a bus module it counts latch calls, and DisableLatch zeroes
// the entry button's input, so Clear and Block show through IsSet.
class RecordingDevice : public CIODevice {
 public:
  explicit RecordingDevice(bool bus = false) : bus_(bus) {}
  unsigned ReadInputs() override { return 0; }
  bool Init() override { return true; }
  void DeInit() override {}
  int SetOutput(int bit, int value) override {
    // Out-of-range bits are refused before anything is stored: -1 comes back and nothing is
    // recorded, as the range test expects for bit 9.
    if (!ValidBit(bit)) return -1;
    StoreOutput(bit, value);
    writes.emplace_back(bit, value);
    return 0;
  }
  bool IsBusModule() const override { return bus_; }
  void DisableLatch() override {
    ++disable_calls;
    StoreInput(InputBit(IoInput::kEinlasstaster), 0);
  }
  void EnableLatch() override { ++enable_calls; }
  void SetInputState(int bit, uint32_t value) { StoreInput(bit, value); }

  std::vector<std::pair<int, int>> writes;
  int disable_calls = 0;
  int enable_calls = 0;

 private:
  bool bus_;
};

struct OutputCase {
  const char* name;
  std::function<std::unique_ptr<COutputPoint>()> make;
  IoOutput which;
  bool always_writes;
};

TEST(IoPointsTest, OutputPointsSkipMatchingStateExceptTheBuzzer) {
  const OutputCase cases[] = {
      {"Alarmsummer", [] { return std::make_unique<CAlarmsummer>(); }, IoOutput::kAlarmsummer, true},
      {"AnzeigeAussenFrei", [] { return std::make_unique<CAnzeigeAussenFrei>(); }, IoOutput::kAnzeigeAussenFrei, false},
      {"StillerAlarm", [] { return std::make_unique<CStillerAlarm>(); }, IoOutput::kStillerAlarm, false},
      {"AnzeigeSchleuseFrei", [] { return std::make_unique<CAnzeigeSchleuseFrei>(); },
       IoOutput::kAnzeigeSchleusefreiInnen, false},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDevice device;
    // Rewired to bit 7: the point must follow the device's bit number.
    ASSERT_TRUE(device.SetOutputBit(c.which, 7));
    auto point = c.make();
    point->SetDevice(&device);

    // The buzzer records all five calls. The others skip the first Off (the table is already 0)
    // and the repeated On and Off, which leaves only {7,1} and {7,0}.
    point->Off();  // already off
    point->On();
    point->On();
    EXPECT_TRUE(point->IsOn());
    EXPECT_FALSE(point->IsOff());
    point->Off();
    point->Off();
    EXPECT_TRUE(point->IsOff());
    const std::vector<std::pair<int, int>> expected =
        c.always_writes ? std::vector<std::pair<int, int>>{{7, 0}, {7, 1}, {7, 1}, {7, 0}, {7, 0}}
                        : std::vector<std::pair<int, int>>{{7, 1}, {7, 0}};
    EXPECT_EQ(device.writes, expected);
  }
}

TEST(IoPointsTest, DoorsCountOpenOnEitherContactAndDriveOnlyOnChange) {
  struct DoorCase {
    const char* name;
    std::function<std::unique_ptr<CDoorPoint>()> make;
    int door_bit, lock_bit, drive_bit;
  };
  const DoorCase cases[] = {
      {"Aussentuer", [] { return std::make_unique<CAussentuer>(); }, 0, 1, 1},
      {"Innentuer", [] { return std::make_unique<CInnentuer>(); }, 2, 3, 0},
  };
  for (const DoorCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDevice device;
    auto door = c.make();
    door->SetDevice(&device);
    EXPECT_TRUE(door->IsClosed());
    EXPECT_FALSE(door->IsOpen());
    // Input values are the bit's mask, as a raw read would give; any nonzero value counts, so the
    // lock contact alone opens the door.
    device.SetInputState(c.lock_bit, 1u << c.lock_bit);  // lock contact alone
    EXPECT_TRUE(door->IsOpen());
    EXPECT_FALSE(door->IsClosed());
    device.SetInputState(c.lock_bit, 0);
    device.SetInputState(c.door_bit, 1u << c.door_bit);
    EXPECT_TRUE(door->IsOpen());

    // On a fresh door this Unrelease writes nothing, since RecordingDevice leaves
    // IsOutputConfirmed true. The second Release is skipped because the table already holds 1.
    door->Unrelease();
    door->Release();
    door->Release();
    EXPECT_TRUE(door->IsReleased());
    door->Unrelease();
    EXPECT_TRUE(door->IsUnreleased());
    const std::vector<std::pair<int, int>> expected{{c.drive_bit, 1}, {c.drive_bit, 0}};
    EXPECT_EQ(device.writes, expected);
  }
}

TEST(IoPointsTest, ReleaseTimerRunsOutStrictlyAfterItsTimeAcrossTheTickWrap) {
  struct Case {
    kzv::Tick start;
    uint32_t seconds;
  };
  // The starts cover a zero time-out and a plain one. One start lies 4096 ms before the 32-bit
  // tick wraps. Another sits on the last tick, where the single extra millisecond wraps the tick
  // to 0.
  for (const Case& c : {Case{0, 0}, Case{0, 5}, Case{0xFFFFF000u, 5}, Case{0xFFFFFFFFu, 0}}) {
    SCOPED_TRACE(c.start);
    kzv::FakeClock clock(c.start);
    CInnentuer door(&clock);
    door.SetTimeout(c.seconds);
    EXPECT_EQ(door.GetTimeout(), c.seconds);
    door.StartTimer();
    EXPECT_FALSE(door.IsTimedOut());
    clock.Advance(c.seconds * 1000);
    EXPECT_FALSE(door.IsTimedOut()) << "exactly the time-out has not run out yet";
    // One more millisecond makes elapsed exceed seconds x 1000, so the strict comparison turns.
    // From 0xFFFFF000, 5000 ms later the tick reads 0x388, and the unsigned difference is still
    // 5000.
    clock.Advance(1);
    EXPECT_TRUE(door.IsTimedOut());
  }
  CAussentuer door;
  EXPECT_FALSE(door.IsBusy());
  door.SetBusy();
  EXPECT_TRUE(door.IsBusy());
  door.ClearBusy();
  EXPECT_FALSE(door.IsBusy());
}

TEST(IoPointsTest, EntryButtonBlocksAndClearsTheLatchOnlyOnTheBusModule) {
  for (bool bus : {false, true}) {
    SCOPED_TRACE(bus ? "bus module" : "card");
    RecordingDevice device(bus);
    CEinlasstaster button;
    button.SetDevice(&device);
    device.SetInputState(4, 1u << 4);
    EXPECT_TRUE(button.IsSet());

    // On the bus module, Clear calls DisableLatch, which zeroes the input here; on the card the
    // input still reads 1.
    button.Clear();
    EXPECT_EQ(button.IsSet(), !bus) << "the card reads the button live";
    EXPECT_FALSE(button.IsBlocked());

    device.SetInputState(4, 1u << 4);
    button.Block();
    EXPECT_TRUE(button.IsBlocked());
    EXPECT_EQ(button.IsSet(), !bus);
    button.Unblock();
    EXPECT_FALSE(button.IsBlocked());
    // On the bus module, Clear and Block each disable once and Unblock enables once; none of them
    // writes an output.
    EXPECT_EQ(device.disable_calls, bus ? 2 : 0);
    EXPECT_EQ(device.enable_calls, bus ? 1 : 0);
    EXPECT_TRUE(device.writes.empty());
  }
}

// With no device bound, reads return 0 and writes are dropped, so even the buzzer's unconditional
// On leaves IsOn false.
TEST(IoPointsTest, UnboundPointsReadNothingAndWriteNothing) {
  CAlarmsummer buzzer;
  buzzer.On();
  EXPECT_FALSE(buzzer.IsOn());
  CAussentuer door;
  EXPECT_TRUE(door.IsClosed());
  door.Release();
  EXPECT_FALSE(door.IsReleased());
  CEinlasstaster button;
  button.Block();
  EXPECT_FALSE(button.IsSet());
}

TEST(IoDeviceTest, BitNumbersStayInRangeAndLoadFromTheIniSections) {
  RecordingDevice device;
  // 8 and -1 fall outside 0..7, so both setters refuse them and the buzzer keeps its default bit
  // 2.
  EXPECT_FALSE(device.SetOutputBit(IoOutput::kAlarmsummer, 8));
  EXPECT_FALSE(device.SetInputBit(IoInput::kEinlasstaster, -1));
  EXPECT_EQ(device.OutputBit(IoOutput::kAlarmsummer), 2);
  EXPECT_EQ(device.SetOutput(9, 1), -1);
  EXPECT_EQ(device.GetOutput(9), 0);
  EXPECT_EQ(device.GetInput(-3), 0);
  device.SetOutput(6, 0x101);
  EXPECT_EQ(device.GetOutput(6), 1) << "the table keeps value & 0xFF";

  kzv::IniFile ini;
  // The second section header is lower case and its key has spaces around it, yet the test expects
  // einlasstaster to load as 6.
  ini.Parse(
      "[TRAMIXAUSGAENGE]\nALARMSUMMER=7\nSTILLER_ALARM=12\nANZEIGE_AUSSEN_FREI=\n"
      "[tramixeingaenge]\neinlasstaster = 6\nTUERSTELLUNG_AUSSEN=abc\n");
  device.LoadBitNumbers(ini);
  EXPECT_EQ(device.OutputBit(IoOutput::kAlarmsummer), 7);
  EXPECT_EQ(device.OutputBit(IoOutput::kStillerAlarm), 5) << "out of range keeps the built-in bit";
  EXPECT_EQ(device.OutputBit(IoOutput::kAnzeigeAussenFrei), 4) << "empty keeps the built-in bit";
  EXPECT_EQ(device.OutputBit(IoOutput::kTueroeffnerInnen), 0);
  EXPECT_EQ(device.InputBit(IoInput::kEinlasstaster), 6);
  EXPECT_EQ(device.InputBit(IoInput::kTuerstellungAussen), 0) << "a number without digits is 0";
  EXPECT_EQ(device.InputBit(IoInput::kSchlossstellungInnen), 3);
}

TEST(IoDeviceTest, SavedBitNumbersComeBackAtTheNextStartAndKeepOtherLines) {
  // mkdtemp replaces the XXXXXX in place, so afterwards dir_template names the created directory,
  // which is removed at the end.
  char dir_template[] = "/tmp/kzv-io-bits-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/kzv.ini";
  {
    std::ofstream out(path);
    // A comment line, a foreign key in the output section and another section: the last two must
    // still read back after the save.
    out << "; site file\n[TRAMIXAUSGAENGE]\nSENSOR_AKTIVIEREN=6\n[WAAGE]\nCOMPORT=2\n";
  }
  RecordingDevice running;
  ASSERT_TRUE(running.SetOutputBit(IoOutput::kAlarmsummer, 6));
  ASSERT_TRUE(running.SetInputBit(IoInput::kEinlasstaster, 7));
  ASSERT_TRUE(running.SaveBitNumbers(path));

  kzv::IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  RecordingDevice next;
  // A fresh device loading the saved file must end with the same eleven bit numbers as the one
  // that saved it, the rewired buzzer (6) and button (7) among them.
  next.LoadBitNumbers(ini);
  for (int i = 0; i < kIoOutputCount; ++i) {
    EXPECT_EQ(next.OutputBit(static_cast<IoOutput>(i)), running.OutputBit(static_cast<IoOutput>(i)));
  }
  for (int i = 0; i < kIoInputCount; ++i) {
    EXPECT_EQ(next.InputBit(static_cast<IoInput>(i)), running.InputBit(static_cast<IoInput>(i)));
  }
  EXPECT_EQ(ini.GetInt("TRAMIXAUSGAENGE", "SENSOR_AKTIVIEREN", -1), 6);
  EXPECT_EQ(ini.GetInt("WAAGE", "COMPORT", -1), 2);
  std::filesystem::remove_all(dir_template);
}

}  // namespace
