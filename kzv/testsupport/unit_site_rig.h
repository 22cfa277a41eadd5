// A whole unit-configuration mantrap for end-to-end tests: the real KZV
// core objects (application object, I/O card device and points, scale,
// supervision step, scanner over the unit back end, access cycle) on a
// temporary site with a real SQLite file, against the simulated card, scale
// and identification unit. Time runs ten times faster on the injected
// clock and sleeper; voice prompts are recorded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kzv/base/kzv_app.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/database/event_log_dao.h"
#include "kzv/database/kzv_schema.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/io/tramix_device.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "kzv/devices/sensor_port.h"
#include "kzv/mantrap/access_cycle.h"
#include "kzv/mantrap/supervision.h"
#include "kzv/readers/scanner.h"
#include "kzv/readers/vesk/vesk_identify_api.h"
#include "kzv/testsupport/site_rig.h"
#include "kzv/ui/qt_ui_thread_host.h"
#include "platform/dao_database.h"
#include "platform/prompter.h"
#include "platform/sound_player.h"
#include "sim/io_card.h"
#include "sim/scale.h"
#include "sim/separation_sensor.h"
#include "sim/zor_unit.h"

namespace kzv::vesk_testing {

namespace fs = std::filesystem;
using namespace site_testing;
using FastClock = ScaledClock;  // the names the unit-site tests use
using FastSleeper = ScaledSleeper;

// Output bits of the simulated card as the rig reads them. kSilentOut is the bit StartKzv gives
// the silent alarm, and kOuterLock being on is what PressButton takes as the outer door released.
enum Out { kInnerOpener = 0, kOuterLock = 1, kBuzzer = 2, kFreeLamp = 3, kOuterFreeLamp = 4, kSilentOut = 5 };

// One Kassierer row plus its access window, written by PrepareSite. The defaults make a cashier
// valid on the rig's wall date (9 Dec 2026) at any hour of the day, weighing 80 kg, not locked.
struct Cashier {
  Cashier(int i, std::string n) : id(i), name(std::move(n)) {}
  int id;
  std::string name;
  int weight = 80;
  bool locked = false;
  std::string alarm_finger;  // "LI" ...
  int sensor1 = 0;
  int sensor2 = 0;
  std::string from = "01.01.2020";
  std::string to = "31.12.2029";
  std::string window_from = "00:00";
  std::string window_to = "24:00";
};

// Used in this order: construct with kzv.ini overrides, add cashiers and fingers, Start, then
// drive it from the test thread, which is also the user-interface thread. The fields are public so
// tests can reach the core objects and simulators directly.
class UnitMantrapRig {
 public:
  // Both the clock and the sleeper use this factor, so one rig second passes in 100 ms of real
  // time.
  static constexpr uint32_t kFactor = 10;

  // The configuration picks VESK on COM3, which StartSimulators maps to the identification unit;
  // keys in `ini` override it and the rig's defaults.
  explicit UnitMantrapRig(std::map<std::string, std::string> ini = {}) : clock_(kFactor), sleeper_(kFactor) {
    ini_ = SiteIni({{"BIOMETRIE/SYSTEM", "VESK"}, {"BELVARION/COMPORT", "3"}}, ini);
    clock_.SetWall(LocalTime(2026, 12, 9, 10, 30));  // a Wednesday morning
  }
  ~UnitMantrapRig() { Shutdown(); }

  // Takes effect only before PrepareSite, which writes the cashiers into the database.
  void AddCashier(const Cashier& c) { cashiers_.push_back(c); }
  // A finger record of the person (the cashier's name, or any other text)
  // for the unit's finger `identity`.
  void EnrolFinger(const std::string& person, int hand, int finger, uint32_t identity) {
    // PrepareSite turns `identity` into the template the simulated unit recognises, so the person
    // need not be a cashier.
    fingers_.push_back({person, hand, finger, identity});
  }

  // A site someone else prepared, with its devices in kzv-sim (found
  // through KZV_COM_MAP and KZV_TRAMIX_SHM); the rig then runs only KZV.
  void UseSite(const fs::path& dir) {
    // PrepareSite replaces dir_, so after UseSite only StartKzv keeps the given folder.
    dir_ = dir;
    // With external_ set, the rig leaves the card, unit and folder alone: PlaceFinger presents
    // nothing, the journal counts from 0, and Shutdown stops before the simulators.
    external_ = true;
  }

