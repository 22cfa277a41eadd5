// The reader's enrolment and verification sequences against a scripted
// board: every board answer the sequences distinguish, the bounds of the
// repeat loops, the stored templates and the events.
#include "kzv/readers/optboard/opt_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "kzv/base/string_table.h"
#include "kzv/devices/io/io_device.h"
#include "platform/testing/fake_clock.h"

namespace {

namespace fs = std::filesystem;

// The result as the number the cases are written in (0 ok, 1 refused, 2 fault).
int Code(kzv::ReaderResult r) { return static_cast<int>(r); }

// The board's answers, taken in order; an empty queue repeats the default.
struct Script {
  std::deque<int16_t> enroll_start, enroll_place, enroll_remove, verify_start, verify_place, verify_remove;
  std::deque<std::pair<int16_t, int16_t>> enroll_complete;  // status, quality
  std::deque<std::pair<int16_t, int16_t>> verify_complete;  // outcome, score
};

// Removes the returned answer, so each scripted value is used exactly once. After the queue is
// empty, every call gets fallback.
int16_t Take(std::deque<int16_t>& q, int16_t fallback) {
  if (q.empty()) return fallback;
  const int16_t v = q.front();
  q.pop_front();
  return v;
}

// Replaces every board call with a scripted answer, so the real sequences run without hardware.
// Each call is recorded by name for counting, and the last template handed to VerifyStart is kept.
class ScriptedBoard : public COptReader {
 public:
  using COptReader::COptReader;
  Script script;
  std::vector<std::string> calls;
  std::vector<unsigned char> last_verify_template;
  int settings_sent = 0;

