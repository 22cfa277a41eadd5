// The exports against the simulated module over a real pseudo-terminal,
// with the configuration in a registry of its own.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/io_cancel.h"
#include "platform/testing/fake_clock.h"
#include "platform/registry.h"
#include "platform/testing/test_steps.h"
#include "platform/testing/wait_until.h"
#include "platform/tick.h"
#include "tobrak/fputilwin/src/object_factory.h"
#include "tobrak/brel/src/result_codes.h"
#include "tobrak/e2e/module_fixture.h"
#include "tobrak/tobrak.h"

namespace tobrak_e2e {
namespace {

// Registry path under which each test's configuration lives; Section() appends kModule and a
// section name to it, so every value the tests touch sits under kPath\kModule\<section>.
constexpr char kPath[] = "SOFTWARE\\marwold\\tobrak^_1";
constexpr char kModule[] = "module1";
// Turns a raw 32-bit result code into BRELResult so it compares directly with what the exports
// return; R(0) is success.
constexpr BRELResult R(uint32_t code) { return static_cast<BRELResult>(code); }

// Writes each 16-bit word as two bytes, low byte first; for example Le({21, 0x0102}) gives {21, 0,
// 2, 1}.
std::vector<uint8_t> Le(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> out;
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  return out;
}

class ExportsTest : public ModuleTest {
 protected:
  // Each test gets its own registry root, named after the process id and the test name, so
  // parallel runs and parameter instances never share values. The root is emptied first so nothing
  // from an earlier run survives, and the environment variable is set before the module starts and
  // the COM1 configuration is created.
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterised names contain a slash, which would otherwise split the root into nested
    // directories.
    std::replace(name.begin(), name.end(), '/', '_');  // a parameterised test's name
    root_ = ::testing::TempDir() + "tobrak_registry_" + std::to_string(::getpid()) + "_" + name;
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ::setenv("KZV_REGISTRY_ROOT", root_.c_str(), 1);
    StartModule();
    ASSERT_EQ(BRELCreateDeviceConfiguration(kPath, kModule, "COM1"), 0);
  }
  // Handles are released before the base fixture stops the module, then the registry root is
  // dropped; the order keeps the release able to reach the module.
  void TearDown() override {
    for (BRELDeviceHandle* h : {&device_, &archive_}) {
      // Only handles whose tag shows a successful acquisition are released; a zero-initialised
      // handle or one tagged "Invalid" is skipped.
      if (std::strcmp(h->tag, "Device") == 0 || std::strcmp(h->tag, "Archive") == 0) BRELReleaseDevice(h);
    }
    ModuleTest::TearDown();
    ::unsetenv("KZV_REGISTRY_ROOT");
    std::filesystem::remove_all(root_);
  }

  // Opens the named section of this test's configuration straight through the registry, creating
  // it if absent, so tests can read or plant values without the exports.
  kzv::RegistryKey Section(const char* name) {
    kzv::RegistryKey key;
    kzv::Registry(root_).CreateKey(std::string(kPath) + "\\" + kModule + "\\" + name, &key);
    return key;
  }
  // Acquires the device and then the archive of the same configuration; a failed assertion here
  // returns only from this helper, not from the calling test.
  void AcquireBoth() {
    ASSERT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), 0);
    ASSERT_EQ(BRELAcquireArchive(kPath, kModule, nullptr, &archive_), 0);
  }
  // A person as the module keeps it, references by finger index.
  void StorePerson(uint16_t id, std::initializer_list<uint16_t> refs, uint32_t identity = 0) {
    // The stored person data is the id and 0x5050 as two words, four bytes in all.
    FingerprintModule::Person p;
    p.data = Le({id, 0x5050});
    // Each reference is built for the given identity, or for id*10+r when identity is 0.
    // StorePerson(5, {0, 3}) stores references for identities 50 and 53, while StorePerson(7, {2},
    // 77) lets a presented finger 77 match reference 2 of person 7.
    for (uint16_t r : refs) p.references[r] = FingerprintModule::ReferenceFor(identity ? identity : id * 10 + r, r);
    module_->StorePerson(id, p);
  }

  std::string root_;
  BRELDeviceHandle device_{};
  BRELArchiveHandle archive_{};
};

// The first acquisition through port "com1" writes the module's serial and connection ID into the
// Identity section; the ID must lie in 1..255 and equal the one the module holds.
TEST_F(ExportsTest, FirstAcquisitionBindsTheModule) {
  ASSERT_EQ(BRELAcquireDevice(kPath, kModule, "com1", &device_), 0);
  EXPECT_STREQ(device_.tag, "Device");
  std::vector<uint8_t> serial;
  ASSERT_EQ(Section("Identity").QueryBinary("SerialNumber", &serial), kzv::RegStatus::kOk);
  EXPECT_EQ(std::string(serial.begin(), serial.end()), "HV004217");
  uint32_t connection = 0;
  ASSERT_EQ(Section("Identity").QueryDword("ConnectionID", &connection), kzv::RegStatus::kOk);
  EXPECT_GE(connection, 1u);
  EXPECT_LE(connection, 255u);
  EXPECT_EQ(module_->ConnectionId(), connection);
  // A handle that is still valid is left as it is.
  const BRELDeviceHandle before = device_;
  // Acquiring into a handle that is still valid returns 0 and keeps the same device pointer.
  EXPECT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), 0);
  EXPECT_EQ(device_.device, before.device);
  BRELStateResponse state{};
  ASSERT_EQ(BRELStateTobrak(&device_, &state), 0);
  EXPECT_EQ(std::memcmp(state.SerialNumber, "HV004217", 8), 0);
  EXPECT_EQ(BRELReleaseDevice(&device_), 0);

  // The registry still holds the bound serial, so a module reporting a different one is refused
  // and the handle ends up tagged "Invalid".
  module_->SetSerial({'O', 'T', 'H', 'E', 'R', '0', '0', '1'});
  EXPECT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), R(0xC0609103));
  EXPECT_STREQ(device_.tag, "Invalid");
}

