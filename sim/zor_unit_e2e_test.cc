// The simulated identification unit seen from the line: frames written by
// hand, replies compared byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "platform/serial_port.h"
#include "sim/sim_site.h"
#include "sim/zor_unit.h"
#include "sim/zor_unit_device.h"

namespace kzv::sim {
namespace {

using Bytes = std::vector<uint8_t>;

class ZorUnitLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ZorUnit::Options o;
    o.unit_baud = 9600;
    unit_ = std::make_unique<ZorUnit>("ident-unit", o);
    ASSERT_TRUE(unit_->Start());
    // Start must succeed before the open, because it reads the line settings before the port is
    // held exclusively.
    ASSERT_TRUE(port_.Open(unit_->device_path()));
    SetBaud(9600);
    // Without these timeouts, a frame the unit ignores would block the read; with them it comes
    // back as an empty reply, which several tests expect.
    SerialTimeouts t;
    t.read_interval = 150;
    t.read_total_constant = 600;
    ASSERT_TRUE(port_.SetTimeouts(t));
  }
  void TearDown() override {
    port_.Close();
    unit_->Stop();
  }
  void SetBaud(uint32_t baud) {
    SerialSettings s;
    s.baud = baud;
    ASSERT_TRUE(port_.Configure(s));
  }
  // Writes the frame, returns what comes back (up to `expect` bytes).
  Bytes Exchange(const Bytes& frame, size_t expect) {
    size_t written = 0;
    EXPECT_TRUE(port_.Write(frame.data(), frame.size(), &written));
    Bytes reply(expect);
    size_t got = 0;
    EXPECT_TRUE(port_.Read(reply.data(), reply.size(), &got));
    reply.resize(got);
    return reply;
  }

  std::unique_ptr<ZorUnit> unit_;
  SerialPort port_;
};

TEST_F(ZorUnitLine, AnswersPresenceQueryWithAcceptance) {
  // The last byte brings the sum of all bytes to zero mod 256: 0x02+0x01+0x20 = 0x23, and
  // 0x100-0x23 = 0xDD. The second byte counts the command and data bytes.
  EXPECT_EQ(Exchange({0x02, 0x01, 0x20, 0xDD}, 5), (Bytes{0x02, 0x02, 0x20, 0x86, 0x56}));
  // Unknown command: refused with 0x16.
  EXPECT_EQ(Exchange({0x02, 0x01, 0x7E, 0x7F}, 5), (Bytes{0x02, 0x02, 0x7E, 0x16, 0x68}));
}

TEST_F(ZorUnitLine, IgnoresBadFramesAndTheWrongRate) {
  EXPECT_TRUE(Exchange({0x02, 0x01, 0x20, 0xDE}, 5).empty());  // checksum off by one
  // The stray 0x55 is skipped and the frame after it is still answered.
  EXPECT_EQ(Exchange({0x55, 0x02, 0x01, 0x20, 0xDD}, 5).size(), 5u);  // noise before a frame
  SetBaud(19200);
  // The unit listens at 9600 and check_baud is on, so a host at 19200 gets no answer.
  EXPECT_TRUE(Exchange({0x02, 0x01, 0x20, 0xDD}, 5).empty());
}

TEST_F(ZorUnitLine, SpeedChangeAnswersAtTheOldRateThenListensAtTheNew) {
  EXPECT_EQ(Exchange({0x02, 0x02, 0xC0, 0x06, 0x36}, 5), (Bytes{0x02, 0x02, 0xC0, 0x86, 0xB6}));
  EXPECT_EQ(unit_->unit_baud(), 38400u);
  // The acceptance went out at the old rate; from then on 9600 gets nothing.
  EXPECT_TRUE(Exchange({0x02, 0x01, 0x20, 0xDD}, 5).empty());
  SetBaud(38400);
  EXPECT_EQ(Exchange({0x02, 0x01, 0x20, 0xDD}, 5).size(), 5u);
}

