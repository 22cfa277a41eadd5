/*
 * Simulates one or more bus modules sharing a serial line. Incoming bytes run through OnByte, a
 * four-state receiver (idle, address, data, check) whose state only the reader thread touches; a
 * frame with a good check goes on to HandleFrame. HandleFrame takes mu_, finds the module by
 * address, records the command and builds the reply with Answer. It then applies the reply fault
 * outside the lock before framing and sending. Inputs, outputs, the fault setting and the journals
 * are shared with control callers under mu_, and the input setters work on the first module only.
 */
#include "sim/uniio_slave.h"


namespace kzv::sim {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
// The most data bytes a frame may carry in either direction; the overlong fault sends one more.
constexpr size_t kMostData = 99;

}  // namespace

// modules_[0] is the first address, and the setters and MantrapByte use it alone. Modules are only
// ever appended, so it always exists.
UniIOSlaveSim::UniIOSlaveSim(unsigned address) : Peer("uniio") { modules_.push_back(Module{address}); }

UniIOSlaveSim::~UniIOSlaveSim() { Stop(); }

void UniIOSlaveSim::AddAddress(unsigned address) {
  std::lock_guard<std::mutex> lock(mu_);
  // A second AddAddress for the same address is ignored.
  if (FindLocked(address) == nullptr) modules_.push_back(Module{address});
}

// The caller must hold mu_.
UniIOSlaveSim::Module* UniIOSlaveSim::FindLocked(unsigned address) {
  for (Module& m : modules_) {
    if (m.address == address) return &m;
  }
  return nullptr;
}

void UniIOSlaveSim::SetInputs(int group, uint32_t word) {
  std::lock_guard<std::mutex> lock(mu_);
  (group == 2 ? modules_[0].inputs2 : modules_[0].inputs1) = word;
}

uint32_t UniIOSlaveSim::Inputs(int group) const {
  std::lock_guard<std::mutex> lock(mu_);
  return group == 2 ? modules_[0].inputs2 : modules_[0].inputs1;
}

void UniIOSlaveSim::SetInputBit(int group, int bit, bool on) {
  // Bits outside 0..31 are ignored.
  if (bit < 0 || bit > 31) return;
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t& word = group == 2 ? modules_[0].inputs2 : modules_[0].inputs1;
  word = on ? (word | (1u << bit)) : (word & ~(1u << bit));
}

uint32_t UniIOSlaveSim::Outputs(unsigned address) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Address 0 means the first module. An unknown address reads as 0.
  if (address == 0) return modules_[0].outputs;
  for (const Module& m : modules_) {
    if (m.address == address) return m.outputs;
  }
  return 0;
}

void UniIOSlaveSim::SetOutputs(uint32_t word) {
  std::lock_guard<std::mutex> lock(mu_);
  modules_[0].outputs = word;
}

void UniIOSlaveSim::SetStatus(uint8_t status) {
  std::lock_guard<std::mutex> lock(mu_);
  status_ = status;
}

void UniIOSlaveSim::SetMantrapBit(int bit, bool on) {
  // Bit 4 lives in input group 2 and the others in group 1, each at the same bit position.
  if (bit < 0 || bit > 7) return;
  SetInputBit(bit == 4 ? 2 : 1, bit, on);
}

uint8_t UniIOSlaveSim::MantrapByte() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Group 1's bit 4 never shows. For example, inputs1 = 0x31 and inputs2 = 0 give 0x21, while
  // inputs2 = 0x10 makes it 0x31.
  return static_cast<uint8_t>((modules_[0].inputs1 & 0xEFu) | (modules_[0].inputs2 & 0x10u));
}

void UniIOSlaveSim::SetMantrapByte(uint8_t byte) {
  // Each bit goes through SetMantrapBit, so bit 4 reaches group 2 here as well.
  for (int bit = 0; bit < 8; ++bit) SetMantrapBit(bit, (byte >> bit) & 1);
}

void UniIOSlaveSim::SetFault(Fault fault, bool once) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
  fault_once_ = once;
}

void UniIOSlaveSim::SetReplyDelay(uint32_t ms) {
  // A read-modify-write of the peer's fault settings keeps their other fields as they were.
  Faults f = faults();
  f.delay_ms = ms;
  SetFaults(f);
}

std::vector<std::string> UniIOSlaveSim::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

size_t UniIOSlaveSim::CommandCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_.size();
}

std::vector<std::string> UniIOSlaveSim::OutputWrites() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

std::vector<uint32_t> UniIOSlaveSim::OutputWords() const {
  std::lock_guard<std::mutex> lock(mu_);
  return words_;
}

size_t UniIOSlaveSim::PollCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_;
}

size_t UniIOSlaveSim::BadFrames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bad_frames_;
}

void UniIOSlaveSim::OnBytes(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) OnByte(data[i]);
}