  // Runs the reader's own Initialize first, so the initialised flag that SwitchOn checks is set.
  int32_t Initialize() override {
    COptReader::Initialize();
    return 3;
  }
  // Counts settings transfers, so that a test can tell whether SwitchOn sent them. Every setting
  // call answers 1, meaning success.
  int16_t SetSysParam(int16_t*) override {
    ++settings_sent;
    return 1;
  }
  int16_t SetGrabTriggerLevel(int16_t) override { return 1; }
  int16_t SetImgQualityCheck(int16_t) override { return 1; }
  int16_t SetPlatenCheck(int16_t) override { return 1; }
  // The default answer 1 is a normal board answer for start, place and remove alike: a start that
  // succeeded, a placement without a fault, and a removal with a good image.
  int16_t EnrollStart() override {
    calls.push_back("EnrollStart");
    return Take(script.enroll_start, 1);
  }
  int16_t EnrollPlcFngr() override {
    calls.push_back("EnrollPlc");
    return Take(script.enroll_place, 1);
  }
  int16_t EnrollRmvFngr() override {
    calls.push_back("EnrollRmv");
    return Take(script.enroll_remove, 1);
  }
  // An empty script gives status 0 (done) with quality 1000, a good enrolment. Status and quality
  // are written in host order, the way RecordWord reads them.
  int16_t EnrollComplete(unsigned char* record) override {
    calls.push_back("EnrollComplete");
    auto [status, quality] =
        script.enroll_complete.empty() ? std::pair<int16_t, int16_t>{0, 1000} : script.enroll_complete.front();
    if (!script.enroll_complete.empty()) script.enroll_complete.pop_front();
    std::memcpy(record, &status, 2);
    std::memcpy(record + 2, &quality, 2);
    // Byte i of the template part is i*7 truncated to a byte. The first template byte, at offset
    // 4, is therefore 28, which the tests use to tell whether the right bytes were taken.
    for (size_t i = 4; i < kEnrollRecordBytes; ++i) record[i] = static_cast<unsigned char>(i * 7);
    return 1;
  }
  // Checks that the extra blob keeps its 4 bytes on every call.
  int16_t VerifyStart(const QemWinBlob* t, const QemWinBlob* extra, uint8_t) override {
    calls.push_back("VerifyStart");
    last_verify_template.assign(t->data, t->data + t->length);
    EXPECT_EQ(extra->length, 4u);
    return Take(script.verify_start, 1);
  }
  int16_t VerifyPlcFngr() override {
    calls.push_back("VerifyPlc");
    return Take(script.verify_place, 1);
  }
  int16_t VerifyRmvFngr() override {
    calls.push_back("VerifyRmv");
    return Take(script.verify_remove, 1);
  }
  // An empty script answers a match with score 150. It checks the 16-byte result-data blob and
  // that a byte of the request record is zero.
  int16_t VerifyComplete(unsigned char* result, QemWinBlob* data, const unsigned char* request) override {
    calls.push_back("VerifyComplete");
    EXPECT_EQ(data->length, 16u);
    EXPECT_EQ(request[80], 0);
    auto [outcome, score] =
        script.verify_complete.empty() ? std::pair<int16_t, int16_t>{2, 150} : script.verify_complete.front();
    if (!script.verify_complete.empty()) script.verify_complete.pop_front();
    std::memcpy(result, &outcome, 2);
    std::memcpy(result + 2, &score, 2);
    return 1;
  }
  size_t Count(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }
};

class OutputsOnly : public CIODevice {
 public:
  unsigned ReadInputs() override { return 0; }
  bool Init() override { return true; }
  void DeInit() override {}
  // Records each accepted write as bit*10+value, so switching output 7 on appears as 71 and
  // switching it off as 70.
  int SetOutput(int bit, int value) override {
    if (!ValidBit(bit)) return -1;
    StoreOutput(bit, value);
    writes.push_back(bit * 10 + value);
    return 0;
  }
  std::vector<int> writes;
};

class OptReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name holds the process id and the test name, so parallel runs and separate
    // tests never share stored templates. Removing it first clears what an aborted run left
    // behind.
    dir_ = fs::temp_directory_path() / ("opt_reader_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    store_ = std::make_unique<COptTemplateStore>((dir_ / "Daten" / "Orvantik").string());
    OptReaderServices s;
    s.text_log = [this](const std::string& l) { log_.push_back(l); };
    s.event = [this](const std::string& e) { events_.push_back(e); };
    s.show_text = [this](unsigned slot) { slots_.push_back(slot); };
    s.show_marker = [this] { ++markers_; };
    // Only id 12 is a known cashier. The expected events show the name without its trailing
    // blanks.
    s.cashier_name = [](int32_t id, std::string* name) {
      if (id != 12) return false;
      *name = "Meier   ";
      return true;
    };
    s.templates = store_.get();
    s.sleeper = &sleeper_;
    board_ = std::make_unique<ScriptedBoard>(s);
    // Enrolment here needs two scans and passes below quality 2100, and verification allows three
    // rejects. Settings left out of p stay at the defaults of OrvantikParams.
    kzv::OrvantikParams p;
    p.enrollment_threshold = 2100;
    p.enrollment_scans = 2;
    p.placement_timeout = 15;
    p.trigger_threshold = 15;
    p.verification_rejects = 3;
    p.verification_threshold = 100;
    board_->SetSettings(p);
    board_->SetIoDevice(&io_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void StoreTemplate(int32_t id, int finger, uint8_t fill) {
    COptTemplateStore::Template t;
    t.fill(fill);
    ASSERT_TRUE(store_->Store(id, finger, t));
  }

  fs::path dir_;
  std::unique_ptr<COptTemplateStore> store_;
  kzv::FakeClock clock_{1000};
  kzv::FakeSleeper sleeper_{clock_};
  OutputsOnly io_;
  std::unique_ptr<ScriptedBoard> board_;
  std::vector<std::string> log_, events_;
  std::vector<unsigned> slots_;
  int markers_ = 0;
};

TEST_F(OptReaderTest, EnrolmentStoresTheTemplateAndGradesTheQuality) {
  struct Case {
    int16_t quality;
    bool first;
    int16_t expected;
    std::string event;
  };
  // 1000 falls below 1300 and is graded good. 1300 and 2099 lie between 1300 and the threshold of
  // 2100 and are graded medium. Each case also checks the finger number, 1 or 2, under which the
  // template was stored.
  const std::vector<Case> cases = {
      {1000, true, 0, "1. Finger für Kassierer Meier (ID 12) registriert. Qualität: gut"},
      {1300, false, 0, "2. Finger für Kassierer Meier (ID 12) registriert. Qualität: mittel"},
      {2099, true, 0, "1. Finger für Kassierer Meier (ID 12) registriert. Qualität: mittel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    events_.clear();
    slots_.clear();
    board_->calls.clear();
    // Removing id 12 before each case means Has and Load see only this case's template.
    store_->Remove(12);
    board_->script.enroll_complete = {{0, c.quality}};
    EXPECT_EQ(Code(board_->EnrollCashier(12, c.first, c.first ? 23 : 24)), c.expected);
    EXPECT_EQ(events_, std::vector<std::string>{c.event});
    // Two placements, one for each configured scan, and each is followed by a removal answered 1.
    EXPECT_EQ(board_->Count("EnrollPlc"), 2u);
    // First prompt, remove, "again", remove.
    EXPECT_EQ(slots_, (std::vector<unsigned>{c.first ? 23u : 24u, 9, 25, 9}));
    COptTemplateStore::Template t;
    ASSERT_TRUE(store_->Load(12, c.first ? 1 : 2, &t));
    // 28 is byte 4 of the scripted record, which proves the status and quality words were skipped.
    EXPECT_EQ(t[0], static_cast<uint8_t>(4 * 7)) << "the bytes after status and quality";
    EXPECT_FALSE(store_->Has(12, c.first ? 2 : 1));
    EXPECT_EQ(board_->EnrollStateText(), "Qualität: " + std::to_string(c.quality) + " ");
  }
}

TEST_F(OptReaderTest, PoorQualityGetsOneMoreAttempt) {
  // Exactly the threshold is poor; poor twice ends with 1 and two events.
  board_->script.enroll_complete = {{0, 2100}, {0, 2500}};
  // Attempt 1 grades 2100 as poor and retries; attempt 2 grades 2500 as poor and, being attempt 2,
  // refuses. Each poor grade raises one event, which gives two events and two EnrollStart calls.
  EXPECT_EQ(Code(board_->EnrollCashier(12, true, 23)), 1);
  const std::string poor = "Registrierungsvorgang für Kassierer Meier (ID 12) fehlgeschlagen. Qualität: schlecht";
  EXPECT_EQ(events_, (std::vector<std::string>{poor, poor}));
  EXPECT_EQ(board_->Count("EnrollStart"), 2u);
  EXPECT_FALSE(store_->Has(12, 1));

  // Poor, then good: stored.
  events_.clear();
  // Attempt 1 is poor and attempt 2 is good at 900, which gives one poor event and one success
  // event, with the template stored.
  board_->script.enroll_complete = {{0, 2500}, {0, 900}};
  EXPECT_EQ(Code(board_->EnrollCashier(12, true, 23)), 0);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1], "1. Finger für Kassierer Meier (ID 12) registriert. Qualität: gut");
  EXPECT_TRUE(store_->Has(12, 1));
}

TEST_F(OptReaderTest, EnrolmentFaults) {
  struct Case {
    const char* name;
    Script script;
    int16_t expected;
    std::vector<std::string> events;
    unsigned last_slot;
    uint64_t min_wait_ms;
  };
  Script start_fails;
  start_fails.enroll_start = {0};
  Script timeout;
  timeout.enroll_place = {-2};
  Script video;
  video.enroll_place = {-1};
  Script no_reply;
  no_reply.enroll_place = {0};
  Script remove_no_reply;
  remove_no_reply.enroll_remove = {0};
  Script failed;
  failed.enroll_complete = {{-1, 0}};
  Script complete_no_reply;
  complete_no_reply.enroll_complete = {{1, 0}};
  Script unknown_status;
  // Five unknown statuses use up kMaxEnrollAttempts. The round after them ends as a repeat-limit
  // fault with the call-service slot, so the sixth entry is never read.
  unknown_status.enroll_complete = {{7, 0}, {7, 0}, {7, 0}, {7, 0}, {7, 0}, {7, 0}};
  // The columns are the result code, the events, the last slot shown and the least simulated
  // sleep. For example, the timeout case ends with the first prompt 23 still showing and no wait,
  // while a failed completion ends on slot 15 after the 3000 ms hint.
  const std::vector<Case> cases = {
      {"start", start_fails, 2, {}, 17, 10000},
      {"timeout", timeout, 1, {}, 23, 0},
      {"video", video, 2, {"Orvantik Video-Fehler"}, 18, 10000},
      {"place no reply", no_reply, 2, {"Orvantik Übertragungsfehler"}, 17, 10000},
      {"remove no reply", remove_no_reply, 2, {"Orvantik Übertragungsfehler"}, 17, 10000},
      {"failed", failed, 1, {}, 15, 3000},
      {"complete no reply", complete_no_reply, 2, {"Orvantik Übertragungsfehler"}, 17, 10000},
      {"unknown status is bounded", unknown_status, 2, {}, 18, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    slots_.clear();
    // Assigning a whole Script replaces every queue, so answers left over from the previous case
    // cannot leak in.
    board_->script = c.script;
    const uint64_t before = sleeper_.TotalSleptMs();
    EXPECT_EQ(Code(board_->EnrollCashier(12, true, 23)), c.expected);
    EXPECT_EQ(events_, c.events);
    ASSERT_FALSE(slots_.empty());
    EXPECT_EQ(slots_.back(), c.last_slot);
    EXPECT_GE(sleeper_.TotalSleptMs() - before, c.min_wait_ms);
    EXPECT_FALSE(store_->Has(12, 1));
  }
  // log_ is never cleared between the cases, so its first line comes from the first case, the
  // failed start.
  EXPECT_EQ(log_.front(), "Orvantik: EnrollStart fehlgeschlagen");
}

TEST_F(OptReaderTest, BadImagesRepeatThePlacementButNotForever) {
  // Scan 1 gets two poor images and is placed three times; scan 2 passes at once. That makes four
  // placements and two poor-image log lines.
  board_->script.enroll_remove = {2, 2, 1, 1};
  EXPECT_EQ(Code(board_->EnrollCashier(12, true, 23)), 0);
  EXPECT_EQ(board_->Count("EnrollPlc"), 4u) << "two placements, the first one three times";
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "Orvantik: Schlechte Image-Qualität"), 2);