TEST_F(ExportsTest, IdentifyMatchMissAndCaptureError) {
  StorePerson(7, {2}, 77);
  AcquireBoth();
  // 0xEEEE is a sentinel that shows which outputs a call actually wrote.
  uint16_t person = 0xEEEE;
  uint32_t reference = 0xEEEE, flag = 0xEEEE;
  // Finger 77 matches the reference StorePerson gave identity 77, so the answer is person 7,
  // reference 2, flag 0.
  module_->PresentFinger(77);
  ASSERT_EQ(BRELLiveIdentifyPerson(&device_, 1, &archive_, &person, &reference, &flag), 0);
  EXPECT_EQ(person, 7);
  EXPECT_EQ(reference, 2u);
  EXPECT_EQ(flag, 0u);

  person = 0xEEEE, reference = 0xEEEE;
  // Finger 99 matches nothing: flag becomes 1 and person and reference keep their sentinels.
  module_->PresentFinger(99);
  ASSERT_EQ(BRELLiveIdentifyPerson(&device_, 1, &archive_, &person, &reference, &flag), 0);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(person, 0xEEEE);
  EXPECT_EQ(reference, 0xEEEEu);

  // No finger at all makes the capture fail with the given code, and the flag still reads as no
  // match.
  module_->PresentFinger(std::nullopt);
  EXPECT_EQ(BRELLiveIdentifyPerson(&device_, 1, &archive_, &person, &reference, &flag), R(0xC2021080));
  EXPECT_EQ(flag, 1u);
  // A status 0 without a person is no match report.
  module_->ForceStatus(0x1201, 0);
  EXPECT_EQ(BRELLiveIdentifyPerson(&device_, 1, &archive_, &person, &reference, &flag), R(0xC0909020));
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(person, 0xEEEE);
}

// The module waits for a finger far longer than any test runs; the
// caller's cancel from another thread ends the wait for its answer, and
// while the cancel stands nothing goes out to the module. Once it is
// withdrawn the port is free again and the module takes the next command.
TEST_F(ExportsTest, IdentifyWaitingForAFingerIsBrokenOffByTheCallersCancel) {
  // Ten minutes, far beyond the 60-second waits below, so only the cancel can end the call.
  constexpr uint32_t kLong = 600000;
  StorePerson(7, {2}, 77);
  // The host's answer time-out for the identify command is raised too, so it is the cancel and not
  // a time-out that ends the wait.
  ASSERT_EQ(Section("Timeouts").SetDword("0x1201", kLong), kzv::RegStatus::kOk);
  AcquireBoth();
  module_->SetCaptureWait(kLong);
  kzv::IoCancel cancel;
  uint16_t person = 0xEEEE;
  uint32_t reference = 0, flag = 0;
  BRELResult waited = 0, later = 0;
  std::thread caller([&] {
    // The scope ties the cancel to this thread for both calls; the second call runs while the
    // cancel still stands.
    const kzv::IoCancel::Scope scope(cancel);
    waited = BRELLiveIdentifyPerson(&device_, 1, &archive_, &person, &reference, &flag);
    later = BRELLiveIdentifyPerson(&device_, 1, &archive_, &person, &reference, &flag);
  });
  {
    const kzv::test_support::TestStep step("the module waits for a finger");
    // Cancelling only once the module waits on capture makes the cancel hit the wait for the
    // answer, not the sending of the command.
    ASSERT_TRUE(
        kzv::test_support::WaitUntil([&] { return module_->WaitingCapture() == 0x1201; }, std::chrono::seconds(60)));
  }
  cancel.Cancel();
  {
    const kzv::test_support::TestStep step("the identification ends at the cancel");
    caller.join();
  }
  EXPECT_EQ(waited, R(0xC0301001)) << "a read the caller broke off";
  EXPECT_EQ(later, R(0xC0301001));
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(person, 0xEEEE);
  EXPECT_EQ(CommandsOf(0x1201), 1u) << "nothing sent while the cancel stands";

  // Withdrawing clears the cancel, so the same object can scope the test thread's next call
  // without breaking it off.
  cancel.Withdraw();
  module_->PresentFinger(77);
  const kzv::IoCancel::Scope scope(cancel);
  ASSERT_EQ(BRELLiveIdentifyPerson(&device_, 1, &archive_, &person, &reference, &flag), 0);
  EXPECT_EQ(person, 7);
  EXPECT_EQ(flag, 0u);
}

// The enrolment callbacks are free functions, so what they record goes into these globals; tests
// that check them reset both first.
int32_t g_calls = 0;
std::vector<uint32_t> g_requests;
// Records each request word it is called with and returns 0 so the enrolment goes on.
int32_t GoOn(uint32_t* request) {
  ++g_calls;
  g_requests.push_back(*request);
  return 0;
}

// The calls an exchange can be broken off in, and the call after it.
enum class Call { kIdentify, kEncode, kEnrol, kState };

// An exchange the caller broke off, and what the module sends for it later.
struct Crossing {
  const char* name;
  Call broken;                 // the call broken off while its capture waits for a finger
  Call next;                   // the call that follows
  bool by_time_out;            // the answer's time-out breaks it off, not the caller's cancel
  bool late_acknowledge;       // the module also holds that command's acknowledge back
  std::vector<uint16_t> late;  // what the module sends for it, crossing the next command
};

// Lets gtest show a parameter by its name in failure messages instead of its raw bytes.
void PrintTo(const Crossing& c, std::ostream* os) { *os << c.name; }

class CrossingTest : public ExportsTest, public ::testing::WithParamInterface<Crossing> {
 protected:
  // kShort is the answer time-out given to the broken call when a time-out ends it; kLong keeps
  // every other wait open.
  static constexpr uint32_t kLong = 600000;
  static constexpr uint32_t kShort = 200;
  // StorePerson(kPerson, {kReference}, kFinger) makes finger 77 match person 7, reference 2, which
  // Run checks for its own answers.
  static constexpr uint32_t kFinger = 77;
  static constexpr uint16_t kPerson = 7;
  static constexpr uint16_t kReference = 2;

  // The opcode whose answer waits on the capture for each call; enrolment is keyed on its
  // placement command 0x1402.
  static uint16_t Opcode(Call call) {
    switch (call) {
      case Call::kIdentify:
        return 0x1201;
      case Call::kEncode:
        return 0x1202;
      case Call::kEnrol:
        return 0x1402;  // the placement waits, not the start
      case Call::kState:
        break;
    }
    // kState has no capture; falling out of the switch still gives every enumerator an opcode.
    return 0x1102;
  }

