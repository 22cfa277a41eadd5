/*
 * Simulates a fingerprint module speaking a framed, checksummed serial protocol. Host bytes gather
 * in rx_; ParseInput cuts them into frames, and OnPacket acknowledges each packet, joins
 * multi-packet requests, records them, then applies scripted faults, forced statuses, delays and
 * capture waits before Process dispatches by opcode to handlers that edit in-memory persons,
 * configuration, enrolment and firmware state. StartAnswer splits an answer into packets and sends
 * the first; OnHostAcknowledge sends each next one, and OnIdle releases delayed or capture-waiting
 * answers and times out unacknowledged ones. Public setters lock mu_, while OnBytes and OnIdle
 * take it once for every private step they call. Stored references are bytes derived from an
 * identity number by ReferenceFor, so a presented finger matches by regenerating them.
 */
#include "sim/fingerprint_module.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kzv::sim {
namespace {

// Frame bytes as the module reads and writes them.
constexpr uint8_t kStart = 0x55;
// Header length. SendFrame lays it out as start, 0x20, packet number, packet count, opcode, data
// length, a byte that is 0 only for acknowledges, connection, three zeros, 0xAA, then the XOR
// check of the first 14 bytes.
constexpr size_t kHead = 16;
constexpr uint16_t kAck = 0x3000;
constexpr uint16_t kStatus = 0x2000;

// Little-endian 16-bit read from a raw pointer; the caller must ensure two bytes exist.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Out-of-range reads yield 0 rather than failing, so handlers may read a field before checking the
// data length.
uint16_t Get16(const std::vector<uint8_t>& d, size_t at) { return at + 2 <= d.size() ? Get16(d.data() + at) : 0; }
uint32_t Get32(const std::vector<uint8_t>& d, size_t at) {
  return at + 4 <= d.size() ? static_cast<uint32_t>(Get16(d, at)) | (static_cast<uint32_t>(Get16(d, at + 2)) << 16)
                            : 0;
}
void Put16(std::vector<uint8_t>& d, uint16_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& d, uint32_t v) {
  Put16(d, static_cast<uint16_t>(v));
  Put16(d, static_cast<uint16_t>(v >> 16));
}
void PutBytes(std::vector<uint8_t>& d, const uint8_t* p, size_t n) { d.insert(d.end(), p, p + n); }

// XOR of 16-bit words.
uint16_t WordXor(const uint8_t* p, size_t bytes) {
  uint16_t x = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) x ^= Get16(p + i);
  return x;
}

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Zero is excluded because 0 & (0 - 1) is also 0.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Module statuses.
constexpr uint32_t kUnknownCommand = 0xC6000001;
constexpr uint32_t kEnrolActive = 0xC6000002;
constexpr uint32_t kBadParameters = 0xC6000003;
constexpr uint32_t kBadCaptureMode = 0xC6000004;
constexpr uint32_t kNotEnrolling = 0xC6000005;
constexpr uint32_t kNoFinger = 0xC2021080;
constexpr uint32_t kNoArchive = 0xC4010003;
constexpr uint32_t kPersonExists = 0xC4010004;
constexpr uint32_t kPersonMissing = 0xC4010006;
constexpr uint32_t kReferenceExists = 0xC4010007;
constexpr uint32_t kReferenceMissing = 0xC4010008;
constexpr uint32_t kBadFlag = 0xC6100130;
constexpr uint32_t kBadPassword = 0xC6100139;
constexpr uint32_t kNoMatch = 0xC6200210;
constexpr uint32_t kPersonRange = 0xC6400401;
constexpr uint32_t kReferenceRange = 0xC6400402;
constexpr uint32_t kBadRequest = 0xC6400403;
constexpr uint32_t kBadPersonData = 0xC6400404;
constexpr uint32_t kBadReference = 0xC6400410;
constexpr uint32_t kLastReference = 0xC6400430;
constexpr uint32_t kFingerExpected = 0xC68004F0;
constexpr uint32_t kBadResumeFlag = 0xC68004E1;

}  // namespace

FingerprintModule::FingerprintModule(std::string name) : FingerprintModule(std::move(name), Options{}) {}

FingerprintModule::FingerprintModule(std::string name, const Options& options)
    : Peer(std::move(name)), options_(options) {
  // The host awaits each acknowledge and answer in a fixed window.
  AnswerInDeviceTime();
}

FingerprintModule::~FingerprintModule() { Stop(); }

// Deterministic reference: two bytes of reference_id followed by 63 generated bytes, 65 in all.
// Equal identities and ids always give equal bytes, which Identify relies on.
std::vector<uint8_t> FingerprintModule::ReferenceFor(uint32_t identity, uint16_t reference_id) {
  std::vector<uint8_t> ref;
  Put16(ref, reference_id);
  uint32_t x = identity * 2654435761u + 0x1234567u;
  // The shift-and-XOR steps would keep a zero state at zero, so zero is replaced by 1.
  if (x == 0) x = 1;
  for (int i = 0; i < 63; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ref.push_back(static_cast<uint8_t>(x >> 7));
  }
  return ref;
}

