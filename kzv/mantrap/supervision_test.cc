// The supervision step on an injected clock: auto-logout, the internal
// alarms with the buzzer, the free indicator, the release run-outs, the
// silent alarm and the enrollment station.
#include "kzv/mantrap/supervision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kzv/base/kzv_app.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "kzv/devices/sensor_port.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using kzv::test_support::WaitUntil;

class FakeIo : public CIODevice {
 public:
  unsigned ReadInputs() override {
    ++reads;
    return 0;
  }
  bool Init() override { return true; }
  void DeInit() override {}
  int SetOutput(int bit, int value) override {
    if (!ValidBit(bit)) return -1;
    if (before_write) before_write(bit, value);
    StoreOutput(bit, value);
    writes.push_back(std::to_string(bit) + (value ? ":on" : ":off"));
    return 0;
  }
  void SetIn(int bit, bool on) { StoreInput(bit, on ? (1u << bit) : 0); }
  // Outputs whose value the hardware has not confirmed.
  bool IsOutputConfirmed(int bit) const override { return ((unconfirmed >> bit) & 1u) == 0; }
  uint8_t unconfirmed = 0;
  // Runs before a write reaches the table, on the writing thread.
  std::function<void(int bit, int value)> before_write;
  size_t Count(const std::string& w) const { return static_cast<size_t>(std::count(writes.begin(), writes.end(), w)); }
  int reads = 0;
  std::vector<std::string> writes;
};

class MemoryStore : public kzv::ProtokollStore {
 public:
  int32_t AppendNext(const std::string&, const std::string&, const std::string&, const std::string& text) override {
    rows.push_back(text);
    return static_cast<int32_t>(rows.size() - 1);
  }
  int64_t CountRows() override { return static_cast<int64_t>(rows.size()); }
  std::vector<kzv::ProtokollRow> ReadAll() override { return {}; }
  void DeleteRows(const std::vector<int64_t>&) override {}
  void DeleteRowsJournaled(const std::vector<int64_t>& keys, const kzv::ExportJournal& j) override {
    DeleteRows(keys);
    journal = j;
  }
  std::optional<kzv::ExportJournal> PendingExport() override { return journal; }
  void ClearExport() override { journal.reset(); }
  size_t Count(const std::string& t) const { return static_cast<size_t>(std::count(rows.begin(), rows.end(), t)); }
  std::vector<std::string> rows;
  std::optional<kzv::ExportJournal> journal;
};

// The scale as its receive thread would set it.
void SetWeight(CScalePort& scale, int kg) {
  std::string line = "U            ";
  std::string w = std::to_string(kg);
  line += std::string(9 - w.size(), ' ') + w;
  for (char c : line) scale.OnReceiveChar(nullptr, static_cast<unsigned char>(c));
  scale.OnReceiveChar(nullptr, 13);
}

class SupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kzv::db::MainWindowBridge::Instance().ResetForTests();
    dir_ = fs::temp_directory_path() / ("supervision_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    app_ = std::make_unique<CKZVApp>(dir_.string(), prompter_, clock_);
    app_->SetProtokollStore(&store_);
    auto& cfg = app_->mutable_config();
    cfg.logout_timeout_s = 300;
    cfg.silent_alarm_duration_s = 10;
    cfg.last_digit = '7';
    for (CDeviceTimer* d : {static_cast<CDeviceTimer*>(&outer_), static_cast<CDeviceTimer*>(&inner_)}) {
      d->SetClock(&clock_);
      d->SetTimeout(10);
    }
    for (CIoPoint* p : std::initializer_list<CIoPoint*>{&outer_, &inner_, &button_, &buzzer_, &free_, &outer_free_}) {
      p->SetDevice(&io_);
    }
    scale_.SetThreshold(20);
    separation_.SetScale(&scale_);
    SupervisionParts parts;
    parts.app = app_.get();
    parts.io = &io_;
    parts.outer = &outer_;
    parts.inner = &inner_;
    parts.button = &button_;
    parts.buzzer = &buzzer_;
    parts.free_lamp = &free_;
    parts.outer_free_lamp = &outer_free_;
    parts.scale = &scale_;
    parts.separation = &separation_;
    parts.logout = [this] {
      ++logouts_;
      app_->SetSupervisor("");
    };
    parts.refresh_status = [this] {
      if (on_refresh_) on_refresh_();
    };
    step_ = std::make_unique<CSupervision>(parts, clock_);
    step_->SetStartupComplete();
  }
  void TearDown() override {
    app_->SetProtokollStore(nullptr);
    fs::remove_all(dir_);
  }
  void Step(uint32_t advance_ms = 200) {
    clock_.Advance(advance_ms);
    step_->Supervise();
  }

  fs::path dir_;
  std::function<void()> on_refresh_;  // inside the step
  kzv::FakeClock clock_{5000, 1'700'000'000};
  kzv::ScriptedPrompter prompter_;
  MemoryStore store_;
  std::unique_ptr<CKZVApp> app_;
  FakeIo io_;
  CAussentuer outer_;
  CInnentuer inner_;
  CEinlasstaster button_;
  CAlarmsummer buzzer_;
  CAnzeigeSchleuseFrei free_;
  CAnzeigeAussenFrei outer_free_;
  CScalePort scale_;
  CPersonSeparation separation_;
  std::unique_ptr<CSupervision> step_;
  int logouts_ = 0;
};

