// SensorDevice owns one connection to a fingerprint sensor: it picks the
// transport by port name, reads one image into a caller buffer (dropping
// the sensor's line-end marks and fixing the byte order), checks the
// sensor's end-of-image status and drives its control lines between
// captures. Every operation keeps its inner code as the last error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "brel/device/sensor_driver.h"

namespace brel {

enum SensorDeviceCode : int {
  kSensorNotOpen = 4100,
  kSensorAlreadyOpen = 4101,
  kSensorUnknownPort = 4200,
  kSensorUnknownAccessMode = 4300,
  kSensorMarksCheckWithoutMarks = 4302,
  kSensorMode0Closed = 4400,
  kSensorMode2Closed = 4401,
  kSensorMode3Closed = 4402,
  kSensorNoAnswer = 4501,
  kSensorBadLineMark = 4502,
  kSensorImageInvalid = 4503,
  kSensorNoMemory = 4510,
  kSensorShortRead = 4550,
};

// The eight parameters in their order.
struct SensorParameters {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits_per_pixel = 0;
  std::int32_t arrival_order = 1;
  std::int32_t line_end_marks = 1;
  std::int32_t check_line_end_marks = 1;
  std::int32_t check_end_status = 1;
  std::int32_t reset_before_capture = 0;
};

class SensorDevice {
 public:
  // Creates the transports through `opener` (the sockets by default).
  SensorDevice(int width, int height, int bits_per_pixel, ChannelOpener opener = SocketChannelOpener(),
               TraceSink trace = {});
  SensorDevice(const SensorDevice&) = delete;
  SensorDevice& operator=(const SensorDevice&) = delete;
  // An open device is closed; a failing close cannot be reported from here.
  virtual ~SensorDevice();

  virtual int Open(const std::string& port_name);
  virtual int ReadImageResync(std::span<std::uint8_t> buffer);
  virtual int ReadImage(std::span<std::uint8_t> buffer, std::int32_t maximum, std::int32_t& out_count);
  virtual int Close();
  virtual int SetMode0();
  virtual int SetMode2();
  virtual int SetMode3();

  int AccessParameters(SensorParameters& block, const std::string& mode);
  int AcquireImage(std::span<std::uint8_t> buffer);

  // While `cancel` is raised, every request to the sensor fails at once or
  // stops waiting for its reply (null: none). It outlives the device.
  void WatchCancel(const CaptureCancel* cancel);

  int last_error() const { return last_error_; }
  bool is_open() const { return open_ != 0; }
  bool image_ready() const { return image_ready_ != 0; }
  std::int32_t position() const { return position_; }

 private:
  int Keep(int code) {
    last_error_ = code;
    return code;
  }
  int SetMode(int mode, int closed_code);
  std::int64_t ImageSize() const { return static_cast<std::int64_t>(width_) * height_; }

  std::int32_t width_;
  std::int32_t height_;
  std::int32_t bits_per_pixel_;
  std::int32_t last_error_ = 0;
  std::int32_t open_ = 0;
  std::int32_t arrival_order_ = 1;
  std::int32_t position_ = 0;
  std::int32_t line_end_marks_ = 1;
  std::int32_t check_line_end_marks_ = 1;
  std::int32_t check_end_status_ = 1;
  std::int32_t reset_before_capture_ = 0;
  std::int32_t reserved_ = 0;
  std::int32_t image_ready_ = 0;
  std::unique_ptr<SensorDriver> transport_;
  const CaptureCancel* cancel_ = nullptr;
  ChannelOpener opener_;
  TraceSink trace_;
};

}  // namespace brel