void FingerprintModule::PresentFinger(std::optional<uint32_t> identity) {
  std::lock_guard<std::mutex> lock(mu_);
  finger_ = identity;
}

// times counts how often TakeFault fires. A negative value never reaches zero there, so the fault
// fires on every chance.
void FingerprintModule::SetFault(Fault fault, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
  fault_times_ = times;
}

// The first skip requests with this opcode are answered normally, then the next times requests get
// status. A negative times is never erased and forces status from then on.
void FingerprintModule::ForceStatus(uint16_t opcode, uint32_t status, int times, int skip) {
  std::lock_guard<std::mutex> lock(mu_);
  forced_[opcode] = {status, times, skip};
}

// A delay of 0 removes the entry, so that opcode is answered at once again.
void FingerprintModule::DelayAnswer(uint16_t opcode, uint32_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ms == 0) {
    delays_.erase(opcode);
  } else {
    delays_[opcode] = ms;
  }
}

void FingerprintModule::SetCaptureWait(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  capture_wait_ms_ = ms;
}

uint16_t FingerprintModule::WaitingCapture() const {
  std::lock_guard<std::mutex> lock(mu_);
  return capture_.active ? capture_.opcode : 0;
}

void FingerprintModule::CrossCaptureAnswers(bool cross) {
  std::lock_guard<std::mutex> lock(mu_);
  cross_capture_answers_ = cross;
}

std::vector<uint16_t> FingerprintModule::HeldBack() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_opcodes_;
}

void FingerprintModule::SetSerial(const std::array<uint8_t, 8>& serial) {
  std::lock_guard<std::mutex> lock(mu_);
  options_.serial = serial;
}

void FingerprintModule::SetMaxPacketData(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // At least one byte, so the packet-splitting loop in StartAnswer always advances.
  options_.max_packet_data = std::max<size_t>(bytes, 1);
}

void FingerprintModule::StorePerson(uint16_t id, const Person& person) {
  std::lock_guard<std::mutex> lock(mu_);
  persons_[id] = person;
}

std::optional<FingerprintModule::Person> FingerprintModule::StoredPerson(uint16_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = persons_.find(id);
  if (it == persons_.end()) return std::nullopt;
  return it->second;
}

size_t FingerprintModule::PersonCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return persons_.size();
}

uint32_t FingerprintModule::ConfigValue(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Config& c = config_;
  // Names not in the table read as 0, the same as a field whose value is 0.
  const std::map<std::string, uint32_t> values = {
      {"PersonDataSize", c.person_data_size}, {"CountEncodedFP", c.count_encoded}, {"IdentMode", c.ident_mode},
      {"MatchMode", c.match_mode},           {"CaptureMode", c.capture_mode},     {"DynamicMode", c.dynamic_mode},
      {"Line1Delay", c.line[0]},             {"Line1Duration", c.line[1]},        {"Line2Delay", c.line[2]},
      {"Line2Duration", c.line[3]},          {"Baudrate1", c.baud_mnt},           {"Baudrate2", c.baud_aci},
      {"ModuleOperationMode", c.operation_mode}, {"ActiveToIdle", c.active_to_idle}, {"IdleToOff", c.idle_to_off}};
  auto it = values.find(name);
  return it == values.end() ? 0 : it->second;
}

std::array<uint8_t, 16> FingerprintModule::Password() const {
  std::lock_guard<std::mutex> lock(mu_);
  return config_.password;
}

uint16_t FingerprintModule::OperationMode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return config_.operation_mode;
}

uint16_t FingerprintModule::ConnectionId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connection_id_;
}

std::vector<uint8_t> FingerprintModule::FirmwareCode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fw_code_;
}

bool FingerprintModule::FirmwareAccepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fw_accepted_;
}

std::vector<FingerprintModule::Request> FingerprintModule::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FingerprintModule::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  answers_.clear();
}

std::vector<uint16_t> FingerprintModule::Answers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answers_;
}

// Consumes one use of f if it is the armed fault. When a positive count reaches zero, the fault is
// disarmed.
bool FingerprintModule::TakeFault(Fault f) {
  if (fault_ != f || fault_times_ == 0) return false;
  if (fault_times_ > 0 && --fault_times_ == 0) fault_ = Fault::kNone;
  return true;
}

void FingerprintModule::OnBytes(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  // Held bytes leave before the new input is parsed, so they precede any reply to it.
  if (holding_) {
    // What was held goes out as the host's bytes come in: the two cross.
    holding_ = false;
    SendRaw(held_);
    held_.clear();
    held_opcodes_.clear();
  }
  rx_.insert(rx_.end(), data, data + length);
  ParseInput();
}

void FingerprintModule::OnIdle() {
  std::lock_guard<std::mutex> lock(mu_);
  // A host that stopped acknowledging has given the answer up.
  if (out_.active && NowMs() - out_.sent_at_ms > 6000) out_.active = false;
  if (delayed_.active && NowMs() >= delayed_.due_ms) {
    delayed_.active = false;
    StartAnswer(delayed_.connection, delayed_.answer);
  }
  // A parked capture finishes as soon as a finger is present, or at the deadline with kNoFinger.
  // With crossing enabled, its answer is held until the host next sends bytes.
  if (capture_.active && (finger_ || NowMs() >= capture_.due_ms)) {
    capture_.active = false;
    if (finger_ && cross_capture_answers_) holding_ = true;
    StartAnswer(capture_.connection,
                finger_ ? Process(capture_.opcode, capture_.connection, capture_.request) : Status(kNoFinger));
  }
}