const char kBoth[] = "Interner Schleusenalarm: Innen- und Außentür sind gleichzeitig offen.";
const char kTooLong[] = "Interner Schleusenalarm: Person steht zu lange in der Schleuse.";

TEST_F(SupervisionTest, NothingBeforeStartUpHasCompleted) {
  CSupervision early(SupervisionParts{app_.get(), &io_, &outer_, &inner_, &button_, &buzzer_, &free_, &outer_free_},
                     clock_);
  early.Supervise();
  EXPECT_EQ(io_.reads, 0);
  EXPECT_TRUE(io_.writes.empty());
}

TEST_F(SupervisionTest, AutoLogoutAfterThePauseInInput) {
  app_->mutable_config().logout_timeout_s = 0;
  Step();
  EXPECT_EQ(logouts_, 0) << "nobody logged in";
  app_->SetSupervisor("Chef");
  step_->NoteInput();
  step_->Supervise();
  EXPECT_EQ(logouts_, 0) << "no time has passed";
  Step(1);
  EXPECT_EQ(logouts_, 1);
}

TEST_F(SupervisionTest, EnrollmentStationOnlyLogsOut) {
  app_->mutable_config().enrollment_station = true;
  app_->mutable_config().logout_timeout_s = 1;
  app_->SetSupervisor("Chef");
  io_.SetIn(0, true);
  io_.SetIn(2, true);
  Step(1500);
  EXPECT_EQ(logouts_, 1);
  EXPECT_EQ(io_.reads, 0);
  EXPECT_TRUE(io_.writes.empty());
  EXPECT_TRUE(store_.rows.empty());
}

TEST_F(SupervisionTest, BothDoorsOpenGiveOneEventAndTheBuzzer) {
  io_.SetIn(0, true);  // outer door contact
  io_.SetIn(3, true);  // inner lock contact
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(store_.Count(kBoth), 1u);
  EXPECT_TRUE(buzzer_.IsOn());
  io_.SetIn(0, false);
  Step();
  EXPECT_TRUE(buzzer_.IsOff());
  EXPECT_EQ(io_.Count("2:on"), 1u);
  EXPECT_EQ(io_.Count("2:off"), 1u);
}

TEST_F(SupervisionTest, OccupancyAlarmSoundsOnlyWhileSomebodyIsInside) {
  app_->SetOccupancyAlarm(true);
  Step();
  EXPECT_TRUE(buzzer_.IsOff()) << "empty mantrap";
  SetWeight(scale_, 21);
  Step();
  Step();
  EXPECT_TRUE(buzzer_.IsOn());
  EXPECT_EQ(io_.GetOutput(4), 1);
  EXPECT_EQ(store_.Count(kTooLong), 1u);
  // The person leaves through the outer door.
  io_.SetIn(0, true);
  Step();
  EXPECT_FALSE(app_->IsOccupancyAlarm());
  EXPECT_TRUE(buzzer_.IsOff());
  EXPECT_EQ(io_.GetOutput(4), 0);
  EXPECT_EQ(store_.Count(kTooLong), 1u);
}

TEST_F(SupervisionTest, WeightAtTheThresholdIsNotOccupied) {
  SetWeight(scale_, 20);
  EXPECT_FALSE(step_->IsWeightAboveThreshold());
  Step();
  EXPECT_TRUE(free_.IsOn()) << "closed and empty: free";
  SetWeight(scale_, 21);
  EXPECT_TRUE(step_->IsWeightAboveThreshold());
  Step();
  EXPECT_TRUE(free_.IsOff());
}

TEST_F(SupervisionTest, FreeLampStaysOffWhileTheButtonIsBlocked) {
  button_.Block();
  Step();
  EXPECT_TRUE(free_.IsOff());
  button_.Unblock();
  Step();
  EXPECT_TRUE(free_.IsOn());
  // Lit by a step that ran between an entry switching it off and blocking
  // the button: the next step puts it out.
  button_.Block();
  Step();
  EXPECT_TRUE(free_.IsOff());
}

