// A whole optical-configuration mantrap for end-to-end tests: the real KZV
// core objects (application object, I/O card device and points, scale,
// device bus with the input terminal, optical-board reader, supervision
// step, control thread) on a temporary site with a real SQLite file,
// against the simulators on pseudo-terminals and the card image. Time runs
// ten times faster than real time on the injected clock and sleeper, so
// the long time-outs pass quickly while the simulators answer on their own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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
#include "kzv/mantrap/control_thread.h"
#include "kzv/mantrap/supervision.h"
#include "kzv/readers/optboard/opt_reader.h"
#include "kzv/readers/optboard/opt_template_store.h"
#include "kzv/testsupport/site_rig.h"
#include "kzv/ui/qt_ui_thread_host.h"
#include "platform/dao_database.h"
#include "platform/prompter.h"
#include "sim/input_terminal.h"
#include "sim/io_card.h"
#include "sim/optical_board.h"
#include "sim/scale.h"
#include "sim/uniio_slave.h"

namespace kzv::testing {

namespace fs = std::filesystem;
using namespace site_testing;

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

struct CashierRow {
  int id;
  std::string name;
  int weight = 80;
  bool enrolled = true;
  bool one_finger = false;
  bool locked = false;
  std::string from = "01.01.2020";
  std::string to = "31.12.2029";
  bool windows = true;  // "00:00"-"24:00" every day
};

using Ini = std::map<std::string, std::string>;

class MantrapRig {
 public:
  static constexpr uint32_t kFactor = 10;

  // Settings of kzv.ini, "SECTION/KEY" -> value, over the defaults below and the site's.
  explicit MantrapRig(std::map<std::string, std::string> ini = {}) : clock_(kFactor), sleeper_(kFactor) {
    ini_ = SiteIni({{"BIOMETRIE/SYSTEM", "ORVANTIK"},
                    {"ORVANTIK/ENROLLMENT_THRESHOLD", "2100"},
                    {"ORVANTIK/ENROLLMENTSCANS", "2"},
                    {"ORVANTIK/PLACEMENT_TIMEOUT", "15"},
                    {"ORVANTIK/TRIGGER_THRESHOLD", "15"},
                    {"ORVANTIK/VERIFICATION_REJECTS", "3"},
                    {"ORVANTIK/VERIFICATION_THRESHOLD", "100"},
                    {"QD4LM/COMPORT", "6"}},
                   ini);
    clock_.SetWall(LocalTime(2026, 12, 9, 10, 30));  // a Wednesday morning
  }

  ~MantrapRig() { Shutdown(); }

  void AddCashier(const CashierRow& c) { cashiers_.push_back(c); }

  // The template the board makes of `identity`, stored as the cashier's finger.
  void StoreFinger(int id, int finger, const std::string& identity) {
    auto bytes = sim::OpticalBoardFirmware::TemplateFor(identity);
    COptTemplateStore::Template t{};
    std::copy_n(bytes.begin(), t.size(), t.begin());
    fingers_.push_back({id, finger, t});
  }

  void Start() {
    PrepareSite();
    StartSimulators();
    StartKzv();
  }

