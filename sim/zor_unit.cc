/*
 * Simulates a fingerprint unit on a serial pty. Host frames are gathered and checked in OnBytes,
 * dispatched by command byte in HandleFrame, and every answer leaves through Reply, which applies
 * the configured reply fault and may hold frames back. A finger identity drives a deterministic
 * pipeline: a grey image from the identity, a mono image by thresholding, and a template by
 * hashing the mono bits. So TemplateFor predicts what an enrolment of that finger stores.
 * Templates, levels, attributes and images are shared state behind mu_, and OnBytes holds mu_ for
 * the whole dispatch, so the handlers run locked.
 */
#include "sim/zor_unit.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kzv::sim {
namespace {

// Frame bytes as the unit sends and expects them.
constexpr uint8_t kPlain = 0x02;
// Frames of this type are consumed by OnBytes but never acted on. Reply sends it only under the
// encrypted-frames fault.
constexpr uint8_t kEncrypted = 0x03;
// First byte of each chunk acknowledgement in HandleWriteIndex.
constexpr uint8_t kOk = 0x86;

// A valid frame sums to zero modulo 256 over all its bytes, checksum included. For 02 01 20 the
// sum is 0x23, so the checksum is 0xDD and the total 0x100 wraps to 0.
uint8_t SumOf(const std::vector<uint8_t>& bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(sum & 0xFF);
}

// Big-endian 16-bit value at d[at] and d[at + 1]; callers check the size first. For example, 01 F4
// gives 500.
int Be16(const std::vector<uint8_t>& d, size_t at) { return (d[at] << 8) | d[at + 1]; }

// Maps a termios speed to bits per second. Any rate not listed gives 0, so it fails to match any
// listed unit rate.
uint32_t SpeedOf(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

// Cap on the request log; OnBytes drops the older half when it is reached.
constexpr size_t kMaxRequests = 8192;

// Indexed by the 0xC0 rate code, so code 4 selects 4800. Entry 0 is never used, because code 0 is
// refused.
constexpr uint32_t kCodeRates[] = {0, 1200, 2400, 4800, 9600, 19200, 38400, 57600};

// Deterministic bytes from a seed (xorshift32).
void Fill(uint32_t seed, uint8_t* out, size_t n) {
  // Xorshift state 0 would stay 0 forever, so a zero seed is swapped for a fixed nonzero one. Each
  // output byte is bits 11..18 of the state.
  uint32_t x = seed ? seed : 0x9E3779B9u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 11);
  }
}

// The seed depends only on the identity, so repeated captures of one finger give identical grey
// bytes.
std::vector<uint8_t> GreyFor(uint32_t identity) {
  std::vector<uint8_t> grey(ZorUnit::kGreyBytes);
  Fill(identity * 2654435761u + 7, grey.data(), grey.size());
  return grey;
}

