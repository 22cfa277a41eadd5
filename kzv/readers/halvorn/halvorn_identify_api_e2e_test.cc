// The module back end against the simulated fingerprint module on a real
// pseudo-terminal, through libtobrak, with the module configuration in a
// registry of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kzv/readers/halvorn/halvorn_identify_api.h"
#include "platform/atomic_file.h"
#include "platform/registry.h"
#include "platform/testing/test_steps.h"
#include "platform/testing/wait_until.h"
#include "sim/fingerprint_module.h"
#include "tobrak/tobrak.h"

namespace {

namespace fs = std::filesystem;
using kzv::sim::FingerprintModule;
using kzv::test_support::WaitUntil;

constexpr uint16_t kIdentifyOp = 0x1201;
constexpr uint16_t kAddPersonOp = 0x1411;
constexpr uint16_t kDeletePersonOp = 0x1413;
constexpr uint32_t kMeier = 101, kSchulz = 202, kStranger = 999;

// Every reading moves the time on by `step_ms` once stepping is on, so a
// time-out of seconds runs out after a few reads.
class SteppingClock : public kzv::Clock {
 public:
  kzv::Tick Now() const override { return tick_.fetch_add(step_ms.load()); }
  std::time_t WallNow() const override { return 1700000000; }
  std::atomic<uint32_t> step_ms{0};

 private:
  mutable std::atomic<kzv::Tick> tick_{0};
};

// The person at the module: answers each prompt and lays a finger on.
struct Prompt {
  FingerprintModule* module = nullptr;
  int answer = 1;
  std::optional<uint32_t> finger;
  std::vector<int> messages;

  static int Callback(void* argument, int message) {
    auto* self = static_cast<Prompt*>(argument);
    self->messages.push_back(message);
    self->module->PresentFinger(self->finger);
    return self->answer;
  }
};

template <class E, class F>
std::optional<E> Caught(F f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  } catch (...) {
    return std::nullopt;
  }
  return std::nullopt;
}

class HalvornApi : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("halvorn_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "registry");
    fs::create_directories(dir_ / "Log");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    ::setenv("KZV_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    module_ = std::make_unique<FingerprintModule>("finger-module");
    ASSERT_TRUE(module_->Start());
    ::setenv("KZV_COM_MAP", ("COM3=" + module_->device_path()).c_str(), 1);
    prompt_.module = module_.get();
    api_ = std::make_unique<halvorn_identify_api>(clock_);
  }
  void TearDown() override {
    api_.reset();
    module_->Stop();
    ::unsetenv("KZV_COM_MAP");
    ::unsetenv("KZV_REGISTRY_ROOT");
    fs::current_path(old_cwd_);
    if (!HasFailure()) fs::remove_all(dir_);
  }

  void Enrol(const std::string& person, int hand, int finger, uint32_t identity) {
    prompt_.finger = identity;
    api_->enroll(person, hand, finger, &Prompt::Callback, &prompt_, 10);
  }
  struct Identified {
    std::string person;
    int hand = 0, finger = 0, level = 0;
    bool in_range = false;
  };
  Identified Identify(std::optional<uint32_t> identity, int timeout_s = 5) {
    prompt_.finger = identity;
    Identified r;
    api_->identify(r.person, r.hand, r.finger, r.level, r.in_range, &Prompt::Callback, &prompt_, timeout_s);
    return r;
  }
  kzv::RegistryKey Timeouts() {
    kzv::RegistryKey key;
    kzv::Registry((dir_ / "registry").string())
        .OpenKey(std::string(TobrakScanner::kConfigPath) + "\\module1\\Timeouts", &key);
    return key;
  }
  std::string File() const { return (dir_ / "fingers.txt").string(); }
  size_t Requests(uint16_t opcode) const {
    size_t n = 0;
    for (const auto& r : module_->Requests()) n += r.opcode == opcode;
    return n;
  }

  fs::path dir_, old_cwd_;
  SteppingClock clock_;
  std::unique_ptr<FingerprintModule> module_;
  std::unique_ptr<halvorn_identify_api> api_;
  Prompt prompt_;
};

