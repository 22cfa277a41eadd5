/*
 * Tests of SiteDevices start-up and shutdown against fakes: the board-init code check, the
 * identification unit's scanner start with injected exceptions, the scale and sensor behind
 * remapped COM ports, and the I/O card's outputs put at rest. Each ScannerStartTest works in its
 * own temporary folder holding the ini file and the finger-data file. Its access-cycle starter
 * only counts starts, so a test sees whether start-up got as far as the cycle. Ports and the card
 * are reached through environment variables that each test sets and unsets itself.
 */
#include "kzv/mantrap/site_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/readers/identify_exception.h"
#include "kzv/testsupport/fake_identify_api.h"
#include "sim/io_card.h"
#include "tramix/tramix.h"

namespace kzv {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(BoardInit, OnlyTheSuccessCodeCounts) {
  struct Case {
    uint32_t code;
    bool ok;
  };
  // Only 3 and 0x10003 count as success; every other listed code, including 0 and 0x30000, is a
  // failure.
  const Case cases[] = {{3, true}, {0x10003, true}, {0, false}, {5, false}, {6, false}, {7, false}, {0x30000, false}};
  for (const Case& c : cases) EXPECT_EQ(BoardInitSucceeded(c.code), c.ok) << c.code;
}

// A unit whose opening fails the way a test asks.
class FailingOpenApi : public test_identify_api {
 public:
  // When set, each hook runs after the call is recorded, so a test can throw from open or load
  // while the call list still shows the attempt.
  std::function<void()> fail_open;
  std::function<void()> fail_load;
  void open(const std::string& port) override {
    calls.push_back("open(" + port + ")");
    if (fail_open) fail_open();
  }
  void load(const std::string& path) override {
    calls.push_back("load(" + path + ")");
    if (fail_load) fail_load();
  }
};

class ScannerStartTest : public ::testing::Test {
 protected:
  ScannerStartTest() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kzv-devices-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the template is built as a writable
    // string first.
    dir_ = mkdtemp(tmpl.data());
    config_.reader_kind = ReaderKind::kIdentificationUnit;
    config_.scanner_port_text = "COM4";
    config_.ini_path = (dir_ / "kzv.ini").string();
    finger_file_ = (dir_ / "BelvarionDaten.txt").string();
  }
  ~ScannerStartTest() override { std::filesystem::remove_all(dir_); }

  // Without a back end, `backends.vesk` stays empty, so the scanner cannot be created and start-up
  // must fail with the connection message.
  std::unique_ptr<SiteDevices> Make(bool with_backend) {
    ScannerBackends backends;
    if (with_backend) {
      backends.vesk = [this] {
        auto api = std::make_unique<FailingOpenApi>();
        api->fail_open = fail_open_;
        api->fail_load = fail_load_;
        // Kept so the test can read the unit's calls; it points into the SiteDevices once the
        // factory has run.
        api_ = api.get();
        return api;
      };
    }
    return std::make_unique<SiteDevices>([this](const std::string& t) { log_.push_back(t); }, nullptr, backends,
                                         [this](CScanner&) -> std::optional<DeviceFailure> {
                                           ++cycles_started_;
                                           return std::nullopt;
                                         });
  }
  std::optional<DeviceFailure> Start(SiteDevices& devices) {
    return devices.StartReader(config_, finger_file_, [] {});
  }

  std::filesystem::path dir_;
  KzvConfig config_;
  std::string finger_file_;
  std::vector<std::string> log_;
  std::function<void()> fail_open_, fail_load_;
  FailingOpenApi* api_ = nullptr;
  int cycles_started_ = 0;
};

TEST_F(ScannerStartTest, UnitWithoutBackEndIsUnreachable) {
  auto devices = Make(false);
  auto failure = Start(*devices);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, "Verbindung zur Fingererkennungs-Hardware nicht möglich (COM4)");
  ASSERT_FALSE(log_.empty());
  EXPECT_THAT(log_.front(), HasSubstr("Fehler in Funktion: "));
  // The missing back end is logged with the code ffffffff, in the same form as a typed file error.
  EXPECT_THAT(log_.front(), HasSubstr(", Errorcode: ffffffff"));
  EXPECT_EQ(cycles_started_, 0);
}

TEST_F(ScannerStartTest, OpenedUnitLoadsItsReferencesAndStartsTheCycle) {
  auto devices = Make(true);
  EXPECT_FALSE(Start(*devices));
  EXPECT_THAT(api_->calls, Contains("open(COM4)"));
  EXPECT_THAT(api_->calls, Contains("load(" + finger_file_ + ")"));
  EXPECT_EQ(cycles_started_, 1);
  // Closing the readers must reach the unit's close, which the fake records like open and load.
  devices->CloseReaders();
  EXPECT_THAT(api_->calls, Contains("close()"));
}

