// A whole mantrap for end-to-end tests, in any of its reader configurations:
// the real KZV core objects (application object, I/O device and points,
// scale or sensor, supervision step) on a temporary site with a real SQLite
// file, against the simulators on pseudo-terminals and the card image, and
// the configuration's reader and sequence engine:
//  - kOpticalBoard: input terminal on the device bus, optical-board reader,
//    control thread (card or, with TRAMIX/TYP "V3800", the bus I/O module);
//  - kIdentificationUnit: scanner over the unit back end, access cycle, the
//    separation sensor when the site chooses it, voice prompts recorded;
//  - kNone: no reader; the test adds its own on the rig's devices.
// Time runs ten times faster than real time on the injected clock and
// sleeper, so the long time-outs pass quickly while the simulators answer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kzv/base/kzv_app.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/database/event_log_dao.h"
#include "kzv/database/kzv_schema.h"
#include "kzv/devices/bus/kartenleser.h"
#include "kzv/devices/bus/line_key.h"
#include "kzv/devices/bus/standard_protokoll.h"
#include "kzv/devices/io/io_bus_device.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/io/tramix_device.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "kzv/devices/sensor_port.h"
#include "kzv/mantrap/access_cycle.h"
#include "kzv/mantrap/control_thread.h"
#include "kzv/mantrap/supervision.h"
#include "kzv/readers/finger_record.h"
#include "kzv/readers/optboard/opt_reader.h"
#include "kzv/readers/optboard/opt_template_store.h"
#include "kzv/readers/scanner.h"
#include "kzv/readers/vesk/vesk_identify_api.h"
#include "kzv/testsupport/site_rig.h"
#include "kzv/ui/qt_ui_thread_host.h"
#include "platform/dao_database.h"
#include "platform/prompter.h"
#include "platform/sound_player.h"
#include "sim/input_terminal.h"
#include "sim/io_card.h"
#include "sim/optical_board.h"
#include "sim/scale.h"
#include "sim/separation_sensor.h"
#include "sim/uniio_slave.h"
#include "sim/zor_unit.h"

namespace kzv::site_testing {

namespace fs = std::filesystem;

// Card bits as the site wires them (the built-in numbers).
enum Out {
  kInnerOpener = 0,
  kOuterLock = 1,
  kBuzzer = 2,
  kFreeLamp = 3,
  kOuterFreeLamp = 4,
  kSilentOut = 5,
  kBoardPower = 7
};

enum class RigReader { kNone, kOpticalBoard, kIdentificationUnit };

// A cashier row of the site's database (an aggregate: the tests fill the
// leading fields in order).
struct CashierRow {
  int id = 0;
  std::string name;
  int weight = 80;
  bool enrolled = true;
  bool one_finger = false;
  bool locked = false;
  std::string from = "01.01.2020";
  std::string to = "31.12.2029";
  bool windows = true;            // one access window every day, from `window_from` to `window_to`
  std::string alarm_finger = "";  // "LI" ...
  int sensor1 = 0;
  int sensor2 = 0;
  std::string window_from = "00:00";
  std::string window_to = "24:00";
};

using Ini = std::map<std::string, std::string>;

// ThreadSanitizer slows every thread down several times over: the real-time
// limits of the waits stretch by this much (what they wait for stays the
// same, and rig time still runs on the sped-up clock).
#if defined(__SANITIZE_THREAD__)
inline constexpr int kRealTimeStretch = 6;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kRealTimeStretch = 6;
#else
inline constexpr int kRealTimeStretch = 1;
#endif
#else
inline constexpr int kRealTimeStretch = 1;
#endif

class MantrapRig {
 public:
  static constexpr uint32_t kFactor = 10;

  // Settings of kzv.ini, "SECTION/KEY" -> value, over the reader's defaults
  // and the site's.
  explicit MantrapRig(RigReader reader, Ini ini = {}) : reader_kind_(reader), clock_(kFactor), sleeper_(kFactor) {
    ini_ = SiteIni(DefaultIni(reader), ini);
    clock_.SetWall(LocalTime(2026, 12, 9, 10, 30));  // a Wednesday morning
  }
  ~MantrapRig() { Shutdown(); }