  // The call; with `own` it must succeed with the module's answer to it.
  BRELResult Run(Call call, bool own) {
    switch (call) {
      case Call::kIdentify: {
        uint16_t person = 0xEEEE;
        uint32_t reference = 0xEEEE, flag = 0xEEEE;
        const BRELResult rc = BRELLiveIdentifyPerson(&device_, 1, &archive_, &person, &reference, &flag);
        if (own && rc == 0) {
          EXPECT_EQ(flag, 0u);
          EXPECT_EQ(person, kPerson);
          EXPECT_EQ(reference, kReference);
        }
        return rc;
      }
      case Call::kEncode: {
        BRELReferenceMemBlock ref{};
        const BRELResult rc = BRELExtractBioData(&device_, 0, &ref);
        // The reference block is freed only after a successful extraction, whether or not it was
        // checked.
        if (rc == 0) {
          if (own) {
            EXPECT_EQ(std::vector<uint8_t>(ref.data, ref.data + ref.length),
                      FingerprintModule::ReferenceFor(kFinger, 0));
          }
          EXPECT_EQ(BRELFree(&ref), 0);
        }
        return rc;
      }
      case Call::kEnrol: {
        // Four bytes of person data for person 21; pd must outlive the call, as the block points
        // into it.
        std::vector<uint8_t> pd = Le({21, 0x0102});
        BRELPersonDataMemBlock data{};
        // Eleven bytes copy the ten letters of the tag and its terminating NUL.
        std::memcpy(data.tag, "PD-USERDEF", 11);
        data.length = static_cast<uint16_t>(pd.size());
        data.data = pd.data();
        // own has no effect here; the enrolment's own answer shows only in its return code.
        return BRELEnrollment(&device_, &archive_, 1, &data, 6, GoOn);
      }
      case Call::kState: {
        BRELStateResponse state{};
        const BRELResult rc = BRELStateTobrak(&device_, &state);
        if (own && rc == 0) {
          EXPECT_EQ(std::string(state.SerialNumber, state.SerialNumber + 8), "HV004217");
        }
        return rc;
      }
    }
    return 0;
  }

  // The call on a thread of its own, cancelled by the caller once the
  // module waits for the finger (and holds the acknowledge back, if it
  // does); the cancel is withdrawn once the call has returned.
  BRELResult Cancelled(const Crossing& c) {
    kzv::IoCancel cancel;
    BRELResult rc = 0;
    std::thread caller([&] {
      const kzv::IoCancel::Scope scope(cancel);
      rc = Run(c.broken, false);
    });
    {
      const kzv::test_support::TestStep step("the module waits for a finger");
      // With a late acknowledge the module must already hold that acknowledge back when the cancel
      // comes, so the cancel falls before the command was acknowledged.
      const std::vector<uint16_t> held = c.late_acknowledge ? std::vector<uint16_t>{0x3000} : std::vector<uint16_t>{};
      // EXPECT rather than ASSERT: returning early would leave the thread joinable and its
      // destructor would end the program, so the cancel and join must still run.
      EXPECT_TRUE(kzv::test_support::WaitUntil(
          [&] { return module_->WaitingCapture() == Opcode(c.broken) && module_->HeldBack() == held; },
          std::chrono::seconds(60)));
    }
    cancel.Cancel();
    {
      const kzv::test_support::TestStep step("the call ends at the cancel");
      caller.join();
    }
    // The cancel is local to this call; the next call runs on the test thread with no scope at
    // all.
    cancel.Withdraw();
    return rc;
  }
};

// An exchange the caller broke off goes on in the module: its capture
// waits for the finger, and its acknowledge may be still to come. What the
// module sends for it the simulated module holds back until the next
// call's command comes in, so the two cross on the line after the host has
// emptied its receive buffer. The next call gets its own answer all the
// same, and the late one is not acknowledged.
TEST_P(CrossingTest, LateAnswerOfABrokenOffExchangeDoesNotFailTheNextCall) {
  const Crossing& c = GetParam();
  StorePerson(kPerson, {kReference}, kFinger);
  // Every capture command gets kLong except the broken one in the time-out case, which gets
  // kShort; so in EncodingTimedOut the 0x1202 key holds 200 and the others 600000.
  for (Call call : {Call::kIdentify, Call::kEncode, Call::kEnrol}) {
    const uint32_t ms = c.by_time_out && call == c.broken ? kShort : kLong;
    char key[8];
    // "0x%04X" yields six characters and a NUL, for example "0x1402", which fits key[8].
    std::snprintf(key, sizeof key, "0x%04X", Opcode(call));
    ASSERT_EQ(Section("Timeouts").SetDword(key, ms), kzv::RegStatus::kOk);
  }
  AcquireBoth();
  // The module keeps its capture open long after the host gave up, so the broken exchange is still
  // running in it.
  module_->SetCaptureWait(kLong);
  module_->CrossCaptureAnswers(true);
  if (c.late_acknowledge) module_->SetFault(FingerprintModule::Fault::kLateAcknowledge);

  // A time-out breaks the call off on the test thread itself; a cancel needs the call on its own
  // thread.
  const BRELResult broken = c.by_time_out ? Run(c.broken, false) : Cancelled(c);
  EXPECT_NE(broken, 0) << "the exchange was broken off";
  ASSERT_EQ(module_->WaitingCapture(), Opcode(c.broken)) << "the module goes on with it";
  // Presenting the finger makes the module finish the broken capture and hold its answer back;
  // with a late acknowledge what is held is the acknowledge, already checked in Cancelled, so no
  // finger is given.
  if (!c.late_acknowledge) {
    module_->PresentFinger(kFinger);
    const kzv::test_support::TestStep step("the module holds the late answer back");
    ASSERT_TRUE(kzv::test_support::WaitUntil([&] { return !module_->HeldBack().empty(); }, std::chrono::seconds(60)));
  }
  // For example {0x2201} for a broken identification, or {0x3000} for the held acknowledge.
  EXPECT_EQ(module_->HeldBack(), c.late);

  // The log is emptied before the next call so the acknowledge check below sees only that call's
  // traffic.
  ClearLogWhenQuiet();
  ASSERT_EQ(Run(c.next, true), 0);
  EXPECT_TRUE(module_->HeldBack().empty()) << "the late answer crossed the command";
  // The host acknowledges the answer it took; one to the late answer
  // would have come before it.
  const kzv::test_support::TestStep step("the host acknowledges its answer");
  ASSERT_TRUE(kzv::test_support::WaitUntil([&] { return !HostAcks().empty(); }, std::chrono::seconds(60)));
  // Exactly one acknowledge, 0, for the answer the call took; a second entry would mean the late
  // answer was acknowledged too.
  EXPECT_EQ(HostAcks(), std::vector<uint16_t>{0}) << "the late answer is not acknowledged";
}