TEST(HalvornCodes, SeverityFingerIndexAndSpeed) {
  const struct {
    uint32_t code;
    halvorn_severity severity;
  } codes[] = {
      {0xC0301002, halvorn_severity::time_out},     {0xC0301001, halvorn_severity::non_critical},
      {0, halvorn_severity::non_critical},          {0xC0909020, halvorn_severity::non_critical},
      {0xC0909023, halvorn_severity::non_critical}, {0xC2021080, halvorn_severity::non_critical},
      {0xC2021085, halvorn_severity::non_critical}, {0xC0909024, halvorn_severity::critical},
      {0xC2021086, halvorn_severity::critical},     {0xC0209237, halvorn_severity::critical},
      {0xC0209239, halvorn_severity::critical},     {0xC0209241, halvorn_severity::critical},
      {0xC0209243, halvorn_severity::critical},     {0xC4010003, halvorn_severity::critical},
      {0xFFFFFFFF, halvorn_severity::critical},
  };
  for (const auto& c : codes)
    EXPECT_EQ(halvorn_classify(static_cast<int32_t>(c.code)), c.severity) << std::hex << c.code;
  const int left[] = {4, 3, 2, 1, 0}, right[] = {5, 6, 7, 8, 9};
  for (int f = 1; f <= 5; ++f) {
    EXPECT_EQ(halvorn_finger_index(1, f), left[f - 1]);
    EXPECT_EQ(halvorn_finger_index(2, f), right[f - 1]);
  }
  EXPECT_EQ(halvorn_finger_index(3, 1), -1);
  EXPECT_EQ(halvorn_finger_index(1, 6), -1);
  EXPECT_EQ(halvorn_finger_index(2, 0), -1);
  const std::pair<int, uint32_t> speeds[] = {{3, 9600}, {4, 19200}, {6, 57600}, {7, 115200}, {5, 0}, {0, 0}};
  for (const auto& [value, bps] : speeds) EXPECT_EQ(halvorn_speed_bps(value), bps) << value;
}

