// The fingerprint sensor as brel's transports see it: the parallel-port
// driver (one socket per port) and the USB bulk device (one socket), each
// answering the driver's requests. The sensor streams a frame line by line
// with a line-end byte after each line; writing the initialise line to the
// control register (0x24) or resetting the USB device starts a new frame,
// and status bit 5 says whether the last frame was a valid image.
//
// Sockets: DIR/par1284-1, DIR/par1284-2, DIR/usbbulk0 (seqpacket). Every
// message: request u32 kind (1 control, 2 read), u32 code or count, u32 n,
// n input bytes; reply u32 result (0 done), u32 n, n output bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kzv::sim {

class FingerprintSensorSim {
 public:
  static constexpr int kWidth = 224;
  static constexpr int kHeight = 288;

  FingerprintSensorSim();
  ~FingerprintSensorSim();
  FingerprintSensorSim(const FingerprintSensorSim&) = delete;
  FingerprintSensorSim& operator=(const FingerprintSensorSim&) = delete;

  // Creates DIR (owner only) and listens on the three sockets.
  bool Start(const std::string& dir, std::string* error = nullptr);
  void Stop();
  bool running() const { return running_; }
  const std::string& dir() const { return dir_; }

  // The presented finger: an 8-bit binary PGM of 224 x 288, or pixels.
  bool FingerOn(const std::string& pgm_path, std::string* error = nullptr);
  void FingerOn(std::vector<std::uint8_t> pixels);
  void FingerOff();  // blank frames (no finger on the glass)
  bool finger_on() const;
  // Serve the presented print mapped into this sensor's grey range
  // (sim/sensor_grey.h), as its own frames would be: prints from other
  // sensors fill 0..255. Off by default: the frames carry the print's
  // pixels unchanged. Blank frames are white: 255, or the range's top.
  void SetSensorGreyRange(bool on);
  bool sensor_grey_range() const;

  // Faults, each until cleared (Clear) unless said otherwise.
  void SetBadMark(int line, std::uint8_t value);     // a line-end byte other than 0
  void SetInvalidEndStatus(bool on);                  // status bit 5 stays clear
  void SetShortReadOnce(std::uint32_t bytes_missing);  // the next read comes short
  // That request answers status 1, `times` times (-1: until cleared).
  void SetBadStatusOn(std::uint32_t code, int times = -1);
  void SetSilent(bool on);                            // reads fail, control still works
  void ClearFaults();

  // Every request as one line ("ctl 0x162058 2 0x24", "read 64800", ...).
  std::vector<std::string> Log() const;
  void ClearLog();
  // Frames begun (initialise line raised or USB reset) since start.
  int frames_started() const { return frames_started_; }
  // Runs on the sensor's thread before each request is answered (outside
  // the sensor's own lock, so it may lay or lift the finger): a test's
  // person at the sensor catches up there with what the host has done
  // before the host reads on. Empty: none. Setting waits for a hook that
  // is running.
  void SetBeforeRequest(std::function<void()> hook);

 private:
  struct Reply {
    std::uint32_t result = 0;
    std::vector<std::uint8_t> data;
  };
  void Serve();
  Reply Handle(bool usb, std::uint32_t kind, std::uint32_t code, const std::vector<std::uint8_t>& input);
  Reply HandleParallel(std::uint32_t code, const std::vector<std::uint8_t>& input);
  Reply HandleUsb(std::uint32_t kind, std::uint32_t code);
  std::vector<std::uint8_t> NextBytes(std::uint32_t count);  // from the frame stream
  void BeginFrame();
  bool FrameValid() const;
  void Note(std::string line);

  mutable std::mutex mu_;
  std::vector<std::uint8_t> pixels_;  // empty: no finger
  std::vector<std::uint8_t> stream_;  // the frame being sent, marks included
  std::size_t sent_ = 0;
  std::uint16_t control_ = 0x20;
  int bad_mark_line_ = -1;
  std::uint8_t bad_mark_value_ = 0;
  bool invalid_end_ = false;
  std::uint32_t short_once_ = 0;
  std::uint32_t bad_status_code_ = 0;
  int bad_status_left_ = -1;
  bool silent_ = false;
  bool grey_range_ = false;
  std::vector<std::string> log_;
  std::atomic<int> frames_started_{0};
  std::mutex hook_mu_;  // held while the hook runs
  std::function<void()> before_request_;

  std::string dir_;
  std::vector<int> listeners_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace kzv::sim