// Grey byte i at 128 or more sets bit 7 - i % 8 of mono byte i / 8. For example, i = 9 sets mask
// 0x40 in byte 1.
std::vector<uint8_t> MonoFrom(const std::vector<uint8_t>& grey) {
  std::vector<uint8_t> mono(ZorUnit::kMonoBytes, 0);
  for (size_t i = 0; i < grey.size(); ++i) {
    if (grey[i] >= 128) mono[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return mono;
}

// The template depends on the mono image only through this 32-bit hash, so equal mono images
// always give equal templates.
ZorUnit::Template TemplateFrom(const std::vector<uint8_t>& mono) {
  uint32_t h = 2166136261u;  // FNV-1a over the ridge bits
  for (uint8_t b : mono) h = (h ^ b) * 16777619u;
  ZorUnit::Template t{};
  Fill(h, t.data(), t.size());
  return t;
}

// Score each compare level needs, out of 255.
uint8_t Threshold(uint8_t level) { return static_cast<uint8_t>(100 + 30 * std::clamp<int>(level, 1, 5)); }

}  // namespace

ZorUnit::ZorUnit(std::string name) : ZorUnit(std::move(name), Options{}) {}

ZorUnit::ZorUnit(std::string name, const Options& options)
    : Peer(std::move(name)), options_(options), grey_(kGreyBytes, 0), mono_(kMonoBytes, 0) {
  // The driver awaits each reply in a window of a few hundred milliseconds.
  AnswerInDeviceTime();
}

ZorUnit::~ZorUnit() {
  Stop();
  if (slave_fd_ >= 0) ::close(slave_fd_);
}

// After the Peer starts, the unit opens the host-facing path itself, without blocking, to read its
// line settings and input queue. A failed open leaves -1, which disables the rate check and lets
// noise go out unchecked. A restart closes the earlier fd first.
bool ZorUnit::Start() {
  if (!Peer::Start()) return false;
  std::lock_guard<std::mutex> lk(mu_);
  if (slave_fd_ >= 0) ::close(slave_fd_);
  slave_fd_ = ::open(device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return true;
}

// Runs the same steps as capture (0x83), binarise (0x93) and template build (0x63), so tests can
// predict a slot's content.
ZorUnit::Template ZorUnit::TemplateFor(uint32_t identity) { return TemplateFrom(MonoFrom(GreyFor(identity))); }

// std::nullopt takes the finger away. Capture and the finger queries read this value.
void ZorUnit::PresentFinger(std::optional<uint32_t> identity) {
  std::lock_guard<std::mutex> lk(mu_);
  finger_ = identity;
}

void ZorUnit::SetFault(Fault fault) {
  std::lock_guard<std::mutex> lk(mu_);
  fault_ = fault;
}

// The next count replies are queued instead of sent. They go out just before the unit handles its
// next accepted frame.
void ZorUnit::HoldReplies(int count) {
  std::lock_guard<std::mutex> lk(mu_);
  replies_to_hold_ = count;
}

void ZorUnit::SetEncryption(Encryption encryption) {
  std::lock_guard<std::mutex> lk(mu_);
  options_.encryption = encryption;
}

void ZorUnit::SetUnitBaud(uint32_t baud) {
  std::lock_guard<std::mutex> lk(mu_);
  options_.unit_baud = baud;
}

uint32_t ZorUnit::unit_baud() const {
  std::lock_guard<std::mutex> lk(mu_);
  return options_.unit_baud;
}

std::optional<ZorUnit::Template> ZorUnit::SlotTemplate(int index) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = templates_.find(index);
  if (it == templates_.end()) return std::nullopt;
  return it->second;
}

// Stores directly, bypassing the protocol. A level of 0 makes the slot follow the global level
// when matching.
void ZorUnit::StoreTemplate(int index, const Template& t, uint8_t level) {
  std::lock_guard<std::mutex> lk(mu_);
  templates_[index] = t;
  levels_[index] = level;
}

uint8_t ZorUnit::SlotLevel(int index) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = levels_.find(index);
  return it == levels_.end() ? 0 : it->second;
}

uint8_t ZorUnit::global_level() const {
  std::lock_guard<std::mutex> lk(mu_);
  return options_.global_level;
}

bool ZorUnit::sensor_on() const {
  std::lock_guard<std::mutex> lk(mu_);
  return sensor_on_;
}

int ZorUnit::flash_count() const {
  std::lock_guard<std::mutex> lk(mu_);
  return flashes_;
}

std::vector<uint8_t> ZorUnit::GreyImage() const {
  std::lock_guard<std::mutex> lk(mu_);
  return grey_;
}

std::vector<ZorUnit::Request> ZorUnit::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

void ZorUnit::ClearRequests() {
  std::lock_guard<std::mutex> lk(mu_);
  requests_.clear();
}