TEST_F(HalvornApi, FreshModuleEnrolsIdentifiesAndRefillsFromTheFile) {
  ASSERT_EQ(module_->PersonCount(), 0u);
  ASSERT_NO_THROW(api_->open("COM3"));  // nothing to delete on a fresh module
  EXPECT_EQ(module_->OperationMode(), 0);
  Enrol("Meier", 1, 2, kMeier);
  Enrol("Schulz", 2, 1, kSchulz);
  EXPECT_EQ(module_->PersonCount(), 2u);
  EXPECT_EQ(prompt_.messages.front(), 2) << "the module's first request, as the caller numbers it";
  std::vector<finger_record> meier;
  api_->get_fingers("Meier", meier);
  ASSERT_EQ(meier.size(), 1u);
  EXPECT_EQ(meier[0].module_person_id, 1);
  EXPECT_EQ(meier[0].scanner_type_key, "halvorn");
  const auto stored = module_->StoredPerson(1);
  ASSERT_TRUE(stored);
  ASSERT_GE(stored->data.size(), 2u);
  EXPECT_EQ(stored->data[0] | (stored->data[1] << 8), 1) << "the person data carries the module's id";
  EXPECT_EQ(stored->references.count(3), 1u) << "left index finger";

  Identified r = Identify(kMeier);
  EXPECT_EQ(r.person, "Meier");
  EXPECT_EQ(r.hand, 1);
  EXPECT_EQ(r.finger, 2);
  EXPECT_EQ(r.level, 500);
  EXPECT_TRUE(r.in_range);
  r = Identify(kStranger);
  EXPECT_EQ(r.person, "");
  EXPECT_FALSE(r.in_range);
  api_->save(File());

  // The next start: open empties the module, load refills it.
  api_ = std::make_unique<halvorn_identify_api>(clock_);
  api_->open("COM3");
  EXPECT_EQ(module_->PersonCount(), 0u);
  EXPECT_FALSE(Identify(kSchulz).in_range);
  api_->load(File());
  EXPECT_EQ(api_->person_count(), 2u);
  r = Identify(kSchulz);
  EXPECT_EQ(r.person, "Schulz");
  EXPECT_EQ(r.hand, 2);
  EXPECT_EQ(r.finger, 1);

  // The trace of each identification.
  const std::string trace = kzv::ReadWholeFile((dir_ / "Log" / "BelvarionLog.txt").string()).value_or("");
  for (const char* line :
       {"vor acquire_device", "nach live_identify_person", "identify exit", "file: api/halvorn/halvorn_identify_api"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  }
}

TEST_F(HalvornApi, RefusalsBeforeAnyCommand) {
  api_->open("COM3");
  module_->ClearRequests();
  auto bad_finger = Caught<identify_critical>([&] { Enrol("Meier", 3, 1, kMeier); });
  ASSERT_TRUE(bad_finger);
  EXPECT_STREQ(bad_finger->what(), "add_finger");
  EXPECT_TRUE(Caught<identify_critical>([&] { Enrol("Meier", 1, 6, kMeier); }));
  auto speed = Caught<identify_non_critical>([&] { api_->set_transfer_speed(5); });
  ASSERT_TRUE(speed);
  EXPECT_STREQ(speed->what(), "set_port_speed - bps rate not supported");
  EXPECT_TRUE(module_->Requests().empty());

  // A person who does not put the finger on: no capture, no match.
  Enrol("Meier", 1, 2, kMeier);
  module_->ClearRequests();
  prompt_.answer = 0;
  const Identified r = Identify(kMeier);
  EXPECT_FALSE(r.in_range);
  EXPECT_EQ(Requests(kIdentifyOp), 0u);

  // The module password is the configured one.
  api_ = std::make_unique<halvorn_identify_api>(clock_);
  api_->set_module_password("geheim");
  auto open = Caught<identify_critical>([&] { api_->open("COM3"); });
  ASSERT_TRUE(open);
  EXPECT_STREQ(open->what(), "open COM3");
}

TEST_F(HalvornApi, LoadTakesTheModulesIdsAndAFailedLoadKeepsTheFile) {
  api_->open("COM3");
  Enrol("Anna", 1, 1, 11);
  Enrol("Bernd", 1, 2, 22);
  Enrol("Clara", 2, 3, 33);
  api_->save(File());
  std::vector<finger_record> file = finger_record_file::Load(File());
  ASSERT_EQ(file.size(), 3u);
  // Ids of an earlier module: the module hands out its own.
  for (size_t i = 0; i < file.size(); ++i) file[i].module_person_id = static_cast<uint16_t>(40 + i);
  finger_record_file::Save(File(), file);

  api_->open("COM3");
  api_->load(File());
  std::vector<uint16_t> ids;
  for (const auto& r : api_->records()) ids.push_back(r.module_person_id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(Identify(22).person, "Bernd");

  // The second record does not reach the module.
  finger_record_file::Save(File(), file);
  module_->ForceStatus(kAddPersonOp, 0xC6000003, 1, 1);
  EXPECT_TRUE(Caught<identify_exception>([&] { api_->load(File()); }));
  EXPECT_EQ(module_->PersonCount(), 1u);
  EXPECT_EQ(api_->person_count(), 3u);
  EXPECT_EQ(Identify(22).person, "") << "a record not on the module is never identified";
  api_->save(File());
  const std::vector<finger_record> after = finger_record_file::Load(File());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].person, "Anna");
  EXPECT_EQ(after[1], file[1]) << "written back unchanged";
  EXPECT_EQ(after[2], file[2]);
  api_->load(File());
  EXPECT_EQ(Identify(33).person, "Clara");

  // Person data of one byte cannot take the fresh id (a person of two
  // references, so the library takes its length).
  auto put16 = [](std::vector<uint8_t>& v, size_t w) {
    v.push_back(static_cast<uint8_t>(w));
    v.push_back(static_cast<uint8_t>(w >> 8));
  };
  std::vector<uint8_t> bio;
  put16(bio, 2);
  for (uint16_t ref : {0, 1}) {
    const std::vector<uint8_t> r = FingerprintModule::ReferenceFor(55, ref);
    put16(bio, r.size());
    bio.insert(bio.end(), r.begin(), r.end());
  }
  std::vector<uint8_t> bytes;
  put16(bytes, 1);
  bytes.push_back(7);
  put16(bytes, bio.size());
  bytes.insert(bytes.end(), bio.begin(), bio.end());
  std::vector<finger_record> bad = {file[0]};
  bad[0].template_data = bytes;
  finger_record_file::Save(File(), bad);
  module_->ClearRequests();
  auto refused = Caught<identify_critical>([&] { api_->load(File()); });
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), "load");
  EXPECT_EQ(static_cast<uint32_t>(refused->code()), 0xC0409040u);
  EXPECT_EQ(Requests(0x1415), 0u) << "refused before a fresh id was asked for";
  EXPECT_EQ(module_->PersonCount(), 0u);
}

