/*
 * Owns the mantrap's I/O device, doors, lamps, entry button, buzzer, silent alarm and separation
 * device (scale or sensor), and builds the engine that the configured reader kind needs: the
 * control thread for the optical board, the access cycle for a scanner, or the module reader. Each
 * engine and the supervision get raw pointers to these owned objects, so the engines must end
 * before the objects do. Start-up runs BindIoPoints (which makes io_), then InitIoDevice (which
 * rests the outputs and notes a silent alarm found on), then StartReader, which creates the
 * supervision that re-raises it. Supervise is the periodic step; PutOutputsAtRest, StopThreads and
 * the destructor end things.
 */
#include "kzv/mantrap/site_devices.h"

#include <algorithm>
#include <cstdio>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/devices/bus/line_key.h"
#include "kzv/devices/io/io_bus_device.h"
#include "kzv/devices/io/tramix_device.h"
#include "kzv/readers/halvorn/halvorn_identify_api.h"
#include "kzv/readers/identify_exception.h"
#include "platform/ini_file.h"

namespace kzv {

namespace {

// The silent alarm is looked up when it is raised, so the supervision step
// may be made after the cycle.
AccessCycleParts SiteAccessCycleParts(SiteDevices& site, CScanner& scanner, const DeviceContext& context,
                                      const AccessCycleFrameHooks& hooks) {
  // Every pointer handed to the cycle refers to the site's members or the context, so cycle_ is
  // reset in the destructor's body, before any member is destroyed.
  AccessCycleParts p;
  p.app = context.app;
  p.outer = &site.outer_door();
  p.inner = &site.inner_door();
  p.button = &site.entry_button();
  p.outer_free_lamp = &site.outer_free();
  p.free_lamp = &site.inner_free();
  p.separation = &site.separation();
  p.scanner = &scanner;
  p.database = context.database;
  // The lambda captures the site by reference and asks for the supervision at each raise; while
  // supervision() yields null, for instance because CreateSupervision returned early without an
  // app or clock, a duress code switches nothing on.
  p.raise_silent_alarm = [&site] {
    if (CSupervision* s = site.supervision()) s->silent_alarm().Raise();
  };
  p.cashier_form_open = hooks.cashier_form_open;
  p.play_prompt = hooks.play_prompt;
  p.reset_prompt_counters = hooks.reset_prompt_counters;
  p.prompt_callback = hooks.prompt_callback;
  p.prompt_argument = hooks.prompt_argument;
  p.clock = context.clock;
  p.sleeper = context.sleeper;
  // The cycle reads the site's flag through this pointer, so SetStartupComplete reaches it later
  // without any call into the cycle.
  p.startup_complete = &site.startup_complete();
  return p;
}

}  // namespace

namespace {

// Used when the constructor got no factory: the bus module on its configured port when
// io_bus_module is set, otherwise the card device.
std::unique_ptr<CIODevice> DefaultIoDevice(const KzvConfig& config) {
  if (config.io_bus_module) return std::make_unique<CIOBusDevice>(static_cast<unsigned>(config.io_bus_port));
  return std::make_unique<CTramixDevice>();
}

}  // namespace

std::unique_ptr<DeviceBackends> MakeDeviceBackends() { return std::make_unique<SiteDevices>(); }

// An empty io_factory or access_cycle is replaced here, so both are callable afterwards: the
// factory by DefaultIoDevice, the starter by this site's StartAccessCycle, whose lambda captures
// this and so is tied to this object.
SiteDevices::SiteDevices(std::function<void(const std::string&)> log, IoFactory io_factory,
                         ScannerBackends scanner_backends, AccessCycleStarter access_cycle)
    : log_(std::move(log)),
      io_factory_(io_factory ? std::move(io_factory) : IoFactory(DefaultIoDevice)),
      scanner_backends_(std::move(scanner_backends)),
      access_cycle_(access_cycle ? std::move(access_cycle)
                                 : AccessCycleStarter([this](CScanner& s) { return StartAccessCycle(s); })) {
  // SetLog below hands a new log on to readers_ in the same way.
  readers_.SetLog(log_);
}

SiteDevices::~SiteDevices() {
  // The threads end before the objects they use.
  module_reader_.reset();
  // The cycle goes while the scanner it was given by reference still exists, since scanner_ is
  // destroyed only with the members after this body.
  cycle_.reset();
  // Stop joins the thread, so it no longer reaches the supervision, bus, terminal or reader
  // destroyed below.
  if (control_) control_->Stop();
  control_.reset();
  supervision_.reset();
  bus_.reset();
  // The ports are closed here; the scale and sensor objects themselves go with the other members
  // after the body.
  if (scale_) scale_->ClosePort();
  if (sensor_) sensor_->ClosePort();
}

// The sensor and I/O text-log lambdas read log_ at every line, so they follow this change without
// being made again.
void SiteDevices::SetLog(std::function<void(const std::string&)> log) {
  log_ = std::move(log);
  readers_.SetLog(log_);
}

// Makes a new I/O device through the factory on each call and reads its bit numbers from the INI
// file. The factory may yield null; then the doors, button, alarm, lamps and buzzer are all given
// a null device.
void SiteDevices::BindIoPoints(const KzvConfig& config) {
  io_ = io_factory_(config);
  if (io_) {
    IniFile ini;
    ini.Load(config.ini_path);
    io_->LoadBitNumbers(ini);
  }
  CIODevice* io = io_.get();
  // The doors' release times run on the program's clock.
  if (context_.clock != nullptr) {
    outer_door_.SetClock(context_.clock);
    inner_door_.SetClock(context_.clock);
  }
  // A negative configured time becomes zero instead of wrapping to a huge unsigned value: -5 gives
  // 0.
  outer_door_.SetTimeout(static_cast<uint32_t>(std::max(0, config.release_outer_s)));
  inner_door_.SetTimeout(static_cast<uint32_t>(std::max(0, config.release_inner_s)));
  outer_door_.SetDevice(io);
  inner_door_.SetDevice(io);
  entry_button_.SetDevice(io);
  silent_alarm_.SetDevice(io);
  inner_free_.SetDevice(io);
  outer_free_.SetDevice(io);
  buzzer_.SetDevice(io);
}

// Exactly one separation device is made: the sensor when separation_by_sensor is set, otherwise
// the scale, which is also told both doors. Either is attached to separation_ before Open, so it
// stays owned and attached even when its port fails; the failure text then names the configured
// port.
std::optional<DeviceFailure> SiteDevices::OpenSeparation(const KzvConfig& config) {
  IniFile ini;
  ini.Load(config.ini_path);
  if (config.separation_by_sensor) {
    // A silent sensor must reach the text log, whenever SetLog came.
    sensor_ = std::make_unique<CSensorPort>([this](const std::string& line) {
      if (log_) log_(line);
    });
    sensor_->ApplyConfig(ini);
    separation_.SetSensor(sensor_.get());
    if (sensor_->Open()) return std::nullopt;
    return DeviceFailure{
        FormatStringId(kzv::text_id::kComPortNotOpened, {std::to_string(config.sensor_port)}) + " (Sensorvereinzelung)",
        true};
  }
  scale_ = std::make_unique<CScalePortEx>();
  scale_->ApplyConfig(ini);
  scale_->SetDoors(&outer_door_, &inner_door_);
  separation_.SetScale(scale_.get());
  if (scale_->Open()) return std::nullopt;
  return DeviceFailure{
      FormatStringId(kzv::text_id::kComPortNotOpened, {std::to_string(config.scale_port)}) + " (Waage)", true};
}

// Returns an empty string on success, otherwise a reason text.
std::string SiteDevices::InitIoDevice(const KzvConfig& config) {
  if (!io_) return "E/A-Gerät " + config.io_type + " ist in diesem Programmstand nicht verfügbar";
  // A module that stops answering must reach the text log, whenever SetLog came.
  io_->SetTextLog([this](const std::string& line) {
    if (log_) log_(line);
  });
  try {
    // Outputs are put at rest only after a successful Init; a false Init or a CVEPException leaves
    // the outputs as the hardware holds them.
    if (io_->Init()) {
      RestOutputsAtStart(config);
      return {};
    }
  } catch (const CVEPException& e) {
    // Start-up goes on without the module; the text log says why.
    return e.Message();
  }
  return "E/A-Gerät konnte nicht initialisiert werden";
}

void SiteDevices::RestOutputsAtStart(const KzvConfig& config) {
  // The card and the module keep their outputs when KZV ends or dies; a
  // release left on would open a door while the sequence lets the other
  // one open. Before any sequence runs, every output this site drives is
  // written to its rest state, so that the table and the hardware agree.
  // The sensor enable and the board's supply are left to the start-up of
  // the optical board, which switches them itself.
  rest_off_ = {io_->OutputBit(IoOutput::kTueroeffnerInnen),  io_->OutputBit(IoOutput::kMotorschlossAussen),
               io_->OutputBit(IoOutput::kAlarmsummer),       io_->OutputBit(IoOutput::kAnzeigeSchleusefreiInnen),
               io_->OutputBit(IoOutput::kAnzeigeAussenFrei), CSupervision::kOccupancyAlarmOutput};
  // rest_off_ is kept as a member: PutOutputsAtRest at the end writes the same list again.
  if (config.reader_kind == ReaderKind::kOpticalBoard) rest_off_.push_back(COptReader::kPowerOutput);
  // A silent alarm is a cashier's call for help: a restart must not cut it
  // short. Found on, it is held for its full time from now. A module that
  // does not answer is asked once it does; what it held is reported then
  // (TakeLateRestFinding, at the supervision step).
  const CIODevice::RestFinding found = io_->PutOutputsAtRest(rest_off_, config.io_bits.stiller_alarm);
  ReportRestFinding(found);
  // Kept so that CreateSupervision, which StartReader runs later, can raise the alarm once the
  // supervision exists.
  silent_alarm_found_on_ = found.held_on;
}

// found_on is a bitmask indexed by output bit. A bit outside 0 to kBitCount-1, such as a negative
// number, counts as not found on instead of shifting out of range; bit 3 with found_on 0b1000
// gives true.
void SiteDevices::ReportRestFinding(const CIODevice::RestFinding& found) {
  auto found_on = [&found](int bit) {
    return bit >= 0 && bit < CIODevice::kBitCount && ((found.found_on >> bit) & 1u);
  };
  if (found_on(io_->OutputBit(IoOutput::kTueroeffnerInnen)) && log_) {
    log_(LoadStringId(kzv::text_id::kInnerReleaseFoundOn));
  }
  if (found_on(io_->OutputBit(IoOutput::kMotorschlossAussen)) && log_) {
    log_(LoadStringId(kzv::text_id::kOuterReleaseFoundOn));
  }
  // A silent alarm found on goes to the app's protocol when there is an app, and only without one
  // to the text log.
  if (found.held_on) {
    const std::string text = LoadStringId(kzv::text_id::kSilentAlarmFoundOn);
    if (context_.app != nullptr) {
      context_.app->WriteProtokollEntry(text);
    } else if (log_) {
      log_(text);
    }
  }
}

// Once ending_ is set, Supervise returns at once, so the supervision step runs no more.
void SiteDevices::PutOutputsAtRest() {
  // No step may switch anything on again once the end has begun.
  ending_ = true;
  // A silent alarm still running stays on: the next start holds it for its
  // time. Only outputs put at rest at start (an opened device) are touched.
  if (io_ && !rest_off_.empty()) io_->PutOutputsAtRest(rest_off_, -1);
}

// Picks one start path by configuration: the scanner test comes first, then the optical board, the
// module reader, and any other kind through readers_. The supervision is made only when no failure
// came back, so after a failed start supervision_ stays empty and Supervise does nothing.
std::optional<DeviceFailure> SiteDevices::StartReader(const KzvConfig& config, const std::string& finger_data_path,
                                                      const std::function<void()>& step) {
  std::optional<DeviceFailure> failure;
  if (config.UsesScanner()) {
    failure = StartScanner(config, finger_data_path);
  } else if (config.reader_kind == ReaderKind::kOpticalBoard) {
    failure = StartOpticalBoard(config, step);
  } else if (config.reader_kind == ReaderKind::kReaderModule) {
    failure = StartModuleReader();
  } else {
    failure = readers_.StartReader(config, finger_data_path, step);
  }
  if (!failure) CreateSupervision(config);
  return failure;
}

// With the context's sleeper, a test clock that only sleeps move also moves through these waits;
// otherwise the system sleeper is used.
void SiteDevices::Sleep(uint32_t ms) {
  if (context_.sleeper != nullptr) {
    context_.sleeper->SleepMs(ms);
  } else {
    Sleeper::System().SleepMs(ms);
  }
}

std::optional<DeviceFailure> SiteDevices::StartOpticalBoard(const KzvConfig& config,
                                                            const std::function<void()>& step) {
  // The board's supply goes off and on again before the terminal starts.
  if (io_) {
    io_->SetOutput(6, 0);
    Sleep(1000);
    io_->SetOutput(6, 1);
    Sleep(1000);
  }
  // One failure value serves both a port that would not open and any exception while making the
  // terminal or the bus.
  const DeviceFailure terminal_failure{
      FormatStringId(kzv::text_id::kComPortNotOpened, {std::to_string(config.terminal_port)}) + " (Kartenleser)", true};
  try {
    KartenleserServices ts;
    ts.text_log = log_;
    ts.clock = context_.clock;
    ts.sleeper = context_.sleeper;
    terminal_ = std::make_unique<CKartenleser>(ts);
    bus_ = std::make_unique<CStandardProtokoll>(static_cast<unsigned>(config.terminal_port), 4800,
                                                bus::LineKeyFromIni(config.ini_path), context_.clock);
    bus_->AttachDevice(1, terminal_.get());
    if (!bus_->Open()) return terminal_failure;
  } catch (const std::exception&) {
    return terminal_failure;
  }
  Sleep(500);
  // The caller's step runs between the long stages: once after the bus opened and once after the
  // board initialised.
  step();
  try {
    if (!terminal_->LoadTexts()) return DeviceFailure{LoadStringId(kzv::text_id::kTerminalSilent), false};
  } catch (const std::exception&) {
    return DeviceFailure{LoadStringId(kzv::text_id::kTerminalSilent), false};
  }

  // Templates live in a folder derived from the app's working directory, or from the current
  // directory when there is no app.
  templates_ = std::make_unique<COptTemplateStore>(
      COptTemplateStore::FolderFor(context_.app != nullptr ? context_.app->working_dir() : std::string(".")));
  OptReaderServices rs;
  rs.text_log = log_;
  CKZVApp* app = context_.app;
  // Reader events go to the app's protocol when there is an app, else to the text log, whose log_
  // is read at each event.
  rs.event = [app, this](const std::string& e) {
    if (app != nullptr) {
      app->WriteProtokollEntry(e);
    } else if (log_) {
      log_(e);
    }
  };
  CKartenleser* terminal = terminal_.get();
  rs.show_text = [terminal](unsigned slot) { terminal->ShowText(slot); };
  rs.show_marker = [terminal] { terminal->ShowMarkerText(); };
  dao::Database* db = context_.database;
  rs.cashier_name = [db](int32_t id, std::string* name) { return CControlThread::LookupCashierName(db, id, name); };
  rs.templates = templates_.get();
  rs.sleeper = context_.sleeper;
  reader_ = std::make_unique<COptReader>(rs);
  reader_->SetIoDevice(io_.get());
  reader_->SetSettings(config.orvantik);
  // The board is on only for Initialize, as BoardTest and ApplyBoardSettings switch it on only
  // around their own calls.
  reader_->SwitchOn();
  const int32_t code = reader_->Initialize();
  reader_->SwitchOff();
  step();
  // Only the board's success code counts; 5, 6 and 7 say it was not reached.
  if (!BoardInitSucceeded(static_cast<uint32_t>(code))) {
    // The raw code reaches only the text log; the returned failure carries a fixed text.
    if (log_) log_("Orvantik Initialisierung meldet " + std::to_string(code));
    return DeviceFailure{LoadStringId(kzv::text_id::kBoardNotInitialised), false};
  }
  return std::nullopt;
}

// Needs both app and clock; without either, supervision_ stays empty and every supervision call in
// this class does nothing. The scale is passed only for scale separation, while sensor_ is null
// when the scale is used.
void SiteDevices::CreateSupervision(const KzvConfig& config) {
  if (context_.app == nullptr || context_.clock == nullptr) return;
  SupervisionParts sp;
  sp.app = context_.app;
  sp.io = io_.get();
  sp.outer = &outer_door_;
  sp.inner = &inner_door_;
  sp.button = &entry_button_;
  sp.buzzer = &buzzer_;
  sp.free_lamp = &inner_free_;
  sp.outer_free_lamp = &outer_free_;
  sp.scale = config.separation_by_sensor ? nullptr : scale_.get();
  sp.sensor = sensor_.get();
  sp.separation = &separation_;
  sp.terminal = terminal_.get();
  sp.reader = reader_.get();
  sp.logout = context_.logout;
  sp.refresh_status = context_.refresh_status;
  sp.remove_progress_bar = context_.remove_progress_bar;
  supervision_ = std::make_unique<CSupervision>(sp, *context_.clock);
  // The alarm gets the device right after construction, so the raise below already switches the
  // output.
  supervision_->silent_alarm().SetDevice(io_.get());
  // Its time starts again now; the supervision step ends it as any other.
  if (silent_alarm_found_on_) supervision_->silent_alarm().Raise();
}

// Runs only with the optical board's reader and terminal and an app; the two events are not used.
// With a supervision, the thread gets its silent alarm and reports inner releases to it, and the
// supervision is told the thread.
void SiteDevices::StartControlThread(Event&, Event&) {
  if (!reader_ || !terminal_ || context_.app == nullptr) return;
  ControlThreadParts cp;
  cp.app = context_.app;
  cp.outer = &outer_door_;
  cp.inner = &inner_door_;
  cp.button = &entry_button_;
  cp.outer_free_lamp = &outer_free_;
  cp.free_lamp = &inner_free_;
  cp.scale = scale_.get();
  cp.terminal = terminal_.get();
  cp.reader = reader_.get();
  cp.database = context_.database;
  if (supervision_) {
    CSupervision* supervision = supervision_.get();
    cp.silent_alarm = &supervision->silent_alarm();
    cp.inner_released = [supervision](const std::string& name, int32_t id) { supervision->NoteInnerRelease(name, id); };
  }
  cp.clock = context_.clock;
  cp.sleeper = context_.sleeper;
  cp.startup_complete = &startup_complete_;
  control_ = std::make_unique<CControlThread>(cp);
  if (supervision_) supervision_->SetControlThread(control_.get());
  // A failed start is only logged; control_ stays set.
  if (!control_->Start() && log_) log_("Ablaufsteuerung konnte nicht gestartet werden");
}

// Returns nullopt without a board reader; otherwise the ReaderResult as an int, with the test
// value written to value when it is not null. The hold lasts to the end of the call, while the
// control thread is suspended only while the board is on.
std::optional<int> SiteDevices::BoardTest(bool verify, int* value) {
  if (!reader_) return std::nullopt;
  const CSupervision::Hold hold(supervision_.get());
  if (control_) control_->Suspend();
  reader_->SwitchOn();
  int16_t v = 0;
  const kzv::ReaderResult result = verify ? reader_->TestVerify(&v) : reader_->TestEnroll(&v);
  reader_->SwitchOff();
  if (control_) control_->Resume();
  if (value != nullptr) *value = v;
  return static_cast<int>(result);
}

// The control thread is suspended in the same way as in BoardTest, but no hold is taken on the
// supervision; nullopt without a board reader.
std::optional<bool> SiteDevices::ApplyBoardSettings(const OrvantikParams& params) {
  if (!reader_) return std::nullopt;
  if (control_) control_->Suspend();
  reader_->SetSettings(params);
  reader_->SwitchOn();
  const bool applied = reader_->ApplySettings();
  reader_->SwitchOff();
  if (control_) control_->Resume();
  return applied;
}

// Only the bit numbers and both release times are read again; negative times become zero as in
// BindIoPoints.
void SiteDevices::ApplyRunningSettings(const KzvConfig& config) {
  // The engines read the points between their steps; they wait meanwhile.
  if (control_) control_->Suspend();
  if (io_) {
    IniFile ini;
    ini.Load(config.ini_path);
    io_->LoadBitNumbers(ini);
  }
  outer_door_.SetTimeout(static_cast<uint32_t>(std::max(0, config.release_outer_s)));
  inner_door_.SetTimeout(static_cast<uint32_t>(std::max(0, config.release_inner_s)));
  if (control_) control_->Resume();
}

// The terminal's bus for its monitor mode; the module's own bus when the mode is the module's and
// the I/O device is a bus module. Null in every other case, such as the card device in the
// module's mode.
CBusInterface* SiteDevices::DeviceBus(int mode) {
  if (mode == CStandardProtokoll::kMonitorMode) return bus_.get();
  if (mode == CUniIOProtokoll::kMonitorMode) {
    if (auto* module = dynamic_cast<CIOBusDevice*>(io_.get())) return module->module();
  }
  return nullptr;
}

void SiteDevices::ClearTerminalPowerOn() {
  if (terminal_) terminal_->ClearPowerOnStatus();
}

void SiteDevices::NoteInput() {
  if (supervision_) supervision_->NoteInput();
}

// The supervision is told first, then the flag the engines read through their pointers.
void SiteDevices::SetStartupComplete() {
  if (supervision_) supervision_->SetStartupComplete();
  startup_complete_ = true;
}

// Each step first checks for a rest finding that a module which did not answer at start has now
// delivered.
void SiteDevices::Supervise() {
  if (!supervision_ || ending_) return;
  if (io_) {
    if (const std::optional<CIODevice::RestFinding> late = io_->TakeLateRestFinding()) {
      ReportRestFinding(*late);
      // Held on for its full time from now, as at a start where it answered.
      if (late->held_on) supervision_->silent_alarm().Raise();
    }
  }
  supervision_->Supervise();
}

// control_ is stopped but kept, while the cycle and the module reader are destroyed.
void SiteDevices::StopThreads() {
  // Joins the control thread, however long it takes to confirm. The
  // cycle's destructor aborts a capture that waits for a finger, serves the
  // database calls its thread still has and joins it.
  if (control_) control_->Stop();
  cycle_.reset();
  module_reader_.reset();
}

// Any earlier module reader is destroyed before a new one is made. This always returns nullopt, so
// a refused opening is only logged and StartReader still creates the supervision.
std::optional<DeviceFailure> SiteDevices::StartModuleReader() {
  module_reader_.reset();
  ModuleReaderParts p;
  p.app = context_.app;
  p.outer = &outer_door_;
  p.inner = &inner_door_;
  p.button = &entry_button_;
  p.outer_free_lamp = &outer_free_;
  p.free_lamp = &inner_free_;
  p.separation = &separation_;
  p.database = context_.database;
  p.form_cashiers = context_.form_cashiers;
  p.cashier_stored = module_hooks_.cashier_stored;
  p.sound = module_hooks_.sound;
  p.sound_dir = module_hooks_.sound_dir;
  p.post_message = module_hooks_.post_message;
  // Without a hook, messages go to the text log and the prompt icon is dropped.
  if (!p.post_message) {
    p.post_message = [this](const std::string& text, PromptIcon) {
      if (log_) log_(text);
    };
  }
  p.clock = context_.clock;
  p.sleeper = context_.sleeper;
  p.startup_complete = &startup_complete_;
  module_reader_ = std::make_unique<CModuleReader>(std::move(p), module_api_);
  // The event thread runs even when the module refused the opening: it
  // serves the entry button all the same.
  if (!module_reader_->Open()) {
    if (log_) log_("Lesemodul konnte nicht geöffnet werden");
  } else if (log_) {
    // Whichever plug-in was found as the reader module says so here.
    const std::string description = module_reader_->module_description();
    log_("Lesemodul: " + (description.empty() ? std::string("ohne Beschreibung") : description));
  }
  return std::nullopt;
}

// The old cycle is reset first, so its thread has ended before the new cycle starts; a failed
// start is only logged.
std::optional<DeviceFailure> SiteDevices::StartAccessCycle(CScanner& scanner) {
  cycle_.reset();
  cycle_ = std::make_unique<CAccessCycle>(SiteAccessCycleParts(*this, scanner, context_, cycle_hooks_));
  if (!cycle_->Start() && log_) log_("Zutrittsablauf konnte nicht gestartet werden");
  return std::nullopt;
}

// Writes the code in hexadecimal, so 255 appears as ff; 16 bytes hold every hex digit of an
// unsigned value plus the terminator.
void SiteDevices::LogException(const identify_exception& e) {
  char code[16];
  std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(e.code()));
  if (log_) log_(std::string("Fehler in Funktion: ") + e.what() + ", Errorcode: " + code);
}

