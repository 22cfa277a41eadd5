// The devices of a site as far as this build has their code: the scale or
// separation sensor, the I/O card with the mantrap's I/O points, the optical
// board with its control thread, and the scanner of the identification unit
// with its access cycle. A reader kind whose back end this build lacks
// fails start-up with its back-end message.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kzv/devices/bus/kartenleser.h"
#include "kzv/devices/bus/standard_protokoll.h"
#include "kzv/devices/io/io_device.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "kzv/devices/sensor_port.h"
#include "kzv/mantrap/access_cycle.h"
#include "kzv/mantrap/access_cycle_site.h"
#include "kzv/mantrap/control_thread.h"
#include "kzv/mantrap/device_backends.h"
#include "kzv/mantrap/module_engine.h"
#include "kzv/mantrap/supervision.h"
#include "kzv/readers/optboard/opt_reader.h"
#include "kzv/readers/optboard/opt_template_store.h"
#include "kzv/readers/scanner.h"

namespace kzv {

// What the reader module's event thread asks of the frame.
struct ModuleReaderFrameHooks {
  // A message box posted to the user-interface thread (the caller goes on).
  std::function<void(const std::string& text, PromptIcon icon)> post_message;
  // An enrolment result was stored in cashier `id`'s row.
  std::function<void(int id)> cashier_stored;
  SoundPlayer* sound = nullptr;  // the reader's "%d.WAV" sounds
  std::string sound_dir;         // the working folder
};

class SiteDevices : public DeviceBackends {
 public:
  // `io_factory` makes the I/O device of a configuration (null when this
  // build has none for it); the default makes the Tramix card.
  using IoFactory = std::function<std::unique_ptr<CIODevice>(const KzvConfig&)>;
  // Starts the access cycle over the opened scanner; a failure to show
  // when it cannot. The default starts this site's CAccessCycle with the
  // frame's hooks (SetAccessCycleHooks); tests put their own in.
  using AccessCycleStarter = std::function<std::optional<DeviceFailure>(CScanner& scanner)>;

  explicit SiteDevices(std::function<void(const std::string&)> log = nullptr, IoFactory io_factory = nullptr,
                       ScannerBackends scanner_backends = DefaultScannerBackends(),
                       AccessCycleStarter access_cycle = nullptr);
  ~SiteDevices() override;

  void BindIoPoints(const KzvConfig& config) override;
  std::optional<DeviceFailure> OpenSeparation(const KzvConfig& config) override;
  std::string InitIoDevice(const KzvConfig& config) override;
  std::optional<DeviceFailure> StartReader(const KzvConfig& config, const std::string& finger_data_path,
                                           const std::function<void()>& step) override;
  void WakeScale() override;
  void StartControlThread(Event&, Event&) override;
  void ClearTerminalPowerOn() override;
  bool IsMantrapOccupied() const override;
  DeviceStatusReading ReadStatus(const KzvConfig& config) const override;
  std::optional<int> BoardTest(bool verify, int* value) override;
  std::optional<bool> ApplyBoardSettings(const OrvantikParams& params) override;
  void ApplyRunningSettings(const KzvConfig& config) override;
  CBusInterface* DeviceBus(int mode) override;
  void Attach(const DeviceContext& context) override { context_ = context; }
  bool RunsSupervision() const override { return supervision_ != nullptr; }
  void NoteInput() override;
  void SetStartupComplete() override;
  void Supervise() override;
  void StopThreads() override;
  void PutOutputsAtRest() override;
  void CloseReaders() override;
  void ShutdownDevices() override;

  void SetLog(std::function<void(const std::string&)> log);
  // What the access cycle asks of the frame: the cashier form, the voice
  // prompts and the finger prompt. Set before StartReader.
  void SetAccessCycleHooks(AccessCycleFrameHooks hooks) { cycle_hooks_ = std::move(hooks); }
  // Set before StartReader for "RAVELOK".
  void SetModuleReaderHooks(ModuleReaderFrameHooks hooks) { module_hooks_ = std::move(hooks); }
  // The plug-in's functions; tests put a stand-in in before StartReader.
  void SetReaderModuleApi(ReaderModuleApi api) { module_api_ = std::move(api); }

