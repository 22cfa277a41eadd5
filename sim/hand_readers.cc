/*
 * Simulates a bus of hand readers answering framed commands. OnBytes gathers incoming bytes, cuts
 * out whole frames whose checksum adds to zero and passes each to HandleFrame, which updates the
 * addressed reader under mu_ and answers with a frame built by Frame. An enrol or verify makes a
 * reader busy, the next poll completes it through Finish from the hand the test laid on it, and a
 * results command returns score and hand bytes and resets the reader. Answers can be held per
 * command, and the registration code turns the setters into kzv-sim commands.
 */
#include "sim/hand_readers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kzv::sim {

namespace {

constexpr uint8_t kStart = 0xFF;
constexpr uint8_t kSecond = 0x0A;
constexpr uint8_t kEnd = 0xFF;
constexpr uint8_t kBroadcast = 0xFF;

constexpr uint8_t kPoll = 0x3B;
constexpr uint8_t kAbort = 0x32;
constexpr uint8_t kEnrol = 0x49;
constexpr uint8_t kVerify = 0x4A;
constexpr uint8_t kResults = 0x4B;
constexpr uint8_t kDisplay = 0x50;
constexpr uint8_t kAnswerStatus = '0';
constexpr uint8_t kAnswerResults = '7';

constexpr uint8_t kBusy = 0x40;
constexpr uint8_t kReady = 0x04;
constexpr uint8_t kFailed = 0x08;

// Sum of byte-wise absolute differences: two hands differing by 3 in one byte and by 2 in another
// score 5.
int Distance(const HandReadersSim::Hand& a, const HandReadersSim::Hand& b) {
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += std::abs(int(a[i]) - int(b[i]));
  return d;
}

}  // namespace

// The reader count is clamped to 1..kMaxReaders, so a count of 0 gives one reader.
HandReadersSim::HandReadersSim(int count)
    : Peer("handreaders"), count_(count < 1 ? 1 : (count > kMaxReaders ? kMaxReaders : count)) {
  // A host that drains its line before closing it waits until the readers
  // have taken every byte it wrote.
  AnswerInDeviceTime();
}

HandReadersSim::~HandReadersSim() { Stop(); }

// Bus addresses are 1-based. Address 0 or anything above count_ gives nullptr, so the setters and
// queries below ignore unknown readers.
HandReadersSim::Reader* HandReadersSim::At(int address) {
  return address >= 1 && address <= count_ ? &readers_[address - 1] : nullptr;
}
const HandReadersSim::Reader* HandReadersSim::At(int address) const {
  return address >= 1 && address <= count_ ? &readers_[address - 1] : nullptr;
}

void HandReadersSim::SetHand(int address, std::optional<Hand> hand) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Reader* r = At(address)) r->hand = hand;
}
void HandReadersSim::SetFailing(int address, bool failing) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Reader* r = At(address)) r->failing = failing;
}
void HandReadersSim::SetSilent(int address, bool silent) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Reader* r = At(address)) r->silent = silent;
}
void HandReadersSim::SetAnswerWithBroadcast(int address, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Reader* r = At(address)) r->broadcast = on;
}
void HandReadersSim::SetScore(int address, std::optional<int> score) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Reader* r = At(address)) r->fixed_score = score;
}

// A held command's answer is queued instead of sent, and goes out just before that reader's next
// answer (see HandleFrame).
void HandReadersSim::HoldAnswers(int address, uint8_t command, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  Reader* r = At(address);
  if (r == nullptr) return;
  if (on) {
    r->held_commands.insert(command);
  } else {
    r->held_commands.erase(command);
  }
}

std::vector<uint8_t> HandReadersSim::CommandsSeen(int address) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Reader* r = At(address);
  return r ? r->commands : std::vector<uint8_t>{};
}
std::string HandReadersSim::DisplayText(int address) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Reader* r = At(address);
  return r ? r->display : "";
}
// Empty until a well-formed verify has reached the reader; the template then stays after the
// operation ends.
std::optional<HandReadersSim::Hand> HandReadersSim::VerifyTemplate(int address) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Reader* r = At(address);
  if (r == nullptr || !r->has_verify) return std::nullopt;
  return r->verify;
}

std::string HandReadersSim::Status() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string s;
  for (int i = 0; i < count_; ++i) {
    const Reader& r = readers_[i];
    if (!s.empty()) s += ", ";
    // For example "reader 1 hand verifying, reader 2 empty silent".
    s += "reader " + std::to_string(i + 1) + (r.hand ? " hand" : " empty") +
         (r.op == Op::kEnrol ? " enrolling" : r.op == Op::kVerify ? " verifying" : "") +
         (r.silent ? " silent" : "") + (r.failing ? " failing" : "");
  }
  return s;
}