// Critical errors give the unreachable failure. A non-critical error retries loading and the cycle
// start once, and any exception from that retry counts as unreachable. File errors return their
// own text, and anything else returns the unknown-exception failure.
std::optional<DeviceFailure> SiteDevices::StartScanner(const KzvConfig& config, const std::string& finger_data_path) {
  const std::string& port = config.scanner_port_text;
  const DeviceFailure unreachable{FormatStringId(kzv::text_id::kReaderUnreachable, {port}), false};
  // The identification unit picks one scanner type; every other kind that reaches here picks the
  // other.
  const int type = config.reader_kind == ReaderKind::kIdentificationUnit ? kScannerVesk : kScannerHalvorn;
  auto load_and_start = [&]() -> std::optional<DeviceFailure> {
    scanner_->Load(QString::fromStdString(finger_data_path));
    // access_cycle_ may be a starter passed to the constructor rather than StartAccessCycle.
    return access_cycle_(*scanner_);
  };
  try {
    scanner_ = std::make_unique<CScanner>(type, scanner_backends_);
    // The password is set only when the scanner's API is that module type.
    if (auto* module = dynamic_cast<halvorn_identify_api*>(&scanner_->api())) {
      module->set_module_password(config.module_password);
    }
    scanner_->Open(QString::fromStdString(port));
    return load_and_start();
  } catch (const identify_critical& e) {
    LogException(e);
    return unreachable;
  } catch (const identify_non_critical& e) {
    // The scanner answered; the references and the cycle may still work.
    LogException(e);
    try {
      return load_and_start();
    } catch (...) {
      return unreachable;
    }
  } catch (const identify_file_io& e) {
    LogException(e);
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(e.code()));
    return DeviceFailure{std::string("Fehler in Funktion: ") + e.what() + ", Errorcode: " + code, false};
  } catch (...) {
    return DeviceFailure{LoadStringId(kzv::text_id::kUnknownException), true};
  }
}