  void Start() {
    // The site files and the device environment variables must exist before KZV reads kzv.ini and
    // opens its ports.
    PrepareSite();
    StartSimulators();
    StartKzv();
  }

  void PrepareSite() {
    // The process id and test name keep parallel runs apart; remove_all clears what an earlier run
    // with the same name left.
    dir_ = fs::temp_directory_path() / ("kzv_unit_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    for (const char* d : {"db", "Log", "Daten"}) fs::create_directories(dir_ / d);
    WriteIniFile(dir_ / "kzv.ini", ini_);
    auto db = dao::Database::Create(db::DatabasePath(dir_));
    db::CreateKzvSchema(*db);
    for (const Cashier& c : cashiers_) {
      // Every cashier is written as having fingers enrolled (Finger_erfasst 1,
      // Einen_Finger_erfassen 0).
      db->Execute(
          "INSERT INTO Kassierer (Name, ID, Gewicht, Gueltig_von, Gueltig_bis, Gesperrt, Finger_erfasst, "
          "Einen_Finger_erfassen, Stiller_Alarm_Finger, Sensor_Messwert_1, Sensor_Messwert_2) "
          "VALUES (?, ?, ?, ?, ?, ?, 1, 0, ?, ?, ?)",
          {c.name, c.id, c.weight, c.from, c.to, c.locked ? 1 : 0, c.alarm_finger, c.sensor1, c.sensor2});
      // Seven Zutritt rows, one per weekday, with the same window.
      InsertDailyWindow(*db, c.id, c.window_from, c.window_to);
    }
    // The finger-record file, as enrolment leaves it.
    std::vector<finger_record> records;
    for (const auto& f : fingers_) {
      finger_record r;
      r.person = f.person;
      r.hand = f.hand;
      r.finger = f.finger;
      // The simulated unit's template for the identity, so a scan of that identity matches this
      // record.
      const auto t = sim::ZorUnit::TemplateFor(f.identity);
      r.template_data.assign(t.begin(), t.end());
      r.scanner_type_key = "vesk";
      records.push_back(r);
    }
    finger_record_file::Save(FingerFile(), records);
  }

  std::string FingerFile() const { return (dir_ / "Daten" / "BelvarionDaten.txt").string(); }

  void StartSimulators() {
    // The variable is set before Create, so the card image and KZV's device share the one
    // shared-memory name.
    shm_ = "/kzv_unit_" + std::to_string(::getpid());
    setenv("KZV_TRAMIX_SHM", shm_.c_str(), 1);
    ASSERT_TRUE(card_.Create(shm_));
    ASSERT_TRUE(scale_sim_.Start());
    sim::ZorUnit::Options o;
    o.unit_baud = 57600;
    unit_sim_ = std::make_unique<sim::ZorUnit>("ident-unit", o);
    ASSERT_TRUE(unit_sim_->Start());
    ASSERT_TRUE(sensor_sim_.Start());
    const std::string map =
        "COM5=" + scale_sim_.device_path() + ",COM3=" + unit_sim_->device_path() + ",COM8=" + sensor_sim_.device_path();
    setenv("KZV_COM_MAP", map.c_str(), 1);
  }

  // The core objects, started as the frame's StartDevices starts them for
  // "VESK".
  void StartKzv() {
    // The bridge is bound to the calling thread here, so Pump must later run on the same thread.
    host_ = StartUiThread();

    database_ = dao::Database::Open(db::DatabasePath(dir_));
    app_ = std::make_unique<CKZVApp>(dir_.string(), prompter_, clock_);
    // On failure the ASSERT returns from StartKzv before started_ is set, so Shutdown does
    // nothing.
    ASSERT_TRUE(app_->ReadConfig());
    app_->OpenTextLog();
    store_ = std::make_unique<DaoProtokollStore>(*database_);
    app_->SetProtokollStore(store_.get());
    // Needs the store attached just before it.
    app_->InitProtokollRowCount();

    for (CDeviceTimer* door : {static_cast<CDeviceTimer*>(&outer_), static_cast<CDeviceTimer*>(&inner_)}) {
      // The door timers run on rig time, so the 30 s release timeouts from SiteIni last 3 real
      // seconds.
      door->SetClock(&clock_);
    }
    outer_.SetTimeout(app_->config().release_outer_s);
    inner_.SetTimeout(app_->config().release_inner_s);
    for (CIoPoint* p : std::initializer_list<CIoPoint*>{&outer_, &inner_, &button_, &silent_point_, &free_lamp_,
                                                        &outer_free_lamp_, &buzzer_}) {
      p->SetDevice(&io_);
    }
    scale_.SetComPort(5);
    scale_.SetThreshold(app_->config().scale_threshold);
    scale_.SetTolerance(app_->config().scale_tolerance);
    scale_.SetDoors(&outer_, &inner_);
    // Either the sensor or the scale separates persons; supervision then receives a null scale.
    if (app_->config().separation_by_sensor) {
      sensor_ = std::make_unique<CSensorPort>([this](const std::string& l) { app_->WriteLogLine(l); }, &sleeper_);
      sensor_->SetComPort(static_cast<unsigned>(app_->config().sensor_port));
      sensor_->SetBaudRate(static_cast<unsigned>(app_->config().sensor_baud));
      sensor_->SetTolerances(app_->config().sensor_tolerance_1, app_->config().sensor_tolerance_2);
      ASSERT_TRUE(sensor_->Open());
      separation_.SetSensor(sensor_.get());
    } else {
      ASSERT_TRUE(scale_.Open());
      separation_.SetScale(&scale_);
    }
    // Initialised after every point is bound to it.
    ASSERT_TRUE(io_.Init());

    SupervisionParts sp;
    sp.app = app_.get();
    sp.io = &io_;
    sp.outer = &outer_;
    sp.inner = &inner_;
    sp.button = &button_;
    sp.buzzer = &buzzer_;
    sp.free_lamp = &free_lamp_;
    sp.outer_free_lamp = &outer_free_lamp_;
    sp.scale = separation_.UsesScale() ? &scale_ : nullptr;
    sp.sensor = sensor_.get();
    sp.separation = &separation_;
    sp.logout = [this] { app_->SetSupervisor(""); };
    supervision_ = std::make_unique<CSupervision>(sp, clock_);
    supervision_->silent_alarm().SetDevice(&io_);
    // Matches kSilentOut.
    supervision_->silent_alarm().SetOutputBit(5);

    // StartDevices for "VESK": scanner on its port, its references, the cycle.
    ScannerBackends backends;
    // Each vesk back end the scanner creates runs on the rig clock.
    backends.vesk = [this] { return std::make_unique<vesk_identify_api>(clock_); };
    scanner_ = std::make_unique<CScanner>(1, backends);
    scanner_->Open(QString::fromStdString(app_->config().scanner_port_text));
    scanner_->Load(QString::fromStdString(FingerFile()));

    AccessCycleParts cp;
    cp.app = app_.get();
    cp.outer = &outer_;
    cp.inner = &inner_;
    cp.button = &button_;
    cp.outer_free_lamp = &outer_free_lamp_;
    cp.free_lamp = &free_lamp_;
    cp.separation = &separation_;
    cp.scanner = scanner_.get();
    cp.database = database_.get();
    cp.raise_silent_alarm = [this] { supervision_->silent_alarm().Raise(); };
    cp.cashier_form_open = [this] { return cashier_form_open_.load(); };
    // Builds e.g. Sprachen/DE/12.WAV for prompt 12; the recording player keeps the path, and
    // Prompts reads 12 back from it.
    cp.play_prompt = [this](int n) {
      player_.Play((dir_ / "Sprachen" / "DE" / (std::to_string(n) + ".WAV")).string(), SoundPlayer::Mode::kWait);
    };
    cp.reset_prompt_counters = [this] { ++prompt_resets_; };
    // Static, so this rig is passed as prompt_argument to reach its script.
    cp.prompt_callback = &UnitMantrapRig::PlaceFinger;
    cp.prompt_argument = this;
    cp.clock = &clock_;
    cp.sleeper = &sleeper_;
    cycle_ = std::make_unique<CAccessCycle>(cp);

    supervision_->SetStartupComplete();
    // Journal then shows only writes made after KZV started.
    journal_start_ = external_ ? 0 : card_.JournalCount();
    // Set before the cycle starts, so a failing Start still gets a full Shutdown.
    started_ = true;
    ASSERT_TRUE(cycle_->Start());
  }

  // ExitInstance's order: scanner closed, then the cycle deleted.
  void Shutdown() {
    // Makes a second call, from the destructor, a no-op.
    if (!started_) return;
    started_ = false;
    try {
      // A close that throws is ignored so the rest of the teardown still runs.
      scanner_->Close();
    } catch (const identify_exception&) {
    }
    cycle_.reset();
    scanner_.reset();
    // Supervision goes before the devices it steps are closed.
    supervision_.reset();
    scale_.ClosePort();
    if (sensor_) sensor_->ClosePort();
    io_.DeInit();
    // Detached before the store is destroyed, and the store before the database it writes to.
    app_->SetProtokollStore(nullptr);
    store_.reset();
    app_->CloseTextLog();
    database_.reset();
    host_.reset();
    // Clears the singleton bridge so the next test binds it afresh.
    db::MainWindowBridge::Instance().ResetForTests();
    if (external_) return;
    unit_sim_->Stop();
    scale_sim_.Stop();
    sensor_sim_.Stop();
    card_.Destroy();
    // The folder is kept after a failure so it can be inspected.
    if (!::testing::Test::HasFailure()) fs::remove_all(dir_);
  }

  // The prompt callback: the person lays the scripted finger on (or none)
  // and the capture goes on.
  static int PlaceFinger(void* argument, int message) {
    auto* self = static_cast<UnitMantrapRig*>(argument);
    // Guards the script and the prompt list, which this callback and the test thread share.
    std::lock_guard<std::mutex> lock(self->finger_mu_);
    self->prompts_asked_.push_back(message);
    std::optional<uint32_t> finger;
    if (!self->finger_script_.empty()) {
      finger = self->finger_script_.front();
      // The last entry is never erased, so it repeats: with {A, nullopt}, A is laid on at the
      // first prompt and none at every later one. An empty script lays none.
      if (self->finger_script_.size() > 1) self->finger_script_.erase(self->finger_script_.begin());
    }
    if (!self->external_) self->unit_sim_->PresentFinger(finger);
    return 1;
  }
  // The fingers laid on at the next prompts, in order (the last repeats);
  // nullopt: none.
  void ScriptFingers(std::vector<std::optional<uint32_t>> fingers) {
    std::lock_guard<std::mutex> lock(finger_mu_);
    finger_script_ = std::move(fingers);
  }

  // --- the user-interface thread ---------------------------------------------------
  void Pump() { PumpUiThread(clock_, *supervision_, &last_step_); }
  // The limit is in real milliseconds, not rig time; when `done` already holds, nothing is pumped.
  bool RunUntil(const std::function<bool()>& done, int real_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
    }
    return true;
  }
  void RunFor(uint32_t rig_ms) {
    // At factor 10, RunFor(500) takes about 50 ms real; the 120 s real limit caps long waits, and
    // the result is not checked.
    const Tick start = clock_.Now();
    RunUntil([&] { return kzv::Elapsed(start, clock_.Now(), rig_ms); }, 120000);
  }