// Called with mu_ held. It passes when the check is off, the fd is missing or the settings cannot
// be read. Otherwise the host's output speed must equal unit_baud, so a host at 9600 against a
// unit at 4800 drops the frame.
bool ZorUnit::HostAtUnitRate() {
  if (!options_.check_baud || slave_fd_ < 0) return true;
  termios tio{};
  if (::tcgetattr(slave_fd_, &tio) != 0) return true;
  return SpeedOf(cfgetospeed(&tio)) == options_.unit_baud;
}

// Parsing and every handler run under mu_, including the Reply and Send calls they make.
void ZorUnit::OnBytes(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lk(mu_);
  rx_.insert(rx_.end(), data, data + length);
  for (;;) {
    // Resynchronise on a frame type byte.
    while (!rx_.empty() && rx_[0] != kPlain && rx_[0] != kEncrypted) rx_.erase(rx_.begin());
    if (rx_.size() < 2) return;
    // Type, length, then length bytes of command and body, then the checksum. A length of 1 is a
    // bare command, 4 bytes in all.
    const size_t total = 2 + rx_[1] + 1;
    // A partial frame stays in rx_ until more bytes arrive.
    if (rx_.size() < total) return;
    std::vector<uint8_t> frame(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(total));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(total));
    // A frame the unit cannot trust, or heard at the wrong rate, is dropped.
    if (SumOf(frame) != 0 || frame[1] == 0 || frame[0] != kPlain) continue;
    if (!HostAtUnitRate()) continue;
    // These faults still consume and check frames, but they record and answer nothing.
    if (fault_ == Fault::kSilent || fault_ == Fault::kStreamGarbage) continue;
    const uint8_t command = frame[2];
    // The body excludes type, length, command and the trailing checksum.
    std::vector<uint8_t> body(frame.begin() + 3, frame.end() - 1);
    // A site simulator runs for hours against a caller that polls without
    // pause: keep the recent past only.
    if (requests_.size() >= kMaxRequests) requests_.erase(requests_.begin(), requests_.begin() + kMaxRequests / 2);
    requests_.push_back({command, body});
    // Held replies go out ahead of the answer to this frame, so the host sees them late and out of
    // step.
    for (const auto& late : held_) Send(late);
    held_.clear();
    HandleFrame(command, body);
  }
}

void ZorUnit::OnIdle() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (fault_ != Fault::kStreamGarbage) return;
    // Top up the host's input queue (at most about 4 KB) every tick: a
    // steady stream, never a pty so full that the write would block.
    int queued = 0;
    // If FIONREAD fails, or the unit has no fd, the queue is treated as empty and noise is sent.
    if (slave_fd_ >= 0 && ::ioctl(slave_fd_, FIONREAD, &queued) == 0 && queued > 2048) return;
  }
  std::vector<uint8_t> noise(2048);
  // Each byte is 0x55 XOR the low byte of its position, giving the same noise on every tick.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(0x55 ^ i);
  SendRaw(noise);  // outside the lock: tests may change the fault meanwhile
}

void ZorUnit::Reply(uint8_t command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> payload = data;
  uint8_t type = kPlain;
  switch (fault_) {
    // Flips bit 7 of the echoed command, so 0x20 comes back as 0xA0.
    case Fault::kWrongEcho: command ^= 0x80; break;
    // The length byte is computed after the drop, so the shortened frame still parses and checks.
    case Fault::kShortReplies: if (!payload.empty()) payload.pop_back(); break;
    case Fault::kEncryptedFrames: type = kEncrypted; break;
    default: break;
  }
  std::vector<uint8_t> frame;
  frame.push_back(type);
  // The length counts the command byte plus the data.
  frame.push_back(static_cast<uint8_t>(payload.size() + 1));
  frame.push_back(command);
  frame.insert(frame.end(), payload.begin(), payload.end());
  // This is the two's complement of the sum, so the whole frame sums to zero. The bad-checksum
  // fault then leaves the sum at 1.
  uint8_t check = static_cast<uint8_t>(-SumOf(frame));
  if (fault_ == Fault::kBadChecksum) ++check;
  frame.push_back(check);
  // Held frames are already finished, with checksum and faults applied, before they are queued.
  if (replies_to_hold_ > 0) {
    --replies_to_hold_;
    held_.push_back(std::move(frame));
    return;
  }
  Send(frame);
}