  // Every removal is poor. The 10th poor image reaches kMaxBadImages and ends the sequence as a
  // fault, so the placement count equals that limit.
  board_->script.enroll_remove = std::deque<int16_t>(100, 2);
  board_->calls.clear();
  EXPECT_EQ(Code(board_->EnrollCashier(12, true, 23)), 2);
  EXPECT_EQ(board_->Count("EnrollPlc"), static_cast<size_t>(COptReader::kMaxBadImages));
}

TEST_F(OptReaderTest, DirtyPrismDuringEnrolmentAsksToCleanTheGlass) {
  // The first placement reports a dirty prism but still counts as a scan. The second is normal, so
  // the clean-glass slot 19 appears after the scans and the flag is reset by the end.
  board_->script.enroll_place = {-3, 1};
  EXPECT_EQ(Code(board_->EnrollCashier(12, true, 23)), 0);
  EXPECT_FALSE(board_->PrismDirty());
  EXPECT_NE(std::find(slots_.begin(), slots_.end(), 19u), slots_.end());
  EXPECT_NE(std::find(log_.begin(), log_.end(), "Orvantik: Prisma verschmutzt"), log_.end());
}

TEST_F(OptReaderTest, VerificationUsesTheChosenFingersTemplate) {
  StoreTemplate(12, 1, 0x11);
  StoreTemplate(12, 2, 0x22);
  // Selector 0 means finger 1, whose template is filled with 0x11. The default verdict is a match,
  // and a cashier match raises no event.
  EXPECT_EQ(Code(board_->VerifyCashier(12)), 0);
  EXPECT_EQ(board_->last_verify_template, std::vector<unsigned char>(1200, 0x11));
  EXPECT_EQ(board_->VerifyStateText(), "Finger erkannt");
  EXPECT_TRUE(events_.empty());
  board_->SetSecondFinger(true);
  EXPECT_EQ(Code(board_->VerifyCashier(12)), 0);
  EXPECT_EQ(board_->last_verify_template, std::vector<unsigned char>(1200, 0x22));
  // Each verification shows place (8) and remove (9) once and the marker twice, which gives four
  // slots and four markers over two runs.
  EXPECT_EQ(slots_, (std::vector<unsigned>{8, 9, 8, 9}));
  EXPECT_EQ(markers_, 4);
}

