// The optical fingerprint board through libR8KOVUMS: one method per
// library call (virtual, so a test can stand in for the board), the
// board's ten settings, and the buffers of one verification.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/r8kovums/r8kovums.h"
#include "kzv/base/config.h"

// A state text the control thread writes while the status window reads it:
// every read is a copy taken under the lock.
class CLockedText {
 public:
  CLockedText& operator=(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::move(text);
    return *this;
  }
  operator std::string() const { return Get(); }
  std::string Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  void clear() { *this = std::string(); }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

class COptBoard {
 public:
  static constexpr size_t kEnrollRecordBytes = QEM_WIN_TEMPLATE_RECORD_SIZE;  // status, quality, template
  static constexpr size_t kTemplateBytes = 1200;                              // what KZV keeps of a template
  static constexpr size_t kExtraBytes = 4;
  static constexpr size_t kResultDataBytes = 16;
  static constexpr size_t kResultRecordBytes = QEM_WIN_VERIFY_RESULT_SIZE;
  static constexpr size_t kRequestRecordBytes = 84;

  COptBoard();
  COptBoard(const COptBoard&) = delete;
  COptBoard& operator=(const COptBoard&) = delete;
  virtual ~COptBoard();

  virtual int32_t Initialize();
  virtual int16_t Exit();
  virtual int16_t SetSysParam(int16_t* record);
  virtual int16_t SetGrabTriggerLevel(int16_t level);
  virtual int16_t SetImgQualityCheck(int16_t on);
  virtual int16_t SetPlatenCheck(int16_t on);
  virtual int16_t EnrollStart();
  virtual int16_t EnrollPlcFngr();
  virtual int16_t EnrollRmvFngr();
  virtual int16_t EnrollComplete(unsigned char* record);
  virtual int16_t VerifyStart(const QemWinBlob* template_blob, const QemWinBlob* extra_blob, uint8_t flag);
  virtual int16_t VerifyPlcFngr();
  virtual int16_t VerifyRmvFngr();
  virtual int16_t VerifyComplete(unsigned char* result, QemWinBlob* result_data, const unsigned char* request);

  // Sends the ten settings to the board; true when it took them.
  bool ApplySettings();

  void SetSettings(const kzv::OrvantikParams& p);
  kzv::OrvantikParams Settings() const;

  std::string EnrollStateText() const { return enroll_state_.Get(); }
  std::string VerifyStateText() const { return verify_state_.Get(); }

  // The settings, as the configuration reader fills them.
  int16_t ENROLLMENT_THRESHOLD = 0;
  int16_t ENROLLMENTSCANS = 0;
  int16_t FALSE_FINGER_THRESHOLD = 0;
  int16_t HIGH_SECURITY_THRESHOLD = 0;
  int16_t PLACEMENT_TIMEOUT = 0;
  int16_t PLATENCHECK = 0;
  int16_t IMAGEQUALITYCHECK = 0;
  int16_t TRIGGER_THRESHOLD = 0;
  int16_t VERIFICATION_REJECTS = 0;
  int16_t VERIFICATION_THRESHOLD = 0;

 protected:
  // Status and quality of the enrolment record (host order after the call).
  int16_t RecordWord(size_t index) const;

  std::array<unsigned char, kEnrollRecordBytes> enroll_record_{};
  std::vector<unsigned char> verify_template_;
  std::vector<unsigned char> verify_extra_;
  std::vector<unsigned char> verify_result_data_;
  CLockedText enroll_state_;
  CLockedText verify_state_;
};
