/*
 * Simulates a bus slave's link layer. Received bytes collect in rx_; Scan splits them into ACK,
 * NAK, keep-alive bytes and STX frames; TryFrame checks, acknowledges, unescapes and descrambles a
 * frame; TakeBody hands each text addressed to this slave to OnMessageLocked. Outgoing texts queue
 * in outbox_ and go out one at a time; the frame in flight is resent on NAK, on an ACK with
 * another sequence or after ack_timeout_ms_ of silence, at most four times, then dropped. Public
 * entry points take mu_, and the Locked and private helpers run with it held.
 */
#include "sim/bus_slave.h"

#include <chrono>

namespace kzv::sim {
namespace {

// Line bytes of the protocol.
constexpr uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06;
constexpr uint8_t DC2 = 0x12, DC4 = 0x14, NAK = 0x15, SYN = 0x16;

int HexNibble(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string BusSlave::FirmwareKey() {
  static const char* const parts[] = {"P?Jnjv8bU:)25/wOX}p27f*+:", "0MC%9)8XUyfva!dk)Mo*)iaDS",
                                      "3J4!A/:3:", "mX]ShT!&LA-15avg~|d^IfCm+",
                                      "jJmHE@nlTjqI|br:{KIT1jTIr"};
  std::string k;
  for (const char* p : parts) k += p;
  return k;
}

BusSlave::BusSlave(std::string name, unsigned address, std::string key)
    : Peer(std::move(name)), address_(address), key_(std::move(key)) {}

BusSlave::~BusSlave() { Stop(); }

// Steady-clock milliseconds, so only differences between two readings matter and wall-clock
// changes do not shift timeouts.
uint64_t BusSlave::NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void BusSlave::SetBusFaults(const BusSlaveFaults& f) {
  std::lock_guard<std::mutex> g(mu_);
  faults_ = f;
}
BusSlaveFaults BusSlave::bus_faults() const {
  std::lock_guard<std::mutex> g(mu_);
  return faults_;
}
BusSlaveStats BusSlave::stats() const {
  std::lock_guard<std::mutex> g(mu_);
  return stats_;
}
std::vector<std::string> BusSlave::ReceivedMessages() const {
  std::lock_guard<std::mutex> g(mu_);
  return received_;
}
void BusSlave::ClearReceived() {
  std::lock_guard<std::mutex> g(mu_);
  received_.clear();
}
void BusSlave::SetKeepAliveIntervalMs(uint32_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  keep_alive_ms_ = ms;
}
void BusSlave::SetAckTimeoutMs(uint32_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  ack_timeout_ms_ = ms;
}
// Switching restarts the sequence at the first of the chosen series; digit sequences also turn
// scrambling off in BuildFrame.
void BusSlave::UseDigitSequences(bool digits) {
  std::lock_guard<std::mutex> g(mu_);
  digits_ = digits;
  next_seq_ = digits ? '1' : 'A';
}

void BusSlave::SendToMaster(const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  SendToMasterLocked(text);
}

// The body adds six bytes around the text (SOH, two address digits, the braces, EOT), so texts up
// to 78 characters are queued and longer ones only counted as dropped. A text goes out at once
// only when nothing awaits an ACK.
void BusSlave::SendToMasterLocked(const std::string& text) {
  // The firmware's key covers 84 body bytes from position 25 at most.
  if (text.size() + 6 > 84) {
    ++stats_.own_frames_dropped;
    return;
  }
  outbox_.push_back(text);
  if (!waiting_ack_) SendNextFrameLocked();
}

bool BusSlave::HasUnconfirmedFrames() const {
  std::lock_guard<std::mutex> g(mu_);
  return waiting_ack_ || !outbox_.empty();
}

// 'A' is used only for the first letter frame after construction or UseDigitSequences; later wraps
// go from 'Z' to 'B'.
uint8_t BusSlave::NextSeq(uint8_t seq) const {
  if (digits_) return seq >= '9' ? '1' : seq + 1;
  return seq >= 'Z' ? 'B' : seq + 1;
}

std::vector<uint8_t> BusSlave::BuildFrame(const std::string& text, uint8_t seq) const {
  std::string body;
  body += static_cast<char>(SOH);
  body += '1';
  body += static_cast<char>('0' + address_);
  body += '{' + text + '}';
  body += static_cast<char>(EOT);

  std::vector<uint8_t> out{STX, seq};
  uint8_t sum = seq;
  const bool scramble = !digits_;
  // Example: sequence 'C' starts at key byte 2, so a 20-byte body uses key bytes 2 to 21.
  size_t k = seq - 'A';
  for (char ch : body) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (scramble) c ^= static_cast<uint8_t>(key_.at(k++));
    // Escaping keeps control bytes such as STX, ETX, ACK and NAK out of the body, so the receiver
    // can find frame bounds; 0x03 goes out as SYN 0x43.
    if (c < 0x1B) {
      out.push_back(SYN);
      sum ^= SYN;
      c += 0x40;
    }
    out.push_back(c);
    sum ^= c;
  }
  static const char hex[] = "0123456789ABCDEF";
  // The check covers the sequence and every byte as sent, SYN included, and TryFrame recomputes it
  // the same way.
  out.push_back(ETX);
  out.push_back(hex[sum >> 4]);
  out.push_back(hex[sum & 15]);
  return out;
}

// Keeps the intact frame in in_flight_ for resends and restarts tries_ at zero.
void BusSlave::SendNextFrameLocked() {
  if (outbox_.empty()) return;
  const std::string text = outbox_.front();
  outbox_.pop_front();
  in_flight_seq_ = next_seq_;
  in_flight_ = BuildFrame(text, in_flight_seq_);
  waiting_ack_ = true;
  tries_ = 0;
  sent_at_ = NowMs();
  std::vector<uint8_t> wire = in_flight_;
  // Only this first transmission has the flipped last check digit; resends use in_flight_ and
  // carry the correct one.
  if (faults_.corrupt_checks > 0) {
    --faults_.corrupt_checks;
    wire.back() = wire.back() == '0' ? '1' : '0';
  }
  ++stats_.own_frames_sent;
  Send(wire);
  if (faults_.send_twice > 0) {
    --faults_.send_twice;
    Send(in_flight_);
  }
}

void BusSlave::OnBytes(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> g(mu_);
  rx_.insert(rx_.end(), data, data + length);
  Scan();
}

// Bytes before index i are consumed; an incomplete ACK or frame at the end stays in rx_ for the
// next call.
void BusSlave::Scan() {
  size_t i = 0;
  while (i < rx_.size()) {
    const uint8_t b = rx_[i];
    if (b == ACK) {
      if (i + 1 >= rx_.size()) break;  // its sequence is still to come
      const uint8_t seq = rx_[i + 1];
      i += 2;
      ++stats_.acks_received;
      // Every ACK is counted, but with ignore_acks set or nothing in flight it changes nothing.
      if (faults_.ignore_acks || !waiting_ack_) continue;
      // A matching ACK advances the sequence and sends the next queued text; an ACK for another
      // sequence triggers a resend, sharing the four-try limit with NAK and timeout resends.
      if (seq == in_flight_seq_) {
        waiting_ack_ = false;
        next_seq_ = NextSeq(in_flight_seq_);
        SendNextFrameLocked();
      } else if (tries_ < 4) {
        ++tries_;
        ++stats_.resends;
        sent_at_ = NowMs();
        Send(in_flight_);
      }
      continue;
    }
    if (b == NAK) {
      ++i;
      ++stats_.naks_received;
      if (waiting_ack_ && tries_ < 4) {
        ++tries_;
        ++stats_.resends;
        sent_at_ = NowMs();
        Send(in_flight_);
      }
      continue;
    }
    if (b == DC4 || b == DC2) {
      ++i;
      ++stats_.keep_alives_received;
      continue;
    }
    if (b == STX) {
      // Dropping the bytes before STX lets TryFrame assume the frame starts at rx_[0]; returning
      // on 0 keeps the partial frame.
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(i));
      i = 0;
      const size_t used = TryFrame();
      if (used == 0) return;  // wait for the rest
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(used));
      continue;
    }
    ++i;  // noise between frames
  }
  // i falls short of the end only after the incomplete-ACK break, which leaves that ACK in rx_.
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(std::min(i, rx_.size())));
}