  // For the supervision step and the sequence engines.
  CIODevice* io_device() const { return io_.get(); }
  CPersonSeparation& separation() { return separation_; }
  CScalePortEx* scale() const { return scale_.get(); }
  CSensorPort* sensor() const { return sensor_.get(); }
  CAussentuer& outer_door() { return outer_door_; }
  CInnentuer& inner_door() { return inner_door_; }
  CEinlasstaster& entry_button() { return entry_button_; }
  CStillerAlarm& silent_alarm() { return silent_alarm_; }
  CAnzeigeSchleuseFrei& inner_free() { return inner_free_; }
  CAnzeigeAussenFrei& outer_free() { return outer_free_; }
  CAlarmsummer& buzzer() { return buzzer_; }
  CScanner* scanner() const { return scanner_.get(); }
  CAccessCycle* access_cycle() const { return cycle_.get(); }
  CKartenleser* terminal() const { return terminal_.get(); }
  COptReader* reader() const { return reader_.get(); }
  CSupervision* supervision() const { return supervision_.get(); }
  CControlThread* control_thread() const { return control_.get(); }
  CModuleReader* module_reader() const { return module_reader_.get(); }
  // Set with SetStartupComplete; the engines serve the entry button only then.
  const std::atomic<bool>& startup_complete() const { return startup_complete_; }

 private:
  std::optional<DeviceFailure> StartOpticalBoard(const KzvConfig& config, const std::function<void()>& step);
  void CreateSupervision(const KzvConfig& config);
  void Sleep(uint32_t ms);
  std::optional<DeviceFailure> StartScanner(const KzvConfig& config, const std::string& finger_data_path);
  void LogException(const identify_exception& e);
  std::optional<DeviceFailure> StartAccessCycle(CScanner& scanner);
  std::optional<DeviceFailure> StartModuleReader();
  void RestOutputsAtStart(const KzvConfig& config);
  // The found-on lines and the held silent alarm's event of a rest.
  void ReportRestFinding(const CIODevice::RestFinding& found);

  std::function<void(const std::string&)> log_;
  DeviceContext context_;
  IoFactory io_factory_;
  UnavailableDevices readers_;
  ScannerBackends scanner_backends_;
  AccessCycleStarter access_cycle_;
  std::unique_ptr<CScanner> scanner_;
  std::unique_ptr<CIODevice> io_;
  std::unique_ptr<CScalePortEx> scale_;
  std::unique_ptr<CSensorPort> sensor_;
  CPersonSeparation separation_;
  CAussentuer outer_door_;
  CInnentuer inner_door_;
  CEinlasstaster entry_button_;
  CStillerAlarm silent_alarm_;
  CAnzeigeSchleuseFrei inner_free_;
  CAnzeigeAussenFrei outer_free_;
  CAlarmsummer buzzer_;
  // The outputs this site drives and puts at rest at start and at the end;
  // whether the silent alarm was found on, which then stays on for its time.
  std::vector<int> rest_off_;
  bool silent_alarm_found_on_ = false;
  std::atomic<bool> ending_{false};
  std::atomic<bool> startup_complete_{false};
  // Optical configuration. Declared after what they use, so that they go first.
  std::unique_ptr<COptTemplateStore> templates_;
  std::unique_ptr<CKartenleser> terminal_;
  std::unique_ptr<CStandardProtokoll> bus_;
  std::unique_ptr<COptReader> reader_;
  std::unique_ptr<CSupervision> supervision_;
  std::unique_ptr<CControlThread> control_;
  // Identification unit. Declared last: the cycle uses the scanner, the
  // points and the separation, so it goes first.
  AccessCycleFrameHooks cycle_hooks_;
  std::unique_ptr<CAccessCycle> cycle_;
  // Reader module: its event thread is the sequence engine. Declared last,
  // so it goes before everything it drives.
  ModuleReaderFrameHooks module_hooks_;
  ReaderModuleApi module_api_ = ReaderModuleApi::Linked();
  std::unique_ptr<CModuleReader> module_reader_;
};

}  // namespace kzv
