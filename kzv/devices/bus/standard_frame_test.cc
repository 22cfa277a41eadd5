// Golden frames of the device bus, both directions, and the receiver's
// handling of bad, repeated, oversized and acknowledgement input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kzv/devices/bus/line_key.h"
#include "kzv/devices/bus/standard_frame_reader.h"
#include "kzv/devices/bus/standard_frame_writer.h"
#include "kzv/devices/bus/standard_protokoll_format.h"
#include "sim/bus_slave.h"

namespace kzv::bus {
namespace {

// Reads whitespace-separated hex byte values, such as the wire strings below, and stops at the
// first token that is not hex.
std::vector<uint8_t> Hex(const std::string& text) {
  std::istringstream in(text);
  std::vector<uint8_t> out;
  unsigned v;
  while (in >> std::hex >> v) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Short wrapper so each golden entry names only its addresses and text.
std::string Body(unsigned dst, unsigned src, const std::string& text) { return BuildMessageBody(dst, src, text); }

// One frame in both directions: the sequence, addresses and text it is built from, and the exact
// bytes expected on the wire.
struct Golden {
  const char* name;
  uint8_t seq;
  unsigned dst, src;
  std::string text;
  const char* wire;
};

// Computed by hand-written reference code from the protocol description.
const Golden kGoldens[] = {
    // First frame after start: key from position 0; "2" ^ "?" = 0x0D is escaped.
    {"letter_A", 'A', 2, 1, "0401", "02 41 51 16 4D 7B 16 55 5A 42 16 48 53 28 3E 03 37 30"},
    // Last letter: key from position 25.
    {"letter_Z", 'Z', 2, 1, "0401", "02 5A 31 7F 72 5E 16 49 1D 16 48 69 28 7D 03 31 38"},
    // Digits are not scrambled: only SOH and EOT need SYN.
    {"digits", '1', 2, 1, "0401", "02 31 16 41 32 31 7B 30 34 30 31 7D 16 44 03 33 34"},
    // A code page 437 text ("Außen" has 0x81 here as in "Au\x81en").
    {"cp437", 'B', 2, 1,
     "0302Au\x81"
     "en",
     "02 42 3E 78 5F 16 51 46 16 4B 52 67 7B 5C B3 50 41 16 4A 4B 03 41 30"},
    // Frames of the terminal (address 2) to KZV.
    {"slave_digits", '3', 1, 2, "0512", "02 33 16 41 31 32 7B 30 35 31 32 7D 16 44 03 33 35"},
    {"slave_letter", 'C', 1, 2, "05123", "02 43 4B 5F 58 16 4D 16 48 57 64 16 48 16 5A 4F 31 03 35 35"},
};

// Every golden frame has to come out of the writer byte for byte with the default key.
TEST(StandardFrameTest, EncodesGoldenFrames) {
  const std::string key = DefaultLineKey();
  for (const Golden& g : kGoldens) {
    EXPECT_EQ(EncodeFrame(g.seq, Body(g.dst, g.src, g.text), key), Hex(g.wire)) << g.name;
  }
}

// Records every sink call so each test can compare the sent and received control traffic and the
// delivered messages.
class RecordingSink : public FrameReaderSink {
 public:
  void OnAckReceived(uint8_t seq) override { acks_in.push_back(seq); }
  void OnNakReceived() override { ++naks_in; }
  void OnFlowControl(uint8_t b) override { flow.push_back(b); }
  void SendAck(uint8_t seq) override { acks_out.push_back(seq); }
  void SendNak() override { ++naks_out; }
  void OnMessage(unsigned source, const std::string& text) override {
    messages.push_back(std::to_string(source) + ":" + text);
  }
  std::vector<uint8_t> acks_in, acks_out, flow;
  int naks_in = 0, naks_out = 0;
  std::vector<std::string> messages;
};

// A fresh reader and sink per frame make each golden yield exactly one message and one ACK
// carrying its own sequence.
TEST(StandardFrameTest, DecodesGoldenFramesAndAcknowledgesThem) {
  for (const Golden& g : kGoldens) {
    RecordingSink sink;
    StandardFrameReader reader(DefaultLineKey(), &sink);
    const auto wire = Hex(g.wire);
    reader.Feed(wire.data(), wire.size());
    ASSERT_EQ(sink.messages.size(), 1u) << g.name;
    EXPECT_EQ(sink.messages[0], std::to_string(g.src) + ":" + g.text) << g.name;
    EXPECT_EQ(sink.acks_out, std::vector<uint8_t>{g.seq}) << g.name;
    EXPECT_EQ(sink.naks_out, 0) << g.name;
  }
}

TEST(StandardFrameTest, BadCheckByteIsAnsweredWithNakAndNotDelivered) {
  RecordingSink sink;
  StandardFrameReader reader(DefaultLineKey(), &sink);
  auto wire = Hex(kGoldens[4].wire);
  // The last byte is the low check digit; swapping it for another valid hex digit makes the check
  // comparison fail without making HexValue reject the digit.
  wire.back() = wire.back() == '5' ? '6' : '5';
  reader.Feed(wire.data(), wire.size());
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(sink.naks_out, 1);
  EXPECT_TRUE(sink.acks_out.empty());
  // The same frame arriving intact afterwards is taken.
  const auto good = Hex(kGoldens[4].wire);
  reader.Feed(good.data(), good.size());
  EXPECT_EQ(sink.messages.size(), 1u);
}

// The second copy carries sequence 'C', which equals last_accepted_, so the reader enters
// kRepeated, answers ETX with another ACK and ignores the body.
TEST(StandardFrameTest, RepeatedFrameIsAcknowledgedAgainButDeliveredOnce) {
  RecordingSink sink;
  StandardFrameReader reader(DefaultLineKey(), &sink);
  const auto wire = Hex(kGoldens[5].wire);
  reader.Feed(wire.data(), wire.size());
  reader.Feed(wire.data(), wire.size());
  EXPECT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.acks_out, (std::vector<uint8_t>{'C', 'C'}));
}

// After 'Z' the letters go back to 'B' rather than 'A', and after '9' the digits go back to '1'.
TEST(StandardFrameTest, SequenceAdvanceWrapsPastA) {
  struct {
    uint8_t from;
    SequenceMode mode;
    uint8_t to;
  } cases[] = {{'A', SequenceMode::kLetters, 'B'},
               {'Y', SequenceMode::kLetters, 'Z'},
               {'Z', SequenceMode::kLetters, 'B'},
               {'1', SequenceMode::kDigits, '2'},
               {'9', SequenceMode::kDigits, '1'}};
  for (const auto& c : cases) EXPECT_EQ(NextSequence(c.from, c.mode), c.to) << c.from;
}

// 84 bytes at 'Z' use key characters 25 through 108, the last of 109; one more is refused, and the
// length limit refuses it even for an unscrambled digit sequence.
TEST(StandardFrameTest, BodyLongerThanTheKeyIsNeverEncoded) {
  const std::string key = DefaultLineKey();
  const std::string longest(kMaxBodyLength, 'x');
  EXPECT_FALSE(EncodeFrame('Z', longest, key).empty()) << "84 bytes from position 25 fit";
  EXPECT_TRUE(EncodeFrame('Z', longest + "x", key).empty());
  EXPECT_TRUE(EncodeFrame('1', longest + "x", key).empty());
  EXPECT_TRUE(BuildMessageBody(10, 1, "x").empty()) << "addresses are one digit";
}

// 'a' is above kEscapeLimit, so no SYN is needed and the check is a plain XOR. From position 25
// the key runs out after 84 bytes, so overrun_ is set and the correct check still gets a NAK.
TEST(StandardFrameTest, ScrambledBodyRunningPastTheKeyIsRefused) {
  // Hand-made frame with 90 plain bytes at sequence "Z": unscrambling would
  // need key characters 25..114.
  RecordingSink sink;
  StandardFrameReader reader(DefaultLineKey(), &sink);
  std::vector<uint8_t> wire = {kStx, 'Z'};
  uint8_t check = 'Z';
  for (int i = 0; i < 90; ++i) {
    wire.push_back('a');
    check ^= 'a';
  }
  wire.push_back(kEtx);
  wire.push_back(static_cast<uint8_t>(HexDigit(check >> 4)));
  wire.push_back(static_cast<uint8_t>(HexDigit(check)));
  reader.Feed(wire.data(), wire.size());
  EXPECT_EQ(sink.naks_out, 1);
  EXPECT_TRUE(sink.messages.empty());
}

// Sequence '1' gives a negative scrambling position, so the body travels plain with only SOH and
// EOT escaped. The body is longer than kMaxBodyLength but under kMaxReceiveBody. After the first
// EOT the parser waits for another brace and delivers "0512". The 300-character text reaches
// kMaxMessageText and is dropped.
TEST(StandardFrameTest, BodyCarriesSeveralMessagesAndOverlongTextsAreDropped) {
  std::string body = Body(1, 2, "0401");
  body += "{0512}";
  body += static_cast<char>(kEot);
  body += "{" + std::string(300, 'y') + "}";
  body += static_cast<char>(kEot);
  RecordingSink sink;
  StandardFrameReader reader(DefaultLineKey(), &sink);
  // Too long for our own writer; built here in digit mode.
  std::vector<uint8_t> raw = {kStx, '1'};
  uint8_t check = '1';
  for (char c : body) {
    uint8_t b = static_cast<uint8_t>(c);
    // Mirrors EncodeFrame's escaping: the SYN and the shifted byte both count in the check.
    if (b < kEscapeLimit) {
      raw.push_back(kSyn);
      check ^= kSyn;
      b = static_cast<uint8_t>(b + kEscapeOffset);
    }
    raw.push_back(b);
    check ^= b;
  }
  raw.push_back(kEtx);
  raw.push_back(static_cast<uint8_t>(HexDigit(check >> 4)));
  raw.push_back(static_cast<uint8_t>(HexDigit(check)));
  reader.Feed(raw.data(), raw.size());
  EXPECT_EQ(sink.messages, (std::vector<std::string>{"2:0401", "2:0512"}));
}

// Outside a frame, the byte after ACK is reported as the acknowledged sequence, even across two
// Feed calls. A stray 'x' is ignored while idle, and flow_control() keeps the last DC byte.
TEST(StandardFrameTest, ControlBytesOutsideFrames) {
  RecordingSink sink;
  StandardFrameReader reader(DefaultLineKey(), &sink);
  const std::vector<uint8_t> in = {kAck, 'B', kNak, kDc2, kDc4, 'x', kAck};
  reader.Feed(in.data(), in.size());
  reader.Feed('K');
  EXPECT_EQ(sink.acks_in, (std::vector<uint8_t>{'B', 'K'}));
  EXPECT_EQ(sink.naks_in, 1);
  EXPECT_EQ(sink.flow, (std::vector<uint8_t>{kDc2, kDc4}));
  EXPECT_EQ(reader.flow_control(), kDc4);
  EXPECT_TRUE(sink.messages.empty());
}

// One character short of kKeyLength is no longer a usable key.
TEST(LineKeyTest, DefaultKeyIsJoinedFromFivePiecesAndMatchesTheSlaveFirmware) {
  const std::string key = DefaultLineKey();
  EXPECT_EQ(key.size(), kKeyLength);
  EXPECT_TRUE(IsUsableLineKey(key));
  EXPECT_EQ(key, kzv::sim::BusSlave::FirmwareKey());
  EXPECT_FALSE(IsUsableLineKey(key.substr(1)));
}

// Only a value of full key length replaces the default; a key one character short and an empty
// value both fall back and set used_default.
TEST(LineKeyTest, SiteSettingOverridesTheDefaultOnlyWithAFullKey) {
  char dir_template[] = "/tmp/linekeyXXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string ini = std::string(dir_template) + "/kzv.ini";
  const std::string own(kKeyLength, 'q');
  struct {
    std::string value;
    bool expect_default;
  } cases[] = {{own, false}, {own.substr(1), true}, {"", true}};
  for (const auto& c : cases) {
    FILE* f = fopen(ini.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "[QD4LM]\nCOMPORT=3\nBUS_SCHLUESSEL=%s\n", c.value.c_str());
    fclose(f);
    bool used_default = false;
    const std::string key = LineKeyFromIni(ini, &used_default);
    EXPECT_EQ(used_default, c.expect_default) << c.value.size();
    EXPECT_EQ(key, c.expect_default ? DefaultLineKey() : own);
  }
  bool used_default = false;
  // A file that cannot be opened also falls back to the default.
  EXPECT_EQ(LineKeyFromIni(std::string(dir_template) + "/missing.ini", &used_default), DefaultLineKey());
  EXPECT_TRUE(used_default);
  std::remove(ini.c_str());
  rmdir(dir_template);
}

}  // namespace
}  // namespace kzv::bus