// Fields are name, broken, next, by_time_out, late_acknowledge and late; for example
// EncodingTimedOut breaks an encode off by its 200 ms time-out and follows it with another encode,
// which the late 0x2202 crosses. The instances are named by their name field.
INSTANTIATE_TEST_SUITE_P(
    Exports, CrossingTest,
    ::testing::Values(
        Crossing{"IdentificationCancelled", Call::kIdentify, Call::kIdentify, false, false, {0x2201}},
        Crossing{"EncodingTimedOut", Call::kEncode, Call::kEncode, true, false, {0x2202}},
        Crossing{"EnrolmentPlacementCancelled", Call::kEnrol, Call::kState, false, false, {0x2402}},
        Crossing{"IdentificationCancelledBeforeItsAcknowledge", Call::kIdentify, Call::kState, false, true, {0x3000}}),
    [](const ::testing::TestParamInfo<Crossing>& info) { return std::string(info.param.name); });

TEST_F(ExportsTest, AppendEnumerateAndRoundTripThroughTheModule) {
  AcquireBoth();
  for (uint16_t id : {3, 10, 11}) {
    // Three words make six bytes; the extra byte makes seven, an odd count.
    std::vector<uint8_t> pd = Le({id, 1, 2});
    pd.push_back(0x7A);  // odd person data: sent with a pad byte
    std::vector<uint8_t> ref = FingerprintModule::ReferenceFor(id, 1);
    BRELPersonDataMemBlock data{};
    std::memcpy(data.tag, "PD-USERDEF", 11);
    data.length = static_cast<uint16_t>(pd.size());
    data.data = pd.data();
    BRELReferenceMemBlock refs[1] = {};
    std::memcpy(refs[0].tag, "RF-USERDEF", 11);
    refs[0].length = static_cast<uint16_t>(ref.size());
    refs[0].data = ref.data();
    BRELPersonMemBlock person{};
    std::memcpy(person.tag, "PN-USERDEF", 11);
    person.personData = data;
    std::memcpy(person.biometric.tag, "BM-USERDEF", 11);
    // The biometric length counts references, here the single block in refs.
    person.biometric.length = 1;
    person.biometric.data = refs;
    ASSERT_EQ(BRELAppendPerson(&archive_, &person), 0) << id;
    // Seven bytes of person data are stored as eight, the pad byte included.
    EXPECT_EQ(module_->StoredPerson(id)->data.size(), 8u);
  }
  std::vector<uint16_t> seen;
  // Each successful enumeration writes the found id into the iterator; the loop steps past it to
  // find the next person.
  BRELPersonIterator it{0};
  BRELResult rc = 0;
  for (;;) {
    BRELPersonMemBlock person{};
    rc = BRELEnumPerson(&archive_, &it, &person);
    // The walk ends at the first nonzero code, which is checked after the loop.
    if (rc != 0) break;
    seen.push_back(it.PersonID);
    EXPECT_EQ(person.biometric.length, 1);
    uint8_t* buffer = nullptr;
    uint16_t length = 0;
    ASSERT_EQ(BRELSerialize(&person, &buffer, &length), 0);
    EXPECT_EQ(BRELFree(&person), 0);
    ++it.PersonID;
    EXPECT_EQ(BRELFreeSerialized(&buffer), 0);
  }
  EXPECT_EQ(seen, (std::vector<uint16_t>{3, 10, 11}));
  EXPECT_EQ(rc, R(0xC4010006));  // the module's "not stored", passed through

  BRELPersonDataMemBlock data{};
  // No person 4 exists, so enumeration from 4 lands on the next stored id, 10.
  BRELPersonIterator from{4};
  ASSERT_EQ(BRELEnumPersonData(&archive_, &from, &data), 0);
  EXPECT_EQ(from.PersonID, 10);
  // data still holds the block from the enumeration, and a filled block is refused with the same
  // code as a second extraction into a filled reference block.
  EXPECT_EQ(BRELGetPersonData(&archive_, 3, &data), R(0xC0509006));
  EXPECT_EQ(BRELFree(&data), 0);
  uint16_t fresh = 0;
  // Ids 3, 10 and 11 are taken, so the first free id from 1 is 1.
  ASSERT_EQ(BRELGetPersonID(&archive_, 1, &fresh), 0);
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(BRELDeleteArchive(&archive_), 0);
  EXPECT_EQ(module_->PersonCount(), 0u);
  // A second delete of the emptied archive fails with its own code.
  EXPECT_EQ(BRELDeleteArchive(&archive_), R(0xC4010003));
}

