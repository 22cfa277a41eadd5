/*
 * Drives the board through the cashier enrolment and verification dialogues and turns each board
 * answer into a terminal prompt, a state text, an event and a ReaderResult. RunEnrollment and
 * RunVerification loop over the board's start, place, remove and complete calls. Each step helper
 * returns an optional result, where an empty value means the sequence goes on and a set value ends
 * it. The fault helpers share one pattern: set the state text, show a slot, raise an event or log
 * line, wait, and return kDeviceFault. State outlives a single call: enroll_record_ holds the last
 * enrolment, which test verification reuses, and dirty_prism_count_ carries from one verification
 * to the next.
 */
#include "kzv/readers/optboard/opt_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/devices/io/io_device.h"

namespace {

namespace text = kzv::text_id;

// Terminal display slots.
constexpr unsigned kSlotPlace = 8;
constexpr unsigned kSlotRemove = 9;
constexpr unsigned kSlotNotRecognised = 10;
constexpr unsigned kSlotEnrollAgain = 15;
constexpr unsigned kSlotRestart = 17;
constexpr unsigned kSlotCallService = 18;
constexpr unsigned kSlotCleanGlass = 19;
constexpr unsigned kSlotPlaceCorrectly = 20;
constexpr unsigned kSlotPoorQuality = 21;
constexpr unsigned kSlotTemplateProblem = 22;
constexpr unsigned kSlotPlaceAgain = 25;

// Board answers.
constexpr int16_t kPlaceDirtyPrism = -3;
constexpr int16_t kPlaceTimeout = -2;
constexpr int16_t kPlaceVideoFault = -1;
constexpr int16_t kNoReply = 0;
constexpr int16_t kRemovePoorImage = 2;
// The completion statuses reuse numbers with a different meaning. For a placement or removal, 0
// means the board did not reply, but for EnrollComplete, 0 means done and 1 means no reply.
constexpr int16_t kEnrollDone = 0;
constexpr int16_t kEnrollFailed = -1;
constexpr int16_t kEnrollNoReply = 1;
constexpr int16_t kVerifyMatch = 2;
constexpr int16_t kVerifyNoMatch = 1;
constexpr int16_t kVerifyNoReply = 3;
constexpr int16_t kVerifyBadTemplate = -2;

// A lower quality number is better. Below ENROLLMENT_THRESHOLD the enrolment passes, graded good
// under 1300 and medium from 1300 up.
constexpr int16_t kGoodQualityBelow = 1300;

constexpr char kLogEnrollStartFailed[] = "Orvantik: EnrollStart fehlgeschlagen";
constexpr char kLogVerifyStartFailed[] = "Orvantik: VerifyStart fehlgeschlagen";
constexpr char kLogDirtyPrism[] = "Orvantik: Prisma verschmutzt";
constexpr char kLogPoorImage[] = "Orvantik: Schlechte Image-Qualität";
constexpr char kLogSwitchedOn[] = "Orvantik eingeschaltet";
constexpr char kLogSwitchedOff[] = "Orvantik ausgeschaltet";
constexpr char kTestEnrollOk[] = "Test: Enrollment erfolgreich";
constexpr char kTestEnrollPoor[] = "Test: Enrollment nicht erfolgreich";

const std::string& S(unsigned id) { return kzv::LoadStringId(id); }

// Does the same as RecordWord for any buffer, such as the verification result record: word index
// is read in host order from byte 2*index.
int16_t Word(const unsigned char* p, size_t index) {
  int16_t v;
  std::memcpy(&v, p + 2 * index, sizeof v);
  return v;
}

}  // namespace

COptReader::COptReader(OptReaderServices services) : services_(std::move(services)) {}

COptReader::~COptReader() = default;

void COptReader::SetServices(OptReaderServices services) { services_ = std::move(services); }

