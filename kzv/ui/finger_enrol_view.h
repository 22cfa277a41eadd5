// The cashier form with finger enrolment for the identification-unit and
// fingerprint-module configurations: the supervisor picks one of the ten
// fingers on the hand picture and enrols or deletes exactly that finger
// through the scanner, or enrols it as the cashier's alarm finger. After an
// enrolment the cashier's weight (scale) or the sensor's two values are
// stored as the cashier's reference for person separation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kzv/readers/identify_api.h"
#include "kzv/ui/kassierer_view.h"

struct FingerEnrolServices {
  // The application's enrolment prompt callback and its argument.
  identify_prompt_callback prompt_callback = nullptr;
  void* prompt_argument = nullptr;
  std::function<void()> reset_prompt_counters;
  // PlayVoicePrompt(number, wait, no default sound).
  std::function<void(int number, bool wait)> play_prompt;
  // The scale's current weight (scale sites).
  std::function<int()> current_weight;
  // The sensor's two current values; false when the read failed (sensor
  // sites).
  std::function<bool(uint8_t* value1, uint8_t* value2)> read_sensor_values;
  // What keeps the prompt callback from letting a capture start (nobody on
  // the scale), told to the supervisor with a failed enrolment; empty when
  // nothing is missing.
  std::function<std::string()> capture_missing;
};

class CFingerEnrolView : public CKassiererView {
  Q_OBJECT
 public:
  static constexpr int kEnrolTimeoutS = 30;
  static constexpr int kPromptEnrolled = 28;
  static constexpr int kPromptFailed = 29;
  static constexpr int kPromptTimedOut = 25;

  CFingerEnrolView(const KassiererViewContext& context, FingerEnrolServices services, QWidget* parent = nullptr);

  // True when the finger was enrolled and stored. Each of the three writes
  // one change event for the cashier when it changed the stored fingers or
  // the alarm finger, and none when it was refused before.
  bool EnrollFinger();
  // True when the finger was deleted and the file written.
  bool DeleteFinger();
  // Without a scanner (optical board, reader module) says that there is no
  // alarm finger to enrol.
  void EnrollAlarmFinger();

 protected:
  void OnEnrollFinger() override { EnrollFinger(); }
  void OnDeleteFinger() override { DeleteFinger(); }
  void OnEnrollAlarmFinger() override { EnrollAlarmFinger(); }

 private:
  struct BrowseOnExit {
    CFingerEnrolView* view;
    ~BrowseOnExit();
  };
  // The cashier's row, positioned by the form's ID, changed by `change`.
  void EditCashier(const std::function<void(kzv::db::CKassiererSet&)>& change);
  // The selected finger enrolled and stored, without the event; `taken`
  // tells whether the back end took the finger (also when a later step
  // failed).
  bool EnrolSelected(bool* taken);
  bool HasFinger(int hand, int finger);
  std::string AlarmLabel();
  void StoreSeparationReference();
  void CashierChanged();
  std::string FailureText(bool timed_out) const;
  std::string Person() const;
  bool Exchange();
  void Show(const std::string& text);
  void Log(const std::string& text);

  FingerEnrolServices services_;
};
