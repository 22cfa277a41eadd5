// Packet goldens: the bytes build puts on the wire, and what it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/fake_clock.h"
#include "tobrak/fpmi/src/fpmi_codes.h"
#include "tobrak/fpmi/src/packet_handler.h"

namespace tobrak {
namespace {

std::vector<uint8_t> Wire(const PacketHandler& h) {
  const PacketBuffer& p = h.packet();
  return std::vector<uint8_t>(p.wire(), p.wire() + p.wire_size());
}

DataBlock Bytes(std::vector<uint8_t> v) { return DataBlock(v.data(), v.size()); }

TEST(PacketTest, Goldens) {
  struct Case {
    const char* what;
    uint16_t opcode;
    uint8_t connection, number, count;
    std::vector<uint8_t> data;
    std::vector<uint8_t> wire;
  };
  const Case cases[] = {
      {"no data is the header alone, flag 0 for 0x1102", 0x1102, 5, 1, 1, {},
       {0x55, 0x20, 1, 1, 0x02, 0x11, 0, 0, 0, 5, 0, 0, 0, 0xAA, 0x56, 0x9F}},
      {"odd data is padded with a zero before the check word", 0x1415, 0, 1, 1, {1, 2, 3},
       {0x55, 0x20, 1, 1, 0x15, 0x14, 3, 0, 1, 0, 0, 0, 0, 0xAA, 0x43, 0x9F, 1, 2, 3, 0, 0x02, 0x02}},
      {"acknowledge word 0", 0x3000, 9, 1, 1, {0, 0},
       {0x55, 0x20, 1, 1, 0x00, 0x30, 2, 0, 0, 9, 0, 0, 0, 0xAA, 0x56, 0xB2, 0, 0, 0, 0}},
      {"packet 2 of 3 and a free opcode", 0x7777, 1, 2, 3, {0xFF, 0xFF},
       {0x55, 0x20, 2, 3, 0x77, 0x77, 2, 0, 1, 1, 0, 0, 0, 0xAA, 0x23, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    PacketHandler h;
    ASSERT_EQ(h.build(c.opcode, c.connection, Bytes(c.data), c.number, c.count), 0u) << c.what;
    EXPECT_EQ(Wire(h), c.wire) << c.what;
    uint16_t op = 0;
    EXPECT_EQ(h.getOpcode(&op), 0u);
    EXPECT_EQ(op, c.opcode);
    DataBlock data;
    EXPECT_EQ(h.getPacketData(&data), 0u);
    EXPECT_EQ(data.bytes(), c.data);
  }
}

TEST(PacketTest, BuildRefusesLongDataAndUnknownOpcodes) {
  DataBlock big;
  ASSERT_EQ(big.Resize(65536), 0u);
  DataBlock most;
  ASSERT_EQ(most.Resize(65535), 0u);
  PacketHandler h;
  EXPECT_EQ(h.build(0x1411, 0, big, 1, 1), kFpmiTooLong);
  EXPECT_EQ(h.build(0x1234, 0, big, 1, 1), kFpmiTooLong);  // the length decides first
  EXPECT_EQ(h.build(0x1234, 0, DataBlock(), 1, 1), kFpmiUnknownOpcode);
  uint16_t op = 1;
  EXPECT_EQ(h.getOpcode(&op), kFpmiNoBuffer);  // a refused build leaves no packet
  EXPECT_EQ(op, 0);
  DataBlock data;
  EXPECT_EQ(h.getPacketData(&data), kFpmiNoBuffer);
  EXPECT_EQ(h.build(0x1411, 0, most, 1, 1), 0u);
  EXPECT_EQ(h.packet().wire_size(), 16u + 65536u + 2u);
  for (uint16_t unused : {0x5121, 0x9222, 0xB131, 0x2403}) EXPECT_EQ(h.build(unused, 0, DataBlock(), 1, 1), 0u);
}

TEST(PacketTest, ProtocolTexts) {
  EXPECT_EQ(FpmiCodeText(0xC0100105), "no acknowledge received after sending command to Vendril");
  EXPECT_EQ(FpmiCodeText(0xC0100109), "invalid msg code -1072692983");
  EXPECT_EQ(FpmiCodeText(0xC0100402), "cancel from callback for enrollment");
}

// A port whose every read fails at once, as one whose adapter was pulled
// out. A header wait that never pauses would read it without end on a clock
// that does not move by itself: the reads are bounded, and the bound moves
// the clock past every time-out.
class FailingComm : public SerialComm {
 public:
  static constexpr int kBound = 100000;
  FailingComm(const Pace& pace, kzv::FakeClock& clock) : SerialComm(pace), clock_(clock) {}
  uint32_t receive(uint8_t* /*buffer*/, uint32_t /*count*/, uint32_t* read, uint32_t /*timeout_ms*/) override {
    *read = 0;
    if (++reads == kBound) clock_.Advance(3600 * 1000);
    return kSerialSystemCall;
  }
  int reads = 0;

 private:
  kzv::FakeClock& clock_;
};

TEST(PacketTest, AHeaderWaitOnAPortThatFailsEveryReadPausesBetweenReads) {
  kzv::FakeClock clock(1000);
  kzv::FakeSleeper sleeper(clock);
  Pace pace;
  pace.clock = &clock;
  pace.sleeper = &sleeper;
  ObjectFactory factory;
  factory.set_pace(pace);
  FailingComm comm(pace, clock);
  PacketHandler h(factory);
  uint8_t header[16] = {};
  uint32_t held = 0;
  EXPECT_EQ(h.receiveHeader(comm, 1000, header, &held), kFpmiReadFailed);
  EXPECT_EQ(held, 0u);
  // The whole second is waited out, a few reads in it, not thousands.
  EXPECT_GE(clock.Now() - 1000, 1000u);
  EXPECT_LT(comm.reads, 100) << "read again without a pause";
}

}  // namespace
}  // namespace tobrak