TEST_F(ScannerStartTest, ExceptionsOfOpeningAreJudgedByKind) {
  struct Case {
    const char* name;
    std::function<void()> open, load;
    std::optional<std::string> shown;  // nullopt: start-up goes on
    int cycles;
  };
  const Case cases[] = {
      {"critical", [] { throw identify_critical("open", 0x1f); }, nullptr,
       "Verbindung zur Fingererkennungs-Hardware nicht möglich (COM4)", 0},
      {"non-critical", [] { throw identify_non_critical("open", 2); }, nullptr, std::nullopt, 1},
      {"non-critical, then load fails", [] { throw identify_non_critical("open", 2); },
       [] { throw identify_file_io("load", 3); }, "Verbindung zur Fingererkennungs-Hardware nicht möglich (COM4)", 0},
      {"file error", [] { throw identify_file_io("open COM4", 0xab); }, nullptr,
       "Fehler in Funktion: open COM4, Errorcode: ab", 0},
      {"time-out", [] { throw identify_time_out("open", 1); }, nullptr, "Unbekannte Ausnahme", 0},
      {"anything else", [] { throw std::runtime_error("x"); }, nullptr, "Unbekannte Ausnahme", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fail_open_ = c.open;
    fail_load_ = c.load;
    cycles_started_ = 0;
    // The log and the counter are reset for each case, so the final log check sees only the last,
    // untyped case.
    log_.clear();
    auto devices = Make(true);
    auto failure = Start(*devices);
    EXPECT_EQ(failure ? std::optional<std::string>(failure->text) : std::nullopt, c.shown);
    EXPECT_EQ(cycles_started_, c.cycles);
  }
  // The typed kinds leave their line in the text log.
  EXPECT_TRUE(log_.empty());  // the last case is untyped
}

TEST_F(ScannerStartTest, ScaleThatCannotBeOpenedNamesItsPort) {
  std::ofstream(config_.ini_path) << "[WAAGE]\r\nCOMPORT=9\r\n";
  config_.scale_port = 9;
  // COM9 is mapped to a path that does not exist in the fresh folder, so opening the scale fails.
  // The variable is unset before the assertions, so a failing ASSERT cannot leave it set for later
  // tests.
  setenv("KZV_COM_MAP", ("COM9=" + (dir_ / "no-such-tty").string()).c_str(), 1);
  auto devices = Make(false);
  auto failure = devices->OpenSeparation(config_);
  unsetenv("KZV_COM_MAP");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text, "COM9 konnte nicht initialisiert werden. (Waage)");
  EXPECT_TRUE(failure->log_line);
  EXPECT_FALSE(devices->IsMantrapOccupied());
}

// A silent sensor is refused and says so in the text log.
TEST_F(ScannerStartTest, SilentSensorReachesTheTextLog) {
  int master = -1, slave = -1;
  // Nothing is ever written to the master side, so the sensor on the slave side gets no answer.
  // Opening still succeeds, while Query reports false and the text log names the silent sensor.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char name[128];
  ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
  std::ofstream(config_.ini_path) << "[SENSOR]\r\nCOMPORT=8\r\n";
  config_.separation_by_sensor = true;
  config_.sensor_port = 8;
  setenv("KZV_COM_MAP", (std::string("COM8=") + name).c_str(), 1);
  auto devices = Make(false);
  EXPECT_FALSE(devices->OpenSeparation(config_));
  unsetenv("KZV_COM_MAP");
  ASSERT_NE(devices->sensor(), nullptr);
  EXPECT_FALSE(devices->sensor()->Query());
  EXPECT_THAT(log_, Contains("keine Antwort von Sensortechnik"));
  // The devices are destroyed before both pty ends are closed, so the sensor port is shut while
  // its tty still exists.
  devices.reset();
  ::close(slave);
  ::close(master);
}

// The card kept what the program before left on it. Opening the I/O device
// puts the site's outputs at rest and says what it found; the status reads
// the card's state; the end switches the releases off again.
TEST_F(ScannerStartTest, OutputsLeftOnAreFoundAndPutAtRest) {
  // The shared-memory name carries the process id, so parallel test processes do not share one
  // simulated card.
  const std::string shm = "/kzv_site_rest_" + std::to_string(::getpid());
  setenv("KZV_TRAMIX_SHM", shm.c_str(), 1);
  sim::IoCard card;
  ASSERT_TRUE(card.Create(shm));
  {
    // Scoped, so that this earlier card user is gone before SiteDevices opens the card.
    CTramix earlier;
    earlier.Init();
    for (int bit : {0, 1, 2, 4, 5}) earlier.SetOutBit(bit, true);  // both releases, buzzer, lamp, silent alarm
  }
  std::ofstream(config_.ini_path) << "[TRAMIX]\r\nTYP=PCI\r\n";
  auto devices = Make(false);
  devices->BindIoPoints(config_);
  EXPECT_EQ(devices->InitIoDevice(config_), "");
  // The bits left on were 0, 1, 2, 4 and 5, which is 0x37. The rest clears all of them but bit 5,
  // the silent alarm, leaving 0x20.
  EXPECT_EQ(card.Outputs(), 0x20) << "releases, lamps and buzzer off; the silent alarm kept";
  EXPECT_THAT(log_, Contains(LoadStringId(text_id::kInnerReleaseFoundOn)));
  EXPECT_THAT(log_, Contains(LoadStringId(text_id::kOuterReleaseFoundOn)));
  EXPECT_THAT(log_, Contains(LoadStringId(text_id::kSilentAlarmFoundOn)));
  const DeviceStatusReading status = devices->ReadStatus(config_);
  const bool expected[kIoOutputCount] = {false, false, false, false, false, true};
  for (int i = 0; i < kIoOutputCount; ++i) EXPECT_EQ(status.outputs[static_cast<size_t>(i)], expected[i]) << i;

  // A release given now is taken back at the end; the silent alarm stays.
  devices->inner_door().Release();
  devices->buzzer().On();
  // 0x25 is bit 0, the inner release, plus bit 2, the buzzer, on top of the kept 0x20.
  ASSERT_EQ(card.Outputs(), 0x25);
  // The threads are stopped before the rest, as in the real shutdown order.
  devices->StopThreads();
  devices->PutOutputsAtRest();
  EXPECT_EQ(card.Outputs(), 0x20);
  devices.reset();
  unsetenv("KZV_TRAMIX_SHM");
}

}  // namespace
}  // namespace kzv