size_t BusSlave::TryFrame() {
  // rx_[0] is STX. Find ETX and the two check characters.
  size_t etx = 0;
  for (size_t j = 1; j < rx_.size(); ++j) {
    // Returning j keeps the new STX at the front, so Scan tries it next.
    if (rx_[j] == STX) {
      ++stats_.bad_frames;
      return j;  // a new frame began: the broken one is dropped
    }
    if (rx_[j] == ETX) {
      etx = j;
      break;
    }
  }
  // Incomplete frames wait, but past 1024 buffered bytes everything is discarded so rx_ stays
  // bounded.
  if (etx == 0 || etx + 2 >= rx_.size()) {
    if (rx_.size() > 1024) {
      ++stats_.bad_frames;
      return rx_.size();
    }
    return 0;
  }
  // Example: STX at 0, sequence at 1 and ETX at 10 consume 13 bytes with the two check characters;
  // ETX at index 1 leaves no sequence byte.
  const size_t used = etx + 3;
  if (etx < 2) {
    ++stats_.bad_frames;
    return used;
  }
  const uint8_t seq = rx_[1];
  uint8_t sum = seq;
  for (size_t j = 2; j < etx; ++j) sum ^= rx_[j];
  const int hi = HexNibble(rx_[etx + 1]), lo = HexNibble(rx_[etx + 2]);
  const bool check_ok = hi >= 0 && lo >= 0 && (hi << 4 | lo) == sum;

  // last_taken_seq_ starts at -1, so the first frame is never taken for a repetition.
  if (seq == last_taken_seq_) {
    // The master did not see our ACK: confirm again, do not take it twice.
    ++stats_.repetitions;
    Send({ACK, seq});
    return used;
  }
  if (!check_ok || seq < '0' || seq > 'Z') {
    ++stats_.bad_frames;
    Send({NAK});
    return used;
  }
  if (faults_.nak_frames > 0) {
    --faults_.nak_frames;
    ++stats_.bad_frames;
    Send({NAK});
    return used;
  }
  // Undo the escapes, then the scrambling (letter sequences only).
  std::string body;
  // Sequences below 'A', the digits among them, give a negative start and skip descrambling; 'A'
  // starts at key index 0.
  const int start = static_cast<int>(seq) - 'A';
  size_t k = start >= 0 ? static_cast<size_t>(start) : 0;
  bool esc = false;
  for (size_t j = 2; j < etx; ++j) {
    uint8_t c = rx_[j];
    if (c == SYN) {
      esc = true;
      continue;
    }
    if (esc) {
      c -= 0x40;
      esc = false;
    }
    if (start >= 0) {
      // A body longer than key_ allows from this start is refused with NAK rather than read past
      // the key.
      if (k >= key_.size()) {
        ++stats_.bad_frames;
        Send({NAK});
        return used;
      }
      c ^= static_cast<uint8_t>(key_[k++]);
    }
    body += static_cast<char>(c);
  }
  // Recorded before delivery, so a resent copy is ACKed but not delivered again, even when
  // drop_acks held back the first ACK.
  last_taken_seq_ = seq;
  if (faults_.drop_acks > 0) {
    --faults_.drop_acks;
  } else {
    Send({ACK, seq});
  }
  ++stats_.frames_taken;
  TakeBody(body);
  return used;
}