  // --- the person at the mantrap -----------------------------------------------------
  void PressButton() {
    // The button is held until the outer lock output turns on, then released even if that wait
    // timed out.
    card_.SetInput(kButton, true);
    EXPECT_TRUE(RunUntil([&] { return card_.Output(kOuterLock); })) << "the outer door is released";
    card_.SetInput(kButton, false);
  }
  // `contact` is an In value such as kOuterDoor or kInnerDoor.
  void SetDoor(int contact, bool open) { card_.SetInput(contact, open); }
  void SetWeight(int kg) {
    scale_sim_.SetWeight(kg);
    // Waits until KZV's own scale object reports the new weight, not just the simulator.
    EXPECT_TRUE(RunUntil([&] { return scale_.GetWeight() == kg; }));
  }
  // Button, outer door open and closed behind a person of `kg`.
  void Enter(int kg) {
    PressButton();
    SetDoor(kOuterDoor, true);
    EXPECT_TRUE(RunUntil([&] { return !card_.Output(kOuterLock); })) << "the release ends when the door opens";
    // The weight changes while the outer door is open and before it closes.
    SetWeight(kg);
    SetDoor(kOuterDoor, false);
  }
  // Walks in through the inner door once it is released.
  void GoIn() {
    EXPECT_TRUE(RunUntil([&] { return card_.Output(kInnerOpener); }));
    SetDoor(kInnerDoor, true);
    // The scale is emptied while the inner door is open, and the door stays open for 500 rig ms.
    SetWeight(0);
    RunFor(500);
    SetDoor(kInnerDoor, false);
  }