// Resynchronises on the start byte, then checks byte 1, byte 13 and the header XOR. A failed check
// drops only the start byte, so a real frame starting inside the rejected bytes is still found.
void FingerprintModule::ParseInput() {
  for (;;) {
    auto start = std::find(rx_.begin(), rx_.end(), kStart);
    rx_.erase(rx_.begin(), start);
    if (rx_.size() < kHead) return;
    const uint8_t* h = rx_.data();
    if (h[1] != 0x20 || h[13] != 0xAA || WordXor(h, 14) != Get16(h + 14)) {
      rx_.erase(rx_.begin());  // not a header: look for the next start byte
      continue;
    }
    const size_t length = Get16(h + 6);
    const size_t padded = (length + 1) & ~size_t{1};
    // Data is padded to an even length and followed by its own two-byte check. For example, length
    // 5 gives padded 6 and total 16 + 6 + 2 = 24 bytes; length 0 gives 16.
    const size_t total = length == 0 ? kHead : kHead + padded + 2;
    if (rx_.size() < total) return;
    std::vector<uint8_t> data(rx_.begin() + kHead, rx_.begin() + kHead + length);
    // A frame with a bad data check is still removed and passed on with ok false, so OnPacket can
    // refuse it.
    const bool ok = length == 0 || WordXor(rx_.data() + kHead, padded) == Get16(rx_.data() + kHead + padded);
    uint8_t header[kHead];
    // The header is copied out before the erase, which would otherwise invalidate the pointer h.
    std::copy(rx_.begin(), rx_.begin() + kHead, header);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(total));
    OnPacket(header, data, ok);
  }
}

void FingerprintModule::SendFrame(uint16_t opcode, uint8_t number, uint8_t count, uint8_t connection,
                                  const std::vector<uint8_t>& data, bool bad_header, bool bad_data, bool split) {
  std::vector<uint8_t> f = {kStart, 0x20, number, count};
  Put16(f, opcode);
  Put16(f, static_cast<uint16_t>(data.size()));
  // The 0 or 1 byte and the XOR with fixed masks match ParseInput's layout; the masks only damage
  // a check on purpose when a bad flag is set.
  f.push_back(opcode == kAck ? 0 : 1);
  f.push_back(connection);
  f.insert(f.end(), {0, 0, 0, 0xAA});
  Put16(f, static_cast<uint16_t>(WordXor(f.data(), 14) ^ (bad_header ? 0x5A5A : 0)));
  if (!data.empty()) {
    f.insert(f.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) f.push_back(0);
    Put16(f, static_cast<uint16_t>(WordXor(f.data() + kHead, f.size() - kHead) ^ (bad_data ? 0x0101 : 0)));
  }
  // Opcodes that leave while holding are recorded, so HeldBack reports what is waiting.
  if (holding_) held_opcodes_.push_back(opcode);
  if (!split || holding_) {
    Emit(f);
    return;
  }
  // Split frames go out in two writes 150 ms apart. A 16-byte acknowledge is cut after 9 bytes;
  // longer frames are cut after at most 19. Holding sends whole frames instead, so the held bytes
  // stay intact.
  const size_t cut = std::min<size_t>(kHead + 3, f.size() / 2 + 1);
  SendRaw(std::vector<uint8_t>(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(cut)));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  SendRaw(std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(cut), f.end()));
}

void FingerprintModule::Emit(const std::vector<uint8_t>& bytes) {
  if (holding_) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
  } else {
    SendRaw(bytes);
  }
}

// Acknowledges are single packets (number 1 of 1) carrying one status word: 0 accepts and any
// other value refuses.
void FingerprintModule::SendAck(uint8_t connection, uint16_t word) {
  std::vector<uint8_t> d;
  Put16(d, word);
  SendFrame(kAck, 1, 1, connection, d, false, false, false);
}