  // The site folder (made the working directory), its ini files and its
  // database with the test's cashiers.
  void PrepareSite() {
    dir_ = fs::temp_directory_path() / ("kzv_mantrap_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "db");
    fs::create_directories(dir_ / "Log");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);  // the board driver finds "ov3com.ini" in the working directory
    site_prepared_ = true;
    WriteIniFile(dir_ / "kzv.ini", ini_);
    std::ofstream(dir_ / "ov3com.ini") << "[Comms]\nCom_Port=7\nBaud_Rate=19200\n";

    // The database, as kzv-admin makes it, with the test's cashiers.
    auto db = dao::Database::Create(db::DatabasePath(dir_));
    db::CreateKzvSchema(*db);
    for (const CashierRow& c : cashiers_) {
      db->Execute(
          "INSERT INTO Kassierer (Name, ID, Gewicht, Gueltig_von, Gueltig_bis, Gesperrt, Finger_erfasst, "
          "Einen_Finger_erfassen) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {c.name, c.id, c.weight, c.from, c.to, c.locked ? 1 : 0, c.enrolled ? 1 : 0, c.one_finger ? 1 : 0});
      if (c.windows) InsertDailyWindow(*db, c.id, "00:00", "24:00");
    }
  }

  // The devices in this process, on pseudo-terminals and the card image.
  void StartSimulators() {
    own_simulators_ = true;
    shm_ = "/kzv_mantrap_" + std::to_string(::getpid());
    setenv("KZV_TRAMIX_SHM", shm_.c_str(), 1);
    ASSERT_TRUE(card_.Create(shm_));
    ASSERT_TRUE(scale_sim_.Start());
    terminal_sim_.SetStatusIntervalMs(0);
    ASSERT_TRUE(terminal_sim_.Start());
    ASSERT_TRUE(board_sim_.Start());
    std::string map = "COM5=" + scale_sim_.device_path() + ",COM6=" + terminal_sim_.device_path() +
                      ",COM7=" + board_sim_.device_path();
    // With TYP "V3800" the contacts and outputs sit on the bus I/O module.
    if (UsesBusModule()) {
      ASSERT_TRUE(uniio_sim_.Start());
      map += ",COM" + ini_["TRAMIX/COMPORT"] + "=" + uniio_sim_.device_path();
    }
    setenv("KZV_COM_MAP", map.c_str(), 1);
  }

  // KZV's core objects, started as the frame starts them. The devices are
  // found through KZV_COM_MAP and KZV_TRAMIX_SHM.
  void StartKzv() {
    host_ = StartUiThread();

    database_ = dao::Database::Open(db::DatabasePath(dir_));
    app_ = std::make_unique<CKZVApp>(dir_.string(), prompter_, clock_);
    ASSERT_TRUE(app_->ReadConfig());
    app_->OpenTextLog();
    store_ = std::make_unique<DaoProtokollStore>(*database_);
    app_->SetProtokollStore(store_.get());
    app_->InitProtokollRowCount();

    templates_ = std::make_unique<COptTemplateStore>(COptTemplateStore::FolderFor(dir_.string()));
    for (const auto& f : fingers_) ASSERT_TRUE(templates_->Store(f.id, f.finger, f.bytes));

    // The points, bound as start-up binds them.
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
    ASSERT_TRUE(io()->Init());

    // As start-up wires it: with the sensor chosen there is no scale object.
    const bool by_sensor = app_->config().separation_by_sensor;
    if (by_sensor) {
      separation_.SetSensor(&sensor_);
    } else {
      scale_.SetComPort(5);
      scale_.SetThreshold(app_->config().scale_threshold);
      scale_.SetTolerance(app_->config().scale_tolerance);
      scale_.SetDoors(&outer_, &inner_);
      ASSERT_TRUE(scale_.Open());
      separation_.SetScale(&scale_);
    }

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

    SupervisionParts sp;
    sp.app = app_.get();
    sp.io = io();
    sp.outer = &outer_;
    sp.inner = &inner_;
    sp.button = &button_;
    sp.buzzer = &buzzer_;
    sp.free_lamp = &free_lamp_;
    sp.outer_free_lamp = &outer_free_lamp_;
    sp.scale = by_sensor ? nullptr : &scale_;
    sp.sensor = by_sensor ? &sensor_ : nullptr;
    sp.separation = &separation_;
    sp.terminal = terminal_.get();
    sp.reader = &reader_;
    sp.logout = [this] { app_->SetSupervisor(""); };
    sp.remove_progress_bar = [this] { ++progress_removed_; };
    supervision_ = std::make_unique<CSupervision>(sp, clock_);

    ControlThreadParts cp;
    cp.app = app_.get();
    cp.outer = &outer_;
    cp.inner = &inner_;
    cp.button = &button_;
    cp.outer_free_lamp = &outer_free_lamp_;
    cp.free_lamp = &free_lamp_;
    cp.scale = by_sensor ? nullptr : &scale_;
    cp.terminal = terminal_.get();
    cp.reader = &reader_;
    cp.database = database_.get();
    cp.silent_alarm = &supervision_->silent_alarm();
    cp.inner_released = [this](const std::string& name, int32_t id) { supervision_->NoteInnerRelease(name, id); };
    cp.clock = &clock_;
    cp.sleeper = &sleeper_;
    control_ = std::make_unique<CControlThread>(cp);
    supervision_->SetControlThread(control_.get());

    terminal_->ClearPowerOnStatus();
    supervision_->SetStartupComplete();
    journal_start_ = !own_simulators_ ? 0 : UsesBusModule() ? uniio_sim_.OutputWrites().size() : card_.JournalCount();
    started_ = true;
    ASSERT_TRUE(control_->Start());
  }

  // In reverse order of start-up; the control thread first.
  void Shutdown() {
    if (!started_) {
      if (site_prepared_) {
        site_prepared_ = false;
        fs::current_path(old_cwd_);
      }
      return;
    }
    site_prepared_ = false;
    started_ = false;
    stop_confirmed_ = control_->Stop();
    // Every event went to the text log as well, in the same order.
    {
      const std::string log = TextLog();
      size_t at = 0;
      for (const std::string& e : Events()) {
        const size_t found = log.find("    " + e + "\r\n", at);
        EXPECT_NE(found, std::string::npos) << "event not in the text log (in order): " << e;
        if (found != std::string::npos) at = found;
      }
    }
    control_.reset();
    supervision_.reset();
    reader_.Exit();
    bus_.reset();
    terminal_.reset();
    scale_.ClosePort();
    io()->DeInit();
    bus_io_.reset();
    app_->SetProtokollStore(nullptr);
    store_.reset();
    app_->CloseTextLog();
    database_.reset();
    host_.reset();
    db::MainWindowBridge::Instance().ResetForTests();
    if (own_simulators_) {
      board_sim_.Stop();
      terminal_sim_.Stop();
      uniio_sim_.Stop();
      scale_sim_.Stop();
      card_.Destroy();
    }
    fs::current_path(old_cwd_);
    if (!::testing::Test::HasFailure()) fs::remove_all(dir_);
  }

  // The user-interface thread: events, the database calls of the control
  // thread, and the supervision step every 200 ms of rig time.
  void Pump() { PumpUiThread(clock_, *supervision_, &last_step_); }
  bool RunUntil(const std::function<bool()>& done, int real_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
    }
    return true;
  }
  // Rig time passes while the user-interface thread goes on.
  void RunFor(uint32_t rig_ms) {
    const Tick start = clock_.Now();
    RunUntil([&] { return kzv::Elapsed(start, clock_.Now(), rig_ms); }, 60000);
  }

