/*
 * Stands in for the device layer when the separation device, the I/O device and the reader cannot
 * be used: each entry point logs through the callback when one is set and returns a failure text
 * instead of opening anything. ReaderKindName supplies the reader names used in those texts.
 */
#include "kzv/mantrap/device_backends.h"

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"

namespace kzv {

const char* ReaderKindName(ReaderKind kind) {
  switch (kind) {
    case ReaderKind::kOpticalBoard:
      return "Orvantik";
    case ReaderKind::kReaderModule:
      return "Ravelok";
    case ReaderKind::kIdentificationUnit:
      return "VESK";
    case ReaderKind::kFingerprintModule:
      return "HALVORN";
  }
  // Reached only for a value outside the four enumerators, such as a cast integer.
  return "?";
}

std::optional<DeviceFailure> UnavailableDevices::OpenSeparation(const KzvConfig& config) {
  const bool sensor = config.separation_by_sensor;
  // The port in the failure text follows the chosen separation: sensor_port when
  // separation_by_sensor is set, otherwise scale_port.
  const int port = sensor ? config.sensor_port : config.scale_port;
  if (log_) {
    log_(std::string(sensor ? "Sensorvereinzelung" : "Waage") + " ist in diesem Programmstand nicht verfügbar");
  }
  return DeviceFailure{FormatStringId(kzv::text_id::kComPortNotOpened, {std::to_string(port)}) +
                           (sensor ? " (Sensorvereinzelung)" : " (Waage)"),
                       true};
}

std::string UnavailableDevices::InitIoDevice(const KzvConfig& config) {
  return "E/A-Gerät " + config.io_type + " ist in diesem Programmstand nicht verfügbar";
}

std::optional<DeviceFailure> UnavailableDevices::StartReader(const KzvConfig& config, const std::string&,
                                                             const std::function<void()>&) {
  std::string port;
  // The port text is a COM port number for the optical board, a fixed name for the reader module,
  // and the configured scanner port text for any other kind.
  switch (config.reader_kind) {
    case ReaderKind::kOpticalBoard:
      port = "COM" + std::to_string(config.board_port);
      break;
    case ReaderKind::kReaderModule:
      port = "Ravelok";
      break;
    default:
      port = config.scanner_port_text;
      break;
  }
  if (log_) {
    log_(std::string("Lesegerät ") + ReaderKindName(config.reader_kind) +
         " ist in diesem Programmstand nicht verfügbar");
  }
  return DeviceFailure{FormatStringId(kzv::text_id::kReaderUnreachable, {port}), true};
}

}  // namespace kzv