// Each of these four forwarders does nothing when its service is unset, so a reader with empty
// services runs silently.
void COptReader::Log(const std::string& line) const {
  if (services_.text_log) services_.text_log(line);
}
void COptReader::Event(const std::string& text) const {
  if (services_.event) services_.event(text);
}
void COptReader::Show(unsigned slot) const {
  if (services_.show_text) services_.show_text(slot);
}
void COptReader::Marker() const {
  if (services_.show_marker) services_.show_marker();
}

// Returns an empty name both when no lookup is set and when the lookup reports no such cashier.
std::string COptReader::NameOf(int32_t id) const {
  std::string name;
  if (services_.cashier_name && services_.cashier_name(id, &name)) return name;
  return {};
}

// Sleeps in slices of at most 100 ms and checks the stop flag before each one. For example, 250 ms
// becomes 100, 100 and 50, and a stop that arrives during the first slice ends the wait before the
// second.
bool COptReader::Wait(uint32_t ms) {
  kzv::Sleeper& sleeper = services_.sleeper ? *services_.sleeper : kzv::Sleeper::System();
  // In slices, so that a shutdown does not wait for a fault text to be read.
  while (ms > 0) {
    if (Stopping()) return false;
    const uint32_t slice = std::min<uint32_t>(ms, 100);
    sleeper.SleepMs(slice);
    ms -= slice;
  }
  return !Stopping();
}

// Waits at most 100 × 50 ms = 5000 ms. It then goes on even if powering_up_ is still set, and it
// returns at once when the stop flag is up.
void COptReader::AwaitPowerUp() {
  kzv::Sleeper& sleeper = services_.sleeper ? *services_.sleeper : kzv::Sleeper::System();
  for (int i = 0; powering_up_ && i < 100 && !Stopping(); ++i) sleeper.SleepMs(50);
}

// initialised_ is set whatever the library returns. SwitchOn uses it to decide whether to send the
// settings.
int32_t COptReader::Initialize() {
  initialised_ = 1;
  return COptBoard::Initialize();
}

// --- power -------------------------------------------------------------------

void COptReader::SwitchOn() {
  // Without an I/O device, or with output 7 already on, nothing is switched and no settings are
  // sent. powering_up_ lets a sequence started on another thread hold off in AwaitPowerUp during
  // the start-up wait.
  if (io_ && !IsSwitchedOn()) {
    powering_up_ = true;
    Log(kLogSwitchedOn);
    io_->SetOutput(kPowerOutput, 1);
    Wait(kPowerUpMs);  // the board starts up
    // The settings go out only after the start-up wait and only once Initialize has run. The
    // result of ApplySettings does not change what SwitchOn does.
    if (initialised_) ApplySettings();
    powering_up_ = false;
  }
  // The state texts are cleared on every call, even when the board was already on.
  enroll_state_.clear();
  verify_state_.clear();
}

void COptReader::SwitchOff() {
  if (io_ && IsSwitchedOn()) {
    Log(kLogSwitchedOff);
    io_->SetOutput(kPowerOutput, 0);
  }
}

// Counts as on only when the device reports output 7 above zero. Without a device it always
// answers false.
bool COptReader::IsSwitchedOn() const { return io_ && io_->GetOutput(kPowerOutput) > 0; }

// --- faults ------------------------------------------------------------------

kzv::ReaderResult COptReader::TransmissionFault(CLockedText* state, bool event_after_wait) {
  *state = S(text::kTransmissionFault);
  // There are two orders. By default the event comes first and the 10 s fault wait follows. With
  // event_after_wait, as used for a missing verification verdict, the 3 s hint wait comes first
  // and the event follows without a further wait.
  Show(kSlotRestart);
  if (event_after_wait) {
    Wait(kHintShowMs);
    Event(S(text::kBoardTransmissionFault));
    return kzv::ReaderResult::kDeviceFault;
  }
  Event(S(text::kBoardTransmissionFault));
  Wait(kFaultShowMs);
  return kzv::ReaderResult::kDeviceFault;
}