  // --- the person in the mantrap -------------------------------------------------
  void PressButton() {
    SetInput(kButton, true);
    EXPECT_TRUE(RunUntil([&] { return Output(kOuterLock); })) << "the outer door is released";
    SetInput(kButton, false);
  }
  void SetDoor(int contact, bool open) { SetInput(contact, open); }
  // An input or output bit of whichever I/O device the site has.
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
  void SetWeight(int kg) { scale_sim_.SetWeight(kg); }
  // Button, outer door open and closed behind a person of `kg`.
  void Enter(int kg) {
    PressButton();
    SetDoor(kOuterDoor, true);
    EXPECT_TRUE(RunUntil([&] { return !card_.Output(kOuterLock); })) << "the release ends when the door opens";
    SetWeight(kg);
    RunUntil([&] { return scale_.GetWeight() == kg; });
    SetDoor(kOuterDoor, false);
  }
  bool AwaitPrompt() {
    return RunUntil([&] { return terminal_sim_.EntryRequested() && terminal_sim_.ShownSlot() != 7; });
  }
  void Key(const std::string& digits) {
    EXPECT_TRUE(AwaitPrompt()) << "the terminal asks for the number";
    terminal_sim_.KeyDigits(digits);
  }
  void Finger(const std::string& identity) { board_sim_.firmware().PresentFinger(identity); }

  // --- what happened -------------------------------------------------------------
  std::vector<std::string> Events() { return EventTexts(*store_); }
  bool HasEvent(const std::string& text) { return Contains(Events(), text); }
  bool AwaitEvent(const std::string& text, int real_ms = 20000) {
    return RunUntil([&] { return HasEvent(text); }, real_ms);
  }
  std::string TextLog() { return ReadWholeText(app_->TextLogPath()); }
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

  ScaledClock clock_;
  ScaledSleeper sleeper_;
  ScriptedPrompter prompter_;
  sim::IoCard card_;
  sim::ScaleSim scale_sim_;
  sim::InputTerminal terminal_sim_;
  sim::OpticalBoard board_sim_;
  sim::UniIOSlaveSim uniio_sim_;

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
  CSensorPort sensor_;  // never opened: no sensor is simulated here
  CPersonSeparation separation_;
  std::unique_ptr<CKartenleser> terminal_;
  std::unique_ptr<CStandardProtokoll> bus_;
  COptReader reader_;
  std::unique_ptr<CSupervision> supervision_;
  std::unique_ptr<CControlThread> control_;
  int progress_removed_ = 0;
  bool stop_confirmed_ = false;
  fs::path dir_;

 private:
  struct StoredFinger {
    int id;
    int finger;
    COptTemplateStore::Template bytes;
  };

  std::map<std::string, std::string> ini_;
  std::vector<CashierRow> cashiers_;
  std::vector<StoredFinger> fingers_;
  std::string shm_;
  fs::path old_cwd_;
  Tick last_step_ = 0;
  uint64_t journal_start_ = 0;
  bool started_ = false;
  bool site_prepared_ = false;
  bool own_simulators_ = false;
};

}  // namespace kzv::testing