void FingerprintModule::OnPacket(const uint8_t* header, const std::vector<uint8_t>& data, bool data_ok) {
  const uint16_t opcode = Get16(header + 4);
  const uint8_t number = header[2];
  const uint8_t count = header[3];
  const uint8_t connection = header[9];
  if (opcode == kAck) {
    // A damaged or short acknowledge counts as refusal (0xFFFF), which makes OnHostAcknowledge
    // resend the current packet.
    if (out_.active) OnHostAcknowledge(data_ok && data.size() >= 2 ? Get16(data, 0) : 0xFFFF);
    return;
  }
  // A new command ends whatever answer was pending, and a capture that
  // waits for a finger.
  out_.active = false;
  delayed_.active = false;
  capture_.active = false;
  // Fault order: no acknowledge drops the packet silently, busy answers 0x0003, and refuse or a
  // bad data check answers 0xFFFF. Each of these ends handling before the request is recorded.
  if (TakeFault(Fault::kNoAcknowledge)) return;
  if (TakeFault(Fault::kBusy)) return SendAck(connection, 0x0003);
  if (TakeFault(Fault::kRefuse) || !data_ok) return SendAck(connection, 0xFFFF);
  // Late acknowledge holds the acknowledge and what follows until the host sends more bytes.
  if (TakeFault(Fault::kLateAcknowledge)) holding_ = true;
  SendAck(connection, 0x0000);
  // Packet number 0 or 1 starts a new request. Later packets append, and the request completes
  // when number reaches count.
  if (number <= 1) {
    joining_.clear();
    joining_count_ = count;
  }
  joining_.insert(joining_.end(), data.begin(), data.end());
  if (number < count) return;  // more packets of this request to come
  std::vector<uint8_t> request;
  request.swap(joining_);
  requests_.push_back({opcode, connection, request});
  if (TakeFault(Fault::kNoAnswer)) return;
  Answer answer;
  auto forced = forced_.find(opcode);
  // A forced status with skips left lets this request through to Process; only once skip is zero
  // is the status substituted.
  if (forced != forced_.end() && forced->second.skip > 0) {
    --forced->second.skip;
    answer = Process(opcode, connection, request);
  } else if (forced != forced_.end() && forced->second.times != 0) {
    answer = Status(forced->second.status);
    if (--forced->second.times == 0) forced_.erase(forced);
  } else {
    answer = Process(opcode, connection, request);
    // These are the opcodes that Process routes to Identify, Encode and EnrollFinger. A kNoFinger
    // result is parked for OnIdle instead of being sent, and this path bypasses any configured
    // delay.
    const bool captures = opcode == 0x1201 || opcode == 0x1202 || opcode == 0x1402;
    if (captures && capture_wait_ms_ > 0 && answer.opcode == kStatus && Get32(answer.data, 0) == kNoFinger) {
      capture_ = Capture{true, connection, opcode, request, NowMs() + capture_wait_ms_};
      return;
    }
  }
  // Forced and normal answers both honour the per-opcode delay.
  const auto delay = delays_.find(opcode);
  if (delay != delays_.end()) {
    delayed_ = Delayed{true, connection, answer, NowMs() + delay->second};
    return;
  }
  StartAnswer(connection, answer);
}

void FingerprintModule::StartAnswer(uint8_t connection, const Answer& answer) {
  Answer a = answer;
  // The short-status fault keeps only two of the four status bytes.
  if (a.opcode == kStatus && TakeFault(Fault::kShortStatus)) a.data.resize(2);
  if (TakeFault(Fault::kWrongAnswer)) a.opcode = 0x2105;
  out_ = Outgoing{};
  out_.active = true;
  out_.connection = connection;
  out_.opcode = a.opcode;
  const size_t max = options_.max_packet_data;
  // Splits into packets of at most max bytes: 10 bytes with max 4 give parts of 4, 4 and 2. An
  // empty answer still gets one empty part, so one frame goes out.
  for (size_t at = 0; at < a.data.size(); at += max) {
    out_.parts.emplace_back(a.data.begin() + static_cast<std::ptrdiff_t>(at),
                            a.data.begin() + static_cast<std::ptrdiff_t>(std::min(at + max, a.data.size())));
  }
  if (out_.parts.empty()) out_.parts.emplace_back();
  answers_.push_back(a.opcode);
  // Every fault is taken here, before anything is sent, so each one applies to this whole answer.
  const bool garbage = TakeFault(Fault::kGarbage);
  const bool bad_data = TakeFault(Fault::kBadDataCheck);
  out_.bad_header = TakeFault(Fault::kBadHeaderCheck);
  out_.split = TakeFault(Fault::kSplit);
  out_.count_zero = TakeFault(Fault::kCountZero);
  out_.repeat_pending = TakeFault(Fault::kRepeat);
  if (garbage) Emit({0x00, 0x13, 0xAA, 0x20, 0x55});  // a stray start byte among the noise
  // Reorder sends part index 1 first. Traced with two parts, the acknowledges bring packet numbers
  // 2, then 1, then 2 again.
  if (out_.parts.size() >= 2 && TakeFault(Fault::kReorder)) {
    out_.reordered = true;
    out_.next = 1;
  }
  // The first packet goes out with a damaged data check; the host's refusal then reaches
  // OnHostAcknowledge, which sends it cleanly.
  if (bad_data && !out_.parts[out_.next].empty()) {
    const size_t i = out_.next;
    SendFrame(out_.opcode, static_cast<uint8_t>(i + 1), out_.count_zero ? 0 : static_cast<uint8_t>(out_.parts.size()),
              connection, out_.parts[i], out_.bad_header, true, out_.split);
    out_.sent_at_ms = NowMs();
    return;  // the host refuses it and the clean repetition follows
  }
  SendCurrent(true);
}

void FingerprintModule::SendCurrent(bool) {
  const size_t i = out_.next;
  SendFrame(out_.opcode, static_cast<uint8_t>(i + 1), out_.count_zero ? 0 : static_cast<uint8_t>(out_.parts.size()),
            out_.connection, out_.parts[i], out_.bad_header, false, out_.split);
  out_.sent_at_ms = NowMs();
}