TEST_F(OptReaderTest, NotRecognisedUsesUpTheRejects) {
  StoreTemplate(12, 1, 0x11);
  board_->script.verify_complete = {{1, 40}, {1, 41}, {1, 42}};
  // Every verdict is a non-match, so all three rejects are used. Each one raises an event carrying
  // its score, and the state text keeps the last score.
  EXPECT_EQ(Code(board_->VerifyCashier(12)), 1);
  EXPECT_EQ(events_, (std::vector<std::string>{"Finger von Kassierer Meier (ID 12) nicht erkannt, Match Score 40",
                                               "Finger von Kassierer Meier (ID 12) nicht erkannt, Match Score 41",
                                               "Finger von Kassierer Meier (ID 12) nicht erkannt, Match Score 42"}));
  EXPECT_EQ(board_->VerifyStateText(), "Nicht erkannt Match score: 42");

  // No rejects allowed: no attempt at all.
  board_->VERIFICATION_REJECTS = 0;
  board_->calls.clear();
  // The template still loads, but the attempt loop never runs, so no VerifyStart is issued and the
  // result is refused.
  EXPECT_EQ(Code(board_->VerifyCashier(12)), 1);
  EXPECT_EQ(board_->Count("VerifyStart"), 0u);
}

TEST_F(OptReaderTest, DirtyPrismCountCarriesIntoTheNextVerification) {
  StoreTemplate(12, 1, 0x11);
  // The first dirty answer only repeats the placement, with a new VerifyStart. The second
  // placement matches and leaves the count at 1.
  board_->script.verify_place = {-3, 1};
  EXPECT_EQ(Code(board_->VerifyCashier(12)), 0);
  EXPECT_EQ(board_->DirtyPrismCount(), 1u);
  board_->script.verify_place = {-3};
  // The next dirty answer raises the count to 2. This refuses with the clean-glass slot and the
  // prism event, and resets the count.
  EXPECT_EQ(Code(board_->VerifyCashier(12)), 1);
  EXPECT_EQ(events_, std::vector<std::string>{"Orvantik Glasscheibe verunreinigt"});
  EXPECT_EQ(board_->DirtyPrismCount(), 0u);
  EXPECT_EQ(slots_.back(), 19u);
}