// Not free while either door may still open: a release on, or one whose
// off the hardware has not confirmed.
TEST_F(SupervisionTest, FreeLampStaysOffWhileAReleaseIsNotKnownOff) {
  Step();
  ASSERT_TRUE(free_.IsOn());
  for (CDoorPoint* door : {static_cast<CDoorPoint*>(&inner_), static_cast<CDoorPoint*>(&outer_)}) {
    door->Release();
    Step();
    EXPECT_TRUE(free_.IsOff()) << "released";
    door->Unrelease();
    io_.unconfirmed = 0x03;
    Step();
    EXPECT_TRUE(free_.IsOff()) << "its off not confirmed";
    io_.unconfirmed = 0;
    Step();
    EXPECT_TRUE(free_.IsOn());
  }
}

// An entry on another thread switches the lamp off and the outer release
// on just as the step has decided to light the lamp: the entry waits for
// the step's write (or the step for the entry), and the lamp never stays
// lit beside the release.
TEST_F(SupervisionTest, FreeLampIsNeverLitBesideAnEntrysRelease) {
  std::thread entry;
  std::atomic<bool> entered{false};
  io_.before_write = [&](int bit, int value) {
    if (bit != 3 || value == 0 || entry.joinable()) return;
    entry = std::thread([&] {
      std::lock_guard<std::mutex> decision(free_.decision_lock());
      button_.Block();
      free_.Off();
      outer_.Release();
      entered = true;
    });
    // The entry comes in between unless the lamp's lock holds it back.
    WaitUntil([&] { return entered.load(); }, std::chrono::milliseconds(500));
  };
  Step();
  ASSERT_TRUE(entry.joinable()) << "the step lit the lamp";
  entry.join();
  EXPECT_TRUE(outer_.IsReleased());
  EXPECT_TRUE(free_.IsOff());
}

TEST_F(SupervisionTest, ReleaseThatRunsOutEndsOnce) {
  outer_.Release();
  outer_free_.On();
  outer_.StartTimer();
  outer_.SetBusy();
  Step(10000);
  EXPECT_TRUE(outer_.IsReleased()) << "10 s are not more than 10 s";
  io_.writes.clear();
  Step(1);
  EXPECT_FALSE(outer_.IsBusy());
  EXPECT_TRUE(outer_.IsUnreleased());
  EXPECT_TRUE(outer_free_.IsOff());
  EXPECT_EQ(io_.Count("1:off"), 1u);
  EXPECT_EQ(io_.Count("4:off"), 1u);
  Step();
  EXPECT_EQ(io_.Count("1:off"), 1u);
  EXPECT_TRUE(store_.rows.empty()) << "an unused outer release writes no event";
}

TEST_F(SupervisionTest, UnusedInnerReleaseWritesTheNotEnteredEvent) {
  const std::string not_entered = "Kassierer Meier (ID 12) nach Innentürfreigabe nicht eingetreten";
  for (bool enters : {false, true}) {
    SCOPED_TRACE(enters);
    store_.rows.clear();
    inner_.Release();
    step_->NoteInnerRelease("Meier  ", 12);
    inner_.StartTimer();
    inner_.SetBusy();
    Step();
    if (enters) {
      io_.SetIn(2, true);
      Step();
      EXPECT_TRUE(inner_.IsUnreleased()) << "the release ends when the door opens";
      io_.SetIn(2, false);
    }
    Step(10001);
    Step();
    EXPECT_TRUE(inner_.IsUnreleased());
    EXPECT_FALSE(inner_.IsBusy());
    EXPECT_EQ(store_.Count(not_entered), enters ? 0u : 1u);
  }
}

TEST_F(SupervisionTest, SilentAlarmEndsAfterItsDuration) {
  CSilentAlarm& alarm = step_->silent_alarm();
  Step();
  alarm.Raise();
  EXPECT_EQ(io_.GetOutput(5), 1);
  Step(10000);
  EXPECT_TRUE(alarm.IsActive());
  Step(1);
  EXPECT_FALSE(alarm.IsActive());
  EXPECT_EQ(io_.GetOutput(5), 0);
}

// Seconds from the settings times 1000 do not fit in 32 bits here; the
// time-outs must not shrink to a fraction of a second.
TEST_F(SupervisionTest, TimeOutsBeyondThirtyTwoBitsOfMilliseconds) {
  auto& cfg = app_->mutable_config();
  cfg.logout_timeout_s = 4294968;
  cfg.silent_alarm_duration_s = 4294968;
  Step();
  app_->SetSupervisor("Chef");
  step_->NoteInput();
  step_->silent_alarm().Raise();
  for (int i = 0; i < 5; ++i) Step(1000);
  EXPECT_EQ(logouts_, 0);
  EXPECT_TRUE(step_->silent_alarm().IsActive());
  EXPECT_EQ(io_.GetOutput(5), 1);
}

