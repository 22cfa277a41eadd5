#include "kzv/mantrap/control_thread.h"

#include <exception>
#include <optional>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/devices/bus/kartenleser.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "kzv/mantrap/silent_alarm.h"
#include "kzv/readers/optboard/opt_reader.h"

namespace {

namespace text = kzv::text_id;
using kzv::ReaderResult;

// Terminal display slots.
constexpr unsigned kSlotLeaveRoom = 1;
constexpr unsigned kSlotInnerOpen = 2;
constexpr unsigned kSlotOuterOpen = 3;
constexpr unsigned kSlotInvalidNumber = 5;
constexpr unsigned kSlotLocked = 6;
constexpr unsigned kSlotWeightInvalid = 7;
constexpr unsigned kSlotTwoFingers = 13;
constexpr unsigned kSlotOneFinger = 14;
constexpr unsigned kSlotGranted = 16;
constexpr unsigned kSlotFirstFinger = 23;
constexpr unsigned kSlotSecondFinger = 24;
constexpr unsigned kSlotVerifyFirst = 26;

constexpr int32_t kNoCashier = 999;

// The keyed text's leading decimal number, 0 when there is none. More
// digits than any cashier number has are cut, so nothing overflows.
long LeadingNumber(const std::string& text) {
  long n = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || digits == 9) break;
    n = n * 10 + (c - '0');
    ++digits;
  }
  return n;
}

// A number keyed before the prompt counts for the person this step lets
// in, and for nobody after.
class KeyAheadWindow {
 public:
  explicit KeyAheadWindow(CKartenleser* terminal) : terminal_(terminal) {}
  ~KeyAheadWindow() {
    if (terminal_) terminal_->SetKeyAheadWindow(false);
  }
  KeyAheadWindow(const KeyAheadWindow&) = delete;
  KeyAheadWindow& operator=(const KeyAheadWindow&) = delete;

 private:
  CKartenleser* terminal_;
};

}  // namespace

// What an attempt carries from one state to the next.
struct CControlThread::AttemptData {
  std::string text;  // the keyed number
  kzv::db::KassiererRecord rec;
};

CControlThread::CControlThread(ControlThreadParts parts) : MantrapEngine(parts), p_(std::move(parts)) {}

CControlThread::~CControlThread() { Stop(); }

void CControlThread::OnStarting() {
  if (p_.scale == nullptr) Log(kNoScaleWarning);
}

void CControlThread::OnStopLate() {
  // A terminal that does not answer must not hold the shutdown; a board
  // call runs to its own end, and the thread is waited for in any case.
  if (p_.terminal) p_.terminal->AbortWaits(true);
  Log("Ablaufsteuerung hat das Ende nicht rechtzeitig bestätigt");
}

int CControlThread::WeightNow() const { return p_.scale ? p_.scale->GetWeight() : 0; }
int CControlThread::Threshold() const { return p_.scale ? p_.scale->GetThreshold() : 0; }

void CControlThread::Show(unsigned slot) {
  if (p_.terminal) p_.terminal->ShowText(slot);
}

bool CControlThread::LookupCashierName(kzv::dao::Database* db, int32_t id, std::string* name) {
  if (!db) return false;
  try {
    kzv::db::CKassiererSet set(db);
    kzv::db::KassiererRecord rec;
    const bool found = set.Atomically([&] {
      const bool ok = set.FindByID(id, &rec);
      set.Close();
      return ok;
    });
    if (found && name) *name = rec.Name;
    return found;
  } catch (const std::exception&) {
    return false;
  }
}

// --- the thread ----------------------------------------------------------------

void CControlThread::OnThreadStart() {
  if (p_.reader) p_.reader->SetStopFlag(stop_flag());
}

void CControlThread::RunStep() {
  try {
    IdleStep();
  } catch (const std::exception& e) {
    // A database or bus failure ends this round, never the thread.
    if (!EndedWithTheProgram(e)) Log(std::string("Ablaufsteuerung: ") + e.what());
    sequence_running_ = 0;
    verifying_ = 0;
  }
}

void CControlThread::OnThreadEnd() {
  // The reader outlives this thread; it must not keep our flag.
  if (p_.reader) p_.reader->SetStopFlag(nullptr);
  sequence_running_ = 0;
  verifying_ = 0;
}

void CControlThread::IdleStep() {
  if (!Sleep(kStepMs)) return;
  Show(kSlotLeaveRoom);
  if (WeightNow() > Threshold() && OccupancyTimedOut()) {
    RaiseOccupancyAlarm();
    return;
  }
  const KeyAheadWindow key_ahead(p_.terminal);
  if (!LetIn()) return;
  // A weight of exactly the threshold counts as a person. Without a scale
  // (the sensor chosen) nobody is ever taken to be inside.
  if (p_.scale == nullptr || WeightNow() < Threshold()) return;
  ArmOccupancy();
  p_.outer->ClearBusy();
  sequence_running_ = 1;
  Attempts();
  sequence_running_ = 0;
  verifying_ = 0;
}