kzv::ReaderResult COptReader::VideoFault(CLockedText* state) {
  *state = S(text::kVideoFault);
  // A video fault shows the call-service slot rather than the restart slot that transmission and
  // start faults use.
  Show(kSlotCallService);
  Event(S(text::kBoardVideoFault));
  Wait(kFaultShowMs);
  return kzv::ReaderResult::kDeviceFault;
}

kzv::ReaderResult COptReader::StartFault(CLockedText* state, const char* log_line, unsigned text_id) {
  // A failed start is written only to the text log, and no event is raised.
  Log(log_line);
  *state = S(text_id);
  Show(kSlotRestart);
  Wait(kFaultShowMs);
  return kzv::ReaderResult::kDeviceFault;
}

kzv::ReaderResult COptReader::TemplateProblem() {
  // Always writes the verification state, because only verification reaches a template problem.
  verify_state_ = S(text::kBadTemplate);
  Show(kSlotTemplateProblem);
  Event(S(text::kBoardTemplateProblem));
  Wait(kFaultShowMs);
  return kzv::ReaderResult::kDeviceFault;
}

kzv::ReaderResult COptReader::RepeatLimitFault(CLockedText* state, const std::string& why) {
  *state = S(text::kTransmissionFault);
  // The reason goes only to the text log. The state text is the transmission-fault text and the
  // slot is call-service.
  Log("Orvantik: " + why);
  Show(kSlotCallService);
  Wait(kFaultShowMs);
  return kzv::ReaderResult::kDeviceFault;
}

// --- enrolment -----------------------------------------------------------------

kzv::ReaderResult COptReader::EnrollCashier(int32_t id, bool first_finger, unsigned first_prompt) {
  // The enrolment quality is read into a local variable and dropped here; only TestEnroll passes
  // it out.
  Target t;
  t.id = id;
  t.first_finger = first_finger;
  t.name = NameOf(id);
  int16_t quality = 0;
  return RunEnrollment(t, first_prompt, &quality);
}

// The test target keeps id 0 and starts with the plain place prompt. EnrollQuality returns before
// storing anything for a test target.
kzv::ReaderResult COptReader::TestEnroll(int16_t* quality) {
  Target t;
  t.test = true;
  int16_t q = 0;
  const kzv::ReaderResult result = RunEnrollment(t, kSlotPlace, &q);
  if (quality) *quality = q;
  return result;
}

kzv::ReaderResult COptReader::RunEnrollment(const Target& target, unsigned first_prompt, int16_t* quality) {
  AwaitPowerUp();
  enroll_state_ = S(text::kActive);
  // One counter covers both completions with an unknown status and poor-quality retries. For
  // example, two unknown statuses followed by a poor grade at attempt 3 end with kRefused, with no
  // further retry.
  for (int attempt = 1;; ++attempt) {
    if (Stopping()) return kzv::ReaderResult::kDeviceFault;
    // This allows up to kMaxEnrollAttempts completions. The next round ends as a repeat-limit
    // fault before another EnrollStart.
    if (attempt > kMaxEnrollAttempts) {
      return RepeatLimitFault(&enroll_state_, "EnrollComplete liefert keinen gültigen Status");
    }
    if (EnrollStart() == 0) return StartFault(&enroll_state_, kLogEnrollStartFailed, text::kEnrollStartFailed);
    if (const auto end = EnrollScans(first_prompt)) return *end;
    // A dirty-prism answer during the scans does not stop them. The clean-glass hint is shown
    // once, after all scans, and the flag is reset.
    if (prism_dirty_) {
      prism_dirty_ = 0;
      Show(kSlotCleanGlass);
      Wait(kHintShowMs);
    }
    if (Stopping()) return kzv::ReaderResult::kDeviceFault;
    // Zeroing the record first means a completion that writes nothing reads as status 0 and
    // quality 0, instead of keeping stale bytes from an earlier attempt.
    enroll_record_.fill(0);
    EnrollComplete(enroll_record_.data());
    const int16_t status = RecordWord(0);
    if (status == kEnrollFailed) {
      enroll_state_ = S(text::kEnrollmentFailed);
      Show(kSlotEnrollAgain);
      Wait(kHintShowMs);
      return kzv::ReaderResult::kRefused;
    }
    if (status == kEnrollNoReply) return TransmissionFault(&enroll_state_);
    // An unknown status starts a new attempt from EnrollStart.
    if (status != kEnrollDone) continue;  // the board's word is unknown: a new attempt
    if (const auto end = EnrollQuality(target, quality, attempt)) return *end;
  }
}