// On acceptance, a pending repeat or reorder takes precedence over moving to the next part. The
// answer ends once the last part is accepted.
void FingerprintModule::OnHostAcknowledge(uint16_t word) {
  if (word != 0) return SendCurrent(false);  // refused: the same packet again
  if (out_.repeat_pending) {
    out_.repeat_pending = false;
    return SendCurrent(false);
  }
  if (out_.reordered) {
    out_.reordered = false;
    out_.next = 0;
    return SendCurrent(false);
  }
  if (++out_.next >= out_.parts.size()) {
    out_.active = false;
    return;
  }
  SendCurrent(false);
}

// Status answers carry the 32-bit code little-endian; 0 is success.
FingerprintModule::Answer FingerprintModule::Status(uint32_t status) const {
  Answer a{kStatus, {}};
  Put32(a.data, status);
  return a;
}

FingerprintModule::Answer FingerprintModule::Process(uint16_t opcode, uint8_t, const std::vector<uint8_t>& d) {
  switch (opcode) {
    case 0x1101:
      // Only the first word of the request is kept, but at least four bytes are required.
      if (d.size() < 4) return Status(kBadParameters);
      connection_id_ = Get16(d, 0);
      return Status(0);
    case 0x1102: {
      Answer a{0x2102, {}};
      Put32(a.data, options_.firmware_version);
      // The second field is 2 while an enrolment is active and 1 otherwise, followed by the person
      // count and the 8-byte serial.
      Put32(a.data, enrol_.active ? 2 : 1);
      Put32(a.data, static_cast<uint32_t>(persons_.size()));
      PutBytes(a.data, options_.serial.data(), 8);
      return a;
    }
    case 0x1103: return SetConfig(d);
    case 0x1104: return GetConfig(d);
    case 0x1105: {
      Answer a{0x2105, {}};
      Put32(a.data, 0x80000);
      // Fixed figures shrink by 1024 for each stored person.
      Put32(a.data, 0x80000 - static_cast<uint32_t>(persons_.size()) * 1024);
      Put16(a.data, static_cast<uint16_t>(persons_.size()));
      Put16(a.data, 500);
      return a;
    }
    case 0x1106: {
      const uint32_t flags = Get32(d, 0);
      // Get32 returns 0 for short data, so a short request is rejected with the same status as
      // zero flags.
      if (d.size() < 4 || flags == 0 || (flags & ~0x77u) != 0) return Status(0xC6100160);
      Answer a{0x2106, {}};
      Put32(a.data, flags);
      for (int i = 0; i < 5; ++i) Put32(a.data, 0);
      return a;
    }
    // Firmware runs 0x1110, then any number of 0x1111 blocks appended in order, then 0x1112 with
    // the checksum. A new 0x1110 discards the blocks received so far.
    case 0x1110:
      if (d.size() < 2 || Get16(d, 0) != 1) return Status(0xC61001E0);
      fw_code_.clear();
      fw_started_ = true;
      fw_accepted_ = false;
      // The answer is the block size little-endian plus four zero bytes.
      return Answer{0x2111, {static_cast<uint8_t>(options_.fw_block_size), static_cast<uint8_t>(options_.fw_block_size >> 8), 0, 0, 0, 0}};
    case 0x1111:
      if (!fw_started_) return Status(kBadParameters);
      fw_code_.insert(fw_code_.end(), d.begin(), d.end());
      return Answer{0x2112, {0, 0}};
    case 0x1112: return FirmwareChecksum(d);
    case 0x1201: return Identify(d);
    case 0x1202: return Encode(d);
    case 0x1401: return StartEnroll(d);
    case 0x1402: return EnrollFinger(d);
    case 0x1403: return EnrollPerson(d);
    case 0x1411: return AddPerson(d);
    case 0x1412: return GetPerson(d);
    case 0x1413: return DeletePerson(d);
    case 0x1414: return ChangePerson(d);
    case 0x1415: return NewPersonId(d);
    default: return Status(kUnknownCommand);
  }
}

// Produces 68 bytes, the layout SetConfig reads: flags 2, password 16, ten words 20, two baud
// rates 8, mode 2, 16 zeros, two power words 4.
std::vector<uint8_t> FingerprintModule::ConfigWire() const {
  const Config& c = config_;
  std::vector<uint8_t> w;
  Put16(w, 0);
  w.insert(w.end(), 16, 0);  // the module never tells its password
  for (uint16_t v : {c.person_data_size, c.count_encoded, c.ident_mode, c.match_mode, c.capture_mode, c.dynamic_mode,
                     c.line[0], c.line[1], c.line[2], c.line[3]}) {
    Put16(w, v);
  }
  Put32(w, c.baud_mnt);
  Put32(w, c.baud_aci);
  Put16(w, c.operation_mode);
  w.insert(w.end(), 16, 0);
  Put16(w, c.active_to_idle);
  Put16(w, c.idle_to_off);
  return w;
}