  // --- what happened ------------------------------------------------------------------
  std::vector<std::string> Events() { return EventTexts(*store_); }
  // Exact match only.
  bool HasEvent(const std::string& text) { return Contains(Events(), text); }
  // An event that starts with `prefix`.
  std::string EventStarting(const std::string& prefix) {
    for (const auto& e : Events()) {
      // The first match in write order; empty when none starts with `prefix`.
      if (e.rfind(prefix, 0) == 0) return e;
    }
    return {};
  }
  bool AwaitEventStarting(const std::string& prefix, int real_ms = 30000) {
    return RunUntil([&] { return !EventStarting(prefix).empty(); }, real_ms);
  }
  std::string TextLog() { return ReadWholeText(app_->TextLogPath()); }
  // Matches the end of a log line: four spaces, the text, then CRLF.
  bool LogHas(const std::string& line) { return TextLog().find("    " + line + "\r\n") != std::string::npos; }
  // The voice prompts played, by number.
  std::vector<int> Prompts() {
    std::vector<int> out;
    // Relies on every played path having a number as its stem, as play_prompt builds them.
    for (const auto& p : player_.Paths()) out.push_back(std::stoi(fs::path(p).stem().string()));
    return out;
  }
  bool PromptPlayed(int n) { return Contains(Prompts(), n); }
  bool Output(int bit) const { return card_.Output(bit); }
  std::vector<std::string> Journal() { return ChangedWrites(card_, journal_start_); }
  bool JournalHas(const std::string& entry) { return Contains(Journal(), entry); }