// The access cycle alone asks the sensor; after the outer door opened the
// sensor is off until the cycle enables it again.
TEST_F(SupervisionTest, SensorIsLeftToTheAccessCycleAndDisabledWhenTheOuterDoorOpens) {
  struct CountingSensor : CSensorPort {
    bool IsOccupied() override {
      ++queries;
      return CSensorPort::IsOccupied();
    }
    int queries = 0;
  } sensor;
  CPersonSeparation separation;
  separation.SetSensor(&sensor);
  SupervisionParts parts;
  parts.app = app_.get();
  parts.io = &io_;
  parts.outer = &outer_;
  parts.inner = &inner_;
  parts.button = &button_;
  parts.buzzer = &buzzer_;
  parts.free_lamp = &free_;
  parts.outer_free_lamp = &outer_free_;
  parts.sensor = &sensor;
  parts.separation = &separation;
  app_->mutable_config().separation_by_sensor = true;
  CSupervision step(parts, clock_);
  step.SetStartupComplete();

  sensor.SetEnabled(true);
  for (int i = 0; i < 5; ++i) {
    clock_.Advance(200);
    step.Supervise();
  }
  EXPECT_EQ(sensor.queries, 0);
  EXPECT_TRUE(sensor.IsEnabled()) << "the outer door stayed closed";
  io_.SetIn(0, true);  // a refused cashier leaves
  clock_.Advance(200);
  step.Supervise();
  EXPECT_FALSE(sensor.IsEnabled());
  EXPECT_FALSE(sensor.IsOccupiedBitSet());
}

TEST_F(SupervisionTest, SilentAlarmCodes) {
  CSilentAlarm alarm(clock_);
  struct Case {
    char digit;
    const char* code;
    bool expected;
  };
  const Case cases[] = {{'7', "1237", true},  {'7', "1234", false}, {'7', "127", false},
                        {'7', "12378", true}, {'*', "9999", true},  {'*', "999", false}};
  for (const Case& c : cases) {
    alarm.SetLastDigit(c.digit);
    EXPECT_EQ(alarm.IsSilentAlarmCode(c.code), c.expected) << c.digit << " " << c.code;
  }
}

// A clock that, read for the first time once armed, lets another thread
// run `between` and gives it a while: the supervision step coming in while
// a raise is half done.
class InterruptingClock : public kzv::FakeClock {
 public:
  InterruptingClock() : FakeClock(1000) {}
  kzv::Tick Now() const override {
    if (armed.exchange(false)) {
      other_ = std::thread([this] {
        between();
        done_ = true;
      });
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (!done_ && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return FakeClock::Now();
  }
  void Join() {
    if (other_.joinable()) other_.join();
  }

  std::function<void()> between;
  mutable std::atomic<bool> armed{false};

 private:
  mutable std::thread other_;
  mutable std::atomic<bool> done_{false};
};

// A cashier's duress code raises the alarm just as the supervision step
// ends an earlier one: the new alarm must stay on, output and state alike.
TEST(SilentAlarm, ARaiseMeetingTheEndOfAnEarlierAlarmStaysOn) {
  InterruptingClock clock;
  FakeIo io;
  CSilentAlarm alarm(clock);
  alarm.SetDevice(&io);
  alarm.SetDurationSeconds(10);
  alarm.Raise();
  clock.Advance(60000);  // the first alarm's time has long run out
  clock.between = [&] { alarm.EndIfTimedOut(); };
  clock.armed = true;
  alarm.Raise();
  clock.Join();
  EXPECT_TRUE(alarm.IsActive());
  EXPECT_EQ(io.GetOutput(5), 1) << "the output of an alarm that is on";
  EXPECT_FALSE(alarm.EndIfTimedOut()) << "its own time has just begun";
  clock.Advance(10001);
  EXPECT_TRUE(alarm.EndIfTimedOut());
  EXPECT_EQ(io.GetOutput(5), 0);
}

// The user-interface thread serves its events while it waits for a device,
// so the step's timer fires inside a step (the board's switch-on) and inside
// the board test: such a step reads and switches nothing.
TEST_F(SupervisionTest, StepInsideAStepOrAHoldDoesNothing) {
  int nested_reads = -1;
  bool nested_done = false;
  on_refresh_ = [&] {
    if (nested_done) return;
    nested_done = true;
    const int before = io_.reads;
    step_->Supervise();
    nested_reads = io_.reads - before;
  };
  Step();
  EXPECT_EQ(nested_reads, 0);
  int before = io_.reads;
  {
    const CSupervision::Hold hold(step_.get());
    Step();
    EXPECT_EQ(io_.reads, before);
  }
  before = io_.reads;
  Step();
  EXPECT_EQ(io_.reads, before + 1) << "the step runs again once the hold ends";
}

}  // namespace
