/*
 * Sends numbered telegrams to bus slaves through host-supplied poll callbacks, and keeps a
 * registry of slave addresses with a retrying send on top. CTelegramLayer lets one sender at a
 * time through, using global_ and busy_. Before a slave's first telegram it probes the link, then
 * builds the frame, and Exchange writes it and polls until ACK plus the slave's address arrives.
 * CDRAVInterface checks the registry, decodes hex when asked, and calls any ITelegramLayer up to
 * kAttempts times, throwing when every attempt fails. Per slave, the layer keeps table membership
 * and link state, and it remembers the last slave that confirmed as the default.
 */
#include "kzv/devices/bus/drav.h"

#include <string>

#include "kzv/devices/bus/standard_protokoll_format.h"
#include "kzv/devices/bus/vep_exception.h"

using kzv::bus::kAck;
using kzv::bus::kDc1;
using kzv::bus::kNak;

// ---------------------------------------------------------------- telegrams

CTelegramLayer::CTelegramLayer(Host host, kzv::Sleeper* sleeper)
    : host_(std::move(host)), sleeper_(sleeper ? *sleeper : kzv::Sleeper::System()) {}

// Addresses 17 and above are refused; adding the same slave twice only sets the flag again.
bool CTelegramLayer::AddSlave(uint32_t slave) {
  std::lock_guard<std::mutex> guard(global_);
  if (slave >= kMaxSlaves) return false;
  in_table_[slave] = true;
  return true;
}

// An address out of range reads as kNotProbed instead of indexing past the array.
CTelegramLayer::Link CTelegramLayer::LinkState(uint32_t slave) const {
  std::lock_guard<std::mutex> guard(global_);
  return slave < kMaxSlaves ? link_[slave] : Link::kNotProbed;
}

uint32_t CTelegramLayer::DefaultSlave() const {
  std::lock_guard<std::mutex> guard(global_);
  return default_slave_;
}

// Takes no lock itself; SendTelegram calls it with global_ already held.
bool CTelegramLayer::InTable(uint32_t slave) const { return slave < kMaxSlaves && in_table_[slave]; }

// Caller must hold `lock`; while it sleeps, LinkState, DefaultSlave and waiting senders can take
// global_.
void CTelegramLayer::FrameBusYield(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  sleeper_.SleepMs(1);
  lock.lock();
}

// Writes only on the first step, after a NAK, or once more than kRewriteAfterMs has passed since
// the last write. Each step appends up to 64 received bytes to ring_ and scans them for ACK
// followed by this slave's address character; for slave 3 that is ACK, '3'. Gives up after
// max_steps steps, each ending in a 1 ms yield.
bool CTelegramLayer::Exchange(std::unique_lock<std::mutex>& lock, const std::vector<uint8_t>& bytes, uint32_t slave,
                              unsigned max_steps) {
  // Without a poll callback nothing can go out, so the telegram counts as unconfirmed.
  if (!host_.poll_step) return false;
  const uint8_t me = static_cast<uint8_t>('0' + slave);
  ring_.clear();
  bool write = true;
  uint8_t rx[64];
  for (unsigned step = 0; step < max_steps; ++step) {
    if (write && host_.start_timer) host_.start_timer();
    const size_t n = host_.poll_step(write ? bytes.data() : nullptr, write ? bytes.size() : 0, rx, sizeof rx);
    write = false;
    // The min keeps a host that reports more than the buffer's 64 bytes from reading past rx.
    ring_.insert(ring_.end(), rx, rx + std::min(n, sizeof rx));
    for (size_t i = 0; i < ring_.size(); ++i) {
      // An ACK followed by another slave's address does not count.
      if (ring_[i] == kAck && i + 1 < ring_.size() && ring_[i + 1] == me) return true;
      // The scan goes on after a NAK, so an ACK with the right address later in the same bytes
      // still wins.
      if (ring_[i] == kNak) write = true;
    }
    // Keep only a trailing ACK whose address byte may still come.
    if (!ring_.empty() && ring_.back() == kAck) {
      ring_.assign(1, kAck);
    } else {
      ring_.clear();
    }
    // start_timer runs at each write, so this measures silence since the last write, not since the
    // first.
    if (!write && host_.elapsed_ms && host_.elapsed_ms() > kRewriteAfterMs) write = true;
    FrameBusYield(lock);
  }
  return false;
}