  ScaledClock clock_;
  ScaledSleeper sleeper_;
  ScriptedPrompter prompter_;
  RecordingSoundPlayer player_;
  sim::IoCard card_;
  sim::ScaleSim scale_sim_;
  sim::SeparationSensorSim sensor_sim_;
  std::unique_ptr<sim::ZorUnit> unit_sim_;

  std::unique_ptr<db::QtUiThreadHost> host_;
  std::unique_ptr<dao::Database> database_;
  std::unique_ptr<CKZVApp> app_;
  std::unique_ptr<DaoProtokollStore> store_;
  CTramixDevice io_;
  CAussentuer outer_;
  CInnentuer inner_;
  CEinlasstaster button_;
  CStillerAlarm silent_point_;
  CAnzeigeSchleuseFrei free_lamp_;
  CAnzeigeAussenFrei outer_free_lamp_;
  CAlarmsummer buzzer_;
  CWaage scale_;
  std::unique_ptr<CSensorPort> sensor_;
  CPersonSeparation separation_;
  std::unique_ptr<CSupervision> supervision_;
  std::unique_ptr<CScanner> scanner_;
  std::unique_ptr<CAccessCycle> cycle_;
  // Read by the cycle through cashier_form_open; tests set it to act as an open cashier form.
  std::atomic<bool> cashier_form_open_{false};
  // Counts the cycle's reset_prompt_counters calls.
  std::atomic<int> prompt_resets_{0};
  fs::path dir_;

 private:
  struct Finger {
    std::string person;
    int hand, finger;
    uint32_t identity;
  };

  std::map<std::string, std::string> ini_;
  std::vector<Cashier> cashiers_;
  std::vector<Finger> fingers_;
  std::mutex finger_mu_;
  std::vector<std::optional<uint32_t>> finger_script_;
  std::vector<int> prompts_asked_;
  std::string shm_;
  // Tick of the last supervision step, kept for PumpUiThread.
  Tick last_step_ = 0;
  // Journal count at KZV start; Journal lists writes from here on.
  uint64_t journal_start_ = 0;
  bool started_ = false;
  bool external_ = false;
};

}  // namespace kzv::vesk_testing