std::optional<kzv::ReaderResult> COptReader::EnrollScans(unsigned first_prompt) {
  int bad_images = 0;
  // Only finished scans advance scan. With ENROLLMENTSCANS at zero or below, no finger is asked
  // for and the sequence goes straight to completion.
  for (int scan = 0; scan < ENROLLMENTSCANS;) {
    if (Stopping()) return kzv::ReaderResult::kDeviceFault;
    Marker();
    // The caller's prompt is used for the first scan only. The later scans use the place-again
    // slot.
    Show(scan == 0 ? first_prompt : kSlotPlaceAgain);
    const int16_t placed = EnrollPlcFngr();
    // A dirty prism is only noted; the code then goes on to the removal step as for a good
    // placement.
    if (placed == kPlaceDirtyPrism) {
      enroll_state_ = S(text::kPrismDirty);
      prism_dirty_ = 1;
      Log(kLogDirtyPrism);
    } else if (placed == kPlaceTimeout) {
      enroll_state_ = S(text::kPlacementTimeout);
      return kzv::ReaderResult::kRefused;
    } else if (placed == kPlaceVideoFault) {
      return VideoFault(&enroll_state_);
    } else if (placed == kNoReply) {
      return TransmissionFault(&enroll_state_);
    }
    Marker();
    Show(kSlotRemove);
    const int16_t removed = EnrollRmvFngr();
    if (removed == kNoReply) return TransmissionFault(&enroll_state_);
    // Any removal answer other than no reply or poor image completes the scan.
    if (removed != kRemovePoorImage) {
      ++scan;
      continue;
    }
    // The same placement again.
    if (const auto end = PoorImage(&enroll_state_, &bad_images)) return *end;
  }
  return std::nullopt;
}

std::optional<kzv::ReaderResult> COptReader::PoorImage(CLockedText* state, int* bad_images) {
  Log(kLogPoorImage);
  *state = S(text::kPoorImage);
  Show(kSlotPlaceCorrectly);
  Wait(kHintShowMs);
  // The count is raised before the comparison, so the 10th poor image ends the sequence.
  if (++*bad_images >= kMaxBadImages) return RepeatLimitFault(state, "Bildqualität bleibt schlecht");
  return std::nullopt;
}

