// The DRAV interface: registry, retries and exceptions over an injected
// telegram layer, and the telegram layer against a scripted slave.
#include "kzv/devices/bus/drav.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "kzv/base/string_table.h"
#include "kzv/devices/bus/vep_exception.h"
#include "platform/testing/fake_clock.h"

namespace {

class FakeLayer : public ITelegramLayer {
 public:
  // Records every call, then fails as long as fail_first is still positive; with fail_first = 3,
  // calls 1 to 3 fail and the fourth returns 0.
  uint16_t SendTelegram(uint32_t command, uint32_t slave, const uint8_t* data, size_t length, uint32_t mode) override {
    calls.push_back({command, slave, std::string(data, data + length), mode});
    return fail_first-- > 0 ? kFailed : 0;
  }
  struct Call {
    uint32_t command, slave;
    std::string data;
    uint32_t mode;
  };
  std::vector<Call> calls;
  // Goes negative as calls continue, so once the first failures are used up, every later call
  // succeeds.
  int fail_first = 0;
};

// drav_ is declared last because its constructor needs the addresses of sleeper_ and layer_.
class DravTest : public ::testing::Test {
 protected:
  kzv::FakeClock clock_;
  kzv::FakeSleeper sleeper_{clock_};
  FakeLayer layer_;
  CDRAVInterface drav_{&layer_, &sleeper_};
};

TEST_F(DravTest, RegistryFindsCountsAndIndexes) {
  drav_.AddSlave(3);
  drav_.AddSlave(7);
  // Re-adding address 3 must not create a third entry, so Count stays 2.
  EXPECT_EQ(drav_.AddSlave(3), drav_.Find(3)) << "second registration returns the entry";
  EXPECT_EQ(drav_.Count(), 2u);
  EXPECT_EQ(drav_.At(1)->address, 7u);
  EXPECT_EQ(drav_.At(2), nullptr);
  EXPECT_EQ(drav_.Find(4), nullptr);
}

// Code 10 must come before the layer is ever called; the message is string 9015 formatted with the
// address.
TEST_F(DravTest, UnregisteredSlaveThrowsCode10WithItsText) {
  try {
    SendSlaveMessage(drav_, 5, 1, nullptr, 0, 0, false);
    FAIL() << "no exception";
  } catch (const CDRAVException& e) {
    EXPECT_EQ(e.Code(), CDRAVException::kSlaveNotInitialised);
    EXPECT_EQ(e.Message(), kzv::FormatStringId(9015, {"5"}));
    char buf[8];
    // An 8-byte buffer holds the first 7 characters plus the terminator.
    EXPECT_TRUE(e.GetErrorMessage(buf, sizeof buf));
    EXPECT_EQ(std::string(buf), e.Message().substr(0, 7)) << "cut and terminated";
  }
  EXPECT_TRUE(layer_.calls.empty());
}

// Three failures, then success: 4 calls and a 1500 ms pause after each failure.
TEST_F(DravTest, RetriesFourTimesWithPausesThenReportsOffline) {
  drav_.AddSlave(2);
  layer_.fail_first = 3;
  const std::string data = "abc";
  SendSlaveMessage(drav_, 2, 42, reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0, false);
  ASSERT_EQ(layer_.calls.size(), 4u);
  EXPECT_EQ(sleeper_.TotalSleptMs(), 3u * 1500u);
  EXPECT_EQ(layer_.calls[3].data, "abc");
  EXPECT_EQ(layer_.calls[3].mode, CTelegramLayer::kModeText);

  layer_.calls.clear();
  // With every call failing, the interface still makes exactly 4 calls, then throws code 9 with
  // string 9002.
  layer_.fail_first = 100;
  try {
    SendSlaveMessage(drav_, 2, 42, nullptr, 0, 0, false);
    FAIL() << "no exception";
  } catch (const CDRAVException& e) {
    EXPECT_EQ(e.Code(), CDRAVException::kInterfaceOffline);
    EXPECT_EQ(e.Message(), kzv::LoadStringId(9002));
  }
  EXPECT_EQ(layer_.calls.size(), 4u);
}

TEST_F(DravTest, HexInputIsSentAsBytes) {
  drav_.AddSlave(2);
  // Spaces between bytes are skipped: "0A ff10" gives 0x0A, 0xFF, 0x10.
  const std::string hex = "0A ff10";
  SendSlaveMessage(drav_, 2, 7, reinterpret_cast<const uint8_t*>(hex.data()), hex.size(), 0, true);
  ASSERT_EQ(layer_.calls.size(), 1u);
  EXPECT_EQ(layer_.calls[0].data, std::string("\x0A\xFF\x10", 3));
  EXPECT_EQ(layer_.calls[0].mode, CTelegramLayer::kModeBinary);
  // An odd nibble count throws before any telegram is sent, so calls stays at 1.
  const std::string odd = "0A1";
  EXPECT_THROW(SendSlaveMessage(drav_, 2, 7, reinterpret_cast<const uint8_t*>(odd.data()), odd.size(), 0, true),
               CDRAVException);
}

// A slave behind the host callbacks: answers probes and telegrams with
// ACK + address, NAKs the first `nak_first` telegrams, or stays silent.
struct ScriptedSlave {
  unsigned address = 3;
  bool silent = false;
  int nak_first = 0;
  std::vector<std::vector<uint8_t>> written;
  std::deque<uint8_t> pending;
  uint32_t elapsed = 0;