bool CControlThread::LetIn() {
  if (!p_.inner->IsClosed()) {
    // Somebody leaves through the inner door; the next one may come in after.
    if (p_.terminal) p_.terminal->SetKeyAheadWindow(true);
    if (!WaitWhile([this] { return p_.inner->IsOpen(); }, [this] { Show(kSlotInnerOpen); })) return false;
  } else {
    // A press waits while the inner door's release may still hold it.
    if (!StartupComplete() || !p_.button->IsSet() || !InnerDoorLocked()) return false;
    if (p_.terminal) p_.terminal->SetKeyAheadWindow(true);
    ReleaseOuterDoor();
    const DoorWait door = AwaitOuterDoorOpened(kStepMs);
    p_.button->Unblock();
    if (door != DoorWait::kOpened) return false;
  }
  return WaitWhile([this] { return p_.outer->IsOpen(); }, [this] { Show(kSlotOuterOpen); });
}

bool CControlThread::RefusalWait() {
  const kzv::Tick start = Now();
  while (!kzv::Elapsed(start, Now(), kRefusalWaitMs)) {
    if (p_.outer->IsOpen()) {
      DisarmOccupancy();
      return true;
    }
    if (Stopping()) return false;
    sleeper().SleepMs(10);
  }
  return false;
}

// --- the attempts at the terminal ------------------------------------------------

void CControlThread::Attempts() {
  AttemptData a;
  Attempt state = Attempt::kEnterNumber;
  for (;;) {
    state = Next(state, a);
    if (state != Attempt::kAgain && state != Attempt::kDone) continue;
    // The end of an attempt.
    CloseCashiers();
    if (state == Attempt::kDone || Stopping()) return;
    a = AttemptData{};
    state = Attempt::kEnterNumber;
  }
}

CControlThread::Attempt CControlThread::Next(Attempt state, AttemptData& a) {
  switch (state) {
    case Attempt::kEnterNumber:
      return EnterNumber(a);
    case Attempt::kCheckNumber:
      return CheckNumber(a);
    case Attempt::kVerify:
      return Verify(a);
    case Attempt::kRegister:
      return Register(a);
    case Attempt::kGrant:
      return Grant(a);
    case Attempt::kRefuse:
      return Refuse();
    case Attempt::kAgain:
    case Attempt::kDone:
      break;
  }
  return state;
}

CControlThread::Attempt CControlThread::EnterNumber(AttemptData& a) {
  reissue_entry_ = false;
  p_.terminal->RequestInput(CKartenleser::kCashierNumberRequest);
  while (!p_.terminal->IsEntryReady()) {
    if (const std::optional<Attempt> gave_up = AwaitKeys()) {
      p_.terminal->CancelEntry();
      return *gave_up;
    }
  }
  p_.terminal->ClearAwaitingReply();
  p_.terminal->ClearReplyReady();
  a.text = p_.terminal->GetKeyedText();
  return a.text.empty() ? Attempt::kAgain : Attempt::kCheckNumber;
}

std::optional<CControlThread::Attempt> CControlThread::AwaitKeys() {
  if (!Sleep(200)) return Attempt::kAgain;  // the thread stops
  if (reissue_entry_.exchange(false)) p_.terminal->RequestInput(CKartenleser::kCashierNumberRequest);
  if (OccupancyTimedOut()) {
    RaiseOccupancyAlarm();
    return Attempt::kDone;
  }
  if (p_.outer->IsOpen()) {
    DisarmOccupancy();  // the person left
    return Attempt::kDone;
  }
  return std::nullopt;
}

CControlThread::Attempt CControlThread::CheckNumber(AttemptData& a) {
  if (p_.app->config().silent_alarm_enabled && p_.silent_alarm->IsSilentAlarmCode(a.text)) {
    p_.silent_alarm->Raise();
    Show(kSlotWeightInvalid);
    Event(kzv::LoadStringId(text::kSilentAlarmByNumber));
    return Attempt::kRefuse;
  }
  kzv::db::CKassiererSet& set = cashiers();
  const long number = LeadingNumber(a.text);
  auto id = static_cast<int32_t>(number);
  if (number > 99 && number <= 999) {
    id = static_cast<int32_t>(number / 10);
    p_.reader->SetSecondFinger(true);
    // One finger only: there is no second finger to check.
    if (set.FindByID(id, &a.rec) && a.rec.Einen_Finger_erfassen) id = kNoCashier;
  } else if (number <= 99) {
    p_.reader->SetSecondFinger(false);
  }
  if (!set.FindByID(id, &a.rec)) {
    Show(kSlotInvalidNumber);
    Event(kzv::LoadStringId(text::kInvalidNumber));
    return Attempt::kRefuse;
  }
  if (const kzv::Refusal refusal = Admit(a.rec, kNumberChecks); refusal != kzv::Refusal::kNone) {
    Show(kSlotLocked);
    Event(kzv::RefusalEvent(refusal, a.rec));
    return Attempt::kRefuse;
  }
  return a.rec.Finger_erfasst && a.rec.Gewicht >= Threshold() ? Attempt::kVerify : Attempt::kRegister;
}

