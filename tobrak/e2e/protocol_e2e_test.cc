// The packet protocol and every module command against the simulated
// module over a real pseudo-terminal.
#include <functional>
#include <memory>

#include "platform/testing/fake_clock.h"
#include "platform/tick.h"
#include "tobrak/e2e/module_fixture.h"
#include "tobrak/fpmi/src/fpmi_codes.h"
#include "tobrak/fpmi/src/module_commands.h"

namespace tobrak_e2e {
namespace {

using namespace tobrak;
using Fault = FingerprintModule::Fault;

// Packs each 16-bit word low byte first, so Words({42, 0xFFFF}) gives 2A 00 FF FF. This is the
// byte order the module's requests and answers carry on the line.
std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> out;
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  return out;
}

// Wraps the vector's bytes in a DataBlock by pointer and size, so command arguments can be written
// as Words(...) lists.
DataBlock Block(const std::vector<uint8_t>& v) { return DataBlock(v.data(), v.size()); }

// Every test in this fixture starts with a running module, an open port, and person 7 stored in
// the module.
class ProtocolTest : public ModuleTest {
 protected:
  // StartModule must come first: it points KZV_COM_MAP at the module's device, and only then can
  // OpenPort open com1.
  void SetUp() override {
    FingerprintModule::Options o;
    o.max_packet_data = 32;  // person answers come in several packets
    StartModule(o);
    OpenPort();
    FingerprintModule::Person p;
    // The first person word, 0x0007, equals the number the person is stored under.
    p.data = {0x07, 0x00, 0xAB, 0xCD};
    // The reference is built by the same ReferenceFor call that ExpectPerson7 uses to rebuild the
    // expected bytes.
    p.references[2] = FingerprintModule::ReferenceFor(77, 2);
    module_->StorePerson(7, p);
  }
  // The person's answer: 4 person bytes and one 65-byte reference, an odd
  // 77 bytes in three packets.
  void ExpectPerson7() {
    // The answer is 77 bytes and packets hold at most 32 bytes of data, so it arrives as 32, 32
    // and 13 bytes and the command has to join three packets.
    GetPersonCommand get(0x1412, 2000, 3, 7, 10, 0);
    ASSERT_EQ(get.run(*comm_), 0u);
    EXPECT_EQ(get.personData().bytes(), (std::vector<uint8_t>{0x07, 0x00, 0xAB, 0xCD}));
    // The expected reference block is a word 1, a word 65, and then the 65 reference bytes.
    std::vector<uint8_t> bio = Words({1, 65});
    const auto ref = FingerprintModule::ReferenceFor(77, 2);
    bio.insert(bio.end(), ref.begin(), ref.end());
    EXPECT_EQ(get.references().bytes(), bio);
  }
  // The line is in step: the next command gets its own answer.
  void ExpectInStep() {
    // A status request sent straight after a transfer fails or gets the wrong answer if a stray
    // packet from the earlier exchange is still unread.
    GetModuleStatusCommand status(0x1102, 2000, 3);
    ASSERT_EQ(status.run(*comm_), 0u);
    EXPECT_EQ(status.status().Word(2), 1u);
  }
};

// Each fault is armed for one case, and person 7 must still be read whole, with the line back in
// step afterwards. Only a bad data check makes the host refuse a packet once; it then accepts the
// repetition.
TEST_F(ProtocolTest, AnswersAreJoinedThroughLineFaults) {
  const struct {
    Fault fault;
    const char* what;
    size_t refused;  // acknowledges 0xFFFF the host sends
  } cases[] = {
      {Fault::kNone, "clean", 0},
      {Fault::kGarbage, "garbage before the start byte", 0},
      {Fault::kBadHeaderCheck, "wrong header check words", 0},
      {Fault::kBadDataCheck, "a wrong data check word, then its repetition", 1},
      {Fault::kRepeat, "a packet repeated", 0},
      {Fault::kSplit, "packets split with 150 ms gaps", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The host may still be acknowledging the previous case's last reply, so the log is cleared
    // only when the line is quiet. HostAcks then sees only this case's acknowledges.
    ClearLogWhenQuiet();
    module_->SetFault(c.fault, 1);
    ExpectPerson7();
    ExpectInStep();
    const std::vector<uint16_t> acks = HostAcks();
    // HostAcks finds each acknowledge packet on the line and reads its word; here only the 0xFFFF
    // refusals are counted.
    EXPECT_EQ(static_cast<size_t>(std::count(acks.begin(), acks.end(), 0xFFFF)), c.refused);
  }
}

// These faults cannot be recovered by joining or repeating, so run must return the listed code and
// keep no partial person data.
TEST_F(ProtocolTest, BrokenTransfersFail) {
  const struct {
    Fault fault;
    uint32_t code;
  } cases[] = {
      {Fault::kReorder, kFpmiReadFailed},    // packet 2 before packet 1
      {Fault::kCountZero, kFpmiReadFailed},  // a packet count of 0
      {Fault::kWrongAnswer, kFpmiWrongOpcode},
  };
  for (const auto& c : cases) {
    module_->SetFault(c.fault, 1);
    // The shorter 500 ms timeout keeps the failing cases quick.
    GetPersonCommand get(0x1412, 500, 3, 7, 10, 0);
    EXPECT_EQ(get.run(*comm_), c.code) << static_cast<int>(c.fault);
    EXPECT_TRUE(get.personData().empty());
  }
  // A status answer too short to read fails the delete. ExpectPerson7 then shows that the line and
  // the stored person 7 are still usable.
  module_->SetFault(Fault::kShortStatus, 1);
  DeletePersonCommand del(0x1413, 1000, 3, 9, 10, 0);
  EXPECT_EQ(del.run(*comm_), kFpmiShortAnswer);
  ExpectPerson7();
}

// FramesOf counts packets whose opcode bytes are 0x1415, so a count of 1 shows the refused request
// was not sent again.
TEST_F(ProtocolTest, RefusedCommandIsSentOnce) {
  module_->SetFault(Fault::kRefuse, 1);
  GetPersonIDCommand id(0x1415, 1000, 3, 1);
  EXPECT_EQ(id.run(*comm_), kFpmiRefused);
  EXPECT_EQ(FramesOf(0x1415), 1u);
  ExpectInStep();
}

// A module whose commands are paced by a clock the test owns.
template <class SleeperT, uint32_t kPaceMs>
class PacedModuleTest : public ModuleTest {
 protected:
  // The factory and the port get the same Pace, so commands and reads sleep on the sleeper and
  // measure on the test's clock.
  void SetUp() override {
    StartModule();
    factory_.set_pace(Pace{&clock_, &sleeper_, kPaceMs});
    OpenPort(factory_.pace());
  }
  // The clock starts 4096 ms below 2^32, so tests that run longer than that cross the wrap. For
  // example, 22000 ms later Now reads 0x45F0, and Now minus start still gives 22000.
  kzv::FakeClock clock_{0xFFFFF000u};
  // Declared after clock_, so clock_ is already constructed when the sleeper takes a reference to
  // it.
  SleeperT sleeper_{clock_};
  ObjectFactory factory_;
};

using ProtocolTimeTest = PacedModuleTest<kzv::FakeSleeper, 500>;

// Three busy answers mean three frames and three pauses of 3000 ms on the fake clock, after which
// the command gives up with kFpmiBusy.
TEST_F(ProtocolTimeTest, BusyThreeTimesAfterThreePauses) {
  module_->SetFault(Fault::kBusy, 3);
  GetPersonIDCommand id(0x1415, 1000, 3, 1, factory_);
  EXPECT_EQ(id.run(*comm_), kFpmiBusy);
  EXPECT_EQ(sleeper_.TotalSleptMs(), 3u * 3000u);
  EXPECT_EQ(FramesOf(0x1415), 3u);

  // Two busy answers, then success on the third frame.
  module_->SetFault(Fault::kBusy, 2);
  GetPersonIDCommand again(0x1415, 1000, 3, 1, factory_);
  EXPECT_EQ(again.run(*comm_), 0u);
  EXPECT_EQ(again.personId(), 1u);
  // TotalSleptMs is cumulative: 9000 from the first command plus 2 × 3000 from this one gives
  // 15000.
  EXPECT_EQ(sleeper_.TotalSleptMs(), 5u * 3000u);
}

// Without an acknowledge the request is not resent: the command waits three rounds of its 1000 ms
// and fails.
TEST_F(ProtocolTimeTest, NoAcknowledgeAfterThreeRounds) {
  module_->SetFault(Fault::kNoAcknowledge, 1);
  const kzv::Tick start = clock_.Now();
  GetPersonIDCommand id(0x1415, 1000, 3, 1, factory_);
  EXPECT_EQ(id.run(*comm_), kFpmiNoAcknowledge);
  // 1000 ms, then two rounds of 1000 ms more (each read adds 10 ms a byte).
  const uint32_t took = clock_.Now() - start;
  EXPECT_GE(took, 3000u);
  // The upper bound allows up to 160 ms of read time in each of the three rounds.
  EXPECT_LE(took, 3000u + 3u * 160u);
  EXPECT_EQ(FramesOf(0x1415), 1u);
}

// The module acknowledges but never answers, so the command fails with kFpmiTimeout. The fake
// clock must show at least 22000 ms, more than the 20000 ms given to the command.
TEST_F(ProtocolTimeTest, SilentModuleTimesOutTheAnswer) {
  module_->SetFault(Fault::kNoAnswer, 1);
  const kzv::Tick start = clock_.Now();
  OnlineIdentifyCommand identify(0x1201, 20000, 3, 1, factory_);
  EXPECT_EQ(identify.run(*comm_), kFpmiTimeout);
  EXPECT_GE(clock_.Now() - start, 22000u);
}

// A loaded machine: every wait for the line wakes up 300 ms late.
class LateSleeper : public kzv::Sleeper {
 public:
  explicit LateSleeper(kzv::FakeClock& clock) : clock_(clock) {}
  // SleepMs(200) moves the clock 500 ms.
  void SleepMs(uint32_t ms) override { clock_.Advance(ms + kLateMs); }
  static constexpr uint32_t kLateMs = 300;

 private:
  kzv::FakeClock& clock_;
};

using ProtocolLateWakeUpTest = PacedModuleTest<LateSleeper, 200>;

// The three rounds end at fixed times after the wait began; late wake-ups
// do not add up, so a time-out stays the module's time and not the load's.
TEST_F(ProtocolLateWakeUpTest, RoundsDoNotDriftWithLateWakeUps) {
  // With 200 ms pace steps each waking 300 ms late, summing the sleeps would run far past 3000 ms.
  // Measuring each round's end from the wait's start allows only the final overshoot.
  module_->SetFault(Fault::kNoAcknowledge, 1);
  const kzv::Tick start = clock_.Now();
  GetPersonIDCommand id(0x1415, 1000, 3, 1, factory_);
  EXPECT_EQ(id.run(*comm_), kFpmiNoAcknowledge);
  const uint32_t took = clock_.Now() - start;
  EXPECT_GE(took, 3000u);
  EXPECT_LE(took, 3000u + LateSleeper::kLateMs) << "only the last wake-up may be late";

  module_->SetFault(Fault::kNoAnswer, 1);
  const kzv::Tick answer_start = clock_.Now();
  OnlineIdentifyCommand identify(0x1201, 1000, 3, 1, factory_);
  EXPECT_EQ(identify.run(*comm_), kFpmiTimeout);
  const uint32_t answer_took = clock_.Now() - answer_start;
  EXPECT_GE(answer_took, 3000u);
  // The acknowledge wait and the answer wait each end at most one late wake-up past their 3000 ms:
  // 2 × 3300 = 6600 ms.
  EXPECT_LE(answer_took, 2u * (3000u + LateSleeper::kLateMs)) << "acknowledge and answer, each late once";
}

// Every command: what goes on the line and what comes back.
TEST_F(ProtocolTest, EveryCommandWithItsLayout) {
  // Finger 77 matches the reference stored for person 7 under key 2, which identify later reports
  // as person 7 and word 2.
  module_->PresentFinger(77);

  // The request carries the new connection ID 42 and 0xFFFF; every later command in this test uses
  // 42.
  ConnectCommand connect(0x1101, 1000, 0, 42, 0xFFFF);
  ASSERT_EQ(connect.run(*comm_), 0u);
  EXPECT_EQ(LastRequest(0x1101), Words({42, 0xFFFF}));
  EXPECT_EQ(module_->ConnectionId(), 42);

  GetModuleStatusCommand status(0x1102, 1000, 42);
  ASSERT_EQ(status.run(*comm_), 0u);
  EXPECT_TRUE(LastRequest(0x1102).empty());
  EXPECT_EQ(std::string(status.status().serial_number(), status.status().serial_number() + 8), "HV004217");

  FpmiData::ModuleConfig config = FpmiData::DefaultModuleConfig();
  config.SetU16(kCfgFlags, kCfgArchive | kCfgPower);
  config.SetU16(kCfgPersonDataSize, 512);
  config.SetU16(kCfgIdleToOff, 12345);
  config.SetU16(38, 0x7777);  // reserved words stay off the wire
  config.SetU16(70, 0x7777);
  SetModuleConfigCommand set(0x1103, 1000, 42, config);
  ASSERT_EQ(set.run(*comm_), 0u);
  // The request is 68 bytes. Word 38 later reads back as 0, so the 0x7777 written there never
  // reached the module.
  EXPECT_EQ(LastRequest(0x1103).size(), 68u);
  EXPECT_EQ(module_->ConfigValue("PersonDataSize"), 512u);
  EXPECT_EQ(module_->ConfigValue("IdleToOff"), 12345u);

  GetModuleConfigCommand get_config(0x1104, 1000, 42, 0x007F);
  ASSERT_EQ(get_config.run(*comm_), 0u);
  EXPECT_EQ(LastRequest(0x1104), Words({0x7F}));
  EXPECT_EQ(get_config.config().U16(kCfgPersonDataSize), 512);
  // The second baud rate reads back as 57600, the rate the port was opened at.
  EXPECT_EQ(get_config.config().U32(kCfgBaudrate2), 57600u);
  EXPECT_EQ(get_config.config().U16(kCfgIdleToOff), 12345);
  EXPECT_EQ(get_config.config().U16(38), 0);

  GetFlashStatusCommand flash(0x1105, 1000, 42);
  ASSERT_EQ(flash.run(*comm_), 0u);
  EXPECT_EQ(flash.flash().value3, 1);  // one person stored

  ModuleSelfTestCommand test(0x1106, 1000, 42, 0x0011);
  ASSERT_EQ(test.run(*comm_), 0u);
  EXPECT_EQ(LastRequest(0x1106), Words({0x11, 0}));
  EXPECT_EQ(test.result().words[0], 0x11u);

  StartFwDownloadCommand start_fw(0x1110, 1000, 42, 1);
  ASSERT_EQ(start_fw.run(*comm_), 0u);
  // The first answer word, 256, is what FirmwareLoader takes as its block size.
  EXPECT_EQ(start_fw.words()[0], 256);
  const std::vector<uint8_t> code = {1, 2, 3, 4, 5};
  // The five code bytes go as packet 1 of 1.
  ResumeFwCodeCommand fw_code(0x1111, 1000, 42, Block(code), 1, 1);
  ASSERT_EQ(fw_code.run(*comm_), 0u);
  EXPECT_EQ(module_->FirmwareCode(), code);
  std::vector<uint8_t> checksum = Words({1, 4});
  // The checksum is an XOR of little-endian words, with the short tail padded with 0xFF. Bytes 01
  // 02 03 04 fold to 0x04030201, and the lone 05 becomes 0xFFFFFF05.
  const uint32_t sum = 0x04030201u ^ 0xFFFFFF05u;
  for (int i = 0; i < 4; ++i) checksum.push_back(static_cast<uint8_t>(sum >> (8 * i)));
  // This request layout (word 1, word 4, then the 32-bit sum) matches the one FirmwareLoader
  // builds.
  ResumeFwChecksumCommand fw_sum(0x1112, 1000, 42, Block(checksum));
  ASSERT_EQ(fw_sum.run(*comm_), 0u);
  EXPECT_TRUE(module_->FirmwareAccepted());

  OnlineIdentifyCommand identify(0x1201, 1000, 42, 1);
  ASSERT_EQ(identify.run(*comm_), 0u);
  EXPECT_EQ(LastRequest(0x1201), Words({1}));
  EXPECT_EQ(identify.personId(), 7);
  EXPECT_EQ(identify.secondWord(), 2);

  OnlineEncodeCommand encode(0x1202, 1000, 42, 0);
  ASSERT_EQ(encode.run(*comm_), 0u);
  // 69 bytes, the same size as a block with one reference: two words and 65 bytes.
  EXPECT_EQ(encode.encoded().size(), 2u + 2u + 65u);

  GetPersonIDCommand new_id(0x1415, 1000, 42, 1);
  ASSERT_EQ(new_id.run(*comm_), 0u);
  EXPECT_EQ(new_id.personId(), 1);

  // Person ID goes in the low 16 bits and finger in the high 16 bits: 0x00040001.
  StartEnrollCommand start_enroll(0x1401, 1000, 42, 1u | (4u << 16));
  ASSERT_EQ(start_enroll.run(*comm_), 0u);
  EXPECT_EQ(LastRequest(0x1401), Words({1, 4}));  // person ID, then finger
  EXPECT_EQ(start_enroll.requestWord(), 1);
  // Mode 0 first, continue word 1 second: on the line the continue word leads.
  for (int placement = 1; placement <= 3; ++placement) {
    ResumeEnrollFingerCommand finger(0x1402, 1000, 42, 0, 1);
    ASSERT_EQ(finger.run(*comm_), 0u);
    EXPECT_EQ(LastRequest(0x1402), Words({1, 0}));
    // The module asks for another placement after the first two and reports the finger done on the
    // third.
    EXPECT_EQ(finger.answerOpcode(), placement < 3 ? 0x2402 : 0x2403);
  }
  ResumeEnrollPersonCommand enroll_person(0x1403, 1000, 42, Block(Words({1, 0x4242})));
  ASSERT_EQ(enroll_person.run(*comm_), 0u);
  ASSERT_TRUE(module_->StoredPerson(1));
  // Person 1 is now stored with a reference under finger 4, the finger given at start.
  EXPECT_EQ(module_->StoredPerson(1)->references.count(4), 1u);

  ChangePersonDataCommand change(0x1414, 1000, 42, Block(Words({1, 0x4343})));
  ASSERT_EQ(change.run(*comm_), 0u);
  EXPECT_EQ(module_->StoredPerson(1)->data, Words({1, 0x4343}));

  std::vector<uint8_t> bio = Words({1, 65});
  const auto ref = FingerprintModule::ReferenceFor(5, 0);
  bio.insert(bio.end(), ref.begin(), ref.end());
  AddPersonCommand add(0x1411, 1000, 42, Block(Words({9, 1})), Block(bio));
  ASSERT_EQ(add.run(*comm_), 0u);
  // The request is the person data byte count (4), the person data words 9 and 1, the reference
  // block byte count (69), and then the reference block.
  std::vector<uint8_t> expected = Words({4, 9, 1, static_cast<uint16_t>(bio.size())});
  expected.insert(expected.end(), bio.begin(), bio.end());
  EXPECT_EQ(LastRequest(0x1411), expected);

  GetPersonCommand get(0x1412, 1000, 42, 9, 255, 0);
  ASSERT_EQ(get.run(*comm_), 0u);
  EXPECT_EQ(LastRequest(0x1412), Words({9, 255, 0}));
  // Person 9 answers with its 4 data bytes and no reference block.
  EXPECT_EQ(get.personData().bytes(), Words({9, 1}));
  EXPECT_TRUE(get.references().empty());

  DeletePersonCommand del(0x1413, 1000, 42, 9, 10, 0);
  ASSERT_EQ(del.run(*comm_), 0u);
  EXPECT_EQ(LastRequest(0x1413), Words({9, 10, 0}));
  EXPECT_FALSE(module_->StoredPerson(9));
  // Every packet carried the connection ID.
  for (const auto& r : module_->Requests()) {
    if (r.opcode != 0x1101) {
      EXPECT_EQ(r.connection, 42) << std::hex << r.opcode;
    }
  }
}

// Each command passes its accepted statuses on and turns any other into its
// failure code; a status of 0 to a data command is a success without data.
TEST_F(ProtocolTest, EveryCommandsStatuses) {
  using Make = std::function<std::unique_ptr<AFpmiCommand>()>;
  const DataBlock some = Block(Words({7, 1}));
  const struct {
    uint16_t opcode;
    uint32_t accepted;
    uint32_t failure;
    Make make;
  } cases[] = {
      {0x1101, 0xC6100110, 0xC0100201, [] { return std::make_unique<ConnectCommand>(0x1101, 500, 3, 3, 0xFFFF); }},
      {0x1102, 0xC6000002, 0xC0100202, [] { return std::make_unique<GetModuleStatusCommand>(0x1102, 500, 3); }},
      {0x1103, 0xC6100139, 0xC0100312,
       [] { return std::make_unique<SetModuleConfigCommand>(0x1103, 500, 3, FpmiData::DefaultModuleConfig()); }},
      {0x1104, 0xC6100130, 0xC0100204, [] { return std::make_unique<GetModuleConfigCommand>(0x1104, 500, 3, 1); }},
      {0x1105, 0xC6000002, 0xC0100205, [] { return std::make_unique<GetFlashStatusCommand>(0x1105, 500, 3); }},
      {0x1106, 0xC6100160, 0xC0100206, [] { return std::make_unique<ModuleSelfTestCommand>(0x1106, 500, 3, 1); }},
      {0x1110, 0xC61001E0, 0xC0100207, [] { return std::make_unique<StartFwDownloadCommand>(0x1110, 500, 3, 1); }},
      {0x1111, 0xC204F002, 0xC0100208,
       [some] { return std::make_unique<ResumeFwCodeCommand>(0x1111, 500, 3, some, 1, 1); }},
      {0x1112, 0xC61001F1, 0xC0100209,
       [some] { return std::make_unique<ResumeFwChecksumCommand>(0x1112, 500, 3, some); }},
      {0x1201, 0xC6200210, 0xC0100214, [] { return std::make_unique<OnlineIdentifyCommand>(0x1201, 500, 3, 1); }},
      {0x1202, 0xC203F003, 0xC0100218, [] { return std::make_unique<OnlineEncodeCommand>(0x1202, 500, 3, 1); }},
      {0x1401, 0xC4010007, 0xC010021F, [] { return std::make_unique<StartEnrollCommand>(0x1401, 500, 3, 7); }},
      {0x1402, 0xC68004E1, 0xC0100222,
       [] { return std::make_unique<ResumeEnrollFingerCommand>(0x1402, 500, 3, 1, 1); }},
      {0x1403, 0xC68004F0, 0xC0100221,
       [some] { return std::make_unique<ResumeEnrollPersonCommand>(0x1403, 500, 3, some); }},
      {0x1411, 0xC6400410, 0xC0100228,
       [some] { return std::make_unique<AddPersonCommand>(0x1411, 500, 3, some, some); }},
      {0x1412, 0xC4010008, 0xC0100229, [] { return std::make_unique<GetPersonCommand>(0x1412, 500, 3, 7, 1, 0); }},
      {0x1413, 0xC6400430, 0xC010022F, [] { return std::make_unique<DeletePersonCommand>(0x1413, 500, 3, 7, 2, 0); }},
      {0x1414, 0xC6400404, 0xC010022B,
       [some] { return std::make_unique<ChangePersonDataCommand>(0x1414, 500, 3, some); }},
      {0x1415, 0xC6400401, 0xC010022C, [] { return std::make_unique<GetPersonIDCommand>(0x1415, 500, 3, 1); }},
  };
  // Each case runs three fresh commands against the forced statuses: one accepted status, the
  // unknown-command status, and a bare 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode);
    module_->ForceStatus(c.opcode, c.accepted);
    auto accepted = c.make();
    EXPECT_EQ(accepted->run(*comm_), c.accepted);
    EXPECT_EQ(accepted->moduleStatus(), c.accepted);
    module_->ForceStatus(c.opcode, 0xC6000001);  // unknown command: never accepted
    auto other = c.make();
    EXPECT_EQ(other->run(*comm_), c.failure);
    module_->ForceStatus(c.opcode, 0);
    auto bare = c.make();
    EXPECT_EQ(bare->run(*comm_), 0u);
  }
}

}  // namespace
}  // namespace tobrak_e2e
