// The optical-board reader of the mantrap: enrols and verifies cashiers
// step by step with the input terminal's prompts, switches the board's
// power on output 7 and runs the Service tests (results: ReaderResult).
// Every wait watches the stop flag, and every loop that repeats on the
// board's answers is bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kzv/readers/optboard/opt_board.h"
#include "kzv/readers/optboard/opt_template_store.h"
#include "kzv/readers/optboard/reader_result.h"
#include "platform/tick.h"

class CIODevice;

// What the reader needs of the application; every member is optional.
struct OptReaderServices {
  std::function<void(const std::string&)> text_log;  // one text-log line
  std::function<void(const std::string&)> event;     // one event (Protokoll and text log)
  std::function<void(unsigned slot)> show_text;      // terminal display slot
  std::function<void()> show_marker;                 // the terminal's marker text
  // The cashier's name by ID; false when there is no such cashier.
  std::function<bool(int32_t id, std::string* name)> cashier_name;
  COptTemplateStore* templates = nullptr;
  kzv::Sleeper* sleeper = nullptr;  // null: the real one
};

class COptReader : public COptBoard {
 public:
  static constexpr int kPowerOutput = 7;
  static constexpr uint32_t kPowerUpMs = 3000;
  static constexpr uint32_t kFaultShowMs = 10000;
  static constexpr uint32_t kHintShowMs = 3000;
  // Bounds of the loops that repeat on the board's answers.
  static constexpr int kMaxBadImages = 10;      // per placement
  static constexpr int kMaxEnrollAttempts = 5;  // attempts with an unknown completion status

  explicit COptReader(OptReaderServices services = {});
  ~COptReader() override;

  void SetServices(OptReaderServices services);
  void SetIoDevice(CIODevice* device) { io_ = device; }
  // Set by the owner of the calling thread: waits end early and the
  // sequence ends as a device fault.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }  // null: none

  int32_t Initialize() override;
  bool IsInitialised() const { return initialised_ != 0; }

  kzv::ReaderResult EnrollCashier(int32_t id, bool first_finger, unsigned first_prompt);
  // Against the finger the second-finger selector picks.
  kzv::ReaderResult VerifyCashier(int32_t id);
  kzv::ReaderResult TestEnroll(int16_t* quality);
  kzv::ReaderResult TestVerify(int16_t* score);

  void SwitchOn();
  void SwitchOff();
  bool IsSwitchedOn() const;

  void SetSecondFinger(bool second) { second_finger_ = second ? 1 : 0; }
  uint8_t SecondFinger() const { return second_finger_; }
  uint32_t DirtyPrismCount() const { return dirty_prism_count_; }
  bool PrismDirty() const { return prism_dirty_ != 0; }

 private:
  struct Target {
    bool test = false;
    int32_t id = 0;
    bool first_finger = true;
    std::string name;
  };

  kzv::ReaderResult RunEnrollment(const Target& target, unsigned first_prompt, int16_t* quality);
  std::optional<kzv::ReaderResult> EnrollScans(unsigned first_prompt);
  std::optional<kzv::ReaderResult> EnrollQuality(const Target& target, int16_t* quality, int attempt);
  kzv::ReaderResult RunVerification(const Target& target, int16_t* score);
  std::optional<kzv::ReaderResult> VerifyPlacement(int* bad_images, bool* again);
  std::optional<kzv::ReaderResult> VerifyOutcome(const Target& target, int16_t* score);
  // A poor image: the hint, and the end once there were too many.
  std::optional<kzv::ReaderResult> PoorImage(CLockedText* state, int* bad_images);
  // The common ways out.
  kzv::ReaderResult TransmissionFault(CLockedText* state, bool event_after_wait = false);
  kzv::ReaderResult VideoFault(CLockedText* state);
  kzv::ReaderResult RepeatLimitFault(CLockedText* state, const std::string& why);
  kzv::ReaderResult StartFault(CLockedText* state, const char* log_line, unsigned text_id);
  kzv::ReaderResult TemplateProblem();

  std::string NameOf(int32_t id) const;
  bool Stopping() const {
    const std::atomic<bool>* stop = stop_;
    return stop && stop->load();
  }
  // False when the stop flag ended the wait early.
  bool Wait(uint32_t ms);
  // Waits while another thread is switching the board on.
  void AwaitPowerUp();

  void Log(const std::string& line) const;
  void Event(const std::string& text) const;
  void Show(unsigned slot) const;
  void Marker() const;

  OptReaderServices services_;
  CIODevice* io_ = nullptr;
  std::atomic<const std::atomic<bool>*> stop_{nullptr};
  std::atomic<uint8_t> second_finger_{0};
  uint8_t prism_dirty_ = 0;
  std::atomic<uint8_t> initialised_{0};
  uint32_t dirty_prism_count_ = 0;
  std::atomic<bool> powering_up_{false};
};