  // Each poll step records a write, queues the answer and hands out as many queued bytes as fit.
  // It advances the fake elapsed count by one per step, and start_timer resets it at each write.
  CTelegramLayer::Host Host() {
    CTelegramLayer::Host h;
    h.poll_step = [this](const uint8_t* tx, size_t n, uint8_t* rx, size_t cap) -> size_t {
      if (n > 0) {
        written.emplace_back(tx, tx + n);
        if (!silent) {
          // Probes start with 0x11 and are never NAKed, so nak_first counts only telegrams.
          if (tx[0] != 0x11 && nak_first > 0) {
            --nak_first;
            pending.push_back(0x15);
          } else {
            pending.push_back(0x06);
            pending.push_back(static_cast<uint8_t>('0' + address));
          }
        }
      }
      size_t k = 0;
      while (k < cap && !pending.empty()) {
        rx[k++] = pending.front();
        pending.pop_front();
      }
      elapsed += 1;
      return k;
    };
    h.start_timer = [this] { elapsed = 0; };
    h.elapsed_ms = [this] { return elapsed; };
    return h;
  }
};

// The first send probes because the link is kNotProbed, so two writes reach the slave: the probe,
// then the telegram.
TEST(TelegramLayerTest, ProbesTheLinkThenSendsTheTelegram) {
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper(clock);
  ScriptedSlave slave;
  CTelegramLayer layer(slave.Host(), &sleeper);
  layer.AddSlave(3);
  const uint8_t data[] = {'h', 'i'};
  EXPECT_EQ(layer.SendTelegram(0x0102, 3, data, 2, CTelegramLayer::kModeText), 0);
  ASSERT_EQ(slave.written.size(), 2u);
  EXPECT_EQ(slave.written[0], (std::vector<uint8_t>{0x11, '3', '0'}));
  // The check covers address, both command bytes and the data.
  const uint8_t check = '3' ^ 0x01 ^ 0x02 ^ 'h' ^ 'i';
  EXPECT_EQ(slave.written[1], (std::vector<uint8_t>{'3', 0x01, 0x02, 'h', 'i', check}));
  EXPECT_EQ(layer.LinkState(3), CTelegramLayer::Link::kUp);
  EXPECT_EQ(layer.DefaultSlave(), 3u);

  // Binary mode: command + 500 and the marker; the default slave by 65535.
  slave.written.clear();
  // 65535 picks default slave 3; binary adds 500 to command 1, giving high byte 1 and low byte
  // 245, followed by 'B'.
  EXPECT_EQ(layer.SendTelegram(1, 65535, data, 1, CTelegramLayer::kModeBinary), 0);
  ASSERT_EQ(slave.written.size(), 1u) << "the link is known to be up";
  EXPECT_EQ(slave.written[0][1], 501 >> 8);
  EXPECT_EQ(slave.written[0][2], 501 & 0xFF);
  EXPECT_EQ(slave.written[0][3], 'B');
}

TEST(TelegramLayerTest, NakRewritesAndRefusalsFail) {
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper(clock);
  ScriptedSlave slave;
  slave.nak_first = 2;
  CTelegramLayer layer(slave.Host(), &sleeper);
  layer.AddSlave(3);
  // Probe, then the telegram NAKed twice and rewritten after each NAK, then the ACK: four writes.
  EXPECT_EQ(layer.SendTelegram(9, 3, nullptr, 0, CTelegramLayer::kModeText), 0);
  EXPECT_EQ(slave.written.size(), 4u) << "probe, telegram, two rewrites";

  std::vector<uint8_t> big(297, 'x');
  // 296 is the text limit. One more byte fails, and 296 bytes fail in binary mode, whose limit is
  // 295.
  EXPECT_EQ(layer.SendTelegram(9, 3, big.data(), 296, CTelegramLayer::kModeText), 0);
  EXPECT_EQ(layer.SendTelegram(9, 3, big.data(), 297, CTelegramLayer::kModeText), ITelegramLayer::kFailed);
  EXPECT_EQ(layer.SendTelegram(9, 3, big.data(), 296, CTelegramLayer::kModeBinary), ITelegramLayer::kFailed);
  EXPECT_EQ(layer.SendTelegram(9, 4, nullptr, 0, CTelegramLayer::kModeText), ITelegramLayer::kFailed)
      << "not in the table";
  // kMaxSlaves is 17, so the highest address accepted is 16.
  EXPECT_FALSE(layer.AddSlave(17));
}

// The probe never gets an answer. It is written again whenever the fake elapsed count passes 500,
// until its 1000 steps run out. The telegram itself is never sent, and the link ends kDown.
TEST(TelegramLayerTest, SilentSlaveMarksTheLinkDown) {
  kzv::FakeClock clock;
  kzv::FakeSleeper sleeper(clock);
  ScriptedSlave slave;
  slave.silent = true;
  CTelegramLayer layer(slave.Host(), &sleeper);
  layer.AddSlave(3);
  EXPECT_EQ(layer.SendTelegram(9, 3, nullptr, 0, CTelegramLayer::kModeText), ITelegramLayer::kFailed);
  EXPECT_EQ(layer.LinkState(3), CTelegramLayer::Link::kDown);
}

TEST(VepExceptionTest, MessagesFromTheStringTable) {
  try {
    // Code kPortNotOpened with string 9000 and argument "4"; what() must equal the formatted
    // message.
    kzv::bus::ThrowStandardProtokoll(CStandardProtokollException::kPortNotOpened, 9000, "4");
  } catch (const CVEPException& e) {
    EXPECT_EQ(e.Message(), kzv::FormatStringId(9000, {"4"}));
    EXPECT_STREQ(e.what(), e.Message().c_str());
    EXPECT_EQ(dynamic_cast<const CStandardProtokollException&>(e).Code(), 1u);
  }
  CVEPException e;
  e.SetMessage("abc");
  // A one-byte buffer receives only the terminator.
  char one[1] = {'x'};
  EXPECT_TRUE(e.GetErrorMessage(one, 1));
  EXPECT_EQ(one[0], '\0');
}

}  // namespace
