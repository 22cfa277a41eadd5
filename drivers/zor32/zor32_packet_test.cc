/*
 * Checks request building and reply parsing against hand-worked byte frames, and checks
 * DrainInput's stop rule. Wire bytes are fed through MemorySource, so each case runs without a
 * port. Its consumed() count also shows how far a reader went.
 */
#include <gtest/gtest.h>

#include <vector>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_format.h"
#include "drivers/zor32/zor32_packet_reader.h"
#include "drivers/zor32/zor32_packet_writer.h"

namespace zor32 {
namespace {

using Bytes = std::vector<uint8_t>;

// One request, given as its command and data, together with the exact bytes BuildFrame must
// produce for it.
struct FrameCase {
  const char* what;
  uint8_t command;
  Bytes data;
  Bytes frame;
};

// Worked out by hand: each frame sums to 0 modulo 256.
const FrameCase kFrames[] = {
    {"presence query", 0x20, {}, {0x02, 0x01, 0x20, 0xDD}},
    {"encryption state", 0x25, {0x00}, {0x02, 0x02, 0x25, 0x00, 0xD7}},
    {"speed code 6", 0xC0, {0x06}, {0x02, 0x02, 0xC0, 0x06, 0x36}},
    {"template into 258", 0x63, {0x01, 0x02}, {0x02, 0x03, 0x63, 0x01, 0x02, 0x95}},
    {"copy 0 to 1000", 0x64, {0x00, 0x00, 0x03, 0xE8}, {0x02, 0x05, 0x64, 0x00, 0x00, 0x03, 0xE8, 0xAA}},
    {"level 5 at 1", 0xB4, {0x00, 0x01, 0x05}, {0x02, 0x04, 0xB4, 0x00, 0x01, 0x05, 0x40}},
};

TEST(Zor32Frame, BuildsGoldenFrames) {
  for (const FrameCase& c : kFrames) {
    EXPECT_EQ(BuildFrame(c.command, c.data.data(), c.data.size()), c.frame) << c.what;
    // Besides matching the golden bytes, each frame must sum to 0 modulo 256, which is the rule
    // ReceivePacket enforces.
    unsigned sum = 0;
    for (uint8_t b : c.frame) sum += b;
    EXPECT_EQ(sum % 256, 0u) << c.what;
  }
}

TEST(Zor32Frame, ChunkWriteIsTheLongestRequestAndFits) {
  Bytes data(67, 0xAB);  // index, chunk number, 64 template bytes
  const Bytes frame = BuildFrame(kCmdWriteIndex, data.data(), data.size());
  // The frame adds four bytes to the 67 data bytes: type, L, command and checksum.
  ASSERT_EQ(frame.size(), 67u + 4u);
  // L counts the command with the data, so 67 data bytes give L = 68.
  EXPECT_EQ(frame[1], 68);
  EXPECT_EQ(FrameChecksum(frame.data(), frame.size() - 1), frame.back());
  // One byte over kMaxData gives the empty vector, while exactly kMaxData gives a full
  // kMaxFrame-byte frame.
  Bytes too_long(kMaxData + 1, 0);
  EXPECT_TRUE(BuildFrame(0x62, too_long.data(), too_long.size()).empty());
  Bytes longest(kMaxData, 0);
  EXPECT_EQ(BuildFrame(0x62, longest.data(), longest.size()).size(), kMaxFrame);
}

// A byte stream on the wire and the ReceivePacket result it must produce.
struct ReceiveCase {
  const char* what;
  Bytes wire;
  int32_t result;
};

// The "no command byte" frame passes the checksum (02 + 00 + FE = 0x100), so only the empty-length
// rule rejects it. "Header only" yields no body bytes at all, so it reads as silence and not as a
// cut-off frame.
const ReceiveCase kReceives[] = {
    {"accepted", {0x02, 0x02, 0x20, 0x86, 0x56}, ZOR_OK},
    {"checksum off by one", {0x02, 0x02, 0x20, 0x86, 0x57}, ZOR_CHECKSUM_ERROR},
    {"type 4", {0x04, 0x02, 0x20, 0x86, 0x54}, ZOR_HARDWARE_FAILURE},
    {"nothing", {}, ZOR_HARDWARE_NOT_RESPONDING},
    {"type only", {0x02}, ZOR_HARDWARE_NOT_RESPONDING},
    {"header only", {0x02, 0x02}, ZOR_HARDWARE_NOT_RESPONDING},
    {"cut off", {0x02, 0x02, 0x20, 0x86}, ZOR_HARDWARE_FAILURE},
    {"no command byte", {0x02, 0x00, 0xFE}, ZOR_HARDWARE_FAILURE},
    {"encrypted frame type", {0x03, 0x02, 0x20, 0x86, 0x55}, ZOR_OK},
};

TEST(Zor32Receive, ResultForEachWireShape) {
  for (const ReceiveCase& c : kReceives) {
    MemorySource source(c.wire.data(), c.wire.size());
    Packet packet;
    EXPECT_EQ(ReceivePacket(source, 100, &packet), c.result) << c.what;
  }
}

// A byte left after the frame checks that ReceivePacket reads exactly one frame and leaves the
// next frame's bytes in the source.
TEST(Zor32Receive, HandsBackCommandAndDataAndNoMore) {
  const Bytes wire = BuildFrame(0x30, Bytes{0x00, 0x07, 0xC8}.data(), 3);
  Bytes stream = wire;
  stream.push_back(0x99);  // the next frame's first byte stays unread
  MemorySource source(stream.data(), stream.size());
  Packet packet;
  ASSERT_EQ(ReceivePacket(source, 100, &packet), ZOR_OK);
  EXPECT_EQ(packet.command, 0x30);
  ASSERT_EQ(packet.data_length, 3u);
  EXPECT_EQ(packet.data[1], 0x07);
  EXPECT_EQ(packet.data[2], 0xC8);
  EXPECT_TRUE(packet.Has(3));
  EXPECT_FALSE(packet.Has(4));
  // The reader must stop at the checksum, not at the end of the buffer.
  EXPECT_EQ(source.consumed(), wire.size());
}

// A reply with kMaxData data bytes fills Packet::data to its last slot, and its values 0, 1, 2 and
// so on show that nothing was shifted.
TEST(Zor32Receive, LongestReplyFitsTheFixedBuffer) {
  Bytes data(kMaxData);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const Bytes wire = BuildFrame(0x81, data.data(), data.size());
  MemorySource source(wire.data(), wire.size());
  Packet packet;
  ASSERT_EQ(ReceivePacket(source, 100, &packet), ZOR_OK);
  EXPECT_EQ(packet.data_length, kMaxData);
  EXPECT_EQ(packet.data[kMaxData - 1], static_cast<uint8_t>(kMaxData - 1));
}

// 0x8FFF leftover bytes end in silence and drain cleanly. A stream longer than 0x9000 bytes stops
// at exactly 0x9000 bytes dropped.
TEST(Zor32Drain, QuietLineAfterLeftoversAndEndlessStream) {
  Bytes leftovers(0x9000 - 1, 0x55);
  MemorySource some(leftovers.data(), leftovers.size());
  EXPECT_EQ(DrainInput(some), ZOR_OK);
  EXPECT_EQ(some.consumed(), leftovers.size());

  Bytes endless(0x9000 + 10, 0x55);
  MemorySource stream(endless.data(), endless.size());
  // The failure leaves the last 10 bytes unread.
  EXPECT_EQ(DrainInput(stream), ZOR_CLEAR_RX_BUFFER_FAILURE);
  EXPECT_EQ(stream.consumed(), 0x9000u);
}

}  // namespace
}  // namespace zor32