ZorUnit::Template ZorUnit::ScannedTemplate() const { return TemplateFrom(MonoFrom(grey_)); }

// The share of equal bytes, scaled to 0..255. Identical templates give 255, and half the bytes
// equal gives 127.
uint8_t ZorUnit::MatchValue(const Template& a, const Template& b) const {
  size_t same = 0;
  for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  return static_cast<uint8_t>(same * 255 / a.size());
}

// A slot level of 0, or no level at all, falls back to the global level.
uint8_t ZorUnit::LevelOf(int index) const {
  auto it = levels_.find(index);
  return it == levels_.end() || it->second == 0 ? options_.global_level : it->second;
}

// Accept goes to the requesting command, but the result always comes as a 0x30 reply. It carries
// the first listed slot whose score reaches its threshold, as index high, index low, score;
// otherwise FF FF and the best score seen. Empty slots are skipped.
void ZorUnit::MatchList(uint8_t command, const std::vector<int>& indices, const Template& probe) {
  Accept(command);
  uint8_t best = 0;
  for (int index : indices) {
    auto it = templates_.find(index);
    if (it == templates_.end()) continue;
    const uint8_t value = MatchValue(probe, it->second);
    best = std::max(best, value);
    if (value >= Threshold(LevelOf(index))) {
      Reply(0x30, {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index), value});
      return;
    }
  }
  Reply(0x30, {0xFF, 0xFF, best});
}

// Keeps the grey and mono images and the sensor state.
void ZorUnit::ClearAll() {
  templates_.clear();
  levels_.clear();
  attributes_.clear();
  profile_.fill(0);
  working_.reset();
}

// A template upload in five 64-byte chunks. Chunk 0 names the slot, chunks 1..4 must follow in
// order for that slot, and chunk 4 stores the template or reports failure.
void ZorUnit::HandleWriteIndex(const std::vector<uint8_t>& d) {
  if (d.size() != 3 + 64) return Refuse(0x62);
  const int index = Be16(d, 0);
  const size_t chunk = d[2];
  // A chunk counts only if it is the next one expected and, after chunk 0, for the slot that chunk
  // 0 named.
  bool in_order = chunk == write_chunk_ && (chunk == 0 || index == write_index_);
  if (chunk == 0) {
    write_index_ = index;
    in_order = true;
  }
  // Every chunk is acknowledged with its number whether or not it fitted; the outcome shows only
  // after chunk 4.
  Reply(0x62, {kOk, static_cast<uint8_t>(chunk)});
  // For chunks 0, 1, 3: chunk 3 breaks the order and write_index_ becomes -2. Chunk 4 then finds
  // -2 ≠ index and reports Failed.
  if (!in_order || !ValidSlot(index)) {
    write_index_ = -2;  // spoilt: the fifth chunk reports the failure
  } else {
    std::memcpy(write_buffer_.data() + chunk * 64, d.data() + 3, 64);
  }
  write_chunk_ = chunk + 1;
  if (chunk == 4) {
    if (write_index_ == index) {
      templates_[index] = write_buffer_;
      // Level 0 makes the uploaded template follow the global level.
      levels_[index] = 0;
      Done(index);
    } else {
      Failed();
    }
    // The sequence resets after chunk 4 whatever the outcome, so the next upload must start at
    // chunk 0.
    write_index_ = -1;
    write_chunk_ = 0;
  }
}