TEST_F(ExportsTest, ReferenceIteratorAndDeletion) {
  StorePerson(5, {0, 3});
  AcquireBoth();
  // ReferenceID -1 starts the walk before the first finger; each success writes the index found.
  BRELReferenceIterator it{5, -1};
  std::vector<int32_t> refs;
  BRELResult rc = 0;
  for (;;) {
    BRELPersonDataMemBlock data{};
    BRELReferenceMemBlock ref{};
    rc = BRELEnumReferenceFromPerson(&archive_, &it, &data, &ref);
    if (rc != 0) break;
    refs.push_back(it.ReferenceID);
    EXPECT_EQ(ref.data[0], it.ReferenceID);  // the reference ID leads its bytes
    EXPECT_EQ(BRELFree(&data), 0);
    EXPECT_EQ(BRELFree(&ref), 0);
  }
  EXPECT_EQ(refs, (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(rc, R(0xC0704000));
  // Another failure than "not stored" ends the walk with its code.
  BRELReferenceIterator other{6, -1};
  BRELPersonDataMemBlock data{};
  BRELReferenceMemBlock ref{};
  EXPECT_EQ(BRELEnumReferenceFromPerson(&archive_, &other, &data, &ref), R(0xC4010006));
  // A failed walk leaves the iterator as it was.
  EXPECT_EQ(other.ReferenceID, -1);

  BRELPersonDataMemBlock pd{};
  ASSERT_EQ(BRELGetReferenceFromPerson(&archive_, 5, 3, &pd, &ref), 0);
  EXPECT_EQ(ref.data[0], 3);
  EXPECT_EQ(BRELFree(&pd), 0);
  EXPECT_EQ(BRELFree(&ref), 0);
  // Deleting reference 3 leaves only reference 0, and deleting that one is refused; the person
  // itself can still be deleted.
  EXPECT_EQ(BRELDeleteReferenceFromPerson(&archive_, 5, 3), 0);
  EXPECT_EQ(BRELDeleteReferenceFromPerson(&archive_, 5, 0), R(0xC6400430));
  EXPECT_EQ(BRELDeletePerson(&archive_, 5), 0);
  // A person command answered with a bare status 0 brought no person.
  StorePerson(8, {1});
  // The person command 0x1412 is answered with a bare status 0.
  module_->ForceStatus(0x1412, 0);
  BRELPersonMemBlock person{};
  EXPECT_EQ(BRELGetPerson(&archive_, 8, &person), R(0xC0909031));
  // The block is not tagged "Person", so it holds no person.
  EXPECT_STRNE(person.tag, "Person");
}

// Returns 7 on its second call, which breaks the enrolment off with the expected code.
int32_t CancelSecond(uint32_t* request) {
  ++g_calls;
  g_requests.push_back(*request);
  return g_calls == 2 ? 7 : 0;
}

TEST_F(ExportsTest, EnrolmentCallsBackPerPlacementAndCancels) {
  AcquireBoth();
  module_->PresentFinger(4242);
  // Four bytes of person data plus 9, five in all; stored with a pad byte as {21, 0, 2, 1, 9, 0}.
  std::vector<uint8_t> pd = Le({21, 0x0102});
  pd.push_back(9);
  BRELPersonDataMemBlock data{};
  std::memcpy(data.tag, "PD-USERDEF", 11);
  data.length = static_cast<uint16_t>(pd.size());
  data.data = pd.data();
  g_calls = 0;
  g_requests.clear();
  ASSERT_EQ(BRELEnrollment(&device_, &archive_, 1, &data, 6, GoOn), 0);
  EXPECT_EQ(g_calls, 3);
  // Three callbacks with request words 1, 2 and 2.
  EXPECT_EQ(g_requests, (std::vector<uint32_t>{1, 2, 2}));
  auto stored = module_->StoredPerson(21);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, (std::vector<uint8_t>{21, 0, 2, 1, 9, 0}));
  EXPECT_EQ(stored->references.at(6), FingerprintModule::ReferenceFor(4242, 6));

  // A second finger of the stored person: the module stores it at once, and
  // the person data it holds already match.
  module_->ClearRequests();
  ASSERT_EQ(BRELEnrollment(&device_, &archive_, 1, &data, 7, GoOn), 0);
  EXPECT_EQ(CommandsOf(0x1412), 1u);
  EXPECT_EQ(CommandsOf(0x1414), 0u);
  EXPECT_EQ(module_->StoredPerson(21)->references.size(), 2u);

  g_calls = 0;
  g_requests.clear();
  // Finger 8 is broken off at the second callback, and no reference is stored for it.
  EXPECT_EQ(BRELEnrollment(&device_, &archive_, 1, &data, 8, CancelSecond), R(0xC0901000));
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(LastRequest(0x1402), Le({0, 1}));  // continue word 0, capture mode 1
  EXPECT_EQ(module_->StoredPerson(21)->references.count(8), 0u);
}

TEST_F(ExportsTest, ConfigurationsCreateDeleteCreate) {
  // SetUp already created the configuration, so a second create is refused.
  EXPECT_EQ(BRELCreateDeviceConfiguration(kPath, kModule, nullptr), R(0xC0209212));
  EXPECT_EQ(BRELDeleteDeviceConfiguration(kPath, kModule), 0);
  EXPECT_FALSE(kzv::Registry(root_).KeyExists(std::string(kPath) + "\\" + kModule));
  // Deleting and acquiring a missing configuration fail with the same code.
  EXPECT_EQ(BRELDeleteDeviceConfiguration(kPath, kModule), R(0xC0209211));
  EXPECT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), R(0xC0209211));
  // The port name is stored as given, "Com3" with its case, and defaults such as the 20000 ms
  // identify time-out are written alongside.
  EXPECT_EQ(BRELCreateDeviceConfiguration(kPath, kModule, "Com3"), 0);
  std::string port;
  ASSERT_EQ(Section("Uart").QueryString("ComPort", &port), kzv::RegStatus::kOk);
  EXPECT_EQ(port, "Com3");
  uint32_t timeout = 0;
  ASSERT_EQ(Section("Timeouts").QueryDword("0x1201", &timeout), kzv::RegStatus::kOk);
  EXPECT_EQ(timeout, 20000u);
}

// Each row changes one value, acquires, and restores the value with its original type and data, so
// every row sees the SetUp configuration apart from its own change. Rows with code 0 are limits
// still accepted: PersonDataSize 16384 passes while 192 and 32768 are refused.
TEST_F(ExportsTest, InvalidRegistryValues) {
  const struct {
    const char* section;
    const char* value;
    uint32_t number;  // written as a DWORD, or the string below
    const char* text;
    bool remove;
    uint32_t code;
  } cases[] = {
      {"Archive", "PersonDataSize", 192, nullptr, false, 0xC0209322},
      {"Archive", "PersonDataSize", 32768, nullptr, false, 0xC0209322},
      {"Archive", "PersonDataSize", 16384, nullptr, false, 0},
      {"Archive", "CountEncodedFP", 0, nullptr, false, 0xC0209324},
      {"Archive", "CountEncodedFP", 6, nullptr, false, 0xC0209324},
      {"Identification", "MatchSecurityLevel", 3, nullptr, false, 0xC0209334},
      {"Sensor", "DynamicMode", 2, nullptr, false, 0xC0209344},
      {"Uart", "BaudMnt", 62500, nullptr, false, 0xC0209362},
      {"Uart", "BaudAci", 62500, nullptr, false, 0},
      {"Uart", "ComPort", 0, "com5", false, 0xC0209366},
      {"ModuleSecurity", "OperationMode", 65535, nullptr, false, 0},
      {"ModuleSecurity", "OperationMode", 4, nullptr, false, 0xC0209372},
      {"Identity", "SerialNumber", 0, nullptr, true, 0xC0209311},
      {"Timeouts", "0x1402", 0, nullptr, true, 0xC0209242},
      {"PowerMgmt", "OffTimeout", 0, nullptr, true, 0xC0209383},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.value);
    kzv::RegistryKey key = Section(c.section);
    kzv::RegValue original;
    // A failed assertion here stops the remaining rows.
    ASSERT_EQ(key.QueryValue(c.value, &original), kzv::RegStatus::kOk);
    if (c.remove) {
      key.DeleteValue(c.value);
    } else if (c.text != nullptr) {
      key.SetString(c.value, c.text);
    } else {
      key.SetDword(c.value, c.number);
    }
    BRELDeviceHandle handle{};
    EXPECT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &handle), R(c.code));
    // Only an accepted acquisition is released; a refused one must not be tagged "Device".
    if (c.code == 0) {
      EXPECT_EQ(BRELReleaseDevice(&handle), 0);
    } else {
      EXPECT_STRNE(handle.tag, "Device");
    }
    key.SetValue(c.value, original.type, original.data);
  }
}