// Every section is returned whatever the flags are; only the flag word is echoed into the first
// two bytes.
FingerprintModule::Answer FingerprintModule::GetConfig(const std::vector<uint8_t>& d) const {
  const uint16_t flags = Get16(d, 0);
  if (d.size() < 2 || flags == 0 || (flags & ~0x7Fu) != 0) return Status(kBadFlag);
  Answer a{0x2104, ConfigWire()};
  a.data[0] = static_cast<uint8_t>(flags);
  a.data[1] = static_cast<uint8_t>(flags >> 8);
  return a;
}

// Changes are made to a copy c, so a failing section leaves config_ as it was, even for sections
// checked earlier.
FingerprintModule::Answer FingerprintModule::SetConfig(const std::vector<uint8_t>& d) {
  if (d.size() != 68) return Status(kBadParameters);
  if (enrol_.active) return Status(kEnrolActive);
  const uint16_t flags = Get16(d, 0);
  if (flags == 0 || (flags & ~0x7Fu) != 0) return Status(kBadFlag);
  Config c = config_;
  // Wire offsets: flags 0, password 2, archive 18, identification 22,
  // sensor 26, release 30, uart 38, security 46 (mode, new password),
  // power 64.
  if (flags & 0x01) {
    c.person_data_size = Get16(d, 18);
    c.count_encoded = Get16(d, 20);
    // The size must be a power of two from 128 to 16384: 256 passes, while 300 and 64 are
    // rejected.
    if (c.person_data_size < 128 || c.person_data_size > 16384 || !IsPowerOfTwo(c.person_data_size) ||
        c.count_encoded < 1 || c.count_encoded > 5) {
      return Status(0xC6100132);
    }
  }
  if (flags & 0x02) {
    c.ident_mode = Get16(d, 22);
    c.match_mode = Get16(d, 24);
    if (c.ident_mode > 1 || c.match_mode > 2) return Status(0xC6100133);
  }
  if (flags & 0x04) {
    c.capture_mode = Get16(d, 26);
    c.dynamic_mode = Get16(d, 28);
    if (c.capture_mode > 1 || c.dynamic_mode > 1) return Status(0xC6100134);
  }
  if (flags & 0x08) {
    for (int i = 0; i < 4; ++i) c.line[i] = Get16(d, 30 + 2 * i);
  }
  if (flags & 0x10) {
    c.baud_mnt = Get32(d, 38);
    c.baud_aci = Get32(d, 42);
    const auto in = [](uint32_t v, std::initializer_list<uint32_t> l) { return std::find(l.begin(), l.end(), v) != l.end(); };
    if (!in(c.baud_mnt, {9600, 19200, 57600, 115200}) || !in(c.baud_aci, {9600, 19200, 57600, 62500, 115200})) {
      return Status(0xC6100136);
    }
  }
  if (flags & 0x20) {
    // The security section requires the current password at offset 2. A mode of 0xFFFF keeps the
    // old mode, and the new password at 48 to 63 is always stored.
    if (!std::equal(c.password.begin(), c.password.end(), d.begin() + 2)) return Status(kBadPassword);
    const uint16_t mode = Get16(d, 46);
    if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 255 && mode != 0xFFFF) return Status(0xC6100137);
    if (mode != 0xFFFF) c.operation_mode = mode;
    std::copy(d.begin() + 48, d.begin() + 64, c.password.begin());
  }
  if (flags & 0x40) {
    c.active_to_idle = Get16(d, 64);
    c.idle_to_off = Get16(d, 66);
  }
  config_ = c;
  return Status(0);
}

FingerprintModule::Answer FingerprintModule::Identify(const std::vector<uint8_t>& d) const {
  if (d.size() < 2 || Get16(d, 0) > 1) return Status(kBadCaptureMode);
  if (enrol_.active) return Status(kEnrolActive);
  if (!finger_) return Status(kNoFinger);
  // persons_ is ordered by id and references by reference id, so the lowest matching pair wins.
  for (const auto& [id, person] : persons_) {
    for (const auto& [ref_id, ref] : person.references) {
      // Because ReferenceFor puts ref_id into the bytes, the finger is regenerated for each stored
      // reference id before comparing.
      if (ref == ReferenceFor(*finger_, ref_id)) {
        Answer a{0x2201, {}};
        Put16(a.data, id);
        Put16(a.data, ref_id);
        return a;
      }
    }
  }
  return Status(kNoMatch);
}

FingerprintModule::Answer FingerprintModule::Encode(const std::vector<uint8_t>& d) const {
  if (d.size() < 2 || Get16(d, 0) > 1) return Status(kBadCaptureMode);
  if (!finger_) return Status(kNoFinger);
  // Encoding always uses reference id 0 and answers a count of 1, the length, then the bytes.
  const std::vector<uint8_t> ref = ReferenceFor(*finger_, 0);
  Answer a{0x2202, {}};
  Put16(a.data, 1);
  Put16(a.data, static_cast<uint16_t>(ref.size()));
  PutBytes(a.data, ref.data(), ref.size());
  return a;
}