TEST_F(ZorUnitLine, WorkAndMatchCommandsAnswerTwice) {
  // Finger 4 gives the image that 0x83 and 0x93 work on.
  unit_->PresentFinger(4);
  EXPECT_EQ(Exchange({0x02, 0x01, 0x83, 0x7A}, 5), (Bytes{0x02, 0x02, 0x83, 0x86, 0xF3}));
  EXPECT_EQ(Exchange({0x02, 0x01, 0x93, 0x6A}, 5), (Bytes{0x02, 0x02, 0x93, 0x86, 0xE3}));
  // Template into slot 2: acceptance, then completion 0x40 with the index.
  EXPECT_EQ(Exchange({0x02, 0x03, 0x63, 0x00, 0x02, 0x96}, 11),
            (Bytes{0x02, 0x02, 0x63, 0x86, 0x13, 0x02, 0x03, 0x40, 0x00, 0x02, 0xB9}));
  // Search slots 1 and 2: acceptance, then result 0x30: index 2, value 255.
  EXPECT_EQ(Exchange({0x02, 0x05, 0x33, 0x00, 0x01, 0x00, 0x02, 0xC3}, 12),
            (Bytes{0x02, 0x02, 0x33, 0x86, 0x43, 0x02, 0x04, 0x30, 0x00, 0x02, 0xFF, 0xC9}));
  // Slot 1 is empty: no match, 0xFF marker.
  EXPECT_EQ(Exchange({0x02, 0x03, 0x33, 0x00, 0x01, 0xC7}, 12),
            (Bytes{0x02, 0x02, 0x33, 0x86, 0x43, 0x02, 0x04, 0x30, 0xFF, 0xFF, 0x00, 0xCC}));
}

TEST_F(ZorUnitLine, ProtocolFaults) {
  unit_->SetFault(ZorUnit::Fault::kBadChecksum);
  // Only the checksum changes: 0x56 becomes 0x57.
  EXPECT_EQ(Exchange({0x02, 0x01, 0x20, 0xDD}, 5), (Bytes{0x02, 0x02, 0x20, 0x86, 0x57}));
  unit_->SetFault(ZorUnit::Fault::kWrongEcho);
  EXPECT_EQ(Exchange({0x02, 0x01, 0x20, 0xDD}, 5), (Bytes{0x02, 0x02, 0xA0, 0x86, 0xD6}));
  unit_->SetFault(ZorUnit::Fault::kShortReplies);
  // The 0x86 is dropped and both L and the checksum are recomputed, so only 4 of the 5 bytes asked
  // for arrive.
  EXPECT_EQ(Exchange({0x02, 0x01, 0x20, 0xDD}, 5), (Bytes{0x02, 0x01, 0x20, 0xDD}));
  unit_->SetFault(ZorUnit::Fault::kSilent);
  EXPECT_TRUE(Exchange({0x02, 0x01, 0x20, 0xDD}, 5).empty());
  unit_->SetFault(ZorUnit::Fault::kStreamGarbage);
  // The stream comes on the unit's idle ticks, as soon as its thread runs.
  Bytes stream;
  // Each empty Exchange only reads. The loop stops at 1000 bytes or after 100 empty reads, so a
  // unit that never streams ends the loop instead of hanging.
  for (int empty = 0; stream.size() < 1000 && empty < 100;) {
    const Bytes more = Exchange({}, 1000 - stream.size());
    stream.insert(stream.end(), more.begin(), more.end());
    if (more.empty()) ++empty;
  }
  EXPECT_EQ(stream.size(), 1000u);
  unit_->SetFault(ZorUnit::Fault::kNone);
}

TEST(ZorUnitDevice, ControlCommands) {
  // COM 3 is positive, so a device is built.
  DeviceSlot slot{kSlotIdentUnit, 3, 9600};
  SiteConfig site;
  auto device = MakeZorUnitDevice(slot, site);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->kind(), kSlotIdentUnit);
  auto run = [&](const std::string& verb, const CommandArgs& args) {
    for (const auto& c : device->Commands()) {
      // An unknown verb also gives false, so EXPECT_FALSE cannot tell it from a refused argument.
      if (c.verb == verb) return c.run(args).ok;
    }
    return false;
  };
  EXPECT_TRUE(run("finger", {"12"}));
  EXPECT_TRUE(run("finger", {"none"}));
  // Refused by the leading-minus check, not by the range.
  EXPECT_FALSE(run("finger", {"-3"}));
  EXPECT_TRUE(run("unit", {"fault", "garbage"}));
  EXPECT_TRUE(run("unit", {"fault", "none"}));
  EXPECT_FALSE(run("unit", {"fault", "fire"}));
  EXPECT_TRUE(run("unit", {"encryption", "on"}));
  EXPECT_TRUE(run("unit", {"baud", "38400"}));
  EXPECT_FALSE(run("unit", {"baud", "1000"}));
  EXPECT_EQ(MakeZorUnitDevice(DeviceSlot{kSlotIdentUnit, 0, 0}, site), nullptr);
}

}  // namespace
}  // namespace kzv::sim