TEST_F(ExportsTest, ConfigureAndUpdateFromModule) {
  // Values set before acquisition are the ones the configure calls send.
  Section("Archive").SetDword("PersonDataSize", 512);
  Section("PowerMgmt").SetDword("IdleTimeout", 7000);
  ASSERT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), 0);
  // Flags 0x0020 and 0x0080 are refused; 0x005F is accepted and sends PersonDataSize 512 and the
  // idle time-out 7000 as the module's ActiveToIdle.
  EXPECT_EQ(BRELConfigTobrak(&device_, 0x0020), R(0xC0409081));
  EXPECT_EQ(BRELConfigTobrak(&device_, 0x0080), R(0xC0409081));
  ASSERT_EQ(BRELConfigTobrak(&device_, 0x005F), 0);
  EXPECT_EQ(module_->ConfigValue("PersonDataSize"), 512u);
  EXPECT_EQ(module_->ConfigValue("ActiveToIdle"), 7000u);
  // A registry value gone bad fails the reload and leaves the device as it was.
  Section("Archive").SetDword("CountEncodedFP", 9);
  EXPECT_EQ(BRELConfigTobrak(&device_, 0x0001), R(0xC0209324));
  BRELStateResponse state{};
  EXPECT_EQ(BRELStateTobrak(&device_, &state), 0);
  Section("Archive").SetDword("CountEncodedFP", 4);

  const uint8_t empty[16] = {};
  uint8_t secret[16] = {'s', 'e', 'c', 'r', 'e', 't'};
  // Argument checks: mode 4 and missing passwords give distinct codes.
  EXPECT_EQ(BRELChangeTobrakOperationMode(&device_, empty, 4), R(0xC0409017));
  EXPECT_EQ(BRELChangeTobrakOperationMode(&device_, nullptr, 1), R(0xC0409015));
  EXPECT_EQ(BRELChangeTobrakPassword(&device_, nullptr, secret), R(0xC0409015));
  EXPECT_EQ(BRELChangeTobrakPassword(&device_, empty, nullptr), R(0xC0409016));
  ASSERT_EQ(BRELChangeTobrakOperationMode(&device_, empty, 2), 0);
  EXPECT_EQ(module_->OperationMode(), 2);
  ASSERT_EQ(BRELChangeTobrakPassword(&device_, empty, secret), 0);
  EXPECT_EQ(module_->OperationMode(), 2);  // 0xFFFF leaves it
  EXPECT_EQ(module_->Password()[0], 's');
  // Mode 0 is refused by the module with its own code.
  EXPECT_EQ(BRELChangeTobrakOperationMode(&device_, empty, 0), R(0xC6100139));
  ASSERT_EQ(BRELReleaseDevice(&device_), 0);

  // The registry drifts; the module's values are taken back, its password not.
  Section("Archive").SetDword("PersonDataSize", 256);
  // Reading back from the module rewrites PersonDataSize to the 512 it holds and OperationMode to
  // 2.
  ASSERT_EQ(BRELUpdateConfigurationFromModule(kPath, kModule, nullptr), 0);
  uint32_t v = 0;
  Section("Archive").QueryDword("PersonDataSize", &v);
  EXPECT_EQ(v, 512u);
  Section("ModuleSecurity").QueryDword("OperationMode", &v);
  EXPECT_EQ(v, 2u);
  std::vector<kzv::RegValue> values;
  Section("ModuleSecurity").Values(&values);
  // ModuleSecurity keeps only OperationMode; no password value is written to the registry.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "OperationMode");
  // An unknown module name gives the same code as a deleted configuration.
  EXPECT_EQ(BRELUpdateConfigurationFromModule(kPath, "module2", nullptr), R(0xC0209211));
}

TEST_F(ExportsTest, DeviceQueries) {
  ASSERT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), 0);
  BRELFlashResponse flash{};
  ASSERT_EQ(BRELStateTobrakFlash(&device_, &flash), 0);
  EXPECT_EQ(flash.Value4, 500);
  BRELTestResult test{};
  test.TestFlag = 0x0011;
  // Self-test flags 0x0011 come back unchanged, while 0x0080 is refused.
  ASSERT_EQ(BRELSelfTest(&device_, &test), 0);
  EXPECT_EQ(test.TestFlag, 0x0011);
  test.TestFlag = 0x0080;
  EXPECT_EQ(BRELSelfTest(&device_, &test), R(0xC0409086));
  BRELConfigData config{};
  config.ConfigFlag = 0x007F;
  // Flag 0x007F reads the defaults: person data 256, second baud rate 57600, idle-to-off 30000.
  ASSERT_EQ(BRELReadConfigTobrak(&device_, &config), 0);
  EXPECT_EQ(config.PersonDataSize, 256);
  EXPECT_EQ(config.Baudrate2, 57600u);
  EXPECT_EQ(config.IdleToOff, 30000);
  module_->PresentFinger(3);
  BRELReferenceMemBlock ref{};
  ASSERT_EQ(BRELExtractBioData(&device_, 0, &ref), 0);
  EXPECT_EQ(ref.length, 65);
  // ref still holds the first extraction, so a second one into it is refused; it is freed once.
  EXPECT_EQ(BRELExtractBioData(&device_, 0, &ref), R(0xC0509006));
  EXPECT_EQ(BRELFree(&ref), 0);
}

