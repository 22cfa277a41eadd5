// The simulated input terminal against hand-computed line bytes: it must
// speak the device-bus protocol on its own, not just agree with KZV's codec.
#include "sim/input_terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"

namespace kzv::sim {
namespace {

std::vector<uint8_t> Hex(const std::string& text) {
  std::istringstream in(text);
  std::vector<uint8_t> out;
  unsigned v;
  while (in >> std::hex >> v) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Master frame "0401" (show slot 1) to address 2, sequence "A", default key.
const char kShowSlot1[] = "02 41 51 16 4D 7B 16 55 5A 42 16 48 53 28 3E 03 37 30";
// Master frame "0302" + "Au\x81en" (load slot 2), sequence "B".
const char kLoadSlot2[] = "02 42 3E 78 5F 16 51 46 16 4B 52 67 7B 5C B3 50 41 16 4A 4B 03 41 30";
// The terminal's answers, its sequences "A" and "B".
const char kReply04[] = "02 41 51 16 4E 78 16 55 5A 42 45 66 03 34 38";
const char kReply03[] = "02 42 3E 7B 5C 16 51 46 16 4B 1F 51 03 34 39";

class InputTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term_.SetStatusIntervalMs(0);
    term_.SetKeepAliveIntervalMs(0);
    ASSERT_TRUE(term_.Start());
    ASSERT_TRUE(line_.Open(term_.device_path()));
    SerialTimeouts t;
    t.read_interval = 50;
    t.read_total_constant = 300;
    line_.SetTimeouts(t);
  }
  void TearDown() override {
    line_.Close();
    term_.Stop();
  }
  void Write(const std::vector<uint8_t>& bytes) {
    size_t n = 0;
    ASSERT_TRUE(line_.Write(bytes.data(), bytes.size(), &n));
  }
  // Reads until `count` bytes came or `ms` passed.
  std::vector<uint8_t> Read(size_t count, int ms = 5000) {
    std::vector<uint8_t> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
      uint8_t buf[64];
      size_t n = 0;
      if (!line_.Read(buf, std::min(sizeof buf, count - out.size()), &n)) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  InputTerminal term_;
  SerialPort line_;
};

TEST_F(InputTerminalTest, AcknowledgesAndAnswersACommand) {
  Write(Hex(kShowSlot1));
  std::vector<uint8_t> expect = {0x06, 'A'};
  const auto reply = Hex(kReply04);
  expect.insert(expect.end(), reply.begin(), reply.end());
  EXPECT_EQ(Read(expect.size()), expect);
  EXPECT_EQ(term_.ShownSlot(), 1u);

  // Our ACK of its answer lets the next one go with sequence "B".
  Write({0x06, 'A'});
  Write(Hex(kLoadSlot2));
  std::vector<uint8_t> expect2 = {0x06, 'B'};
  const auto reply2 = Hex(kReply03);
  expect2.insert(expect2.end(), reply2.begin(), reply2.end());
  EXPECT_EQ(Read(expect2.size()), expect2);
  EXPECT_EQ(term_.SlotBytes(2), "Au\x81" "en");
  EXPECT_EQ(term_.SlotText(2), "Auüen");
}

TEST_F(InputTerminalTest, BadCheckIsNakedAndARepeatIsAcknowledgedOnly) {
  auto bad = Hex(kShowSlot1);
  bad.back() = '1';
  Write(bad);
  EXPECT_EQ(Read(1), std::vector<uint8_t>{0x15});
  EXPECT_TRUE(term_.ShowHistory().empty());

  Write(Hex(kShowSlot1));
  Read(2 + Hex(kReply04).size());
  Write({0x06, 'A'});
  Write(Hex(kShowSlot1));  // the same sequence again
  EXPECT_EQ(Read(2), (std::vector<uint8_t>{0x06, 'A'}));
  EXPECT_EQ(Read(1, 300), std::vector<uint8_t>{}) << "no second answer";
  EXPECT_EQ(term_.ShowHistory(), std::vector<unsigned>{1});
  EXPECT_EQ(term_.stats().repetitions, 1u);
}

TEST_F(InputTerminalTest, ResendsItsFrameOnNak) {
  Write(Hex(kShowSlot1));
  const auto reply = Hex(kReply04);
  Read(2 + reply.size());
  Write({0x15});
  EXPECT_EQ(Read(reply.size()), reply);
  Write({0x06, 'A'});
  // The terminal's own thread takes the ACK; wait until it has.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (term_.stats().acks_received == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(term_.stats().acks_received, 1u) << "the ACK never reached the terminal";
  EXPECT_FALSE(term_.HasUnconfirmedFrames());
}

}  // namespace
}  // namespace kzv::sim