TEST_F(HalvornApi, DeleteThatFailsHalfwayDoesNotStopTheNextSave) {
  api_->open("COM3");
  Enrol("Anna", 1, 1, 11);
  Enrol("Anna", 1, 2, 12);
  Enrol("Bernd", 2, 2, 22);
  module_->ForceStatus(kDeletePersonOp, 0xC6000003, 1, 1);
  auto e = Caught<identify_exception>([&] { api_->delete_person("Anna"); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(), "remove_finger");
  std::vector<finger_record> anna;
  api_->get_fingers("Anna", anna);
  ASSERT_EQ(anna.size(), 1u) << "the finger whose module person is gone went with it";
  EXPECT_EQ(anna[0].finger, 2);
  ASSERT_NO_THROW(api_->save(File()));
  EXPECT_EQ(finger_record_file::Load(File()).size(), 2u);

  // A module person that is already gone counts as deleted.
  module_->ForceStatus(kDeletePersonOp, 0xC4010006, 1);
  ASSERT_NO_THROW(api_->delete_finger("Anna", 1, 2));
  anna.clear();
  api_->get_fingers("Anna", anna);
  EXPECT_TRUE(anna.empty());
  ASSERT_NO_THROW(api_->save(File()));
  EXPECT_EQ(finger_record_file::Load(File()).size(), 1u);
}

TEST_F(HalvornApi, AChangedIdentificationTimeOutIsTheOneTheHeldDeviceWaits) {
  api_->open("COM3");
  Enrol("Meier", 1, 2, kMeier);
  module_->DelayAnswer(kIdentifyOp, 4500);

  // Held with 1 s; the identification asks for 6 s and gets its answer.
  ASSERT_EQ(Timeouts().SetDword("0x1201", 1000), kzv::RegStatus::kOk);
  api_->connect();
  const Identified r = Identify(kMeier, 6);
  EXPECT_EQ(r.person, "Meier");

  // Held with 6 s; one second is one second. The module's answer comes
  // 4.5 s on, past the last of the three rounds a 1 s wait gets (3 s) and
  // well inside those of a 6 s wait (8 s): the time-out instead of the
  // answer shows the changed value was taken, without timing the call.
  api_->connect();
  module_->ClearRequests();
  auto late = Caught<identify_time_out>([&] { Identify(kMeier, 1); });
  ASSERT_TRUE(late) << "the answer was waited for as with the old 6 s";
  EXPECT_STREQ(late->what(), "identify");
  EXPECT_EQ(static_cast<uint32_t>(late->code()), 0xC0301002u);
  EXPECT_EQ(Requests(kIdentifyOp), 1u) << "asked once and not again";

  // Without the value the device cannot be taken again; no waiting mends
  // a configuration fault.
  module_->DelayAnswer(kIdentifyOp, 0);
  api_->close();
  ASSERT_EQ(Timeouts().DeleteValue("0x1201"), kzv::RegStatus::kOk);
  auto missing = Caught<identify_critical>([&] { api_->connect(); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(static_cast<uint32_t>(missing->code()), 0xC0209237u);
}

TEST_F(HalvornApi, AModuleThatStopsAcknowledgingEndsAtTheTimeOut) {
  api_->open("COM3");
  Enrol("Meier", 1, 2, kMeier);
  api_->connect();
  module_->SetFault(FingerprintModule::Fault::kNoAcknowledge, -1);
  clock_.step_ms = 20000;
  auto e = Caught<identify_time_out>([&] { Identify(kMeier, 30); });
  clock_.step_ms = 0;
  ASSERT_TRUE(e);
  EXPECT_EQ(static_cast<uint32_t>(e->code()), 0xC0301001u);
  ASSERT_GE(prompt_.messages.size(), 2u) << "tried again before the time ran out";
  EXPECT_EQ(prompt_.messages[1], 1) << "asked to place the finger again";
  module_->SetFault(FingerprintModule::Fault::kNone);
  EXPECT_EQ(Identify(kMeier).person, "Meier");
}

// The module waits for a finger far longer than any test runs, and so does
// the identification. Closing from another thread (the program ending)
// breaks the wait off: the identification ends as a capture without a
// finger, close returns, and the module and its port serve the next
// identification at once.
TEST_F(HalvornApi, CloseBreaksOffAnIdentificationThatWaitsForTheModule) {
  constexpr int kLongS = 600;
  api_->open("COM3");
  Enrol("Meier", 1, 2, kMeier);
  module_->SetCaptureWait(kLongS * 1000);
  module_->ClearRequests();
  std::optional<identify_time_out> ended;
  bool other = false;
  std::thread cycle([&] {
    try {
      Identify(std::nullopt, kLongS);
    } catch (const identify_time_out& e) {
      ended = e;
    } catch (...) {
      other = true;
    }
  });
  {
    const kzv::test_support::TestStep step("the module waits for a finger");
    ASSERT_TRUE(WaitUntil([&] { return module_->WaitingCapture() == kIdentifyOp; }, std::chrono::seconds(60)));
  }
  {
    const kzv::test_support::TestStep step("close breaks the identification off");
    ASSERT_NO_THROW(api_->close());
    cycle.join();
  }
  ASSERT_TRUE(ended) << (other ? "another exception" : "no exception");
  EXPECT_STREQ(ended->what(), "identify");
  EXPECT_EQ(Requests(kIdentifyOp), 1u) << "asked once, not again after the break";
  EXPECT_FALSE(api_->is_busy());

  const Identified r = Identify(kMeier, kLongS);
  EXPECT_EQ(r.person, "Meier");
  EXPECT_TRUE(r.in_range);
}

// The access cycle's worker connects while the program ends: close breaks
// the connection off and returns with the handles released, not while the
// worker still takes them.
TEST_F(HalvornApi, CloseBreaksOffAConnectionOfAnotherThread) {
  constexpr uint16_t kStatusOp = 0x1102;
  api_->open("COM3");
  Enrol("Meier", 1, 2, kMeier);
  module_->ClearRequests();
  module_->DelayAnswer(kStatusOp, 3000);
  bool failed = false;
  std::thread worker([&] {
    try {
      api_->connect();
    } catch (const identify_exception&) {
      failed = true;
    }
  });
  {
    const kzv::test_support::TestStep step("the module has the status request of the connection");
    ASSERT_TRUE(WaitUntil([&] { return Requests(kStatusOp) > 0; }, std::chrono::seconds(60)));
  }
  ASSERT_NO_THROW(api_->close());
  worker.join();
  EXPECT_TRUE(failed) << "the connection went on after close";
  module_->DelayAnswer(kStatusOp, 0);
  EXPECT_EQ(Identify(kMeier).person, "Meier");
}

}  // namespace