  void AddCashier(const CashierRow& c) { cashiers_.push_back(c); }

  // The template the board makes of `identity`, stored as the cashier's finger.
  void StoreFinger(int id, int finger, const std::string& identity) {
    auto bytes = sim::OpticalBoardFirmware::TemplateFor(identity);
    COptTemplateStore::Template t{};
    std::copy_n(bytes.begin(), t.size(), t.begin());
    board_fingers_.push_back({id, finger, t});
  }
  // A finger record of the person (the cashier's name, or any other text)
  // for the unit's finger `identity`.
  void EnrolFinger(const std::string& person, int hand, int finger, uint32_t identity) {
    unit_fingers_.push_back({person, hand, finger, identity});
  }

  // A site someone else prepared, with its devices in kzv-sim (found
  // through KZV_COM_MAP and KZV_TRAMIX_SHM); the rig then runs only KZV.
  void UseSite(const fs::path& dir) {
    dir_ = dir;
    external_ = true;
  }

  void Start() {
    PrepareSite();
    StartSimulators();
    StartKzv();
  }

  // The site folder, its ini files and its database with the test's
  // cashiers. With the optical board it is the working directory: the board
  // driver finds "ov3com.ini" there.
  void PrepareSite() {
    // A parameterised test's name holds a '/': one folder per test, not a
    // folder inside a folder that nobody removes.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() / ("kzv_rig_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    site_owned_ = true;
    for (const char* d : {"db", "Log", "Daten"}) fs::create_directories(dir_ / d);
    if (reader_kind_ == RigReader::kOpticalBoard) {
      old_cwd_ = fs::current_path();
      fs::current_path(dir_);
      site_prepared_ = true;
      std::ofstream(dir_ / "ov3com.ini") << "[Comms]\nCom_Port=7\nBaud_Rate=19200\n";
    }
    WriteIniFile(dir_ / "kzv.ini", ini_);
    auto db = dao::Database::Create(db::DatabasePath(dir_));
    db::CreateKzvSchema(*db);
    for (const CashierRow& c : cashiers_) {
      db->Execute(
          "INSERT INTO Kassierer (Name, ID, Gewicht, Gueltig_von, Gueltig_bis, Gesperrt, Finger_erfasst, "
          "Einen_Finger_erfassen, Stiller_Alarm_Finger, Sensor_Messwert_1, Sensor_Messwert_2) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {c.name, c.id, c.weight, c.from, c.to, c.locked ? 1 : 0, c.enrolled ? 1 : 0, c.one_finger ? 1 : 0,
           c.alarm_finger, c.sensor1, c.sensor2});
      if (c.windows) InsertDailyWindow(*db, c.id, c.window_from, c.window_to);
    }
    if (reader_kind_ == RigReader::kIdentificationUnit) WriteFingerFile();
  }

  std::string FingerFile() const { return (dir_ / "Daten" / "BelvarionDaten.txt").string(); }

  // The devices in this process, on pseudo-terminals and the card image.
  void StartSimulators() {
    own_simulators_ = true;
    shm_ = "/kzv_rig_" + std::to_string(::getpid());
    setenv("KZV_TRAMIX_SHM", shm_.c_str(), 1);
    ASSERT_TRUE(card_.Create(shm_));
    ASSERT_TRUE(scale_sim_.Start());
    std::string map = "COM5=" + scale_sim_.device_path();
    if (reader_kind_ == RigReader::kOpticalBoard) {
      terminal_sim_.SetStatusIntervalMs(0);
      ASSERT_TRUE(terminal_sim_.Start());
      ASSERT_TRUE(board_sim_.Start());
      map += ",COM6=" + terminal_sim_.device_path() + ",COM7=" + board_sim_.device_path();
    }
    if (reader_kind_ == RigReader::kIdentificationUnit) {
      sim::ZorUnit::Options o;
      o.unit_baud = 57600;
      unit_sim_ = std::make_unique<sim::ZorUnit>("ident-unit", o);
      ASSERT_TRUE(unit_sim_->Start());
      ASSERT_TRUE(sensor_sim_.Start());
      map += ",COM3=" + unit_sim_->device_path() + ",COM8=" + sensor_sim_.device_path();
    }
    // With TYP "V3800" the contacts and outputs sit on the bus I/O module.
    if (UsesBusModule()) {
      ASSERT_TRUE(uniio_sim_.Start());
      map += ",COM" + ini_["TRAMIX/COMPORT"] + "=" + uniio_sim_.device_path();
    }
    setenv("KZV_COM_MAP", map.c_str(), 1);
  }

