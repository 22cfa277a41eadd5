// What start-up, the supervision step and shutdown do with the mantrap
// devices and the fingerprint back end of the configured reader kind. The
// device code plugs in here as it is built; a device or reader kind that
// this build does not have fails start-up with its message, so nothing
// pretends to work.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kzv/base/config.h"
#include "platform/event.h"
#include "platform/tick.h"

class CKZVApp;

class CBusInterface;

namespace kzv {
namespace dao {
class Database;
}
namespace db {
class CKassiererSet;
}

// A start that failed: the text to show (caption "KZV", stop icon) and
// whether it also goes to the text log.
struct DeviceFailure {
  std::string text;
  bool log_line = false;
};

// What the devices need of the running program, handed over once the
// database is open.
struct DeviceContext {
  CKZVApp* app = nullptr;
  dao::Database* database = nullptr;  // owned by the user-interface thread
  // The application's cashier set (the cashier form's), where an enrolment
  // on the reader module leaves the cashier it is for.
  db::CKassiererSet* form_cashiers = nullptr;
  const Clock* clock = nullptr;
  Sleeper* sleeper = nullptr;
  std::function<void()> logout;          // the frame's Logout
  std::function<void()> refresh_status;  // status window views, when open
  std::function<void()> remove_progress_bar;
};

// What the status window shows of the devices, read on the user-interface
// thread. Texts are copies taken under their writers' locks.
struct DeviceStatusReading {
  bool live = false;  // false: this build's devices have nothing to show
  int weight = 0;     // the scale, kg
  uint8_t sensor_value1 = 0;
  uint8_t sensor_value2 = 0;
  std::string reader_state;   // enrolment status or the reader's state
  std::string reader_level;   // verification status, or level / step
  std::string reader_module;  // the reader module's own description
  bool reader_active = false;
  std::array<bool, 6> outputs{};  // Innentür-Freigabe ... Stiller Alarm
  // Outputs whose last switching the hardware has not confirmed yet (a bus
  // module's silence): the hardware may still hold the earlier state.
  std::array<bool, 6> outputs_unconfirmed{};
  std::array<bool, 5> inputs{};  // Türstellung außen ... Einlasstaster
  // False while the inputs are the last ones the hardware reported and it
  // does not answer (a bus module's silence).
  bool inputs_current = true;
};

class DeviceBackends {
 public:
  virtual ~DeviceBackends() = default;

  virtual void Attach(const DeviceContext& context) { (void)context; }
  // Whether Supervise runs the whole supervision step (auto-logout
  // included); otherwise the frame does the auto-logout itself.
  virtual bool RunsSupervision() const { return false; }
  virtual void NoteInput() {}
  virtual void SetStartupComplete() {}

  // Ties the I/O points to the configured I/O device.
  virtual void BindIoPoints(const KzvConfig& config) = 0;
  // The scale's or sensor's serial port (not on an enrollment station).
  virtual std::optional<DeviceFailure> OpenSeparation(const KzvConfig& config) = 0;
  // The I/O device; the text is logged when the start did not succeed
  // (start-up goes on either way), empty when it did.
  virtual std::string InitIoDevice(const KzvConfig& config) = 0;
  // The reader kind's devices and its sequence engine (except the control
  // thread); `finger_data_path` is the finger-record file of the scanner
  // kinds, `step` advances the progress bar.
  virtual std::optional<DeviceFailure> StartReader(const KzvConfig& config, const std::string& finger_data_path,
                                                   const std::function<void()>& step) = 0;

  // The scale's wake-up command before the settling pause.
  virtual void WakeScale() = 0;
  // Optical configuration: the control thread (the application's stop and
  // done events are there for a thread that wants them; StopThreads ends
  // it either way), and the terminal's power-on flag.
  virtual void StartControlThread(Event& stop, Event& done) = 0;
  virtual void ClearTerminalPowerOn() = 0;

  // The service menu's board test (optical configuration): the control
  // thread paused, the board on for one test enrolment or verification,
  // then off again. The board's result (0, 1 or 2) with the quality or
  // match score in `value`; nullopt when there is no board.
  virtual std::optional<int> BoardTest(bool verify, int* value) {
    (void)verify;
    (void)value;
    return std::nullopt;
  }

  // The optical board's own parameters from the settings: the control
  // thread paused, the board on, the parameters applied, off again. False
  // when the board refused them; nullopt when there is no board.
  virtual std::optional<bool> ApplyBoardSettings(const OrvantikParams& params) {
    (void)params;
    return std::nullopt;
  }
  // The settings dialog's values the running objects hold: the bit numbers
  // of the I/O points and the doors' release times (kzv.ini is written).
  virtual void ApplyRunningSettings(const KzvConfig& config) { (void)config; }

  // The serial bus of a protocol monitor mode (1 the device bus, 2 the UniIO
  // bus); null when this site has none running.
  virtual CBusInterface* DeviceBus(int mode) {
    (void)mode;
    return nullptr;
  }

  // Whether the separation device sees somebody in the mantrap.
  virtual bool IsMantrapOccupied() const = 0;

  // The status window's reading of the devices.
  virtual DeviceStatusReading ReadStatus(const KzvConfig& config) const {
    (void)config;
    return {};
  }

  // Supervision of the devices, every 200 ms once start-up is complete
  // (not on an enrollment station).
  virtual void Supervise() = 0;

  // Shutdown, in this order: every sequence and reader thread stopped and
  // joined; the outputs put at rest (door releases and buzzer off) on an
  // I/O device that was opened, whether or not start-up completed; the
  // readers closed; the devices shut down (only after a complete start-up).
  // Nothing may be used by a thread after StopThreads.
  virtual void StopThreads() = 0;
  virtual void PutOutputsAtRest() = 0;
  virtual void CloseReaders() = 0;
  virtual void ShutdownDevices() = 0;
};

// This build's devices.
std::unique_ptr<DeviceBackends> MakeDeviceBackends();

// Reader kinds and devices whose code this build lacks: every start fails
// with the device's failure message.
class UnavailableDevices : public DeviceBackends {
 public:
  explicit UnavailableDevices(std::function<void(const std::string&)> log = nullptr) : log_(std::move(log)) {}

  void BindIoPoints(const KzvConfig&) override {}
  std::optional<DeviceFailure> OpenSeparation(const KzvConfig& config) override;
  std::string InitIoDevice(const KzvConfig& config) override;
  std::optional<DeviceFailure> StartReader(const KzvConfig& config, const std::string& finger_data_path,
                                           const std::function<void()>& step) override;
  void WakeScale() override {}
  void StartControlThread(Event&, Event&) override {}
  void ClearTerminalPowerOn() override {}
  bool IsMantrapOccupied() const override { return false; }
  void Supervise() override {}
  void StopThreads() override {}
  // No I/O device was opened: no output of this build to put at rest.
  void PutOutputsAtRest() override {}
  void CloseReaders() override {}
  void ShutdownDevices() override {}

  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

 private:
  std::function<void(const std::string&)> log_;
};

// The optical board's initialisation answer: only its success code counts
// as started (the low 16 bits; the driver's 5, 6 and 7 say the board could
// not be reached or set up).
constexpr uint32_t kBoardInitSuccess = 3;
inline bool BoardInitSucceeded(uint32_t code) { return (code & 0xFFFFu) == kBoardInitSuccess; }

// "Lesegerät" names of the reader kinds for messages and the text log.
const char* ReaderKindName(ReaderKind kind);

}  // namespace kzv