FingerprintModule::Answer FingerprintModule::StartEnroll(const std::vector<uint8_t>& d) {
  if (d.size() < 4) return Status(kBadParameters);
  if (enrol_.active) return Status(kEnrolActive);
  const uint16_t person = Get16(d, 0);
  const uint16_t finger = Get16(d, 2);
  if (person == 0 || person > 65000) return Status(kPersonRange);
  if (finger > 9) return Status(kReferenceRange);
  auto it = persons_.find(person);
  // A new person or a new finger of a stored person may be enrolled, but not a reference that
  // already exists.
  if (it != persons_.end() && it->second.references.count(finger) != 0) return Status(kReferenceExists);
  enrol_ = Enrolment{};
  enrol_.active = true;
  enrol_.person_id = person;
  enrol_.reference_id = finger;
  return Answer{0x2402, {1, 0}};  // place the finger
}

FingerprintModule::Answer FingerprintModule::EnrollFinger(const std::vector<uint8_t>& d) {
  if (d.size() < 4) return Status(kBadParameters);
  if (!enrol_.active || enrol_.finger_done) return Status(kNotEnrolling);
  const uint16_t go_on = Get16(d, 0);
  if (Get16(d, 2) > 1) return Status(kBadCaptureMode);
  // A go-on flag of 0 cancels the enrolment and succeeds; only 1 continues.
  if (go_on == 0) {
    enrol_ = Enrolment{};
    return Status(0);
  }
  if (go_on != 1) return Status(kBadResumeFlag);
  if (!finger_) return Status(kNoFinger);
  enrol_.reference = ReferenceFor(*finger_, enrol_.reference_id);
  // Each call with a finger counts one placement, and the final one is the options_.placements-th.
  // Earlier calls answer "lift and place again".
  if (++enrol_.placements < options_.placements) return Answer{0x2402, {2, 0}};  // lift and place again
  auto it = persons_.find(enrol_.person_id);
  if (it != persons_.end()) {
    // A further finger of a stored person needs no person data.
    it->second.references[enrol_.reference_id] = enrol_.reference;
    enrol_ = Enrolment{};
    return Status(0);
  }
  // A new person then waits for EnrollPerson, which must come next to supply the person data.
  enrol_.finger_done = true;
  return Answer{0x2403, {}};
}

FingerprintModule::Answer FingerprintModule::EnrollPerson(const std::vector<uint8_t>& d) {
  if (!enrol_.active) return Status(kNotEnrolling);
  if (!enrol_.finger_done) return Status(kFingerExpected);
  // Person data begins with the enrolled person's id and may not exceed the configured
  // PersonDataSize.
  if (d.size() < 2 || Get16(d, 0) != enrol_.person_id || d.size() > config_.person_data_size) {
    return Status(kBadPersonData);
  }
  Person p;
  p.data = d;
  p.references[enrol_.reference_id] = enrol_.reference;
  persons_[enrol_.person_id] = p;
  enrol_ = Enrolment{};
  return Status(0);
}