  // KZV's core objects, started as the frame starts them for the site's
  // reader. The devices are found through KZV_COM_MAP and KZV_TRAMIX_SHM.
  void StartKzv() {
    host_ = StartUiThread();
    database_ = dao::Database::Open(db::DatabasePath(dir_));
    app_ = std::make_unique<CKZVApp>(dir_.string(), prompter_, clock_);
    ASSERT_TRUE(app_->ReadConfig());
    app_->OpenTextLog();
    store_ = std::make_unique<DaoProtokollStore>(*database_);
    app_->SetProtokollStore(store_.get());
    app_->InitProtokollRowCount();
    BindPoints();
    OpenSeparation();
    if (HasFailure()) return;
    if (reader_kind_ == RigReader::kOpticalBoard) StartTerminalAndBoard();
    if (HasFailure()) return;
    CreateSupervision();
    journal_start_ = !own_simulators_ ? 0 : UsesBusModule() ? uniio_sim_.OutputWrites().size() : card_.JournalCount();
    started_ = true;
    if (reader_kind_ == RigReader::kOpticalBoard) StartControlThread();
    if (reader_kind_ == RigReader::kIdentificationUnit) StartAccessCycle();
  }

  // In reverse order of start-up; the sequence engine first.
  void Shutdown() {
    const bool was_started = started_;
    if (was_started) StopKzv();
    RestoreWorkingDir();
    if (was_started && own_simulators_) {
      board_sim_.Stop();
      terminal_sim_.Stop();
      uniio_sim_.Stop();
      if (unit_sim_) unit_sim_->Stop();
      sensor_sim_.Stop();
      scale_sim_.Stop();
      card_.Destroy();
    }
    // A failed test leaves its site to be looked at.
    if (site_owned_ && !::testing::Test::HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
      site_owned_ = false;
    }
  }

  // KZV ends and starts again; the devices go on as they were left, as a
  // terminal or a card does across KZV's runs.
  void RestartKzv() {
    StopKzv();
    StartKzv();
  }

  // KZV's core objects, the sequence engine first.
  void StopKzv() {
    started_ = false;
    if (control_) {
      stop_confirmed_ = control_->Stop();
      ExpectEventsInTheTextLog();
    }
    if (scanner_) {
      try {
        scanner_->Close();  // the access cycle's end, as the frame's
      } catch (const identify_exception&) {
      }
    }
    control_.reset();
    cycle_.reset();
    scanner_.reset();
    supervision_.reset();
    if (reader_kind_ == RigReader::kOpticalBoard) reader_.Exit();
    bus_.reset();
    terminal_.reset();
    scale_.ClosePort();
    if (sensor_) sensor_->ClosePort();
    io()->DeInit();
    bus_io_.reset();
    app_->SetProtokollStore(nullptr);
    store_.reset();
    app_->CloseTextLog();
    database_.reset();
    host_.reset();
    db::MainWindowBridge::Instance().ResetForTests();
  }

