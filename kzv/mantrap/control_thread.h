// The mantrap's control thread in the optical-board configuration: the
// entry button lets a cashier in through the outer door, the terminal asks
// for the cashier number, the number is checked (silent-alarm code, lock,
// validity and access times, weight, finger), a new cashier is registered,
// and the inner door is released.
//
// Every wait of the thread watches the stop flag. The supervision step
// pauses the thread cooperatively: the pause takes effect at the thread's
// next wait and is acknowledged there, and the asker waits a bounded time.
// Cashier rows are read and written through the thread's own recordset, so
// the row a supervisor has open in the cashier form never moves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "kzv/mantrap/admission.h"
#include "kzv/mantrap/mantrap_engine.h"
#include "kzv/readers/optboard/reader_result.h"

class CScalePort;
class CKartenleser;
class COptReader;
class CSilentAlarm;

namespace kzv::db {
struct KassiererRecord;
}

struct ControlThreadParts : MantrapEngineParts {
  CScalePort* scale = nullptr;  // threshold and tolerance live there
  CKartenleser* terminal = nullptr;
  COptReader* reader = nullptr;
  CSilentAlarm* silent_alarm = nullptr;
  // The supervision step's bookkeeping of the last inner release.
  std::function<void(const std::string& name, int32_t id)> inner_released;
};

class CControlThread : public kzv::MantrapEngine {
 public:
  // Written at start when the site chose the sensor: this configuration
  // checks the person with the scale only, so it lets nobody in.
  static constexpr const char* kNoScaleWarning =
      "WARNUNG: Das optische Lesegerät prüft die Person nur mit der Waage; mit "
      "VEREINZELUNGSTECHNIK=SENSOR gibt es keine Waage, die Schleuse lässt niemanden ein";
  static constexpr uint32_t kRefusalWaitMs = 2000;
  // The keyed number's cashier is checked for the lock and the access times
  // first; the weight only of a registered cashier, right before the finger
  // (an unregistered one has the weight taken instead).
  static constexpr kzv::AdmissionCheck kNumberChecks[] = {kzv::AdmissionCheck::kLocked,
                                                          kzv::AdmissionCheck::kAccessTimes};
  static constexpr kzv::AdmissionCheck kWeightCheck[] = {kzv::AdmissionCheck::kSeparation};

  explicit CControlThread(ControlThreadParts parts);
  ~CControlThread() override;  // stops the thread when it still runs

  // Sets the stop flag, waits up to `confirm_ms` for the confirmation
  // (serving the database calls the thread may be waiting for), and joins
  // the thread in any case, so nothing it uses is freed under it. True when
  // the thread confirmed in time.
  bool Stop(uint32_t confirm_ms = kStopConfirmMs) { return StopThread(confirm_ms); }

  // The terminal was power-cycled: a number entry that was running is
  // requested again.
  void NoteTerminalReset() { reissue_entry_ = true; }

  // Shared flags of the sequence, for the status view and the cashier form.
  bool IsSequenceRunning() const { return sequence_running_ != 0; }
  bool IsVerifying() const { return verifying_ != 0; }

  // For the reader: the cashier's name by ID through a recordset of its
  // own (any thread).
  static bool LookupCashierName(kzv::dao::Database* db, int32_t id, std::string* name);

 private:
  // The states of one cashier's attempts at the terminal. kAgain ends an
  // attempt (the next one starts unless the thread stops), kDone the
  // sequence.
  enum class Attempt { kEnterNumber, kCheckNumber, kVerify, kRegister, kGrant, kRefuse, kAgain, kDone };
  struct AttemptData;

  void OnStarting() override;
  void OnThreadStart() override;
  void RunStep() override;
  void OnThreadEnd() override;
  void OnStopLate() override;

  void IdleStep();
  // Through the outer door: false when nobody came in.
  bool LetIn();
  void Attempts();
  Attempt Next(Attempt state, AttemptData& a);
  Attempt EnterNumber(AttemptData& a);
  // One wait for the keys: the attempt's end when the entry is given up.
  std::optional<Attempt> AwaitKeys();
  Attempt CheckNumber(AttemptData& a);
  kzv::Refusal Admit(const kzv::db::KassiererRecord& cashier, std::span<const kzv::AdmissionCheck> order);
  Attempt Verify(AttemptData& a);
  Attempt Register(AttemptData& a);
  // False (with the attempt's next state in `next`) when enrolment ended it.
  bool EnrolFinger(AttemptData& a, bool first, Attempt* next);
  void MarkEnrolled(AttemptData& a);
  Attempt AfterVerify(kzv::ReaderResult result, AttemptData& a);
  Attempt Grant(AttemptData& a);
  Attempt Refuse();
  // After a refused finger: the person who stepped off the scale left.
  Attempt RefusedUnlessLeft();
  void Show(unsigned slot);
  // The refusal wait: true when the person left through the outer door.
  bool RefusalWait();
  int WeightNow() const;
  int Threshold() const;

  ControlThreadParts p_;
  std::atomic<bool> reissue_entry_{false};
  std::atomic<uint32_t> sequence_running_{0};
  std::atomic<uint32_t> verifying_{0};
};