kzv::Refusal CControlThread::Admit(const kzv::db::KassiererRecord& cashier,
                                   std::span<const kzv::AdmissionCheck> order) {
  // Only the scale tells this configuration who stands inside.
  const CPersonSeparation separation(p_.scale, nullptr);
  const kzv::Admission admission(
      [&](const kzv::db::KassiererRecord& c) {
        return separation.CheckPerson(c.Gewicht, c.Sensor_Messwert_1, c.Sensor_Messwert_2);
      },
      kzv::AccessTimesProbe(cashiers(), clock()));
  return admission.Check(cashier, order);
}

// A registered cashier: the weight, then the finger.
CControlThread::Attempt CControlThread::Verify(AttemptData& a) {
  if (const kzv::Refusal refusal = Admit(a.rec, kWeightCheck); refusal != kzv::Refusal::kNone) {
    Show(kSlotWeightInvalid);
    Event(kzv::RefusalEvent(refusal, a.rec));
    return Attempt::kRefuse;
  }
  verifying_ = 1;
  const ReaderResult result = p_.reader->VerifyCashier(a.rec.ID);
  verifying_ = 0;
  return AfterVerify(result, a);
}

CControlThread::Attempt CControlThread::AfterVerify(ReaderResult result, AttemptData& a) {
  switch (result) {
    case ReaderResult::kOk:
      return Attempt::kGrant;
    case ReaderResult::kRefused:
      EventFor(text::kRefusedFinger, a.rec.Name, a.rec.ID);
      return RefusedUnlessLeft();
    case ReaderResult::kDeviceFault:
      break;
  }
  return Attempt::kDone;
}

CControlThread::Attempt CControlThread::RefusedUnlessLeft() {
  if (WeightNow() >= Threshold()) return Attempt::kAgain;
  DisarmOccupancy();
  return Attempt::kDone;
}

// A new cashier: weight, one or two fingers, one verification.
CControlThread::Attempt CControlThread::Register(AttemptData& a) {
  kzv::db::CKassiererSet& set = cashiers();
  const int weight = WeightNow();
  set.Atomically([&] {
    if (!set.FindByID(a.rec.ID)) return;
    set.Edit();
    set.m_Gewicht = weight;
    set.Update();
  });
  Event(CKZVApp::FormatKassiererMessage(text::kWeightRegistered, a.rec.Name, a.rec.ID) + ": " + std::to_string(weight) +
        " kg");
  struct Verifying {
    std::atomic<uint32_t>& flag;
    explicit Verifying(std::atomic<uint32_t>& f) : flag(f) { flag = 1; }
    ~Verifying() { flag = 0; }
  } verifying(verifying_);
  Show(a.rec.Einen_Finger_erfassen ? kSlotOneFinger : kSlotTwoFingers);
  if (!Sleep(2000)) return Attempt::kAgain;
  Attempt next = Attempt::kAgain;
  if (!EnrolFinger(a, true, &next)) return next;
  if (!a.rec.Einen_Finger_erfassen && !EnrolFinger(a, false, &next)) return next;
  MarkEnrolled(a);
  Show(kSlotVerifyFirst);
  if (!Sleep(1000)) return Attempt::kDone;
  // The display says first finger, so the first one is checked.
  p_.reader->SetSecondFinger(false);
  return AfterVerify(p_.reader->VerifyCashier(a.rec.ID), a);
}

bool CControlThread::EnrolFinger(AttemptData& a, bool first, Attempt* next) {
  switch (p_.reader->EnrollCashier(a.rec.ID, first, first ? kSlotFirstFinger : kSlotSecondFinger)) {
    case ReaderResult::kOk:
      return true;
    case ReaderResult::kRefused:
      EventFor(text::kRegistrationFailed, a.rec.Name, a.rec.ID);
      *next = RefusedUnlessLeft();  // no grant after a failed registration
      return false;
    case ReaderResult::kDeviceFault:
      break;
  }
  *next = Attempt::kDone;
  return false;
}

void CControlThread::MarkEnrolled(AttemptData& a) {
  kzv::db::CKassiererSet& set = cashiers();
  set.Atomically([&] {
    if (!set.FindByID(a.rec.ID)) return;
    set.Edit();
    set.m_Finger_erfasst = true;
    set.Update();
  });
}

CControlThread::Attempt CControlThread::Grant(AttemptData& a) {
  if (!ReleaseInnerDoor()) return Attempt::kAgain;
  Show(kSlotGranted);
  EventFor(text::kInnerReleased, a.rec.Name, a.rec.ID);
  if (p_.inner_released) p_.inner_released(a.rec.Name, a.rec.ID);
  AwaitPassage();
  DisarmOccupancy();
  return Attempt::kDone;
}

CControlThread::Attempt CControlThread::Refuse() { return RefusalWait() ? Attempt::kDone : Attempt::kAgain; }