  // The unit's prompt callback: the person lays the scripted finger on (or
  // none) and the capture goes on.
  static int PlaceFinger(void* argument, int message) {
    auto* self = static_cast<MantrapRig*>(argument);
    std::lock_guard<std::mutex> lock(self->finger_mu_);
    self->prompts_asked_.push_back(message);
    std::optional<uint32_t> finger;
    if (!self->finger_script_.empty()) {
      finger = self->finger_script_.front();
      if (self->finger_script_.size() > 1) self->finger_script_.erase(self->finger_script_.begin());
    }
    if (!self->external_) self->unit_sim_->PresentFinger(finger);
    return 1;
  }
  // The fingers laid on the unit at the next prompts, in order (the last
  // repeats); nullopt: none.
  void ScriptFingers(std::vector<std::optional<uint32_t>> fingers) {
    std::lock_guard<std::mutex> lock(finger_mu_);
    finger_script_ = std::move(fingers);
  }

  // --- the user-interface thread ----------------------------------------------------
  // Events, the database calls of the engine's thread, and the supervision
  // step every 200 ms of rig time.
  void Pump() { PumpUiThread(clock_, *supervision_, &last_step_); }
  bool RunUntil(const std::function<bool()>& done, int real_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms) * kRealTimeStretch;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
    }
    return true;
  }
  // Two whole steps of the access cycle: a check that was running has
  // ended, and one the cycle had still to repeat has started and ended.
  bool AwaitTwoCycleSteps() {
    const uint64_t from = cycle_steps_.load();
    return RunUntil([&] { return cycle_steps_.load() >= from + 2; });
  }
  // The user-interface thread waits for a device (or in the settling
  // pause): it serves its events and the engine's database calls, but no
  // supervision step comes.
  bool ServeWithoutStepUntil(const std::function<bool()>& done, int real_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms) * kRealTimeStretch;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      db::MainWindowBridge::Instance().RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Rig time passes while the user-interface thread goes on.
  void RunFor(uint32_t rig_ms) {
    const Tick start = clock_.Now();
    RunUntil([&] { return kzv::Elapsed(start, clock_.Now(), rig_ms); }, 120000);
  }

  // --- the person at the mantrap ------------------------------------------------------
  void PressButton() {
    SetInput(kButton, true);
    EXPECT_TRUE(RunUntil([&] { return Output(kOuterLock); })) << "the outer door is released";
    SetInput(kButton, false);
  }
  void SetDoor(int contact, bool open) { SetInput(contact, open); }
  // An input bit of whichever I/O device the site has.
  void SetInput(int bit, bool on) {
    if (UsesBusModule()) {
      uniio_sim_.SetMantrapBit(bit, on);
    } else {
      card_.SetInput(bit, on);
    }
  }
  bool Output(int bit) { return UsesBusModule() ? ((uniio_sim_.Outputs() >> bit) & 1u) != 0 : card_.Output(bit); }
  bool UsesBusModule() { return ini_["TRAMIX/TYP"] == "V3800"; }
  CIODevice* io() { return bus_io_ ? static_cast<CIODevice*>(bus_io_.get()) : &io_; }
  // The person's weight; with a scale, until KZV reads it.
  void SetWeight(int kg) {
    scale_sim_.SetWeight(kg);
    if (separation_.UsesScale()) {
      EXPECT_TRUE(RunUntil([&] { return scale_.GetWeight() == kg; }));
    }
  }
  // Button, outer door open and closed behind a person of `kg`. The door
  // stays open until the engine has seen it open, as a person walking in
  // would hold it (a slowed engine thread could miss a door that opened and
  // closed between two of its looks).
  void Enter(int kg) {
    const uint32_t openings = engine() ? engine()->OuterDoorOpenings() : 0;
    PressButton();
    SetDoor(kOuterDoor, true);
    EXPECT_TRUE(RunUntil([&] { return !card_.Output(kOuterLock); })) << "the release ends when the door opens";
    if (engine()) {
      EXPECT_TRUE(RunUntil([&] { return engine()->OuterDoorOpenings() > openings; })) << "the engine sees the door";
    }
    SetWeight(kg);
    SetDoor(kOuterDoor, false);
  }
  // The configuration's sequence engine; none with RigReader::kNone.
  MantrapEngine* engine() {
    if (control_) return control_.get();
    return cycle_.get();
  }
  // Walks in through the inner door once it is released (and holds it until
  // the engine has seen it open).
  void GoIn() {
    const uint32_t openings = engine() ? engine()->InnerDoorOpenings() : 0;
    EXPECT_TRUE(RunUntil([&] { return card_.Output(kInnerOpener); }));
    SetDoor(kInnerDoor, true);
    SetWeight(0);
    RunFor(500);
    if (engine()) {
      EXPECT_TRUE(RunUntil([&] { return engine()->InnerDoorOpenings() > openings; })) << "the engine sees the door";
    }
    SetDoor(kInnerDoor, false);
  }
  // The input terminal.
  bool AwaitPrompt() {
    return RunUntil([&] { return terminal_sim_.EntryRequested() && terminal_sim_.ShownSlot() != 7; });
  }
  void Key(const std::string& digits) {
    EXPECT_TRUE(AwaitPrompt()) << "the terminal asks for the number";
    terminal_sim_.KeyDigits(digits);
  }
  // The optical board.
  void Finger(const std::string& identity) { board_sim_.firmware().PresentFinger(identity); }

  // --- what happened ------------------------------------------------------------------
  std::vector<std::string> Events() { return EventTexts(*store_); }
  bool HasEvent(const std::string& text) { return Contains(Events(), text); }
  bool AwaitEvent(const std::string& text, int real_ms = 30000) {
    return RunUntil([&] { return HasEvent(text); }, real_ms);
  }
  // An event that starts with `prefix`.
  std::string EventStarting(const std::string& prefix) {
    for (const auto& e : Events()) {
      if (e.rfind(prefix, 0) == 0) return e;
    }
    return {};
  }
  bool AwaitEventStarting(const std::string& prefix, int real_ms = 30000) {
    return RunUntil([&] { return !EventStarting(prefix).empty(); }, real_ms);
  }
  std::string TextLog() { return ReadWholeText(app_->TextLogPath()); }
  bool LogHas(const std::string& line) { return TextLog().find("    " + line + "\r\n") != std::string::npos; }
  // The voice prompts played, by number.
  std::vector<int> Prompts() {
    std::vector<int> out;
    for (const auto& p : player_.Paths()) out.push_back(std::stoi(fs::path(p).stem().string()));
    return out;
  }
  bool PromptPlayed(int n) { return Contains(Prompts(), n); }
  // Output writes since the start, as "bit:on" / "bit:off", changes only.
  std::vector<std::string> Journal() {
    if (!UsesBusModule()) return ChangedWrites(card_, journal_start_);
    // The bus module's output commands; the points send changes only (the
    // buzzer aside).
    auto writes = uniio_sim_.OutputWrites();
    return {writes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(journal_start_, writes.size())),
            writes.end()};
  }
  bool JournalHas(const std::string& entry) { return Contains(Journal(), entry); }
  std::vector<unsigned> Slots() { return terminal_sim_.ShowHistory(); }
  bool SlotShown(unsigned slot) { return Contains(Slots(), slot); }
  // Cashier row values straight from the file.
  int64_t CashierValue(int id, const std::string& column) {
    return database_->QueryValue("SELECT \"" + column + "\" FROM Kassierer WHERE ID = ?", {id}).AsInteger();
  }

  const RigReader reader_kind_;
  ScaledClock clock_;
  ScaledSleeper sleeper_;
  ScriptedPrompter prompter_;
  RecordingSoundPlayer player_;
  sim::IoCard card_;
  sim::ScaleSim scale_sim_;
  sim::InputTerminal terminal_sim_;
  sim::OpticalBoard board_sim_;
  sim::UniIOSlaveSim uniio_sim_;
  sim::SeparationSensorSim sensor_sim_;
  std::unique_ptr<sim::ZorUnit> unit_sim_;

  std::unique_ptr<db::QtUiThreadHost> host_;
  std::unique_ptr<dao::Database> database_;
  std::unique_ptr<CKZVApp> app_;
  std::unique_ptr<DaoProtokollStore> store_;
  std::unique_ptr<COptTemplateStore> templates_;
  CTramixDevice io_;
  std::unique_ptr<CIOBusDevice> bus_io_;  // TYP "V3800"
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
  std::unique_ptr<CKartenleser> terminal_;
  std::unique_ptr<CStandardProtokoll> bus_;
  COptReader reader_;
  std::unique_ptr<CSupervision> supervision_;
  std::unique_ptr<CControlThread> control_;
  std::unique_ptr<CScanner> scanner_;
  std::unique_ptr<CAccessCycle> cycle_;
  std::atomic<bool> cashier_form_open_{false};
  // Steps of the access cycle that got past their repeated check: the
  // cycle asks for the cashier form once in every such step.
  std::atomic<uint64_t> cycle_steps_{0};
  // Whether start-up is complete, as the engines see it.
  std::atomic<bool> startup_complete_{true};
  std::atomic<int> prompt_resets_{0};
  int progress_removed_ = 0;
  bool stop_confirmed_ = false;
  fs::path dir_;

 private:
  struct BoardFinger {
    int id;
    int finger;
    COptTemplateStore::Template bytes;
  };
  struct UnitFinger {
    std::string person;
    int hand, finger;
    uint32_t identity;
  };

  static Ini DefaultIni(RigReader reader) {
    switch (reader) {
      case RigReader::kOpticalBoard:
        return {{"BIOMETRIE/SYSTEM", "ORVANTIK"},           {"ORVANTIK/ENROLLMENT_THRESHOLD", "2100"},
                {"ORVANTIK/ENROLLMENTSCANS", "2"},          {"ORVANTIK/PLACEMENT_TIMEOUT", "15"},
                {"ORVANTIK/TRIGGER_THRESHOLD", "15"},       {"ORVANTIK/VERIFICATION_REJECTS", "3"},
                {"ORVANTIK/VERIFICATION_THRESHOLD", "100"}, {"QD4LM/COMPORT", "6"}};
      case RigReader::kIdentificationUnit:
        return {{"BIOMETRIE/SYSTEM", "VESK"}, {"BELVARION/COMPORT", "3"}};
      case RigReader::kNone:
        break;
    }
    return {};
  }
  static bool HasFailure() { return ::testing::Test::HasFatalFailure(); }

  // The finger-record file, as enrolment leaves it.
  void WriteFingerFile() {
    std::vector<finger_record> records;
    for (const auto& f : unit_fingers_) {
      finger_record r;
      r.person = f.person;
      r.hand = f.hand;
      r.finger = f.finger;
      const auto t = sim::ZorUnit::TemplateFor(f.identity);
      r.template_data.assign(t.begin(), t.end());
      r.scanner_type_key = "vesk";
      records.push_back(r);
    }
    finger_record_file::Save(FingerFile(), records);
  }

  // The points, bound as start-up binds them.
  void BindPoints() {
    if (app_->config().io_bus_module) {
      bus_io_ = std::make_unique<CIOBusDevice>(static_cast<unsigned>(app_->config().io_bus_port));
    }
    for (CDeviceTimer* door : {static_cast<CDeviceTimer*>(&outer_), static_cast<CDeviceTimer*>(&inner_)}) {
      door->SetClock(&clock_);
    }
    outer_.SetTimeout(app_->config().release_outer_s);
    inner_.SetTimeout(app_->config().release_inner_s);
    for (CIoPoint* p : std::initializer_list<CIoPoint*>{&outer_, &inner_, &button_, &silent_point_, &free_lamp_,
                                                        &outer_free_lamp_, &buzzer_}) {
      p->SetDevice(io());
    }
  }

  // The scale, or the sensor where the site chose it. The optical board's
  // configuration has no sensor of its own: it is left without a scale.
  void OpenSeparation() {
    const KzvConfig& cfg = app_->config();
    scale_.SetComPort(5);
    scale_.SetThreshold(cfg.scale_threshold);
    scale_.SetTolerance(cfg.scale_tolerance);
    scale_.SetDoors(&outer_, &inner_);
    if (cfg.separation_by_sensor && reader_kind_ != RigReader::kOpticalBoard) {
      sensor_ = std::make_unique<CSensorPort>([this](const std::string& l) { app_->WriteLogLine(l); }, &sleeper_);
      sensor_->SetComPort(static_cast<unsigned>(cfg.sensor_port));
      sensor_->SetBaudRate(static_cast<unsigned>(cfg.sensor_baud));
      sensor_->SetTolerances(cfg.sensor_tolerance_1, cfg.sensor_tolerance_2);
      ASSERT_TRUE(sensor_->Open());
      separation_.SetSensor(sensor_.get());
    } else if (cfg.separation_by_sensor) {
      sensor_ = std::make_unique<CSensorPort>();  // never opened: no sensor is simulated here
      separation_.SetSensor(sensor_.get());
    } else {
      ASSERT_TRUE(scale_.Open());
      separation_.SetScale(&scale_);
    }
    ASSERT_TRUE(io()->Init());
  }

  void StartTerminalAndBoard() {
    templates_ = std::make_unique<COptTemplateStore>(COptTemplateStore::FolderFor(dir_.string()));
    for (const auto& f : board_fingers_) ASSERT_TRUE(templates_->Store(f.id, f.finger, f.bytes));
    KartenleserServices ts;
    ts.text_log = [this](const std::string& l) { app_->WriteLogLine(l); };
    terminal_ = std::make_unique<CKartenleser>(ts);
    bus_ = std::make_unique<CStandardProtokoll>(6, 4800, bus::LineKeyFromIni((dir_ / "kzv.ini").string()));
    bus_->AttachDevice(1, terminal_.get());
    ASSERT_TRUE(bus_->Open());
    ASSERT_TRUE(terminal_->LoadTexts());

    OptReaderServices rs;
    rs.text_log = [this](const std::string& l) { app_->WriteLogLine(l); };
    rs.event = [this](const std::string& e) { app_->WriteProtokollEntry(e); };
    rs.show_text = [this](unsigned slot) { terminal_->ShowText(slot); };
    rs.show_marker = [this] { terminal_->ShowMarkerText(); };
    rs.cashier_name = [this](int32_t id, std::string* name) {
      return CControlThread::LookupCashierName(database_.get(), id, name);
    };
    rs.templates = templates_.get();
    rs.sleeper = &sleeper_;
    reader_.SetServices(rs);
    reader_.SetIoDevice(io());
    reader_.SetSettings(app_->config().orvantik);
    reader_.SwitchOn();
    ASSERT_EQ(reader_.Initialize(), 3);
    reader_.SwitchOff();
  }

  void CreateSupervision() {
    const bool optical = reader_kind_ == RigReader::kOpticalBoard;
    SupervisionParts sp;
    sp.app = app_.get();
    sp.io = io();
    sp.outer = &outer_;
    sp.inner = &inner_;
    sp.button = &button_;
    sp.buzzer = &buzzer_;
    sp.free_lamp = &free_lamp_;
    sp.outer_free_lamp = &outer_free_lamp_;
    sp.scale = separation_.UsesScale() ? &scale_ : nullptr;
    sp.sensor = separation_.UsesSensor() ? sensor_.get() : nullptr;
    sp.separation = &separation_;
    sp.terminal = terminal_.get();
    sp.reader = optical ? &reader_ : nullptr;
    sp.logout = [this] { app_->SetSupervisor(""); };
    if (optical) sp.remove_progress_bar = [this] { ++progress_removed_; };
    supervision_ = std::make_unique<CSupervision>(sp, clock_);
    if (reader_kind_ == RigReader::kIdentificationUnit) {
      supervision_->silent_alarm().SetDevice(io());
      supervision_->silent_alarm().SetOutputBit(5);
    }
    supervision_->SetStartupComplete();
  }

  void FillEngineParts(MantrapEngineParts& p) {
    p.app = app_.get();
    p.outer = &outer_;
    p.inner = &inner_;
    p.button = &button_;
    p.outer_free_lamp = &outer_free_lamp_;
    p.free_lamp = &free_lamp_;
    p.database = database_.get();
    p.clock = &clock_;
    p.sleeper = &sleeper_;
    p.startup_complete = &startup_complete_;
  }

  void StartControlThread() {
    ControlThreadParts cp;
    FillEngineParts(cp);
    cp.scale = separation_.UsesScale() ? &scale_ : nullptr;
    cp.terminal = terminal_.get();
    cp.reader = &reader_;
    cp.silent_alarm = &supervision_->silent_alarm();
    cp.inner_released = [this](const std::string& name, int32_t id) { supervision_->NoteInnerRelease(name, id); };
    control_ = std::make_unique<CControlThread>(cp);
    supervision_->SetControlThread(control_.get());
    terminal_->ClearPowerOnStatus();
    ASSERT_TRUE(control_->Start());
  }

  // StartDevices for "VESK": scanner on its port, its references, the cycle.
  void StartAccessCycle() {
    ScannerBackends backends;
    backends.vesk = [this] { return std::make_unique<vesk_identify_api>(clock_); };
    scanner_ = std::make_unique<CScanner>(1, backends);
    scanner_->Open(QString::fromStdString(app_->config().scanner_port_text));
    scanner_->Load(QString::fromStdString(FingerFile()));

    AccessCycleParts cp;
    FillEngineParts(cp);
    cp.separation = &separation_;
    cp.scanner = scanner_.get();
    cp.raise_silent_alarm = [this] { supervision_->silent_alarm().Raise(); };
    cp.cashier_form_open = [this] {
      ++cycle_steps_;
      return cashier_form_open_.load();
    };
    cp.play_prompt = [this](int n) {
      player_.Play((dir_ / "Sprachen" / "DE" / (std::to_string(n) + ".WAV")).string(), SoundPlayer::Mode::kWait);
    };
    cp.reset_prompt_counters = [this] { ++prompt_resets_; };
    cp.prompt_callback = &MantrapRig::PlaceFinger;
    cp.prompt_argument = this;
    cycle_ = std::make_unique<CAccessCycle>(cp);
    ASSERT_TRUE(cycle_->Start());
  }

  // Every event went to the text log as well, in the same order.
  void ExpectEventsInTheTextLog() {
    const std::string log = TextLog();
    size_t at = 0;
    for (const std::string& e : Events()) {
      const size_t found = log.find("    " + e + "\r\n", at);
      EXPECT_NE(found, std::string::npos) << "event not in the text log (in order): " << e;
      if (found != std::string::npos) at = found;
    }
  }

  void RestoreWorkingDir() {
    if (!site_prepared_) return;
    site_prepared_ = false;
    fs::current_path(old_cwd_);
  }

  Ini ini_;
  std::vector<CashierRow> cashiers_;
  std::vector<BoardFinger> board_fingers_;
  std::vector<UnitFinger> unit_fingers_;
  std::mutex finger_mu_;
  std::vector<std::optional<uint32_t>> finger_script_;
  std::vector<int> prompts_asked_;
  std::string shm_;
  fs::path old_cwd_;
  Tick last_step_ = 0;
  uint64_t journal_start_ = 0;
  bool started_ = false;
  bool site_prepared_ = false;
  bool site_owned_ = false;  // made by PrepareSite, removed at the end
  bool own_simulators_ = false;
  bool external_ = false;
};

// The two reader configurations the engine tests run.
class OpticalRig : public MantrapRig {
 public:
  explicit OpticalRig(Ini ini = {}) : MantrapRig(RigReader::kOpticalBoard, std::move(ini)) {}
};
class UnitRig : public MantrapRig {
 public:
  explicit UnitRig(Ini ini = {}) : MantrapRig(RigReader::kIdentificationUnit, std::move(ini)) {}
};

}  // namespace kzv::site_testing