void SiteDevices::CloseReaders() {
  // Only the scanner is closed here; its errors are logged, not thrown.
  if (!scanner_) return;
  try {
    scanner_->Close();
  } catch (const identify_exception& e) {
    LogException(e);
  }
}

void SiteDevices::WakeScale() {
  if (scale_) scale_->SendWakeUp();
}

// live is always set. Separation values come from whichever device is configured, and reader
// fields are filled only for the kinds in the switch; any other kind leaves them at their
// defaults.
DeviceStatusReading SiteDevices::ReadStatus(const KzvConfig& config) const {
  DeviceStatusReading r;
  r.live = true;
  if (config.separation_by_sensor) {
    if (sensor_) sensor_->GetValues(&r.sensor_value1, &r.sensor_value2);
  } else if (scale_) {
    r.weight = scale_->GetWeight();
  }
  switch (config.reader_kind) {
    case ReaderKind::kOpticalBoard:
      if (reader_) {
        r.reader_state = reader_->EnrollStateText();
        r.reader_level = reader_->VerifyStateText();
      }
      r.reader_active = control_ && control_->IsSequenceRunning();
      break;
    case ReaderKind::kIdentificationUnit:
    case ReaderKind::kFingerprintModule:
      if (cycle_) r.reader_level = std::to_string(cycle_->LastLevel()) + " " + cycle_->LastPerson();
      r.reader_active = scanner_ && scanner_->IsBusy();
      break;
    case ReaderKind::kReaderModule:
      if (module_reader_) {
        r.reader_state = module_reader_->GetStateText();
        r.reader_level = module_reader_->LevelText();
        r.reader_active = module_reader_->IsActive();
        r.reader_module = module_reader_->module_description();
      } else {
        r.reader_state = "aus";
      }
      break;
  }
  if (io_) {
    for (int i = 0; i < kIoOutputCount; ++i) {
      // Each logical output is read through its configured bit number, so the table follows
      // renumbering by ApplyRunningSettings.
      const int bit = io_->OutputBit(static_cast<IoOutput>(i));
      r.outputs[static_cast<size_t>(i)] = io_->GetOutput(bit) != 0;
      r.outputs_unconfirmed[static_cast<size_t>(i)] = !io_->IsOutputConfirmed(bit);
    }
    for (int i = 0; i < kIoInputCount; ++i) {
      r.inputs[static_cast<size_t>(i)] = io_->GetInput(io_->InputBit(static_cast<IoInput>(i))) != 0;
    }
    // Without a device, outputs, inputs and inputs_current keep their defaults.
    r.inputs_current = io_->AreInputsCurrent();
  }
  return r;
}

bool SiteDevices::IsMantrapOccupied() const { return separation_.IsOccupied(); }

// Outputs are not put at rest here; PutOutputsAtRest does that through io_ on its own.
void SiteDevices::ShutdownDevices() {
  if (reader_) reader_->Exit();
  if (io_) io_->DeInit();
}

}  // namespace kzv