// A probe gets a tenth of the poll budget (1000 steps), and its result is stored so that later
// sends skip the probe while the link stays up.
bool CTelegramLayer::ProbeLink(std::unique_lock<std::mutex>& lock, uint32_t slave) {
  const std::vector<uint8_t> probe = {kDc1, static_cast<uint8_t>('0' + slave), '0'};
  const bool up = Exchange(lock, probe, slave, kMaxPollSteps / 10);
  link_[slave] = up ? Link::kUp : Link::kDown;
  return up;
}

uint16_t CTelegramLayer::SendTelegram(uint32_t command, uint32_t slave, const uint8_t* data, size_t length,
                                      uint32_t mode) {
  std::unique_lock<std::mutex> lock(global_);
  // Any address above 65534 means the last slave that confirmed; for example, 65535 becomes
  // default_slave_, which starts as 0.
  if (slave > kDefaultSlaveSelector) slave = default_slave_;
  if (!InTable(slave)) return kFailed;
  const bool binary = mode == kModeBinary;
  // Null data is accepted only with length 0.
  if (length > (binary ? kMaxBinaryData : kMaxTextData) || (length > 0 && data == nullptr)) {
    return kFailed;
  }

  // Another sender's telegram is still on the line.
  for (unsigned i = 0; busy_; ++i) {
    // Waits up to kMaxPollSteps yields, letting go of global_ each time so the current sender can
    // finish.
    if (i >= kMaxPollSteps) return kFailed;
    FrameBusYield(lock);
  }
  busy_ = true;
  // Clears busy_ on every return below, failures included; busy_ keeps other senders out while
  // Exchange yields the lock.
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{busy_};

  // Probes only when the link is not known to be up; a failed probe leaves it kDown.
  if (link_[slave] != Link::kUp && !ProbeLink(lock, slave)) return kFailed;

  if (binary) command += kBinaryCommandOffset;
  // The command must still fit in two bytes after the offset; for example, binary 65100 becomes
  // 65600 and fails.
  if (command > 0xFFFF) return kFailed;
  std::vector<uint8_t> telegram;
  telegram.reserve(kMaxTelegram);
  // Example: slave 3, command 0x0102, text "hi" gives '3', 0x01, 0x02, 'h', 'i', then the XOR of
  // those five bytes.
  telegram.push_back(static_cast<uint8_t>('0' + slave));
  telegram.push_back(static_cast<uint8_t>(command >> 8));
  telegram.push_back(static_cast<uint8_t>(command & 0xFF));
  if (binary) telegram.push_back('B');
  telegram.insert(telegram.end(), data, data + length);
  uint8_t check = 0;
  for (uint8_t b : telegram) check ^= b;
  telegram.push_back(check);

  if (!Exchange(lock, telegram, slave, kMaxPollSteps)) {
    // A telegram that is never confirmed marks the link down, so the next send probes first.
    link_[slave] = Link::kDown;
    return kFailed;
  }
  // The default slave moves only on a confirmed telegram.
  default_slave_ = slave;
  return 0;
}

// ---------------------------------------------------------------- registry

CDRAVInterface::CDRAVInterface(ITelegramLayer* layer, kzv::Sleeper* sleeper)
    : layer_(layer), sleeper_(sleeper ? *sleeper : kzv::Sleeper::System()) {}