// The checksum makes address through checksum add to 0 mod 256. Address 1, command 0x3B and no
// data sum to 0x3C, giving checksum 0xC4 and the frame FF 0A 01 3B 00 C4 FF.
std::vector<uint8_t> HandReadersSim::Frame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = {kStart, kSecond, address, command};
  uint8_t sum = static_cast<uint8_t>(address + command);
  auto put = [&](uint8_t b) {
    f.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  };
  put(static_cast<uint8_t>(data.size() & 0xFF));
  if (command & 0x80) put(static_cast<uint8_t>(data.size() >> 8));
  for (uint8_t b : data) put(b);
  f.push_back(static_cast<uint8_t>(0x100 - sum));
  f.push_back(kEnd);
  return f;
}

// Frames are taken whole from the input: a start pair, the header, the
// data and the checksum. A frame that does not add up is counted and
// skipped from its next byte on.
void HandReadersSim::OnBytes(const uint8_t* data, size_t length) {
  input_.insert(input_.end(), data, data + length);
  size_t i = 0;
  for (;;) {
    while (i + 1 < input_.size() && !(input_[i] == kStart && input_[i + 1] == kSecond)) ++i;
    // Start pair, address, command and low length byte must all be present before the length is
    // known.
    if (i + 5 > input_.size()) break;
    const uint8_t address = input_[i + 2];
    const uint8_t command = input_[i + 3];
    size_t header = 5;
    size_t len = input_[i + 4];
    // A command with bit 7 set carries a high length byte too: length bytes 0x05 0x01 mean 261
    // data bytes.
    if (command & 0x80) {
      if (i + 6 > input_.size()) break;
      len |= static_cast<size_t>(input_[i + 5]) << 8;
      header = 6;
    }
    // Waits for the whole frame up to the checksum; the end byte is not needed yet.
    if (i + header + len + 1 > input_.size()) break;
    uint8_t sum = 0;
    for (size_t k = i + 2; k < i + header + len + 1; ++k) sum = static_cast<uint8_t>(sum + input_[k]);
    if (sum != 0) {
      ++bad_frames_;
      // A bad frame skips only its first byte, so a real start pair inside it can still be found.
      ++i;
      continue;
    }
    std::vector<uint8_t> body(input_.begin() + static_cast<long>(i + header),
                              input_.begin() + static_cast<long>(i + header + len));
    HandleFrame(address, command, body);
    i += header + len + 1;  // the end byte is skipped by the search above
  }
  // Consumed bytes are dropped; a partial frame from i on waits for more input.
  input_.erase(input_.begin(), input_.begin() + static_cast<long>(i));
}

void HandReadersSim::Finish(Reader& r) {
  // With no operation, or no hand on the reader yet, the flags stay busy, so polls keep reporting
  // busy until a hand is laid.
  if (r.op == Op::kNone || !r.hand) return;
  if (r.failing) {
    r.flags = kFailed;
  } else {
    r.result = *r.hand;
    // Enrol scores 0. Verify uses the fixed score when one is set, else the distance to the
    // template sent with the verify.
    r.score = r.op == Op::kVerify ? (r.fixed_score ? *r.fixed_score : Distance(*r.hand, r.verify)) : 0;
    r.flags = kReady;
  }
}

void HandReadersSim::HandleFrame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> reply_data;
  uint8_t reply_command = kAnswerStatus;
  uint8_t reply_address = address;
  std::vector<std::vector<uint8_t>> late;
  bool hold = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Reader* r = At(address);
    if (r == nullptr) return;
    // Each command to a known reader is recorded, even one then ignored because the reader is
    // silent or the data is malformed.
    r->commands.push_back(command);
    if (r->silent) return;
    switch (command) {
      case kPoll:
        // Only a busy reader completes; a poll at any other time just reports the flags.
        if (r->flags == kBusy) Finish(*r);
        break;
      case kAbort:
        r->op = Op::kNone;
        r->flags = 0;
        break;
      case kEnrol:
      case kVerify:
        if (command == kVerify) {
          // A verify must carry 11 bytes, the last nine being the template, and an enrol must
          // carry 2; any other length is dropped unanswered.
          if (data.size() != 11) return;
          std::copy(data.begin() + 2, data.end(), r->verify.begin());
          r->has_verify = true;
        } else if (data.size() != 2) {
          return;
        }
        r->op = command == kEnrol ? Op::kEnrol : Op::kVerify;
        r->flags = kBusy;
        break;
      case kResults:
        // Results asked for before completion set the reader to failed and are answered with a
        // status frame instead.
        if (r->flags != kReady) {
          r->flags = kFailed;
          break;
        }
        reply_command = kAnswerResults;
        // Score low byte first, then the hand bytes.
        reply_data = {static_cast<uint8_t>(r->score & 0xFF), static_cast<uint8_t>((r->score >> 8) & 0xFF)};
        reply_data.insert(reply_data.end(), r->result.begin(), r->result.end());
        r->op = Op::kNone;
        r->flags = 0;
        break;
      case kDisplay:
        // Only a 37-byte display command changes the text, taken from byte 5 up to the first 0 or
        // the end.
        if (data.size() == 37) {
          r->display.clear();
          for (size_t k = 5; k < data.size() && data[k] != 0; ++k) r->display += static_cast<char>(data[k]);
        }
        break;
      default:
        // Unknown commands are recorded but get no answer.
        return;
    }
    // A status answer is three bytes with the flags in the middle.
    if (reply_command == kAnswerStatus) reply_data = {0, r->flags, 0};
    if (r->broadcast) reply_address = kBroadcast;
    // Answers held earlier leave now, ahead of this reply, and the queue is emptied whether or not
    // this answer is held.
    late.swap(r->held_answers);
    hold = r->held_commands.count(command) != 0;
    if (hold) r->held_answers.push_back(Frame(reply_address, reply_command, reply_data));
  }
  // Sending happens after mu_ is released.
  for (const auto& answer : late) Send(answer);
  if (!hold) Send(Frame(reply_address, reply_command, reply_data));
}