// Grey piece numbers are 16-bit and mono ones a single byte. Each requested piece goes out as its
// own reply with its number and 64 image bytes.
void ZorUnit::HandleReadImage(uint8_t command, const std::vector<uint8_t>& d, bool grey) {
  const size_t width = grey ? 2 : 1;
  if (d.size() != 2 * width) return Refuse(command);
  const size_t first = grey ? static_cast<size_t>(Be16(d, 0)) : d[0];
  const size_t last = grey ? static_cast<size_t>(Be16(d, 2)) : d[1];
  const std::vector<uint8_t>& image = grey ? grey_ : mono_;
  // Pieces 2..3 need image bytes up to 256. A reversed range, or one past the end of the image, is
  // refused.
  if (first > last || (last + 1) * 64 > image.size()) return Refuse(command);
  for (size_t piece = first; piece <= last; ++piece) {
    std::vector<uint8_t> data(width + 64);
    if (grey) data[0] = static_cast<uint8_t>(piece >> 8);
    data[width - 1] = static_cast<uint8_t>(piece);
    std::memcpy(data.data() + width, image.data() + piece * 64, 64);
    Reply(command, data);
  }
}

// One 64-byte piece is enough to mark the whole image valid for the later binarise, template and
// match commands.
void ZorUnit::HandleWriteImage(uint8_t command, const std::vector<uint8_t>& d, bool grey) {
  const size_t width = grey ? 2 : 1;
  std::vector<uint8_t>& image = grey ? grey_ : mono_;
  if (d.size() != width + 64) return Refuse(command);
  const size_t piece = grey ? static_cast<size_t>(Be16(d, 0)) : d[0];
  if ((piece + 1) * 64 > image.size()) return Refuse(command);
  std::memcpy(image.data() + piece * 64, d.data() + width, 64);
  (grey ? grey_valid_ : mono_valid_) = true;
  Accept(command);
}

