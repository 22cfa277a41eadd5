// The sensor's two transports behind one interface: ParDriver for a sensor
// on LPT1/LPT2 (the parallel-port driver's requests) and USBDriver for the
// USB bulk device. Both reach the device through a DeviceChannel (a socket,
// see sensor_channel_format.h). Every operation keeps its inner code as the
// last error and returns it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brel {

class CaptureCancel;

// Inner codes of the transports.
enum SensorDriverCode : int {
  kDrvOk = 0,
  kDrvNoDriverFile = 4810,
  kDrvNotSupported = 4811,
  kDrvSetup1Status = 4812,
  kDrvSetup2Status = 4813,
  kDrvControlStatus = 4814,
  kDrvStatusRegStatus = 4815,
  kDrvSetup3Status = 4816,
  kDrvSetup4Status = 4817,
  kDrvReadStatus = 4818,
  kDrvAlreadyStarted = 4819,
  kDrvWrongPortName = 4820,
  kDrvNotStarted = 4821,
  kDrvStop1Status = 4822,
  kDrvRequestFailed = 4823,
  kDrvStop2Status = 4824,
  kDrvUnknownMode = 4825,
  kDrvParNoName = 4826,
  kDrvUsbNoName = 4827,
  kDrvUsbOpen = 4828,
};

// One open device: control requests and reads, each answered or failed.
class DeviceChannel {
 public:
  virtual ~DeviceChannel() = default;
  // False when the request failed; `output` is what the device answered.
  virtual bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
                       std::vector<std::uint8_t>& output) = 0;
  virtual bool Read(std::uint32_t count, std::vector<std::uint8_t>& output) = 0;
  // A raised `cancel` fails the request at once, or while it waits for the
  // device's reply; null: none.
  virtual void WatchCancel(const CaptureCancel* cancel) { (void)cancel; }
};

// Checks one reply message (header, result, length) and takes its output
// bytes; false for anything malformed or a failed request.
bool ParseSensorReply(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& output);

// Opens the channel a device name leads to ("par1284-1", "usbbulk0"), or
// null when nothing serves it.
using ChannelOpener = std::function<std::unique_ptr<DeviceChannel>(const std::string& device)>;

// Opens the socket under $KZV_SENSOR_DIR, refusing one whose peer is not
// this user or root. Replies time out after `reply_timeout_ms`.
std::unique_ptr<DeviceChannel> OpenSocketChannel(const std::string& device, int reply_timeout_ms = 3000);
ChannelOpener SocketChannelOpener();

// The port name the sensor device wraps; a transport takes 4826/4827 when
// there is none.
struct PortDescriptor {
  std::optional<std::string> name;
};

using TraceSink = std::function<void(std::string_view)>;

class SensorDriver {
 public:
  virtual ~SensorDriver() = default;
  virtual int start(const PortDescriptor& /*port*/) { return Keep(kDrvNotSupported); }
  virtual int stop() { return Keep(kDrvNotSupported); }
  // Reads exactly `count` bytes into `buffer` (which holds at least that).
  virtual int Read(std::span<std::uint8_t> buffer, std::uint32_t count, std::uint32_t& out_count) {
    (void)buffer;
    (void)count;
    out_count = 0;
    return Keep(kDrvNotSupported);
  }
  virtual int Unsupported() { return Keep(kDrvNotSupported); }
  // Modes: 0 reset pulse, 1 read the image status into `argument`, 2 idle,
  // 3 ready to capture.
  virtual int SetMode(int mode, std::uint32_t* argument) {
    (void)mode;
    (void)argument;
    return Keep(kDrvNotSupported);
  }
  int last_error() const { return last_error_; }
  // Handed on to the channel the transport opens.
  virtual void WatchCancel(const CaptureCancel* cancel) { cancel_ = cancel; }

 protected:
  int Keep(int code) {
    last_error_ = code;
    return code;
  }
  const CaptureCancel* cancel_ = nullptr;

 private:
  int last_error_ = 0;
};

class ParDriver final : public SensorDriver {
 public:
  explicit ParDriver(ChannelOpener opener, TraceSink trace = {});
  ~ParDriver() override;
  int start(const PortDescriptor& port) override;
  int stop() override;
  int Read(std::span<std::uint8_t> buffer, std::uint32_t count, std::uint32_t& out_count) override;
  int SetMode(int mode, std::uint32_t* argument) override;
  void WatchCancel(const CaptureCancel* cancel) override;

  bool started() const { return started_; }
  int port() const { return port_; }

 private:
  int startEPP(int port);
  // One request whose output starts with a 16-bit status; `status_code` is
  // returned when that status is not 0.
  int Request16(std::uint32_t code, std::span<const std::uint8_t> input, std::size_t output_size,
                int status_code, std::vector<std::uint8_t>* output = nullptr);
  int WriteControl(std::uint16_t value);
  void Trace(std::string_view text) const;

  ChannelOpener opener_;
  TraceSink trace_;
  std::unique_ptr<DeviceChannel> channel_;
  bool started_ = false;
  int port_ = 0;
};

class USBDriver final : public SensorDriver {
 public:
  explicit USBDriver(ChannelOpener opener, TraceSink trace = {});
  ~USBDriver() override;
  int start(const PortDescriptor& port) override;  // the USB device's open
  int stop() override;
  int Read(std::span<std::uint8_t> buffer, std::uint32_t count, std::uint32_t& out_count) override;
  int SetMode(int mode, std::uint32_t* argument) override;
  void WatchCancel(const CaptureCancel* cancel) override;

  bool started() const { return started_; }

 private:
  int ControlNoData(std::uint32_t code);
  void Trace(std::string_view text) const;

  ChannelOpener opener_;
  TraceSink trace_;
  std::unique_ptr<DeviceChannel> channel_;
  bool started_ = false;
};

}  // namespace brel
