// The transport against scripted replies on a fake clock: deadlines, reply
// checks, bounds, the port set-up from the ini file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/r8kovums/testing/fake_board_lines.h"
#include "drivers/r8kovums/transport.h"
#include "platform/ini_file.h"
#include "platform/testing/fake_clock.h"

namespace kzv::r8kovums {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ScriptedLine;

// Always stuffed, as the board sends it; an empty data vector gives the bare 15-byte frame.
Bytes Reply(uint8_t status, uint8_t code, uint8_t chunk, const Bytes& data) {
  return testing::MakeReply(status, code, chunk, data);
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process and test name, so tests running side by side never share an ini file.
    dir_ = std::filesystem::temp_directory_path() /
           ("r8kovums_transport_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string ini() const { return (dir_ / "ov3com.ini").string(); }

  std::filesystem::path dir_;
  FakeClock clock_{1000};
  FakeSleeper sleeper_{clock_};
  // The scripted line runs on the same fake clock, and each empty read advances it 20 ms; that is
  // what lets the deadlines pass.
  ScriptedLine line_{clock_};
};

// With no ini file in the folder, the defaults port 2 and 19200 baud are used and written back.
TEST_F(TransportTest, OpenPortWritesDefaultsIntoANewIniFile) {
  Transport t(line_, clock_, sleeper_, dir_.string());
  ASSERT_TRUE(t.OpenPort());
  EXPECT_EQ(line_.opened_name, "COM2");
  EXPECT_EQ(line_.opened_baud, 19200u);
  EXPECT_EQ(IniGetString(ini(), "Comms", "Com_Port", ""), "2");
  EXPECT_EQ(IniGetString(ini(), "Comms", "Baud_Rate", ""), "19200");
  // Already open: the ini file is not read again.
  EXPECT_TRUE(t.OpenPort());
  EXPECT_EQ(line_.open_calls, 1);
}

TEST_F(TransportTest, OpenPortReadsTheIniRules) {
  const struct {
    const char* port;
    const char* baud;
    bool ok;
    const char* name;
    uint32_t rate;
  } cases[] = {
      {"5", "9600", true, "COM5", 9600},
      {"1234", "  +38400xyz", true, "COM123", 38400},  // 3 characters of the port kept
      {"7", "1152000000", true, "COM7", 11520000},     // 8 characters of the baud kept
      {"../x", "9600", false, "", 0},                  // not a port number
      {"3", "fast", false, "", 0},
      {"3", "-9600", false, "", 0},
  };
  for (const auto& c : cases) {
    // Removed each round so only this case's keys are read; a new line each time, because an open
    // line makes OpenPort return at once.
    std::filesystem::remove(ini());
    ASSERT_TRUE(IniWriteString(ini(), "Comms", "Com_Port", c.port));
    ASSERT_TRUE(IniWriteString(ini(), "Comms", "Baud_Rate", c.baud));
    ScriptedLine line(clock_);
    Transport t(line, clock_, sleeper_, dir_.string());
    EXPECT_EQ(t.OpenPort(), c.ok) << c.port << " " << c.baud;
    if (c.ok) {
      EXPECT_EQ(line.opened_name, c.name);
      EXPECT_EQ(line.opened_baud, c.rate);
    } else {
      EXPECT_FALSE(t.IsOpen());
    }
  }
}

// A link in the file's place is not read: its target names no port of
// ours, and the write-back would refuse it anyway. No port is opened, and
// the link and its target stay as they are.
TEST_F(TransportTest, ALinkInTheIniFilesPlaceOpensNoPort) {
  // The target names a port that would open fine, so only the link itself can make the open fail.
  const std::string target = (dir_ / "anderswo.ini").string();
  { std::ofstream(target) << "[Comms]\nCom_Port=5\nBaud_Rate=9600\n"; }
  ASSERT_EQ(::symlink(target.c_str(), ini().c_str()), 0);
  Transport t(line_, clock_, sleeper_, dir_.string());
  EXPECT_FALSE(t.OpenPort());
  // Refused before the line is touched.
  EXPECT_EQ(line_.open_calls, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(ini()));
  EXPECT_EQ(IniGetString(target, "Comms", "Com_Port", ""), "5");
}

TEST_F(TransportTest, FailedOpenLeavesThePortClosed) {
  line_.fail_open = true;
  Transport t(line_, clock_, sleeper_, dir_.string());
  // The failed attempt left nothing open, so the retry goes through the whole set-up again.
  EXPECT_FALSE(t.OpenPort());
  EXPECT_FALSE(t.IsOpen());
  line_.fail_open = false;
  EXPECT_TRUE(t.OpenPort());
}

TEST_F(TransportTest, DeadlinesByReplyCode) {
  Transport t(line_, clock_, sleeper_, dir_.string());
  ASSERT_TRUE(t.OpenPort());
  ASSERT_TRUE(t.AllocateReplyBuffer());
  const struct {
    uint8_t code;
    int16_t placement;
    uint32_t ms;
  } cases[] = {
      {0x14, 0, 5000}, {0x5E, 0, 5000}, {0x5D, 0, 40000}, {0x60, 0, 40000},
      {0x5C, 7, 7000}, {0x5F, 7, 7000}, {0x5C, 0, 0},     {0x5F, -3, 0},
  };
  // Worked for 0x14: 500 ticks are 5000 ms, and ReceiveFrame gives up once elapsed/10 exceeds 500,
  // first true at 5020 ms after 251 empty 20 ms reads. A placement time-out of 0 or below gives
  // deadline 0, passed after the first read at 20 ms.
  for (const auto& c : cases) {
    t.set_placement_timeout(c.placement);
    const Tick start = clock_.Now();
    uint16_t chunk = 0;
    int32_t position = 0;
    // No reply is scripted and nothing is sent, so each call waits out its whole deadline.
    EXPECT_EQ(t.ReceiveReply(c.code, &chunk, &position), 0);
    const uint32_t waited = TicksBetween(start, clock_.Now());
    // Gives up once a full 10 ms tick past the deadline has gone by; reads
    // wait 20 ms each.
    EXPECT_GT(waited, c.ms) << int(c.code);
    EXPECT_LE(waited, c.ms + 30) << int(c.code);
  }
}

TEST_F(TransportTest, DeadlineHoldsAcrossTheTickWrap) {
  // Starts 1000 ms before the 32-bit tick wraps, so the 5 s wait runs across the wrap and must
  // still end after about 5020 ms.
  clock_.SetTick(0xFFFFFFFFu - 1000);
  Transport t(line_, clock_, sleeper_, dir_.string());
  ASSERT_TRUE(t.OpenPort());
  ASSERT_TRUE(t.AllocateReplyBuffer());
  const Tick start = clock_.Now();
  uint16_t chunk = 0;
  int32_t position = 0;
  EXPECT_EQ(t.ReceiveReply(0x14, &chunk, &position), 0);
  const uint32_t waited = TicksBetween(start, clock_.Now());
  EXPECT_GT(waited, 5000u);
  EXPECT_LE(waited, 5030u);
}

TEST_F(TransportTest, ReplyChecks) {
  Transport t(line_, clock_, sleeper_, dir_.string());
  ASSERT_TRUE(t.OpenPort());
  ASSERT_TRUE(t.AllocateReplyBuffer());
  // Each ask scripts one reply, which the line delivers on the request's write, after SendFrame's
  // purge, so it survives to be read.
  auto ask = [&](uint8_t expected, uint16_t chunk_in, const Bytes& reply, uint16_t* chunk_out, int32_t* pos) {
    line_.replies.push_back(reply);
    t.SendFrame(0x44, 0, nullptr, 0);
    uint16_t chunk = chunk_in;
    int32_t position = 0;
    const uint8_t r = t.ReceiveReply(expected, &chunk, &position);
    *chunk_out = chunk;
    *pos = position;
    return r;
  };
  uint16_t chunk;
  int32_t pos;
  EXPECT_EQ(ask(0x62, 4, Reply(0, 0x62, 4, {1, 2, 3}), &chunk, &pos), 0x62);
  EXPECT_EQ(chunk, 4);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(ask(0x62, 9, Reply(0, 0x62, 0, {1}), &chunk, &pos), 0x62) << "chunk 0 is always taken";
  EXPECT_EQ(chunk, 0) << "and ends the transfer";
  // Chunk 5 while 4 is asked for counts as a late reply and is passed over; with nothing after it,
  // the call waits 5 s and fails, leaving position 0.
  EXPECT_EQ(ask(0x62, 4, Reply(0, 0x62, 5, {1}), &chunk, &pos), 0) << "another chunk";
  EXPECT_EQ(pos, 0);
  // Matching code and chunk end the wait, so the status check is what fails here.
  EXPECT_EQ(ask(0x62, 0, Reply(1, 0x62, 0, {1}), &chunk, &pos), 0) << "status not 0";
  EXPECT_EQ(ask(0x62, 0, Reply(0, 0x63, 0, {1}), &chunk, &pos), 0) << "another reply code";
  EXPECT_EQ(ask(0x62, 0, Reply(0, 0x62, 0, {}), &chunk, &pos), 0x62) << "15 bytes, no data";
  EXPECT_EQ(pos, 0);
}

// The late reply of an earlier request can arrive after this request's
// purge, ahead of this request's own reply and in the same read: it is
// passed over, and the wait for the own reply goes on to its deadline.
TEST_F(TransportTest, RepliesToOtherRequestsArePassedOver) {
  Transport t(line_, clock_, sleeper_, dir_.string());
  ASSERT_TRUE(t.OpenPort());
  ASSERT_TRUE(t.AllocateReplyBuffer());
  auto joined = [](std::initializer_list<Bytes> frames) {
    Bytes all;
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
  };
  const struct {
    const char* what;
    Bytes line;
    uint8_t expected;
    uint16_t chunk;
    uint8_t result;
    Bytes data;
  } cases[] = {
      // what, line, expected code, chunk asked for, result, data taken
      {"a place reply, then the remove reply",
       joined({Reply(0, 0x5F, 0, {1}), Reply(0, 0x60, 0, {1, 9})}),
       0x60,
       0,
       0x60,
       {1, 9}},
      {"two stale replies, one refused",
       joined({Reply(7, 0x5B, 0, {}), Reply(0, 0x5F, 0, {2}), Reply(0, 0x60, 0, {3})}),
       0x60,
       0,
       0x60,
       {3}},
      {"an earlier chunk again, then the one asked for",
       joined({Reply(0, 0x62, 3, {1}), Reply(0, 0x62, 4, {2})}),
       0x62,
       4,
       0x62,
       {2}},
      {"only a stale reply: no reply", Reply(0, 0x5F, 0, {1}), 0x60, 0, 0, {}},
  };
  // Each case's frames arrive in one delivery, so what follows the first frame waits in the
  // transport's unread bytes for the next pass. In the second case the status-7 frame is dropped
  // for its code before its status is looked at.
  for (const auto& c : cases) {
    line_.replies.push_back(c.line);
    t.SendFrame(0x42, 0, nullptr, 0);
    uint16_t chunk = c.chunk;
    int32_t position = 0;
    const Tick start = clock_.Now();
    EXPECT_EQ(t.ReceiveReply(c.expected, &chunk, &position), c.result) << c.what;
    EXPECT_EQ(Bytes(t.reply_data(), t.reply_data() + position), c.data) << c.what;
    // A failure waits the full deadline of the expected code: 0x60 is a remove reply, 4000 ticks,
    // so more than 40000 ms.
    if (c.result == 0) {
      EXPECT_GT(TicksBetween(start, clock_.Now()), t.DeadlineTicks(c.expected) * kTickMs)
          << c.what << ": waited it out";
    }
  }
}

TEST_F(TransportTest, MalformedRepliesAreNoReply) {
  Transport t(line_, clock_, sleeper_, dir_.string());
  ASSERT_TRUE(t.OpenPort());
  ASSERT_TRUE(t.AllocateReplyBuffer());
  Bytes good = Reply(0, 0x14, 0, Bytes(16, 0x11));
  Bytes bad_crc = good;
  // Byte 6 is a data byte 0x11 turned into 0x31, no control byte, so stuffing is unaffected and
  // only the CRC can catch it.
  bad_crc[6] ^= 0x20;
  // A frame of 1801 bytes, more than the 1600-byte frame buffer holds.
  Bytes oversized(kFrameBufferSize + 200, 0x55);
  oversized[0] = 0x02;
  oversized.push_back(0x03);
  // The good frame with an escape byte put directly before its end byte.
  Bytes lone(good.begin(), good.end() - 1);
  lone.push_back(0x10);
  lone.push_back(0x03);
  // One stray byte ahead of the start byte makes the whole reception fail instead of being
  // skipped.
  Bytes garbage_first = {0x7F};
  garbage_first.insert(garbage_first.end(), good.begin(), good.end());
  const struct {
    const char* what;
    Bytes reply;
  } cases[] = {
      {"bad CRC", bad_crc},
      {"longer than the frame buffer", oversized},
      {"lone escape", lone},
      {"short", {0x02, 0x00, 0x14, 0x00, 0x03}},
      {"garbage before the frame", garbage_first},
      {"cut off", Bytes(good.begin(), good.begin() + 10)},
  };
  for (const auto& c : cases) {
    line_.replies.push_back(c.reply);
    t.SendFrame(0x13, 0, nullptr, 0);
    uint16_t chunk = 0;
    int32_t position = 0;
    // Each case must give 0 and leave position at 0, whether it fails on decoding or, like the
    // cut-off frame with no end byte, at the 5 s deadline.
    EXPECT_EQ(t.ReceiveReply(0x14, &chunk, &position), 0) << c.what;
    EXPECT_EQ(position, 0) << c.what;
  }
}

TEST_F(TransportTest, ReplyDataBeyondTheReplyBufferIsRefused) {
  Transport t(line_, clock_, sleeper_, dir_.string());
  ASSERT_TRUE(t.OpenPort());
  ASSERT_TRUE(t.AllocateReplyBuffer());
  line_.replies.push_back(Reply(0, 0x62, 3, Bytes(500, 0xAB)));
  t.SendFrame(0x44, 2, nullptr, 0);
  uint16_t chunk = 3;
  // 17933: 500 bytes would end at 18433, one past the 18432-byte buffer, and are refused; 499
  // bytes end exactly at 18432.
  int32_t position = static_cast<int32_t>(kReplyBufferSize) - 499;
  EXPECT_EQ(t.ReceiveReply(0x62, &chunk, &position), 0);
  EXPECT_EQ(position, static_cast<int32_t>(kReplyBufferSize) - 499);
  // The buffer was allocated zero-filled, so all zeros shows nothing was copied.
  for (size_t i = 0; i < kReplyBufferSize; ++i) ASSERT_EQ(t.reply_data()[i], 0) << i;

  // Exactly up to the end is fine.
  line_.replies.push_back(Reply(0, 0x62, 3, Bytes(499, 0xAB)));
  t.SendFrame(0x44, 2, nullptr, 0);
  EXPECT_EQ(t.ReceiveReply(0x62, &chunk, &position), 0x62);
  EXPECT_EQ(position, static_cast<int32_t>(kReplyBufferSize));
  EXPECT_EQ(t.reply_data()[kReplyBufferSize - 1], 0xAB);
}

TEST_F(TransportTest, SendFrameRefusesWhatDoesNotFitAndPurgesLateReplies) {
  Transport t(line_, clock_, sleeper_, dir_.string());
  EXPECT_FALSE(t.SendFrame(0x13, 0, nullptr, 0)) << "closed port";
  ASSERT_TRUE(t.OpenPort());
  ASSERT_TRUE(t.AllocateReplyBuffer());
  // Each 0x03 is stuffed into two bytes, 2000 in all, beyond the 1600-byte frame buffer, so
  // nothing may be written.
  Bytes big(1000, 0x03);  // 2000 bytes once stuffed
  EXPECT_FALSE(t.SendFrame(0x40, 0, big.data(), big.size()));
  EXPECT_TRUE(t.last_send_refused());
  EXPECT_TRUE(line_.writes.empty());

  // A late reply of an earlier request is gone once the next request is sent.
  line_.Deliver(Reply(0, 0x14, 0, Bytes(16, 1)));
  // The reply delivered before the send is purged by SendFrame, and nothing is scripted after it,
  // so the receive below waits out the deadline and gets nothing.
  const uint64_t slept = sleeper_.TotalSleptMs();
  EXPECT_TRUE(t.SendFrame(0x46, 0, nullptr, 0));
  EXPECT_EQ(sleeper_.TotalSleptMs() - slept, 100u) << "pause after every request";
  uint16_t chunk = 0;
  int32_t position = 0;
  EXPECT_EQ(t.ReceiveReply(0x14, &chunk, &position), 0);
}

TEST_F(TransportTest, NoReplyBufferNoReception) {
  Transport t(line_, clock_, sleeper_, dir_.string());
  ASSERT_TRUE(t.OpenPort());
  line_.replies.push_back(Reply(0, 0x14, 0, Bytes(16, 1)));
  t.SendFrame(0x13, 0, nullptr, 0);
  uint16_t chunk = 0;
  int32_t position = 0;
  // Without a reply buffer the call fails at once, though a valid reply is waiting.
  EXPECT_EQ(t.ReceiveReply(0x14, &chunk, &position), 0);
}

TEST_F(TransportTest, ChunkedTransferRetriesAChunkAndStopsAfterThreeFailures) {
  Transport t(line_, clock_, sleeper_, dir_.string());
  ASSERT_TRUE(t.OpenPort());
  ASSERT_TRUE(t.AllocateReplyBuffer());
  // Request, then chunk 1; chunk 2 lost once; chunk 2 again; last chunk.
  line_.replies = {Reply(0, 0x62, 1, {1, 2}), {}, Reply(0, 0x62, 2, {3}), Reply(0, 0x62, 0, {4, 5}), {}};
  // Trace: chunk 1 comes with the request. Its ack brings nothing, so chunk 2 times out, the chunk
  // drops back to 1 and 1 is sent again, which brings chunk 2. That ack brings the chunk-0 reply,
  // which ends the loop; 2+1+2 bytes give total 5.
  size_t total = 0;
  ASSERT_TRUE(t.ChunkedTransfer(0x44, 0x62, nullptr, 0, &total));
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(Bytes(t.reply_data(), t.reply_data() + 5), (Bytes{1, 2, 3, 4, 5}));
  // Parameters sent: 0 (request), 1 (ack 1), 1 (ask 2 again), 2 (ack 2), 0 (done).
  std::vector<uint8_t> params;
  // Byte 3 of each written frame is the parameter; the values here are never stuffed, so the
  // offset holds.
  for (const auto& w : line_.writes) params.push_back(w[3]);
  EXPECT_EQ(params, (std::vector<uint8_t>{0, 1, 1, 2, 0}));

  line_.writes.clear();
  line_.replies = {Reply(0, 0x62, 1, {1})};  // then silence
  // Chunk 2 fails three times in a row. Failures reach 3 once the third retry request is sent, and
  // the last reception, 0, is not the reply code, so the transfer is false.
  EXPECT_FALSE(t.ChunkedTransfer(0x44, 0x62, nullptr, 0, &total));
  EXPECT_EQ(line_.writes.size(), 1u + 1u + 3u) << "request, ack of chunk 1, three tries for chunk 2";
}

}  // namespace
}  // namespace kzv::r8kovums