void UniIOSlaveSim::OnByte(uint8_t b) {
  // STX restarts the frame from any state and drops a half-received one.
  if (b == kStx) {
    state_ = 1;
    rx_data_.clear();
    rx_overlong_ = false;
    return;
  }
  switch (state_) {
    case 1:
      // Any byte is taken as the address character; HandleFrame filters it.
      rx_address_ = b;
      state_ = 2;
      break;
    case 2:
      // ETX ends the data, so frame data can never contain 0x03.
      if (b == kEtx) {
        state_ = 3;
      } else if (rx_data_.size() < kMostData) {
        rx_data_.push_back(b);
      } else {
        // Excess bytes are dropped, but the frame is still read up to ETX so that it can be
        // counted as bad.
        rx_overlong_ = true;
      }
      break;
    case 3: {
      state_ = 0;
      // For address '1' (0x31) and "SI" (0x53, 0x49): 0x31 ^ 0x53 = 0x62, ^ 0x49 = 0x2B, and with
      // bit 7 set the check is 0xAB.
      uint8_t check = rx_address_;
      for (uint8_t d : rx_data_) check ^= d;
      // Bit 7 keeps the check byte apart from STX and ETX.
      check |= 0x80;
      if (check != b || rx_overlong_) {
        std::lock_guard<std::mutex> lock(mu_);
        ++bad_frames_;
        break;
      }
      HandleFrame(rx_address_, rx_data_);
      break;
    }
    default:
      break;
  }
}

// Eight uppercase digits, highest nibble first: 0x1A becomes "0000001A".
std::string UniIOSlaveSim::Digits(uint32_t word) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int shift = 28; shift >= 0; shift -= 4) s += kHex[(word >> shift) & 0xF];
  return s;
}

// Called with mu_ held; m is the addressed module.
std::string UniIOSlaveSim::Answer(Module& m, const std::vector<uint8_t>& data) {
  const std::string cmd(data.begin(), data.end());
  if (cmd == "SI") {
    // Only SI counts as a poll.
    ++polls_;
    return "SI" + Digits(m.inputs1) + Digits(m.inputs2);
  }
  // The status goes out as a raw byte, '1' unless SetStatus changed it.
  if (cmd == "SA") return "SA" + Digits(m.inputs1) + Digits(m.inputs2) + Digits(m.outputs) + static_cast<char>(status_);
  if (cmd == "SO") return "SO" + Digits(m.outputs);
  if (cmd == "SV") return std::string("SV") + static_cast<char>(status_);
  // "E31" switches bit 3 on and "E90" switches bit 9 off. Any other shape falls through to "R".
  if (cmd.size() == 3 && cmd[0] == 'E' && cmd[1] >= '0' && cmd[1] <= '9' && (cmd[2] == '0' || cmd[2] == '1')) {
    const int bit = cmd[1] - '0';
    const bool on = cmd[2] == '1';
    m.outputs = on ? (m.outputs | (1u << bit)) : (m.outputs & ~(1u << bit));
    writes_.push_back(std::to_string(bit) + (on ? ":on" : ":off"));
    // The journal word is the first module's even when m is another module, and writes_ does not
    // record the address.
    words_.push_back(modules_[0].outputs);
    return "EO" + Digits(m.outputs);
  }
  return "R";
}

void UniIOSlaveSim::HandleFrame(uint8_t address_char, const std::vector<uint8_t>& data) {
  // Characters below '0' are ignored; '1' means address 1.
  if (address_char < '0') return;
  std::string reply;
  Fault fault;
  unsigned address = address_char - '0';
  {
    std::lock_guard<std::mutex> lock(mu_);
    Module* m = FindLocked(address);
    if (m == nullptr) return;  // another module's frame
    // Deaf drops the frame before it is recorded. A once fault clears itself at this point.
    if (fault_ == Fault::kDeaf) {
      if (fault_once_) fault_ = Fault::kNone;
      return;
    }
    commands_.emplace_back(data.begin(), data.end());
    reply = Answer(*m, data);
    // The fault is read and, if once, cleared under the lock, so exactly one reply takes a once
    // fault.
    fault = fault_;
    if (fault_once_) fault_ = Fault::kNone;
  }
  switch (fault) {
    case Fault::kSilent:
      return;
    case Fault::kOverlong:
      // Padded with '0' to 100 characters.
      reply.resize(kMostData + 1, '0');
      break;
    case Fault::kShort:
      // Keeps the two-letter prefix and adds ten '0' digits, so an SI answer becomes
      // "SI0000000000".
      reply = reply.substr(0, 2) + std::string(10, '0');
      break;
    case Fault::kNonHex:
      // Index 5 is the fourth hex digit after the two-letter prefix.
      if (reply.size() > 5) reply[5] = 'G';
      break;
    case Fault::kWrongAddress:
      // Address 1 answers as '2'.
      ++address;
      break;
    default:
      break;
  }
  std::vector<uint8_t> frame;
  frame.push_back(kStx);
  const uint8_t a = static_cast<uint8_t>('0' + address);
  frame.push_back(a);
  uint8_t check = a;
  for (char c : reply) {
    frame.push_back(static_cast<uint8_t>(c));
    check ^= static_cast<uint8_t>(c);
  }
  frame.push_back(kEtx);
  check |= 0x80;
  // Flipping bit 0 makes the host's check fail.
  if (fault == Fault::kBadCheck) check ^= 0x01;
  frame.push_back(check);
  Send(frame);
}

}  // namespace kzv::sim