// Every refused argument is refused before the port is touched.
TEST_F(ExportsTest, FailedChecksSendNothing) {
  AcquireBoth();
  // The log is cleared so ReceivedBytes at the end shows only what these calls sent.
  ClearLogWhenQuiet();
  BRELDeviceHandle bad{};
  uint16_t id = 0;
  uint32_t u = 0;
  uint8_t one[1] = {7};
  BRELPersonDataMemBlock tiny{};
  std::memcpy(tiny.tag, "PD-USERDEF", 11);
  tiny.length = 1;
  tiny.data = one;
  BRELPersonMemBlock person{};
  BRELPersonDataMemBlock pd{};
  BRELReferenceMemBlock ref{};
  // Reference 9 is the last index, so the walk from it ends at once with the end-of-walk code.
  BRELReferenceIterator last{5, 9};
  BRELPersonIterator far{65000};
  const struct {
    const char* what;
    BRELResult got;
    uint32_t code;
  } cases[] = {
      {"identify, bad device", BRELLiveIdentifyPerson(&bad, 1, &archive_, &id, &u, &u), 0xC0509003},
      {"identify, bad archive", BRELLiveIdentifyPerson(&device_, 1, &bad, &id, &u, &u), 0xC0509004},
      {"identify, mode 2", BRELLiveIdentifyPerson(&device_, 2, &archive_, &id, &u, &u), 0xC0409056},
      {"identify, no person", BRELLiveIdentifyPerson(&device_, 1, &archive_, nullptr, &u, &u), 0xC0409050},
      {"identify, no reference", BRELLiveIdentifyPerson(&device_, 1, &archive_, &id, nullptr, &u), 0xC0409052},
      {"identify, no flag", BRELLiveIdentifyPerson(&device_, 1, &archive_, &id, &u, nullptr), 0xC0409054},
      {"enrol, one byte of person data", BRELEnrollment(&device_, &archive_, 1, &tiny, 1, GoOn), 0xC0409040},
      {"enrol, finger 10", BRELEnrollment(&device_, &archive_, 1, nullptr, 10, GoOn), 0xC0409040},
      {"append, one byte of person data", BRELAppendPerson(&archive_, nullptr), 0xC0409030},
      {"change, one byte", BRELChangePersonData(&archive_, &tiny), 0xC0409040},
      {"get person 0", BRELGetPerson(&archive_, 0, &person), 0xC0409051},
      {"get person 65001", BRELGetPerson(&archive_, 65001, &person), 0xC0409051},
      {"enumerate from 65000", BRELEnumPerson(&archive_, &far, &person), 0xC0409051},
      {"reference 9 is the last", BRELEnumReferenceFromPerson(&archive_, &last, &pd, &ref), 0xC0704000},
      {"reference of a device handle", BRELGetReferenceFromPerson(&bad, 5, 1, &pd, &ref), 0xC0509004},
      {"delete reference 10", BRELDeleteReferenceFromPerson(&archive_, 5, 10), 0xC0409053},
      {"new id 65000", BRELGetPersonID(&archive_, 65000, &id), 0xC0409051},
      {"config flags 0", BRELConfigTobrak(&device_, 0), 0xC0409081},
      {"state to null", BRELStateTobrak(&device_, nullptr), 0xC0409070},
      {"firmware, no file", BRELLoadFirmware(&device_, nullptr, 1), 0xC0409090},
      {"firmware, code type 2", BRELLoadFirmware(&device_, "fw.bin", 2), 0xC0409091},
      {"port com10", BRELAcquireDevice(kPath, kModule, "com10", &bad), 0xC0409003},
      {"port com5", BRELCreateDeviceConfiguration(kPath, "m9", "com5"), 0xC0409003},
      {"empty path", BRELAcquireDevice("", kModule, nullptr, &bad), 0xC0409001},
      {"no module", BRELDeleteDeviceConfiguration(kPath, nullptr), 0xC0409002},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, R(c.code)) << c.what;
  // Not one byte reached the module for any refused call.
  EXPECT_TRUE(module_->ReceivedBytes().empty());
}

TEST_F(ExportsTest, FirmwareNeeds57600) {
  // A BaudMnt of 115200 makes the firmware load refused before anything is sent.
  Section("Uart").SetDword("BaudMnt", 115200);
  ASSERT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), 0);
  ClearLogWhenQuiet();
  EXPECT_EQ(BRELLoadFirmware(&device_, "fw.bin", 1), R(0xC0100270));
  EXPECT_TRUE(module_->ReceivedBytes().empty());
}

// A firmware image: start address, length, signature at 184, filler.
std::vector<uint8_t> FirmwareImage(size_t size, uint32_t start) {
  // The image must be at least 216 bytes, as the last signature word ends at offset 215.
  std::vector<uint8_t> image(size);
  // Filler bytes are i*7+1 cut to a byte.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  auto put = [&image](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Start address at offset 0 and image length at offset 4, each written low byte first.
  put(0, start);
  put(4, static_cast<uint32_t>(size));
  const uint32_t signature[8] = {0xC5EA74F3, 0x951F10AD, 0x32BD7F83, 0xA9435C1B,
                                 0xDDD4E3CF, 0xE4D5D616, 0x1E8A40B7, 0xD02D7F96};
  for (int i = 0; i < 8; ++i) put(184 + 4 * i, signature[i]);
  return image;
}