// Layout: length l1, l1 bytes of person data, length l2, then l2 bytes holding a reference count
// and that many length-prefixed references. For example, l1 = 4 and a bio of one 2-byte reference
// (2 + 2 + 2 = 6 bytes) give a 14-byte request.
FingerprintModule::Answer FingerprintModule::AddPerson(const std::vector<uint8_t>& d) {
  if (d.size() < 4) return Status(kBadParameters);
  const size_t l1 = Get16(d, 0);
  if (d.size() < l1 + 4) return Status(kBadParameters);
  const size_t l2 = Get16(d, 2 + l1);
  if (d.size() != l1 + l2 + 4) return Status(kBadParameters);
  std::vector<uint8_t> data(d.begin() + 2, d.begin() + 2 + static_cast<std::ptrdiff_t>(l1));
  if (data.size() < 2 || data.size() > config_.person_data_size) return Status(kBadPersonData);
  const uint16_t id = Get16(data, 0);
  if (id == 0 || id > 65000) return Status(kPersonRange);
  if (persons_.count(id) != 0) return Status(kPersonExists);
  std::vector<uint8_t> bio(d.begin() + 4 + static_cast<std::ptrdiff_t>(l1), d.end());
  if (bio.size() < 2) return Status(kBadReference);
  const size_t count = Get16(bio, 0);
  Person p;
  p.data = data;
  size_t at = 2;
  for (size_t i = 0; i < count; ++i) {
    if (at + 2 > bio.size()) return Status(kBadReference);
    const size_t len = Get16(bio, at);
    at += 2;
    // Each reference starts with its reference id, so it needs at least two bytes. A later
    // reference with a repeated id replaces the earlier one.
    if (len < 2 || at + len > bio.size()) return Status(kBadReference);
    const uint16_t ref_id = Get16(bio, at);
    if (ref_id > 9) return Status(kBadReference);
    p.references[ref_id].assign(bio.begin() + static_cast<std::ptrdiff_t>(at),
                                bio.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  // Leftover bytes after the counted references, or a count of zero, reject the whole person.
  if (at != bio.size() || p.references.empty()) return Status(kBadReference);
  persons_[id] = p;
  return Status(0);
}

FingerprintModule::Answer FingerprintModule::GetPerson(const std::vector<uint8_t>& d) const {
  if (d.size() < 6) return Status(kBadParameters);
  const uint16_t id = Get16(d, 0);
  const uint16_t ref = Get16(d, 2);
  const uint16_t mode = Get16(d, 4);
  if (mode > 1) return Status(kBadRequest);
  // Reference ids 0 to 9 select one, 10 selects all, and 255 selects none; 11 to 254 are refused.
  if (ref > 10 && ref != 255) return Status(kReferenceRange);
  std::map<uint16_t, Person>::const_iterator it;
  if (mode == 0) {
    if (id == 0 || id > 65000) return Status(kPersonRange);
    it = persons_.find(id);
  } else {
    it = persons_.lower_bound(id);  // the first person at or above the iterator
  }
  if (it == persons_.end()) return Status(kPersonMissing);
  const Person& p = it->second;
  std::vector<uint8_t> bio;
  // For 255 neither branch runs, so the answer carries an empty reference block of length 0.
  if (ref <= 9) {
    auto r = p.references.find(ref);
    if (r == p.references.end()) return Status(kReferenceMissing);
    Put16(bio, 1);
    Put16(bio, static_cast<uint16_t>(r->second.size()));
    PutBytes(bio, r->second.data(), r->second.size());
  } else if (ref == 10) {
    Put16(bio, static_cast<uint16_t>(p.references.size()));
    for (const auto& [rid, bytes] : p.references) {
      Put16(bio, static_cast<uint16_t>(bytes.size()));
      PutBytes(bio, bytes.data(), bytes.size());
    }
  }
  Answer a{0x2412, {}};
  Put16(a.data, static_cast<uint16_t>(p.data.size()));
  PutBytes(a.data, p.data.data(), p.data.size());
  Put16(a.data, static_cast<uint16_t>(bio.size()));
  PutBytes(a.data, bio.data(), bio.size());
  return a;
}

FingerprintModule::Answer FingerprintModule::DeletePerson(const std::vector<uint8_t>& d) {
  if (d.size() < 6) return Status(kBadParameters);
  const uint16_t id = Get16(d, 0);
  const uint16_t ref = Get16(d, 2);
  // Id 0xFFFF with reference 10 clears the whole store; on an empty store it reports kNoArchive.
  if (id == 0xFFFF) {
    if (ref != 10) return Status(kReferenceRange);
    if (persons_.empty()) return Status(kNoArchive);
    persons_.clear();
    return Status(0);
  }
  if (id == 0 || id > 65000) return Status(kPersonRange);
  auto it = persons_.find(id);
  if (it == persons_.end()) return Status(kPersonMissing);
  // Reference 10 deletes the person. Otherwise a single reference is removed, but never the last
  // one.
  if (ref == 10) {
    persons_.erase(it);
    return Status(0);
  }
  if (ref > 9) return Status(kReferenceRange);
  if (it->second.references.count(ref) == 0) return Status(kReferenceMissing);
  if (it->second.references.size() == 1) return Status(kLastReference);
  it->second.references.erase(ref);
  return Status(0);
}

FingerprintModule::Answer FingerprintModule::ChangePerson(const std::vector<uint8_t>& d) {
  // The whole request becomes the person data, with its first word as the id; the stored
  // references stay.
  if (d.size() < 2 || d.size() > config_.person_data_size) return Status(kBadPersonData);
  const uint16_t id = Get16(d, 0);
  if (id == 0 || id > 65000) return Status(kPersonRange);
  auto it = persons_.find(id);
  if (it == persons_.end()) return Status(kPersonMissing);
  it->second.data = d;
  return Status(0);
}

FingerprintModule::Answer FingerprintModule::NewPersonId(const std::vector<uint8_t>& d) const {
  if (d.size() < 2) return Status(kBadParameters);
  // Returns the first free id at or above the requested one, treating 0 as 1. For example, with
  // ids 1 to 3 stored, asking for 2 gives 4.
  for (uint32_t id = std::max<uint16_t>(Get16(d, 0), 1); id <= 65000; ++id) {
    if (persons_.count(static_cast<uint16_t>(id)) == 0) {
      Answer a{0x2415, {}};
      Put16(a.data, static_cast<uint16_t>(id));
      return a;
    }
  }
  return Status(kPersonRange);
}

FingerprintModule::Answer FingerprintModule::FirmwareChecksum(const std::vector<uint8_t>& d) {
  if (!fw_started_) return Status(kBadParameters);
  // The request must carry words 1 and 4, followed by the expected 32-bit sum at offset 4.
  if (d.size() < 8 || Get16(d, 0) != 1 || Get16(d, 2) != 4) return Status(0xC61001F0);
  if (fw_code_.empty()) return Status(0xC61001E1);
  // XOR of the code's 32-bit words; a short tail is filled with 0xFF.
  std::vector<uint8_t> code = fw_code_;
  while (code.size() % 4 != 0) code.push_back(0xFF);
  uint32_t sum = 0;
  for (size_t i = 0; i < code.size(); i += 4) sum ^= Get32(code, i);
  // The firmware session ends whether or not the sum matches, so a retry must start again with
  // 0x1110.
  fw_started_ = false;
  if (sum != Get32(d, 4)) return Status(0xC61001F1);
  fw_accepted_ = true;
  return Status(0);
}

}  // namespace kzv::sim