// A duplicate address returns the existing entry. There is no range check here, unlike
// CTelegramLayer::AddSlave. Entries are held by unique_ptr, so returned pointers stay valid as the
// vector grows.
CDRAVSlave* CDRAVInterface::AddSlave(uint32_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  if (CDRAVSlave* s = FindLocked(address)) return s;
  auto slave = std::make_unique<CDRAVSlave>();
  slave->address = address;
  slaves_.push_back(std::move(slave));
  return slaves_.back().get();
}

// Caller must hold lock_.
CDRAVSlave* CDRAVInterface::FindLocked(uint32_t address) {
  for (auto& s : slaves_) {
    if (s->address == address) return s.get();
  }
  return nullptr;
}

CDRAVSlave* CDRAVInterface::Find(uint32_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  return FindLocked(address);
}

size_t CDRAVInterface::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slaves_.size();
}

// Index follows registration order; an index past the end gives nullptr.
CDRAVSlave* CDRAVInterface::At(size_t index) {
  std::lock_guard<std::mutex> guard(lock_);
  return index < slaves_.size() ? slaves_[index].get() : nullptr;
}

namespace {

// "0A 1b2C" -> bytes; false on an odd count or a non-hex character.
bool DecodeHex(const uint8_t* text, size_t length, std::vector<uint8_t>* out) {
  // high holds a pending nibble, or -1 when none is pending. Spaces are skipped anywhere, even
  // inside a byte, so "0 A" gives 0x0A. Bytes already decoded stay in `out` when a later character
  // fails.
  int high = -1;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == ' ') continue;
    const int v = kzv::bus::HexValue(text[i]);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // An odd nibble count leaves high set; for example, "0A1" fails.
  return high < 0;
}

}  // namespace

void CDRAVInterface::SendSlaveMessage(uint32_t slave, uint32_t command, const uint8_t* data, size_t length,
                                      uint32_t reserved, bool hex) {
  (void)reserved;
  {
    // The registry lock is released before decoding, so decoding does not block other registry
    // calls.
    std::lock_guard<std::mutex> guard(lock_);
    if (!FindLocked(slave)) {
      kzv::bus::ThrowDrav(CDRAVException::kSlaveNotInitialised, kzv::bus::kStrSlaveNotInitialised,
                          std::to_string(slave));
    }
  }
  std::vector<uint8_t> payload;
  uint32_t mode = CTelegramLayer::kModeText;
  if (hex) {
    mode = CTelegramLayer::kModeBinary;
    // Text that is not hex cannot become a telegram; it fails like a
    // telegram the slave never confirmed.
    if (!DecodeHex(data, length, &payload)) {
      kzv::bus::ThrowDrav(CDRAVException::kInterfaceOffline, kzv::bus::kStrDravOffline, "");
    }
  } else if (length > 0 && data) {
    // Null data with a nonzero length sends an empty payload.
    payload.assign(data, data + length);
  }
  // Up to 4 attempts with 1500 ms pauses between them but not after the last, so a total failure
  // sleeps 4500 ms before throwing.
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    uint16_t result;
    {
      // lock_ is held across each send, so registry lookups wait while a telegram is on the line;
      // a null layer counts as a failed attempt.
      std::lock_guard<std::mutex> guard(lock_);
      result =
          layer_ ? layer_->SendTelegram(command, slave, payload.data(), payload.size(), mode) : ITelegramLayer::kFailed;
    }
    // Any result other than kFailed counts as success.
    if (result != ITelegramLayer::kFailed) return;
    if (attempt + 1 < kAttempts) sleeper_.SleepMs(kRetryPauseMs);
  }
  kzv::bus::ThrowDrav(CDRAVException::kInterfaceOffline, kzv::bus::kStrDravOffline, "");
}

void SendSlaveMessage(CDRAVInterface& registry, uint32_t slave, uint32_t command, const uint8_t* data, size_t length,
                      uint32_t reserved, bool hex) {
  // Forwards every argument unchanged; the registry ignores `reserved`.
  registry.SendSlaveMessage(slave, command, data, length, reserved, hex);
}
