// Frame goldens, written out byte by byte from the bus description.
#include "plugins/durnick/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace durnick {
namespace {

using Bytes = std::vector<uint8_t>;

// Each golden ends with the negated byte sum; enrol to address 2 sums 2+0x49+2 = 0x4D and gets
// 0xB3. In the two-byte-length case 0x85 carries the long-length bit, so the length goes out as
// 0x01 0x00 and the check is -(3+0x85+1+0+0xAA) mod 256 = 0xCD.
TEST(FrameTest, BuiltFramesMatchTheirGoldens) {
  struct Case {
    const char* what;
    uint8_t address, command;
    Bytes data, frame;
  } cases[] = {
      {"status poll", 1, 0x3B, {}, {0xFF, 0x0A, 0x01, 0x3B, 0x00, 0xC4, 0xFF}},
      {"abort", 6, 0x32, {}, {0xFF, 0x0A, 0x06, 0x32, 0x00, 0xC8, 0xFF}},
      {"enrol", 2, 0x49, {0, 0}, {0xFF, 0x0A, 0x02, 0x49, 0x02, 0x00, 0x00, 0xB3, 0xFF}},
      {"verify",
       1,
       0x4A,
       {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {0xFF, 0x0A, 0x01, 0x4A, 0x0B, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x7D, 0xFF}},
      {"two-byte length", 3, 0x85, {0xAA}, {0xFF, 0x0A, 0x03, 0x85, 0x01, 0x00, 0xAA, 0xCD, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BuildFrame(c.address, c.command, c.data), c.frame);
  }
  // 90 data bytes plus seven framing bytes (two start bytes, address, command, one length byte,
  // check, end) is the largest frame accepted; one byte more and BuildFrame returns an empty
  // vector.
  EXPECT_EQ(BuildFrame(1, 0x50, Bytes(90, 'x')).size(), 90u + 7u);
  EXPECT_TRUE(BuildFrame(1, 0x50, Bytes(91, 'x')).empty());
}

struct Received {
  std::vector<FrameReceiver::Answer> answers;
  std::vector<std::string> texts;
};

// A fresh receiver per call, so no state carries over between cases; the awaited hook returns the
// same value for every any-address frame.
Received FeedAll(const Bytes& bytes, int count, int awaited) {
  Received out;
  FrameReceiver rx;
  rx.SetReaderCount(count);
  // The hooks are given in declaration order: awaited, on_command (left empty), on_answer,
  // on_debug.
  rx.SetHooks({[awaited] { return awaited; }, nullptr,
               [&out](const FrameReceiver::Answer& a) { out.answers.push_back(a); },
               [&out](const std::string& t, int) { out.texts.push_back(t); }});
  for (uint8_t b : bytes) rx.Feed(b);
  return out;
}

TEST(FrameTest, ReceiverTakesGoodAnswersAndSaysWhyItDropsBadOnes) {
  struct Case {
    const char* what;
    Bytes bytes;
    int count, awaited;
    int reader;            // of the one answer taken, -1 none
    Bytes data;
    std::string text;      // debug text expected, "" none
  } cases[] = {
      {"status answer", {0xFF, 0x0A, 0x02, '0', 0x03, 0x00, 0x04, 0x00, 0xC7, 0xFF}, 2, -1, 1, {0, 4, 0}, ""},
      {"leading noise and doubled start",
       {0x11, 0xFF, 0xFF, 0x0A, 0x01, '8', 0x00, 0xC7, 0xFF}, 1, -1, 0, {}, ""},
      {"two-byte length", {0xFF, 0x0A, 0x01, 0xB0, 0x02, 0x00, 0x05, 0x06, 0x42, 0xFF}, 1, -1, 0, {5, 6}, ""},
      {"address 0xFF goes to the awaited reader",
       {0xFF, 0x0A, 0xFF, '0', 0x03, 0x00, 0x04, 0x00, 0xCA, 0xFF}, 3, 2, 2, {0, 4, 0}, ""},
      {"address 0xFF with nobody awaited", {0xFF, 0x0A, 0xFF, '0', 0x00, 0xD1, 0xFF}, 3, -1, -1, {},
       "Message von/an Adresse FF"},
      {"address beyond the count", {0xFF, 0x0A, 0x03, '0', 0x00, 0xCD, 0xFF}, 2, -1, -1, {},
       "Message von/an Adresse 03"},
      {"bad checksum", {0xFF, 0x0A, 0x01, '0', 0x03, 0x00, 0x04, 0x00, 0x00, 0xFF}, 1, -1, -1, {},
       "Checksumme 00 statt C8"},
      {"two-byte length of 100", {0xFF, 0x0A, 0x01, 0xB0, 0x64, 0x00}, 1, -1, -1, {},
       "Error Received: result = 100"},
      {"one-byte length of 100", {0xFF, 0x0A, 0x01, '0', 0x64}, 1, -1, -1, {}, "Error Received: result = 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Received r = FeedAll(c.bytes, c.count, c.awaited);
    // Every table checksum negates the sum from address to data; the any-address case sums
    // 0xFF+0x30+3+4 = 0x136, so 0xCA closes it. In the noise case 0x11 is skipped in state 0 and
    // the second 0xFF keeps state 1.
    if (c.reader < 0) {
      EXPECT_TRUE(r.answers.empty());
    } else {
      ASSERT_EQ(r.answers.size(), 1u);
      EXPECT_EQ(r.answers[0].reader, c.reader);
      EXPECT_EQ(r.answers[0].address, c.reader + 1);
      EXPECT_EQ(r.answers[0].data, c.data);
    }
    // A refused frame must leave exactly one debug text, a good one none.
    if (c.text.empty()) EXPECT_TRUE(r.texts.empty());
    else EXPECT_EQ(r.texts, std::vector<std::string>{c.text});
  }
}

TEST(FrameTest, EndByteStartsTheNextFrame) {
  // Two status answers back to back: the first frame's end byte is the
  // second one's start.
  Bytes two = {0xFF, 0x0A, 0x01, '0', 0x00, 0xCF, 0xFF, 0x0A, 0x01, '0', 0x00, 0xCF, 0xFF};
  // Each frame sums 1+0x30+0 = 0x31 and closes with 0xCF.
  EXPECT_EQ(FeedAll(two, 1, -1).answers.size(), 2u);
}

}  // namespace
}  // namespace durnick
