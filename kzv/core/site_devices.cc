/*
 * Builds and owns the site's devices from the configuration. These are the I/O card with the door,
 * button, alarm and signal points bound to it, the scale or presence sensor behind person
 * separation, and either the fingerprint scanner or the readers. BindIoPoints creates the card and
 * points every I/O point at it, and OpenSeparation hands the door points to the scale.
 * InitIoDevice, StartReader, CloseReaders and ShutdownDevices then act on what was built. Start-up
 * problems come back as a DeviceFailure or, from InitIoDevice, as a message string rather than as
 * exceptions, and scanner library exceptions also go to the log callback.
 */
#include "kzv/core/site_devices.h"

#include <cstdio>

#include "kzv/Applikation/api/identify_exception.h"
#include "kzv/core/io/tramix_device.h"
#include "kzv/core/string_table.h"
#include "platform/ini_file.h"

namespace kzv {

namespace {

// The default starter when none is given, so every scanner start then ends in this failure after
// the references are loaded.
std::optional<DeviceFailure> NoAccessCycle(CScanner&) {
  return DeviceFailure{"Der Zutrittsablauf ist in diesem Programmstand nicht verfügbar", true};
}


// A null result here makes InitIoDevice report the not-available message naming config.io_type.
std::unique_ptr<CIODevice> DefaultIoDevice(const KzvConfig& config) {
  // The bus I/O module has no code in this build.
  if (config.io_bus_module) return nullptr;
  return std::make_unique<CTramixDevice>();
}

}  // namespace

std::unique_ptr<DeviceBackends> MakeDeviceBackends() { return std::make_unique<SiteDevices>(); }

// Empty factories are replaced by the defaults above, and the readers get the same log callback.
SiteDevices::SiteDevices(std::function<void(const std::string&)> log, IoFactory io_factory,
                         ScannerBackends scanner_backends, AccessCycleStarter access_cycle)
    : log_(std::move(log)),
      io_factory_(io_factory ? std::move(io_factory) : IoFactory(DefaultIoDevice)),
      scanner_backends_(std::move(scanner_backends)),
      access_cycle_(access_cycle ? std::move(access_cycle) : AccessCycleStarter(NoAccessCycle)) {
  readers_.SetLog(log_);
}

SiteDevices::~SiteDevices() {
  // The receive threads end before the objects they report to.
  if (scale_) scale_->ClosePort();
  if (sensor_) sensor_->ClosePort();
}

void SiteDevices::SetLog(std::function<void(const std::string&)> log) {
  log_ = std::move(log);
  readers_.SetLog(log_);
}

void SiteDevices::BindIoPoints(const KzvConfig& config) {
  // A null device is still bound below, so every point then has no device.
  io_ = io_factory_(config);
  if (io_) {
    IniFile ini;
    ini.Load(config.ini_path);
    io_->LoadBitNumbers(ini);
  }
  CIODevice* io = io_.get();
  outer_door_.SetDevice(io);
  inner_door_.SetDevice(io);
  entry_button_.SetDevice(io);
  silent_alarm_.SetDevice(io);
  inner_free_.SetDevice(io);
  outer_free_.SetDevice(io);
  buzzer_.SetDevice(io);
}

std::optional<DeviceFailure> SiteDevices::OpenSeparation(const KzvConfig& config) {
  IniFile ini;
  ini.Load(config.ini_path);
  // The sensor is used when configured, otherwise the scale; the separation object is pointed at
  // the device before Open, so it stays set even when opening fails.
  if (config.separation_by_sensor) {
    sensor_ = std::make_unique<CSensorPort>();
    sensor_->ApplyConfig(ini);
    separation_.SetSensor(sensor_.get());
    if (sensor_->Open()) return std::nullopt;
    // String 2018 gets the port number, and the device is named in brackets.
    return DeviceFailure{FormatStringId(2018, {std::to_string(config.sensor_port)}) + " (Sensorvereinzelung)",
                         true};
  }
  scale_ = std::make_unique<CScalePortEx>();
  scale_->ApplyConfig(ini);
  // The scale gets the door points, which receive their device in BindIoPoints.
  scale_->SetDoors(&outer_door_, &inner_door_);
  separation_.SetScale(scale_.get());
  if (scale_->Open()) return std::nullopt;
  return DeviceFailure{FormatStringId(2018, {std::to_string(config.scale_port)}) + " (Waage)", true};
}

std::string SiteDevices::InitIoDevice(const KzvConfig& config) {
  if (!io_) return "E/A-Gerät " + config.io_type + " ist in diesem Programmstand nicht verfügbar";
  if (io_->Init()) return {};
  return "E/A-Gerät konnte nicht initialisiert werden";
}

std::optional<DeviceFailure> SiteDevices::StartReader(const KzvConfig& config, const std::string& finger_data_path,
                                                      const std::function<void()>& step) {
  // Scanner kinds are started here; every other kind goes to the reader group together with step.
  if (config.UsesScanner()) return StartScanner(config, finger_data_path);
  return readers_.StartReader(config, finger_data_path, step);
}

void SiteDevices::LogException(const identify_exception& e) {
  char code[16];
  // The error code is printed in hex, e.g. 255 as ff.
  std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(e.code()));
  if (log_) log_(std::string("Fehler in Funktion: ") + e.what() + ", Errorcode: " + code);
}

std::optional<DeviceFailure> SiteDevices::StartScanner(const KzvConfig& config,
                                                       const std::string& finger_data_path) {
  const std::string& port = config.scanner_port_text;
  const DeviceFailure unreachable{FormatStringId(2545, {port}), false};
  // The identification unit uses the VESK scanner type, and every other scanner kind uses the
  // Halvorn type.
  const int type = config.reader_kind == ReaderKind::kIdentificationUnit ? kScannerVesk : kScannerHalvorn;
  auto load_and_start = [&]() -> std::optional<DeviceFailure> {
    scanner_->Load(QString::fromStdString(finger_data_path));
    return access_cycle_(*scanner_);
  };
  try {
    scanner_ = std::make_unique<CScanner>(type, scanner_backends_);
    scanner_->Open(QString::fromStdString(port));
    return load_and_start();
  } catch (const identify_critical& e) {
    LogException(e);
    return unreachable;
  } catch (const identify_non_critical& e) {
    // The scanner answered; the references and the cycle may still work.
    LogException(e);
    // Loading and starting are tried once more, and whatever fails then is reported as
    // unreachable.
    try {
      return load_and_start();
    } catch (...) {
      return unreachable;
    }
  } catch (const identify_file_io& e) {
    LogException(e);
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(e.code()));
    // File errors are reported with the function name and the hex code instead of as unreachable.
    return DeviceFailure{std::string("Fehler in Funktion: ") + e.what() + ", Errorcode: " + code, false};
  } catch (...) {
    // Any other exception gives message 2544.
    return DeviceFailure{LoadStringId(2544), true};
  }
}

void SiteDevices::CloseReaders() {
  if (!scanner_) return;
  // Library errors while closing are logged and not passed on.
  try {
    scanner_->Close();
  } catch (const identify_exception& e) {
    LogException(e);
  }
}

void SiteDevices::WakeScale() {
  if (scale_) scale_->SendWakeUp();
}

bool SiteDevices::IsMantrapOccupied() const { return separation_.IsOccupied(); }

void SiteDevices::ShutdownDevices() {
  // Only a device that was created is shut down.
  if (io_) io_->DeInit();
}

}  // namespace kzv
