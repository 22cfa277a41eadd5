// CRC, stuffing, request encoding and reply decoding of the board's frames.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "drivers/r8kovums/crc16.h"
#include "drivers/r8kovums/frame_reader.h"
#include "drivers/r8kovums/frame_writer.h"
#include "drivers/r8kovums/testing/fake_board_lines.h"
#include "drivers/r8kovums/transport.h"

namespace kzv::r8kovums {
namespace {

using Bytes = std::vector<uint8_t>;

// Sizes the output to the whole frame buffer and trims it to the returned length, so a refused
// request comes back as an empty vector.
Bytes Encode(uint8_t cmd, uint8_t param, const Bytes& data) {
  Bytes out(kFrameBufferSize);
  const size_t n = EncodeRequest(cmd, param, data.data(), data.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

// Builds a stuffed reply frame with the shared test helper; the decoder tests feed its bytes to
// DecodeReply.
Bytes Reply(uint8_t status, uint8_t code, uint8_t chunk, const Bytes& data) {
  return testing::MakeReply(status, code, chunk, data);
}

TEST(Crc16Test, CheckValueAndAgreesWithBitwiseDefinition) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);

  // The fixed seed keeps the 50 rounds, each of 0 to 299 random bytes, the same on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    Bytes data(rng() % 300);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint16_t crc = 0;
    // Reference bit-at-a-time CRC: each byte enters the high half, then eight shifts follow,
    // XORing 0x1021 whenever the top bit falls out; the table version must match it.
    for (uint8_t b : data) {
      crc ^= static_cast<uint16_t>(b << 8);
      for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    EXPECT_EQ(Crc16(data.data(), data.size()), crc);
  }
}

TEST(FrameWriterTest, GoldenRequests) {
  struct Case {
    const char* what;
    uint8_t cmd, param;
    Bytes data;
    Bytes frame;
  };
  // The frames read as start byte, marker, command, parameter, data, eight zero pad bytes, CRC
  // high and low, then end byte. A 0x03 or 0x10 anywhere after the start, the CRC included,
  // becomes an escape pair, while a 0x02 inside the data stays raw.
  const Case cases[] = {
      {"status request, no data", 0x13, 0, {},
       {0x02, 0x05, 0x13, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xAC, 0x57, 0x03}},
      {"trigger level 15: CRC high byte 0x10 is stuffed", 0x4D, 0, {0x00, 0x0F},
       {0x02, 0x05, 0x4D, 0x00, 0x00, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x90, 0xD3, 0x03}},
      {"system parameters 15,100,0,0,5,3: data byte 0x03 is stuffed", 0x47, 0,
       {0, 15, 0, 100, 0, 0, 0, 0, 0, 5, 0, 3},
       {0x02, 0x05, 0x47, 0x00, 0x00, 0x0F, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x10,
        0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0x90, 0x03}},
      {"data 03 10 02 83", 0x40, 0, {0x03, 0x10, 0x02, 0x83},
       {0x02, 0x05, 0x40, 0x00, 0x10, 0x83, 0x10, 0x90, 0x02, 0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x2F, 0x03}},
      {"chunk acknowledge 5", 0x44, 5, {},
       {0x02, 0x05, 0x44, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0x21, 0xED, 0x03}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.cmd, c.param, c.data), c.frame) << c.what;
  }
}

// Each of the 256 values goes out as the only data byte and lands at index 4, after start, marker,
// command and parameter; only 0x03 and 0x10 turn into an escape pair.
TEST(FrameWriterTest, StuffingTable) {
  for (int v = 0; v < 256; ++v) {
    const Bytes f = Encode(0x40, 0, {static_cast<uint8_t>(v)});
    ASSERT_GE(f.size(), 16u);
    EXPECT_EQ(f.front(), 0x02);
    EXPECT_EQ(f.back(), 0x03);
    // The only raw 0x03 is the end byte.
    for (size_t i = 0; i + 1 < f.size(); ++i) EXPECT_NE(f[i], 0x03) << v;
    if (v == 0x03) {
      EXPECT_EQ(f[4], 0x10);
      EXPECT_EQ(f[5], 0x83);
    } else if (v == 0x10) {
      EXPECT_EQ(f[4], 0x10);
      EXPECT_EQ(f[5], 0x90);
    } else {
      EXPECT_EQ(f[4], v);
    }
  }
}

TEST(FrameWriterTest, RequestThatDoesNotFitIsRefused) {
  // 1585 data bytes make a 1600-byte frame; one more does not fit.
  Bytes data(kFrameBufferSize - kFrameOverhead, 0x41);
  EXPECT_EQ(Encode(0x40, 0, data).size(), kFrameBufferSize);
  data.push_back(0x41);
  // 1586 data bytes pass the early check (length not above capacity) and are refused only when the
  // stuffing sink counts 1601 bytes.
  EXPECT_TRUE(Encode(0x40, 0, data).empty());
  // Short enough unstuffed, too long once stuffed.
  Bytes escapes(900, 0x10);
  // 900 bytes of 0x10 stuff to 1800 bytes before the 15 bytes of framing are added.
  EXPECT_TRUE(Encode(0x40, 0, escapes).empty());
}

TEST(FrameReaderTest, DecodesValidReplies) {
  Bytes data = {0x03, 0x10, 0x02, 0x83, 0x90, 0x41};
  Bytes f = Reply(0, 0x64, 7, data);
  ReplyFrame r;
  ASSERT_EQ(DecodeReply(f.data(), f.size(), &r), FrameError::kNone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.code, 0x64);
  EXPECT_EQ(r.chunk, 7);
  EXPECT_EQ(Bytes(r.data, r.data + r.data_length), data);

  Bytes bare = Reply(0, 0x5A, 0, {});
  ASSERT_EQ(bare.size(), 15u);
  ASSERT_EQ(DecodeReply(bare.data(), bare.size(), &r), FrameError::kNone);
  EXPECT_EQ(r.data_length, 0u);
}

TEST(FrameReaderTest, RefusesMalformedReplies) {
  Bytes good = Reply(0, 0x5A, 0, {1, 2, 3});
  Bytes bad_crc = good;
  bad_crc[5] ^= 0x01;
  Bytes no_start = good;
  no_start[0] = 0x55;
  Bytes no_end = good;
  no_end.back() = 0x00;
  // Drops the end byte and appends escape plus end, so the escape has only the closing end byte
  // after it.
  Bytes lone_escape(good.begin(), good.end() - 1);
  lone_escape.push_back(0x10);
  lone_escape.push_back(0x03);
  Bytes short_frame = {0x02, 0x00, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
  const struct {
    const char* what;
    Bytes frame;
    FrameError error;
  } cases[] = {
      {"empty", {}, FrameError::kEmpty},
      {"bad CRC", bad_crc, FrameError::kBadCrc},
      {"garbage before the start", no_start, FrameError::kNoStart},
      {"no end byte", no_end, FrameError::kNoEnd},
      {"lone escape before the end byte", lone_escape, FrameError::kLoneEscape},
      {"only the escape and end", {0x02, 0x10, 0x03}, FrameError::kLoneEscape},
      {"14 bytes", short_frame, FrameError::kTooShort},
      {"start and end only", {0x02, 0x03}, FrameError::kTooShort},
  };
  // The order of checks in DecodeReply (empty, start, end, unstuff, length, CRC) decides the error
  // when a frame would fail several of them; for example, {0x02, 0x10, 0x03} fails unstuffing
  // before its length is looked at.
  for (const auto& c : cases) {
    Bytes f = c.frame;
    ReplyFrame r;
    EXPECT_EQ(DecodeReply(f.data(), f.size(), &r), c.error) << c.what;
  }
}

TEST(FrameAccumulatorTest, StopsAtEndByteAndAtTheBufferSize) {
  FrameAccumulator acc;
  Bytes two = Reply(0, 0x5A, 0, {});
  Bytes second = Reply(0, 0x5B, 0, {});
  two.insert(two.end(), second.begin(), second.end());
  // Push stops right after the first end byte and consumes 15 of the 30 bytes, leaving the second
  // frame to the caller.
  EXPECT_EQ(acc.Push(two.data(), two.size()), 15u);
  EXPECT_EQ(acc.state(), FrameAccumulator::State::kComplete);
  EXPECT_EQ(acc.size(), 15u);

  acc.Reset();
  // 1610 bytes with no end byte: the buffer fills at 1600, and the next byte turns the state to
  // overflow.
  Bytes endless(kFrameBufferSize + 10, 0x55);
  endless[0] = 0x02;
  acc.Push(endless.data(), endless.size());
  EXPECT_EQ(acc.state(), FrameAccumulator::State::kOverflow);
  EXPECT_EQ(acc.size(), kFrameBufferSize);
}

TEST(NextChunkTest, WrapsFrom255To2) {
  EXPECT_EQ(NextChunk(0), 1);
  EXPECT_EQ(NextChunk(1), 2);
  EXPECT_EQ(NextChunk(254), 255);
  // After 255 the count goes to 2, never back to 0 or 1.
  EXPECT_EQ(NextChunk(255), 2);
}

TEST(ParseBaudTextTest, AtoiRules) {
  EXPECT_EQ(ParseBaudText("19200"), 19200);
  // Leading spaces and a sign are accepted, parsing stops at the first non-digit, and text with no
  // digits gives 0.
  EXPECT_EQ(ParseBaudText("  +9600xyz"), 9600);
  EXPECT_EQ(ParseBaudText("-5"), -5);
  EXPECT_EQ(ParseBaudText("abc"), 0);
  EXPECT_EQ(ParseBaudText(""), 0);
}

}  // namespace
}  // namespace kzv::r8kovums