TEST_F(ExportsTest, FirmwareDownload) {
  // Pauses advance the fake clock instead of sleeping, and the scoped pace routes the loader's
  // timing through them.
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper(clock);
  tobrak::ScopedPace pace(tobrak::Pace{&clock, &sleeper, 2000});
  ASSERT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), 0);
  const std::string file = root_ + "/fw.bin";
  const std::vector<uint8_t> image = FirmwareImage(1001, 0x00010000);  // 4 packets of 256, last 233
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
  module_->ClearRequests();
  ASSERT_EQ(BRELLoadFirmware(&device_, file.c_str(), 1), 0);
  EXPECT_EQ(module_->FirmwareCode(), image);
  EXPECT_TRUE(module_->FirmwareAccepted());  // the checksum, last byte filled with 0xFF
  EXPECT_EQ(CommandsOf(0x1111), 1u);          // one transfer of four packets
  EXPECT_EQ(FramesOf(0x1111), 4u);
  // At least the 1500 ms preparation pause that HookSleeper also keys on.
  EXPECT_GE(sleeper.TotalSleptMs(), 1500u);

  // A 1000-byte image starting at 0x00010001 is refused after its check, before any 0x1110 frame;
  // a missing file gives another code.
  const std::vector<uint8_t> wrong = FirmwareImage(1000, 0x00010001);
  f = std::fopen(file.c_str(), "wb");
  std::fwrite(wrong.data(), 1, wrong.size(), f);
  std::fclose(f);
  module_->ClearLog();
  EXPECT_EQ(BRELLoadFirmware(&device_, file.c_str(), 1), R(0xC0100264));
  EXPECT_EQ(FramesOf(0x1110), 0u);
  EXPECT_EQ(BRELLoadFirmware(&device_, (root_ + "/none.bin").c_str(), 1), R(0xC0100261));
}

TEST_F(ExportsTest, FirmwareOfAtMost255Packets) {
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper(clock);
  tobrak::ScopedPace pace(tobrak::Pace{&clock, &sleeper, 2000});
  ASSERT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), 0);
  const std::string file = root_ + "/fw.bin";
  const struct {
    size_t size;
    BRELResult result;
    size_t code_packets;
  } cases[] = {
      {254 * 256 + 10, 0, 255},
      {255 * 256, R(0xC0100262), 0},  // packet numbers are single bytes
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> image = FirmwareImage(c.size, 0x00010000);
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    module_->ClearLog();
    EXPECT_EQ(BRELLoadFirmware(&device_, file.c_str(), 1), c.result) << c.size;
    EXPECT_EQ(FramesOf(0x1111), c.code_packets) << c.size;
  }
}


// The code packets the host put on the line: number, count and data length.
struct CodePacket {
  uint8_t number, count;
  size_t length;
  // Memberwise equality, so vectors of packets compare directly.
  friend bool operator==(const CodePacket&, const CodePacket&) = default;
};
// Scans every offset for a 16-byte header with 0x55, 0x20 at +1, 0xAA at +13 and opcode 0x1111 low
// byte first at +4; the packet number is at +2, the count at +3 and the data length, low byte
// first, at +6.
std::vector<CodePacket> CodePackets(const std::vector<uint8_t>& b) {
  std::vector<CodePacket> out;
  for (size_t i = 0; i + 16 <= b.size(); ++i) {
    if (b[i] == 0x55 && b[i + 1] == 0x20 && b[i + 13] == 0xAA && (b[i + 4] | (b[i + 5] << 8)) == 0x1111) {
      out.push_back({b[i + 2], b[i + 3], static_cast<size_t>(b[i + 6] | (b[i + 7] << 8))});
    }
  }
  return out;
}

void WriteImage(const std::string& file, const std::vector<uint8_t>& image) {
  FILE* f = std::fopen(file.c_str(), "wb");
  // A failed open returns from this helper only.
  ASSERT_NE(f, nullptr);
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
}

// Runs a hook at the module's preparation pause, between the image check
// and the code packets.
class HookSleeper : public kzv::Sleeper {
 public:
  explicit HookSleeper(kzv::FakeClock& clock) : clock_(clock) {}
  // Advances the fake clock like a plain fake sleeper, and runs the hook only on the 1500 ms
  // pause; with no hook set nothing else happens.
  void SleepMs(uint32_t ms) override {
    clock_.Advance(ms);
    if (ms == 1500 && hook) hook();
  }
  std::function<void()> hook;

 private:
  kzv::FakeClock& clock_;
};

TEST_F(ExportsTest, FirmwareGoesInBlocksAndOnlyTheLastWaits) {
  kzv::FakeClock clock;
  HookSleeper sleeper(clock);
  tobrak::ScopedPace pace(tobrak::Pace{&clock, &sleeper, 2000});
  ASSERT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), 0);
  const std::string file = root_ + "/fw.bin";
  const std::vector<uint8_t> image = FirmwareImage(1000, 0x00010000);
  WriteImage(file, image);
  // The file changes while the module prepares: what was checked is sent.
  sleeper.hook = [&] { WriteImage(file, FirmwareImage(1300, 0x00010001)); };
  module_->ClearLog();
  module_->ClearRequests();
  ASSERT_EQ(BRELLoadFirmware(&device_, file.c_str(), 1), 0);
  EXPECT_EQ(CodePackets(module_->ReceivedBytes()),
            (std::vector<CodePacket>{{1, 4, 256}, {2, 4, 256}, {3, 4, 256}, {4, 4, 232}}));
  EXPECT_EQ(module_->FirmwareCode(), image);
  EXPECT_TRUE(module_->FirmwareAccepted());
  size_t code_answers = 0;
  // Each matching answer adds 1; only one 0x2112 answer means the host waited on the last packet
  // alone.
  for (uint16_t op : module_->Answers()) code_answers += op == 0x2112;
  EXPECT_EQ(code_answers, 1u) << "the module answers the last packet only, and the host waited for that one";
}

TEST_F(ExportsTest, FirmwareRefusedBeforeAnyCodePacket) {
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper(clock);
  tobrak::ScopedPace pace(tobrak::Pace{&clock, &sleeper, 2000});
  const std::string file = root_ + "/fw.bin";
  WriteImage(file, FirmwareImage(1000, 0x00010000));
  // A module that names a block size of 0.
  module_->Stop();
  FingerprintModule::Options options;
  options.fw_block_size = 0;
  StartModule(options);
  ASSERT_EQ(BRELAcquireDevice(kPath, kModule, nullptr, &device_), 0);
  module_->ClearLog();
  EXPECT_EQ(BRELLoadFirmware(&device_, file.c_str(), 1), R(0xC0100262));
  // The load stops after the single 0x1110 exchange, with no code packet sent.
  EXPECT_EQ(FramesOf(0x1110), 1u);
  EXPECT_EQ(FramesOf(0x1111), 0u);
}
}  // namespace
}  // namespace tobrak_e2e