std::optional<kzv::ReaderResult> COptReader::EnrollQuality(const Target& target, int16_t* quality, int attempt) {
  const int16_t q = RecordWord(1);
  if (quality) *quality = q;
  enroll_state_ = S(text::kQuality) + " " + std::to_string(q) + " ";
  // A quality exactly at the threshold is poor. With a threshold of 2100, 2099 passes as medium
  // and 2100 gets the retry.
  if (q < ENROLLMENT_THRESHOLD) {
    const std::string grade = S(q < kGoodQualityBelow ? text::kQualityGood : text::kQualityMedium);
    if (target.test) {
      Event(kTestEnrollOk);
      return kzv::ReaderResult::kOk;
    }
    COptTemplateStore::Template bytes{};
    // Offset 4 skips the status and quality words. Only the first kTemplateBytes of the record are
    // kept.
    std::copy_n(enroll_record_.begin() + 4, kTemplateBytes, bytes.begin());
    // The finger number is 1 for the first finger and 2 for the second, the same numbering that
    // RunVerification loads with.
    if (!services_.templates || !services_.templates->Store(target.id, target.first_finger ? 1 : 2, bytes)) {
      // Without the stored template the cashier could never pass.
      Log("Orvantik: Template für Kassierer " + std::to_string(target.id) + " konnte nicht gespeichert werden");
      return kzv::ReaderResult::kRefused;
    }
    Event(CKZVApp::FormatKassiererMessage(
              target.first_finger ? text::kFirstFingerRegisteredQuality : text::kSecondFingerRegisteredQuality,
              target.name, target.id) +
          " " + grade);
    return kzv::ReaderResult::kOk;
  }
  Show(kSlotPoorQuality);
  Wait(kHintShowMs);
  const std::string grade = S(text::kQualityPoor);
  if (target.test) {
    Event(kTestEnrollPoor);
  } else {
    Event(CKZVApp::FormatKassiererMessage(text::kRegisteringFailedQuality, target.name, target.id) + grade);
  }
  // The first poor grade returns nothing, so RunEnrollment tries again. From attempt 2 on, a poor
  // grade is final.
  if (attempt >= 2) return kzv::ReaderResult::kRefused;
  return std::nullopt;
}

// --- verification --------------------------------------------------------------

kzv::ReaderResult COptReader::VerifyCashier(int32_t id) {
  Target t;
  t.id = id;
  // The selector is read once per verification. Selector 0 means the first finger's template.
  t.first_finger = second_finger_ == 0;
  t.name = NameOf(id);
  return RunVerification(t, nullptr);
}

kzv::ReaderResult COptReader::TestVerify(int16_t* score) {
  Target t;
  t.test = true;
  return RunVerification(t, score);
}

kzv::ReaderResult COptReader::RunVerification(const Target& target, int16_t* score) {
  AwaitPowerUp();
  verify_state_ = S(text::kActive);
  // The extra blob is zeroed and the template buffer is reset to 1200 zero bytes for each
  // verification, so nothing from the previous run reaches VerifyStart.
  std::fill(verify_extra_.begin(), verify_extra_.end(), 0);
  verify_template_.assign(kTemplateBytes, 0);
  if (target.test) {
    // A test verification uses whatever the last enrolment on this object left in the record.
    // Before any enrolment, this is all zero bytes.
    std::copy_n(enroll_record_.begin() + 4, kTemplateBytes, verify_template_.begin());
  } else {
    COptTemplateStore::Template bytes{};
    if (!services_.templates || !services_.templates->Load(target.id, target.first_finger ? 1 : 2, &bytes)) {
      // A registered cashier whose template is gone: service has to enrol again.
      Log("Orvantik: kein Template für Kassierer " + std::to_string(target.id));
      return TemplateProblem();
    }
    std::copy(bytes.begin(), bytes.end(), verify_template_.begin());
  }

  int bad_images = 0;
  // Only verdicts increase attempt, while repeated placements do not. With VERIFICATION_REJECTS at
  // zero or below, the loop never runs and the result is kRefused without any board call.
  for (int attempt = 0; attempt < VERIFICATION_REJECTS;) {
    if (Stopping()) return kzv::ReaderResult::kDeviceFault;
    // The blobs point into the member vectors, which keep their size, and VerifyStart runs again
    // before every placement, including a repeated one.
    QemWinBlob tmpl{verify_template_.data(), static_cast<uint32_t>(verify_template_.size())};
    QemWinBlob extra{verify_extra_.data(), static_cast<uint32_t>(verify_extra_.size())};
    if (VerifyStart(&tmpl, &extra, 0) == 0) {
      return StartFault(&verify_state_, kLogVerifyStartFailed, text::kVerifyStartFailed);
    }
    bool again = false;  // the placement is repeated, not counted
    if (const auto end = VerifyPlacement(&bad_images, &again)) return *end;
    if (again) continue;
    if (const auto end = VerifyOutcome(target, score)) return *end;
    ++attempt;
  }
  // The dirty-prism count is reset here and when the prism refusal happens, but not on a match.
  dirty_prism_count_ = 0;
  return kzv::ReaderResult::kRefused;
}

