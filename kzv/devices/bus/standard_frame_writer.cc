/*
 * Turns a message text into a body and a body into the bytes of one frame, and builds the two-byte
 * ACK and the one-byte NAK. EncodeFrame scrambles each body byte first, then escapes the result,
 * and folds every byte it actually sends after the sequence into the check. StandardFrameReader
 * undoes these steps in the opposite order.
 */
#include "kzv/devices/bus/standard_frame_writer.h"

#include "kzv/devices/bus/standard_protokoll_format.h"

namespace kzv::bus {

std::string BuildMessageBody(unsigned destination, unsigned source, std::string_view text) {
  // Each address becomes a single character '0' + n, so 10 or more would produce a non-digit; the
  // empty result is what callers test for refusal.
  if (destination > kMaxAddress || source > kMaxAddress) return {};
  std::string body;
  body.reserve(text.size() + kBodyOverhead);
  body.push_back(static_cast<char>(kSoh));
  body.push_back(static_cast<char>('0' + destination));
  body.push_back(static_cast<char>('0' + source));
  body.push_back('{');
  body.append(text);
  body.push_back('}');
  body.push_back(static_cast<char>(kEot));
  return body;
}

std::vector<uint8_t> EncodeFrame(uint8_t sequence, std::string_view body, std::string_view key) {
  if (body.size() > kMaxBodyLength) return {};
  int position = ScramblePosition(sequence);
  // Example: sequence 'Z' starts at position 25, so a 109-character key covers 84 body bytes and
  // an 85th is refused. Digit sequences have a negative position and skip this test.
  if (position >= 0 && static_cast<size_t>(position) + body.size() > key.size()) return {};

  std::vector<uint8_t> frame;
  // The worst case is every byte escaped into two, plus STX, sequence, ETX and the two check
  // digits.
  frame.reserve(body.size() * 2 + 5);
  frame.push_back(kStx);
  frame.push_back(sequence);
  uint8_t check = sequence;
  for (char c : body) {
    uint8_t b = static_cast<uint8_t>(c);
    if (position >= 0) b ^= static_cast<uint8_t>(key[static_cast<size_t>(position++)]);
    // Escaping is decided on the scrambled byte, so a printable letter can still need SYN once it
    // is XORed with the key.
    if (b < kEscapeLimit) {
      frame.push_back(kSyn);
      check ^= kSyn;
      b = static_cast<uint8_t>(b + kEscapeOffset);
    }
    frame.push_back(b);
    check ^= b;
  }
  frame.push_back(kEtx);
  frame.push_back(static_cast<uint8_t>(HexDigit(check >> 4)));
  frame.push_back(static_cast<uint8_t>(HexDigit(check)));
  return frame;
}

std::vector<uint8_t> EncodeAck(uint8_t sequence) { return {kAck, sequence}; }

std::vector<uint8_t> EncodeNak() { return {kNak}; }

}  // namespace kzv::bus