void ZorUnit::HandleFrame(uint8_t command, const std::vector<uint8_t>& d) {
  // Gives -1 when d is too short to hold an index at that offset.
  auto index_at = [&](size_t at) { return d.size() >= at + 2 ? Be16(d, at) : -1; };
  switch (command) {
    case 0x20:
      return Accept(command);
    case 0x01:
      if (d.size() != 1) return Refuse(command);
      mode_ = d[0];
      return Accept(command);
    case 0x08:
      if (d.size() != 1) return Refuse(command);
      flashes_ += d[0];
      return Accept(command);
    case 0x21: {
      // One bit per slot below 1008, sent as 64 bytes and then 62. For example, slot 10 sets bit 2
      // of byte 1.
      std::vector<uint8_t> table(126, 0);
      for (const auto& [index, t] : templates_) {
        if (index >= 0 && index < 1008) table[static_cast<size_t>(index) / 8] |= static_cast<uint8_t>(1 << (index % 8));
      }
      Reply(command, std::vector<uint8_t>(table.begin(), table.begin() + 64));
      return Reply(command, std::vector<uint8_t>(table.begin() + 64, table.end()));
    }
    case 0x22:
      return Reply(command, {0x01, 0x03, 0x02});  // firmware 1.3, board 2
    case 0x23:
      return Reply(command, {0x00, 0x12, 0x34, 0x56});  // serial number
    case 0x24: {
      const uint16_t n = options_.slot_count;
      // slots, template parts 192 + 64 + 64, one working template, image
      // sizes, highest level.
      return Reply(command, {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x00, 0xC0, 0x00, 0x40, 0x00,
                             0x40, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x10, 0x00, 0x05});
    }
    case 0x25:
      // The encryption option decides whether the query is accepted, answered with 01, or refused.
      switch (options_.encryption) {
        case Encryption::kOff: return Accept(command);
        case Encryption::kOn: return Reply(command, {0x01});
        case Encryption::kUnknownCommand: return Refuse(command);
      }
      return;
    // The rate code must be 1..7. The acknowledgement is sent before the switch, and later frames
    // pass HostAtUnitRate only at the new rate; code 5 means 19200.
    case 0xC0: {
      if (d.size() != 1 || d[0] < 1 || d[0] > 7) return Refuse(command);
      Accept(command);
      options_.unit_baud = kCodeRates[d[0]];
      return;
    }
    case 0xC1:
      // Bit 0 means the sensor is on; bit 1 means a finger is present.
      return Reply(command, {static_cast<uint8_t>((sensor_on_ ? 1 : 0) | (finger_ ? 2 : 0))});
    case 0xC2:
      if (d.size() != 1) return Refuse(command);
      sensor_on_ = d[0] != 0;
      return Accept(command);
    case 0xC3:
      return Reply(command, {static_cast<uint8_t>(finger_ ? 1 : 0)});
    // Capture needs a presented finger and replaces the grey image with that identity's.
    case 0x83:
      if (!finger_) return Refuse(command);
      grey_ = GreyFor(*finger_);
      grey_valid_ = true;
      return Accept(command);
    // Binarises the grey image into mono; it needs a valid grey image.
    case 0x93:
      if (!grey_valid_) return Refuse(command);
      mono_ = MonoFrom(grey_);
      mono_valid_ = true;
      return Accept(command);
    // Builds a template from the mono image into the slot and into the working template. Accept
    // goes out before the mono check, so a missing image shows as Failed, not as a refusal.
    case 0x63: {
      const int index = index_at(0);
      if (d.size() != 2 || !ValidSlot(index)) return Refuse(command);
      Accept(command);
      if (!mono_valid_) return Failed();
      working_ = TemplateFrom(mono_);
      templates_[index] = *working_;
      return Done(index);
    }
    // Copies one slot to another.
    case 0x64: {
      const int from = index_at(0), to = index_at(2);
      if (d.size() != 4 || !ValidSlot(from) || !ValidSlot(to)) return Refuse(command);
      Accept(command);
      auto it = templates_.find(from);
      if (it == templates_.end()) return Failed();
      templates_[to] = it->second;
      // The target takes the source's own level, or drops its own so that it follows the global
      // level.
      if (auto lv = levels_.find(from); lv != levels_.end()) {
        levels_[to] = lv->second;
      } else {
        levels_.erase(to);
      }
      return Done(to);
    }
    // Builds straight from the grey image, skipping the mono step that 0x63 needs.
    case 0x41: {
      const int index = index_at(0);
      if (d.size() != 2 || !ValidSlot(index)) return Refuse(command);
      Accept(command);
      if (!grey_valid_) return Failed();
      templates_[index] = ScannedTemplate();
      return Done(index);
    }
    case 0x31: {
      const int from = index_at(0), to = index_at(2);
      // 00 05 00 07 searches slots 5, 6 and 7 in that order. from > to is refused.
      if (d.size() != 4 || from > to || !grey_valid_) return Refuse(command);
      std::vector<int> list;
      for (int i = from; i <= to; ++i) list.push_back(i);
      return MatchList(command, list, ScannedTemplate());
    }
    case 0x32:
    case 0x33: {
      // Takes up to 32 big-endian indices, searched in the order given.
      if (d.empty() || d.size() % 2 != 0 || d.size() > 64) return Refuse(command);
      std::vector<int> list;
      for (size_t i = 0; i < d.size(); i += 2) list.push_back(Be16(d, i));
      // 0x32 matches the scanned grey image; 0x33 matches the working template from the last 0x63.
      if (command == 0x32) {
        if (!grey_valid_) return Refuse(command);
        return MatchList(command, list, ScannedTemplate());
      }
      if (!working_) return Refuse(command);
      return MatchList(command, list, *working_);
    }
    case 0x50:
      ClearAll();
      Accept(command);
      return Done(0);
    case 0x60: {
      const int index = index_at(0);
      if (d.size() != 2 || !ValidSlot(index)) return Refuse(command);
      templates_.erase(index);
      levels_.erase(index);
      Accept(command);
      return Done(index);
    }
    // Five 65-byte replies, one per 64-byte chunk, mirroring the five chunks that 0x62 takes.
    case 0x61: {
      const int index = index_at(0);
      auto it = templates_.find(index);
      if (d.size() != 2 || it == templates_.end()) return Refuse(command);
      for (size_t chunk = 0; chunk < 5; ++chunk) {
        // The chunk number, then its 64 template bytes.
        std::vector<uint8_t> data(1 + 64);
        data[0] = static_cast<uint8_t>(chunk);
        std::copy_n(it->second.begin() + static_cast<std::ptrdiff_t>(chunk * 64), 64, data.begin() + 1);
        Reply(command, data);
      }
      return;
    }
    case 0x62:
      return HandleWriteIndex(d);
    case 0x71: {
      const int index = index_at(0);
      if (d.size() != 2 || !ValidSlot(index)) return Refuse(command);
      // Slots without stored attributes read back as 48 zero bytes.
      std::array<uint8_t, 48> block{};
      if (auto it = attributes_.find(index); it != attributes_.end()) block = it->second;
      return Reply(command, std::vector<uint8_t>(block.begin(), block.end()));
    }
    case 0x72: {
      const int index = index_at(0);
      if (d.size() != 2 + 48 || !ValidSlot(index)) return Refuse(command);
      // attributes_[index] is created on its first write.
      std::copy(d.begin() + 2, d.end(), attributes_[index].begin());
      return Accept(command);
    }
    case 0x80:
      std::fill(grey_.begin(), grey_.end(), 0);
      grey_valid_ = false;
      return Accept(command);
    case 0x81:
      return HandleReadImage(command, d, true);
    case 0x82:
      return HandleWriteImage(command, d, true);
    case 0x90:
      std::fill(mono_.begin(), mono_.end(), 0);
      mono_valid_ = false;
      return Accept(command);
    case 0x91:
      return HandleReadImage(command, d, false);
    case 0x92:
      return HandleWriteImage(command, d, false);
    case 0xA0:
      profile_.fill(0);
      return Accept(command);
    // The 2-byte request body is checked for size only, and the whole profile is returned.
    case 0xA1:
      if (d.size() != 2) return Refuse(command);
      return Reply(command, std::vector<uint8_t>(profile_.begin(), profile_.end()));
    case 0xA2:
      if (d.size() != profile_.size()) return Refuse(command);
      std::copy(d.begin(), d.end(), profile_.begin());
      return Accept(command);
    case 0xB0: {
      const int index = index_at(0);
      if (d.size() != 2 || !ValidSlot(index)) return Refuse(command);
      // Removing the slot level makes the slot follow the global level.
      levels_.erase(index);
      return Accept(command);
    }
    case 0xB1:
      return Reply(command, {options_.global_level});
    case 0xB2:
      // The global level may only be 1..5.
      if (d.size() != 1 || d[0] < 1 || d[0] > 5) return Refuse(command);
      options_.global_level = d[0];
      return Accept(command);
    case 0xB3: {
      const int index = index_at(0);
      if (d.size() != 2 || !ValidSlot(index)) return Refuse(command);
      auto it = levels_.find(index);
      // 0 when the slot has no level of its own.
      return Reply(command, {it == levels_.end() ? uint8_t{0} : it->second});
    }
    case 0xB4: {
      const int index = index_at(0);
      if (d.size() != 3 || !ValidSlot(index) || d[2] < 1 || d[2] > 5) return Refuse(command);
      Accept(command);
      levels_[index] = d[2];
      return Done(index);
    }
    // A full reset: everything ClearAll clears, plus both images, their valid flags and the
    // sensor. It is acknowledged before the wipe.
    case 0xD0:
      Accept(command);
      ClearAll();
      std::fill(grey_.begin(), grey_.end(), 0);
      std::fill(mono_.begin(), mono_.end(), 0);
      grey_valid_ = mono_valid_ = false;
      sensor_on_ = false;
      return Done(0);
    default:
      // Unknown commands are refused.
      return Refuse(command);
  }
}

}  // namespace kzv::sim