std::optional<kzv::ReaderResult> COptReader::VerifyPlacement(int* bad_images, bool* again) {
  Marker();
  Show(kSlotPlace);
  const int16_t placed = VerifyPlcFngr();
  if (placed == kNoReply) return TransmissionFault(&verify_state_);
  if (placed == kPlaceDirtyPrism) {
    // dirty_prism_count_ is not reset by a match, so dirty answers add up across verifications.
    // For example, one dirty answer in a verification that then matches leaves 1, and a dirty
    // answer in the next verification raises it to 2 and refuses.
    if (++dirty_prism_count_ < 2) {
      Show(kSlotRemove);
      Wait(kHintShowMs);
      *again = true;
      return std::nullopt;
    }
    verify_state_ = S(text::kPrismDirty);
    Show(kSlotCleanGlass);
    Event(S(text::kBoardPrismDirty));
    Wait(kHintShowMs);
    dirty_prism_count_ = 0;
    return kzv::ReaderResult::kRefused;
  }
  if (placed == kPlaceTimeout) {
    verify_state_ = S(text::kPlacementTimeout);
    return kzv::ReaderResult::kRefused;
  }
  if (placed == kPlaceVideoFault) return VideoFault(&verify_state_);

  Marker();
  Show(kSlotRemove);
  const int16_t removed = VerifyRmvFngr();
  if (removed == kNoReply) return TransmissionFault(&verify_state_);
  // again is set even when PoorImage ends the sequence. In that case the returned result takes
  // precedence over the repeat.
  if (removed == kRemovePoorImage) {
    *again = true;
    return PoorImage(&verify_state_, bad_images);
  }
  return std::nullopt;
}

// The board's verdict on the placed finger; nothing when the finger may be
// laid on again.
std::optional<kzv::ReaderResult> COptReader::VerifyOutcome(const Target& target, int16_t* score) {
  if (Stopping()) return kzv::ReaderResult::kDeviceFault;
  // The request record is sent as 84 zero bytes.
  std::vector<unsigned char> request(kRequestRecordBytes, 0);
  unsigned char result[kResultRecordBytes] = {};
  QemWinBlob data{verify_result_data_.data(), static_cast<uint32_t>(verify_result_data_.size())};
  VerifyComplete(result, &data, request.data());
  // Word 0 of the result record is the verdict and word 1 is the match score.
  const int16_t outcome = Word(result, 0);
  const int16_t match_score = Word(result, 1);
  if (outcome == kVerifyMatch) {
    verify_state_ = S(text::kMatched);
    // A cashier match raises no event; only a test match reports the state text as an event.
    if (target.test) {
      Event(verify_state_);
      if (score) *score = match_score;
    }
    return kzv::ReaderResult::kOk;
  }
  // A non-match returns nothing, so it counts as one of the VERIFICATION_REJECTS attempts. It also
  // hands out the score for both test and cashier runs.
  if (outcome == kVerifyNoMatch) {
    verify_state_ = S(text::kNotMatched) + " " + S(text::kMatchScore) + " " + std::to_string(match_score);
    if (target.test) {
      Event(verify_state_);
    } else {
      Event(CKZVApp::FormatKassiererMessage(text::kFingerNotMatched, target.name, target.id) + " " +
            std::to_string(match_score));
    }
    if (score) *score = match_score;
    Show(kSlotNotRecognised);
    Wait(kHintShowMs);
    return std::nullopt;
  }
  // A missing verdict waits the hint time before the event.
  if (outcome == kVerifyNoReply) return TransmissionFault(&verify_state_, true);
  if (outcome == kVerifyBadTemplate) return TemplateProblem();
  // Any other verdict also counts as a used attempt, without a prompt or a wait.
  return std::nullopt;
}
