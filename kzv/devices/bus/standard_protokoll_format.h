// Wire format of the "Standard-Protokoll" device bus: control bytes, frame
// layout limits and the sequence rules shared by the frame reader and writer.
//
// Frame:  STX, sequence, body (scrambled, escaped), ETX, check byte as two
//         upper-case hex characters. The check byte is the sequence XOR every
//         byte sent between the sequence and ETX (SYN escapes included).
// Body:   SOH, destination digit, source digit, "{", text, "}", EOT; a body
//         may carry several "{text}" EOT messages one after another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzv::bus {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kDc1 = 0x11;
constexpr uint8_t kDc2 = 0x12;
constexpr uint8_t kDc4 = 0x14;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kSyn = 0x16;

// Bytes below this value travel as SYN followed by the byte + kEscapeOffset.
constexpr uint8_t kEscapeLimit = 0x1B;
constexpr uint8_t kEscapeOffset = 0x40;

// KZV itself is bus address 1; slave addresses are one decimal digit.
constexpr unsigned kMasterAddress = 1;
constexpr unsigned kMaxAddress = 9;

// The line key: 109 characters joined from five pieces.
constexpr size_t kKeyLength = 109;
constexpr size_t kKeyPieceLengths[5] = {25, 25, 9, 25, 25};

// The scrambling position starts at most at 25 ("Z" - "A") and moves one
// key character per body byte, so 84 body bytes are all the key covers.
constexpr size_t kMaxBodyLength = 84;
// Body header "SOH d s {" and trailer "} EOT" around a message text.
constexpr size_t kBodyOverhead = 6;
constexpr size_t kMaxSendText = kMaxBodyLength - kBodyOverhead;

// Longest message text the body parser collects (the "}" included).
constexpr size_t kMaxMessageText = 254;
// Longest unscrambled (digit mode) body the receiver keeps.
constexpr size_t kMaxReceiveBody = 512;

// Resends of one frame before it is given up.
constexpr unsigned kMaxResends = 4;

// Link supervision.
constexpr uint32_t kKeepAliveIntervalMs = 10000;
constexpr uint32_t kLinkTimeoutMs = 90000;

enum class SequenceMode : uint8_t { kDigits = 0, kLetters = 1 };

constexpr uint8_t kFirstLetterSequence = 'A';
constexpr uint8_t kFirstDigitSequence = '1';

// "A".."Z" then back to "B" ("A" is only used by the very first frame);
// "1".."9" then back to "1".
constexpr uint8_t NextSequence(uint8_t seq, SequenceMode mode) {
  if (mode == SequenceMode::kLetters) {
    if (seq < 'A' || seq >= 'Z') return 'B';
    return static_cast<uint8_t>(seq + 1);
  }
  if (seq < '1' || seq >= '9') return '1';
  return static_cast<uint8_t>(seq + 1);
}

// Scrambling start for a frame sequence; negative means "not scrambled"
// (digit sequences and the few characters between "9" and "A").
constexpr int ScramblePosition(uint8_t seq) { return static_cast<int>(seq) - 'A'; }

// A sequence character a receiver accepts ("0" to "Z").
constexpr bool IsValidSequence(uint8_t seq) { return seq >= '0' && seq <= 'Z'; }

constexpr char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0x0F]; }

// -1 for a character that is not a hex digit (lower case is tolerated).
constexpr int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace kzv::bus