// Delivery needs the digit right after SOH to equal address_; the source digit after it is
// skipped.
void BusSlave::TakeBody(const std::string& body) {
  // SOH, destination, source, then "{text}" EOT, possibly several.
  const size_t soh = body.find(static_cast<char>(SOH));
  if (soh == std::string::npos || soh + 2 >= body.size()) return;
  const unsigned dest = static_cast<unsigned>(body[soh + 1] - '0');
  if (dest != address_) return;
  size_t pos = soh + 3;
  while (true) {
    const size_t open = body.find('{', pos);
    if (open == std::string::npos) return;
    const size_t end = body.find(static_cast<char>(EOT), open);
    // Stops at a missing EOT or an empty '{' right before EOT; a text without a closing brace is
    // kept as it is.
    if (end == std::string::npos || end == open + 1) return;
    std::string text = body.substr(open + 1, end - open - 1);
    if (!text.empty() && text.back() == '}') text.pop_back();
    received_.push_back(text);
    OnMessageLocked(text);
    pos = end + 1;
  }
}

void BusSlave::OnIdle() {
  std::lock_guard<std::mutex> g(mu_);
  const uint64_t now = NowMs();
  // Keep-alives need faults_.keep_alive and a nonzero interval; with 10000 ms, one DC4 goes out
  // per ten seconds of idle calls.
  if (faults_.keep_alive && keep_alive_ms_ > 0 && now - last_keep_alive_ >= keep_alive_ms_) {
    last_keep_alive_ = now;
    Send({DC4});
  }
  // Once tries_ reaches four, the next timeout drops the frame, advances the sequence past it and
  // starts the next queued text; tries_ counts resends from any cause.
  if (waiting_ack_ && now - sent_at_ >= ack_timeout_ms_) {
    if (tries_ < 4) {
      ++tries_;
      ++stats_.resends;
      sent_at_ = now;
      Send(in_flight_);
    } else {
      waiting_ack_ = false;
      ++stats_.own_frames_dropped;
      next_seq_ = NextSeq(in_flight_seq_);
      SendNextFrameLocked();
    }
  }
  // Device work runs after the link layer's timers, with the lock still held.
  OnIdleLocked(now);
}

}  // namespace kzv::sim