// ---- kzv-sim registration ----

namespace {

bool ParseInt(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 0);
  // Base 0 accepts 0x and leading-0 octal. errno catches overflow, and end == text catches an
  // empty or non-numeric string.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

bool OnOff(const std::string& text, bool* out) {
  if (text == "on") *out = true;
  else if (text == "off") *out = false;
  else return false;
  return true;
}

}  // namespace

std::unique_ptr<SimDevice> MakeHandReadersDevice(const DeviceSlot&, const SiteConfig&) {
  // KZV opens the reader module with byte 4 = 1 (the bus on COM1) and
  // byte 5 = 1 (one reader).
  auto dev = std::make_unique<PeerDevice<HandReadersSim>>(kSlotReaderModule, "handreader", 1, 1);
  HandReadersSim* s = &dev->sim();
  // Parses a[0] as a reader number in 1..count().
  auto reader = [s](const CommandArgs& a, long* n) {
    return !a.empty() && ParseInt(a[0], 1, s->count(), n);
  };
  dev->AddCommand({"hand", "hand N t0 .. t8|none  put a hand (9 bytes) on reader N or take it off",
                   [s, reader](const CommandArgs& a) {
                     long n = 0;
                     if (!reader(a, &n)) return ControlReply::Error("usage: hand N t0 .. t8|none");
                     if (a.size() == 2 && a[1] == "none") {
                       s->SetHand(static_cast<int>(n), std::nullopt);
                       return ControlReply::Ok();
                     }
                     // The reader number and nine byte values, each 0..255 in any strtol base.
                     if (a.size() != 10) return ControlReply::Error("usage: hand N t0 .. t8|none");
                     HandReadersSim::Hand h{};
                     for (size_t i = 0; i < h.size(); ++i) {
                       long v = 0;
                       if (!ParseInt(a[i + 1], 0, 255, &v)) return ControlReply::Error("bad byte " + a[i + 1]);
                       h[i] = static_cast<uint8_t>(v);
                     }
                     s->SetHand(static_cast<int>(n), h);
                     return ControlReply::Ok();
                   }});
  // Builds a handler from a member-function pointer, so handfail and handsilent share one parser
  // for "N on|off".
  auto flag = [s, reader](const char* usage, void (HandReadersSim::*set)(int, bool)) {
    return [s, reader, usage, set](const CommandArgs& a) {
      long n = 0;
      bool on = false;
      if (a.size() != 2 || !reader(a, &n) || !OnOff(a[1], &on)) return ControlReply::Error(usage);
      (s->*set)(static_cast<int>(n), on);
      return ControlReply::Ok();
    };
  };
  dev->AddCommand({"handfail", "handfail N on|off     reader N fails its operations",
                   flag("usage: handfail N on|off", &HandReadersSim::SetFailing)});
  dev->AddCommand({"handsilent", "handsilent N on|off   reader N stops answering",
                   flag("usage: handsilent N on|off", &HandReadersSim::SetSilent)});
  dev->AddCommand({"handscore", "handscore N S|auto    fixed verification score of reader N",
                   [s, reader](const CommandArgs& a) {
                     long n = 0, v = 0;
                     if (a.size() != 2 || !reader(a, &n)) return ControlReply::Error("usage: handscore N S|auto");
                     if (a[1] == "auto") {
                       s->SetScore(static_cast<int>(n), std::nullopt);
                     } else if (ParseInt(a[1], 0, 65535, &v)) {
                       s->SetScore(static_cast<int>(n), static_cast<int>(v));
                     } else {
                       return ControlReply::Error("usage: handscore N S|auto");
                     }
                     return ControlReply::Ok();
                   }});
  dev->SetStatus([s] { return s->Status(); });
  return dev;
}

}  // namespace kzv::sim
