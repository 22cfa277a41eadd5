// The optical fingerprint board's firmware as a byte machine: request
// frames in, reply frames out. Written from the board's frame description
// (its own CRC, stuffing and parser), so it can check the driver rather
// than mirror it. OpticalBoard puts it on a pseudo-terminal; tests may also
// drive it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kzv::sim {

// Faults of the board's replies. Counters apply to the next N replies.
struct OpticalBoardFaults {
  int silent = 0;         // not sent at all
  int bad_crc = 0;        // CRC off by one bit
  int short_frame = 0;    // a frame below the minimum length
  int lone_escape = 0;    // an escape byte right before the end byte
  int oversized = 0;      // longer than any frame buffer
  int bad_status = 0;     // status byte not 0
  int wrong_code = 0;     // another reply code
  int short_data = 0;     // only half of the reply data
  int drop_chunk = 0;     // chunk number N (1-based sequence) is not sent the first time
  int poor_image = 0;     // the next N remove steps report a poor image (2)
  int late = 0;           // held until the host's next request, then sent ahead of its reply
  bool video_fault = false;  // place steps report a video fault (-1)
};

enum class PlatenState { kEmpty, kFinger, kDirty };

class OpticalBoardFirmware {
 public:
  struct Output {
    std::vector<uint8_t> bytes;
  };

  static constexpr size_t kTemplateSize = 1202;
  static constexpr size_t kKeptTemplateSize = 1200;  // what a host keeps and sends back
  static constexpr size_t kBinaryImageSize = 18432;
  static constexpr int kGrayWidth = 384;
  static constexpr int kGrayHeight = 288;

  OpticalBoardFirmware();

  // Bytes from the host at time `now_ms` (any steady millisecond count).
  void Receive(const uint8_t* data, size_t length, uint64_t now_ms);
  // Lets waiting place/remove steps finish; call every few milliseconds.
  void Tick(uint64_t now_ms);
  // The frames to write to the host, in order; clears them.
  std::vector<Output> TakeOutput();

  // --- what a test or kzv-sim sets ---
  void PresentFinger(const std::string& identity);  // a clean finger of this identity
  void RemoveFinger();                                // nothing on the platen
  void SetDirty();                                    // dirt on the platen, no finger
  // True (default): the finger is lifted and laid on again at every prompt,
  // so remove steps finish at once. False: a remove step waits for RemoveFinger.
  void SetAutoLift(bool on);
  void SetVersion(const std::string& text);
  void SetIllumination(const std::array<int16_t, 5>& values);
  void SetEnrollQuality(int16_t quality);
  void SetChunkSize(size_t bytes);        // data bytes per chunk of the image reads
  void SetBinaryImageSize(size_t bytes);  // for a board that sends too little
  void SetFaults(const OpticalBoardFaults& faults);
  OpticalBoardFaults faults() const;

  // --- what a test reads back ---
  std::array<int16_t, 6> sys_params() const;
  int16_t trigger_level() const;
  int16_t quality_check() const;
  int16_t platen_check() const;
  std::vector<uint8_t> commands() const;  // every valid request's command code, in order
  std::vector<uint8_t> parameters() const;  // and its parameter byte
  int bad_requests() const;               // frames refused (CRC, marker, length)
  std::vector<uint8_t> last_verify_data() const;
  void ClearHistory();
  // One line for kzv-sim's status: platen, lift mode, step in progress.
  std::string Describe() const;

  // The board's template of an identity (deterministic) and its images.
  static std::vector<uint8_t> TemplateFor(const std::string& identity);
  static std::vector<uint8_t> BinaryImageFor(const std::string& identity);
  static std::vector<uint8_t> GrayImageFor(const std::string& identity);

  // The board's own CRC-16 (polynomial 0x1021, start 0, no final XOR).
  static uint16_t Crc(const uint8_t* data, size_t length);

 private:
  enum class Step { kNone, kEnrollPlace, kEnrollRemove, kVerifyPlace, kVerifyRemove };
  struct Transfer {
    bool active = false;
    uint8_t reply = 0;
    std::vector<uint8_t> data;
    size_t count = 0;      // chunks in all
    size_t sent = 0;       // sequence number of the last chunk sent (1-based)
    bool final_sent = false;
  };

  void HandleFrame(const std::vector<uint8_t>& raw, uint64_t now_ms);
  void HandleRequest(uint8_t command, uint8_t parameter, const std::vector<uint8_t>& data, uint64_t now_ms);
  void HandleChunked(uint8_t command, uint8_t reply, uint8_t parameter, const std::vector<uint8_t>& data);
  void SendChunk(size_t index);
  void Reply(uint8_t code, const std::vector<uint8_t>& data, uint8_t chunk = 0, uint8_t status = 0);
  void FinishPlace(uint8_t code, int8_t result);
  void ResolveSteps(uint64_t now_ms);
  std::vector<uint8_t> CompleteEnrollment();
  std::vector<uint8_t> CompleteVerification();
  static uint16_t ChunkNumber(size_t index, size_t count);

  mutable std::mutex mu_;
  std::vector<Output> out_;
  std::vector<Output> held_;  // late replies
  std::vector<uint8_t> rx_;
  bool in_frame_ = false;

  // Settings and platen.
  PlatenState platen_ = PlatenState::kEmpty;
  std::string identity_;
  bool auto_lift_ = true;
  std::string version_ = "V2.10";
  std::array<int16_t, 5> illumination_{{120, 118, 121, 119, 122}};
  int16_t enroll_quality_ = 1000;
  size_t chunk_size_ = 768;
  size_t binary_size_ = kBinaryImageSize;
  OpticalBoardFaults faults_;
  std::array<int16_t, 6> params_{};
  bool params_set_ = false;
  int16_t trigger_level_ = 0;
  int16_t quality_check_ = 0;
  int16_t platen_check_ = 0;

  // Enrolment and verification state between the steps.
  Step step_ = Step::kNone;
  uint64_t step_started_ms_ = 0;
  std::string scan_identity_;  // finger taken by the last place step
  bool enrolling_ = false;
  std::vector<std::string> enroll_scans_;
  bool verifying_ = false;
  std::vector<uint8_t> verify_template_;
  std::vector<uint8_t> verify_data_;
  std::vector<std::string> verify_scans_;
  Transfer transfer_;

  std::vector<uint8_t> commands_;
  std::vector<uint8_t> parameters_;
  int bad_requests_ = 0;
};

}  // namespace kzv::sim