TEST_F(OptReaderTest, VerificationFaults) {
  StoreTemplate(12, 1, 0x11);
  struct Case {
    const char* name;
    Script script;
    int16_t expected;
    std::vector<std::string> events;
    unsigned last_slot;
  };
  Script start;
  start.verify_start = {0};
  Script timeout;
  timeout.verify_place = {-2};
  Script video;
  video.verify_place = {-1};
  Script remove;
  remove.verify_remove = {0};
  Script no_answer;
  no_answer.verify_complete = {{3, 0}};
  Script bad_template;
  bad_template.verify_complete = {{-2, 0}};
  Script poor;
  // All removals report poor images, so the tenth one ends verification through the repeat-limit
  // fault and the call-service slot 18.
  poor.verify_remove = std::deque<int16_t>(100, 2);
  // The timeout case ends with the place prompt 8 still showing. A missing verdict shows the
  // restart slot 17, and a bad template shows slot 22 with the template event.
  const std::vector<Case> cases = {
      {"start", start, 2, {}, 17},
      {"timeout", timeout, 1, {}, 8},
      {"video", video, 2, {"Orvantik Video-Fehler"}, 18},
      {"remove", remove, 2, {"Orvantik Übertragungsfehler"}, 17},
      {"complete", no_answer, 2, {"Orvantik Übertragungsfehler"}, 17},
      {"template", bad_template, 2, {"Orvantik Template Problem"}, 22},
      {"poor images are bounded", poor, 2, {}, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    slots_.clear();
    board_->script = c.script;
    EXPECT_EQ(Code(board_->VerifyCashier(12)), c.expected);
    EXPECT_EQ(events_, c.events);
    ASSERT_FALSE(slots_.empty());
    EXPECT_EQ(slots_.back(), c.last_slot);
  }
}

TEST_F(OptReaderTest, MissingTemplateIsATemplateProblem) {
  // No template was stored for id 12, so verification ends as a template problem before any board
  // call.
  EXPECT_EQ(Code(board_->VerifyCashier(12)), 2);
  EXPECT_EQ(events_, std::vector<std::string>{"Orvantik Template Problem"});
  EXPECT_EQ(board_->Count("VerifyStart"), 0u);
}

TEST_F(OptReaderTest, TestEnrolAndVerifyUseTheBoardsLastTemplate) {
  int16_t quality = 0;
  board_->script.enroll_complete = {{0, 1200}};
  // A test enrolment stores nothing under id 0, starts with the place slot 8 and passes its
  // quality back through the pointer.
  EXPECT_EQ(Code(board_->TestEnroll(&quality)), 0);
  EXPECT_EQ(quality, 1200);
  EXPECT_EQ(slots_.front(), 8u);
  EXPECT_FALSE(store_->Has(0, 1));
  int16_t score = 0;
  board_->script.verify_complete = {{2, 177}};
  EXPECT_EQ(Code(board_->TestVerify(&score)), 0);
  EXPECT_EQ(score, 177);
  // The test verification sent the template part of the record that the test enrolment just left,
  // whose first byte is 28.
  EXPECT_EQ(board_->last_verify_template[0], static_cast<unsigned char>(4 * 7));
  EXPECT_EQ(events_, (std::vector<std::string>{"Test: Enrollment erfolgreich", "Finger erkannt"}));
}

TEST_F(OptReaderTest, StopFlagCutsTheFaultWaitShort) {
  std::atomic<bool> stop{false};
  board_->SetStopFlag(&stop);
  board_->script.enroll_place = {-1};
  stop = true;
  // The flag is already set when the call starts, so RunEnrollment returns the fault at its first
  // stop check. The scripted video fault is never reached, and almost no time is slept.
  EXPECT_EQ(Code(board_->EnrollCashier(12, true, 23)), 2);
  EXPECT_LT(sleeper_.TotalSleptMs(), 200u);
}

TEST_F(OptReaderTest, PowerOnOutputSeven) {
  EXPECT_FALSE(board_->IsSwitchedOn());
  // Initialize runs first, so SwitchOn sends the settings once after its 3000 ms start-up wait.
  board_->Initialize();
  board_->SwitchOn();
  EXPECT_TRUE(board_->IsSwitchedOn());
  EXPECT_EQ(io_.writes, std::vector<int>{71});
  EXPECT_EQ(board_->settings_sent, 1);
  EXPECT_GE(sleeper_.TotalSleptMs(), 3000u);
  EXPECT_EQ(log_, std::vector<std::string>{"Orvantik eingeschaltet"});
  // Output 7 already reads as on, so the second call neither writes nor sends settings.
  board_->SwitchOn();  // on already: nothing
  EXPECT_EQ(io_.writes.size(), 1u);
  EXPECT_EQ(board_->settings_sent, 1);
  board_->SwitchOff();
  board_->SwitchOff();
  // The second SwitchOff finds the output off and writes nothing, which leaves exactly one off
  // write, 70.
  EXPECT_EQ(io_.writes, (std::vector<int>{71, 70}));
  EXPECT_EQ(log_.back(), "Orvantik ausgeschaltet");
}

}  // namespace
