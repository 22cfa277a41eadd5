/*
 * Models the optical board's firmware. It reassembles host frames from raw bytes, checks stuffing,
 * length, marker and CRC, dispatches each command and queues reply frames, which the caller
 * collects with TakeOutput. Place and remove commands only open a step; ResolveSteps settles it on
 * each Receive or Tick, using the platen state that the control setters choose. Enrolment makes
 * templates whose header carries a hash of the person's identity, and verification matches the
 * presented template against the last scan through that hash. Public methods take mu_, and the
 * private helpers expect it to be held already.
 */
#include "sim/optical_board_firmware.h"

#include <algorithm>
#include <string_view>

#include "platform/fnv1a.h"

namespace kzv::sim {
namespace {

// Frame bytes of the board's line.
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t kHostMarker = 0x05;
// A request holds STX, marker, command and parameter plus an 11-byte tail: eight filler bytes, two
// CRC bytes and ETX. HandleFrame splits it the same way.
constexpr size_t kMinFrame = 15;
constexpr size_t kMaxRawFrame = 8192;  // anything longer is line noise

constexpr uint8_t kStatusBadRequest = 0x01;
constexpr uint8_t kStatusBadLength = 0x02;

constexpr int16_t kDefaultPlacementSeconds = 15;
constexpr uint64_t kReportBeforeTimeoutMs = 500;  // the board answers well before the host gives up
// A remove step with the finger still on and auto-lift off ends with -2 after this long.
constexpr uint64_t kRemoveWaitMs = 39000;
constexpr int16_t kMatchScore = 180;
constexpr int16_t kMismatchScore = 20;

// The board's firmware starts its FNV-1a from a value of its own; the
// templates it made (and the hosts stored) depend on it.
constexpr uint64_t kIdentityHashBasis = 1469598103934665603ull;

// Every identity hash goes through this basis, so a template made here and a later scan of the
// same name produce the same key.
uint64_t Fnv1a(std::string_view s) { return Fnv1a64(s, kIdentityHashBasis); }

uint64_t SplitMix(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Writes the word big-endian, the order all the board's words travel in. For example, -1 gives FF
// FF and 180 gives 00 B4.
void PushBe16(std::vector<uint8_t>* v, int16_t x) {
  v->push_back(static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8));
  v->push_back(static_cast<uint8_t>(static_cast<uint16_t>(x) & 0xFF));
}

// Reads a big-endian word back as signed, so FF FE gives -2.
int16_t Be16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// The template header: magic, format, the identity's 64-bit key and a CRC
// over those, then filler derived from the key.
constexpr size_t kTemplateKeyOffset = 4;
constexpr size_t kTemplateCrcOffset = 12;
constexpr size_t kTemplateHeader = 14;

// Accepts the template only if it starts with 'O','V',1 and the CRC over its first twelve bytes
// matches. The key is then read big-endian from bytes 4 to 11, the reverse of TemplateFor.
bool TemplateKey(const std::vector<uint8_t>& t, uint64_t* key) {
  if (t.size() < kTemplateHeader || t[0] != 'O' || t[1] != 'V' || t[2] != 1) return false;
  const uint16_t crc = static_cast<uint16_t>((t[kTemplateCrcOffset] << 8) | t[kTemplateCrcOffset + 1]);
  if (OpticalBoardFirmware::Crc(t.data(), kTemplateCrcOffset) != crc) return false;
  uint64_t k = 0;
  for (size_t i = 0; i < 8; ++i) k = (k << 8) | t[kTemplateKeyOffset + i];
  *key = k;
  return true;
}

}  // namespace

// MSB-first CRC with polynomial 0x1021, starting from zero and with no final inversion. Both the
// frames and the template headers use it.
uint16_t OpticalBoardFirmware::Crc(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

// Everything is derived from the key alone, so the same identity always gives the same template.
// The filler is a pseudo-random stream seeded with the key.
std::vector<uint8_t> OpticalBoardFirmware::TemplateFor(const std::string& identity) {
  std::vector<uint8_t> t(kTemplateSize, 0);
  const uint64_t key = Fnv1a(identity);
  t[0] = 'O';
  t[1] = 'V';
  t[2] = 1;
  for (size_t i = 0; i < 8; ++i) t[kTemplateKeyOffset + i] = static_cast<uint8_t>(key >> (56 - 8 * i));
  const uint16_t crc = Crc(t.data(), kTemplateCrcOffset);
  t[kTemplateCrcOffset] = static_cast<uint8_t>(crc >> 8);
  t[kTemplateCrcOffset + 1] = static_cast<uint8_t>(crc & 0xFF);
  uint64_t state = key;
  for (size_t i = kTemplateHeader; i < kTemplateSize; ++i) {
    uint8_t b = static_cast<uint8_t>(SplitMix(&state));
    // Our minutia codes never use the two line control values, which keeps
    // a template inside one request frame however it is stuffed.
    if (b == ETX || b == DLE) b ^= 0x40;
    t[i] = b;
  }
  return t;
}

// An empty identity, used when no finger lies on the platen, gives an all-zero image; the gray
// image below is all 0xFF then.
std::vector<uint8_t> OpticalBoardFirmware::BinaryImageFor(const std::string& identity) {
  std::vector<uint8_t> img(kBinaryImageSize);
  uint64_t state = Fnv1a("binary:" + identity);
  for (auto& b : img) b = identity.empty() ? 0 : static_cast<uint8_t>(SplitMix(&state));
  return img;
}

std::vector<uint8_t> OpticalBoardFirmware::GrayImageFor(const std::string& identity) {
  std::vector<uint8_t> img(static_cast<size_t>(kGrayWidth) * kGrayHeight);
  uint64_t state = Fnv1a("gray:" + identity);
  for (auto& b : img) b = identity.empty() ? 0xFF : static_cast<uint8_t>(SplitMix(&state));
  return img;
}

OpticalBoardFirmware::OpticalBoardFirmware() = default;

// Swapping under the lock hands over every queued frame at once and leaves the queue empty for the
// next replies.
std::vector<OpticalBoardFirmware::Output> OpticalBoardFirmware::TakeOutput() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Output> out;
  out.swap(out_);
  return out;
}

// Bytes before an STX are dropped; from STX on, everything is collected until ETX. ETX cannot
// occur inside a stuffed frame, because stuffing turns it into DLE plus ETX^0x80. A frame that
// grows past kMaxRawFrame is discarded and counted as bad.
void OpticalBoardFirmware::Receive(const uint8_t* data, size_t length, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    if (!in_frame_) {
      if (b != STX) continue;  // noise between frames
      in_frame_ = true;
      rx_.clear();
    }
    rx_.push_back(b);
    if (b == ETX) {
      in_frame_ = false;
      HandleFrame(rx_, now_ms);
      rx_.clear();
    } else if (rx_.size() > kMaxRawFrame) {
      in_frame_ = false;
      rx_.clear();
      ++bad_requests_;
    }
  }
  // Runs after the bytes are handled, so a place step that this same request began finishes at
  // once if a finger is already on the platen.
  ResolveSteps(now_ms);
}

void OpticalBoardFirmware::Tick(uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  ResolveSteps(now_ms);
}

void OpticalBoardFirmware::HandleFrame(const std::vector<uint8_t>& raw, uint64_t now_ms) {
  // Undo the stuffing: DLE drops out, the byte after it loses bit 7.
  std::vector<uint8_t> f;
  f.reserve(raw.size());
  // A DLE needs its escaped byte and still an ETX after that. A DLE too near the end rejects the
  // whole frame.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == DLE) {
      if (i + 2 >= raw.size()) {
        ++bad_requests_;
        return;
      }
      f.push_back(raw[++i] ^ 0x80);
    } else {
      f.push_back(raw[i]);
    }
  }
  // After unstuffing, f[1] must be the host marker. The CRC covers everything from the marker
  // through the filler, leaving out STX, the two CRC bytes and ETX.
  if (f.size() < kMinFrame || f[1] != kHostMarker) {
    ++bad_requests_;
    return;
  }
  const size_t n = f.size();
  const uint16_t crc = static_cast<uint16_t>((f[n - 3] << 8) | f[n - 2]);
  if (Crc(f.data() + 1, n - 4) != crc) {
    ++bad_requests_;
    return;
  }
  // The data lies between the parameter byte and the 11-byte tail. A valid request first releases
  // any replies the "late" fault held back, ahead of its own reply, and goes into the command and
  // parameter history.
  const std::vector<uint8_t> data(f.begin() + 4, f.end() - 11);
  out_.insert(out_.end(), held_.begin(), held_.end());
  held_.clear();
  commands_.push_back(f[2]);
  parameters_.push_back(f[3]);
  HandleRequest(f[2], f[3], data, now_ms);
}

void OpticalBoardFirmware::HandleRequest(uint8_t command, uint8_t parameter, const std::vector<uint8_t>& data,
                                         uint64_t now_ms) {
  // A single-word setting needs exactly two data bytes. Otherwise the reply carries the bad-length
  // status and the old value is kept.
  auto word_setting = [&](int16_t* target, uint8_t reply) {
    if (data.size() != 2) return Reply(reply, {}, 0, kStatusBadLength);
    *target = Be16(data.data());
    Reply(reply, {});
  };
  auto begin_step = [&](Step s) {
    step_ = s;
    step_started_ms_ = now_ms;
  };
  switch (command) {
    case 0x13: {  // status
      std::vector<uint8_t> rec = {'O', 'V', '3', ' ', 0x00, 0x01, 0xE2, 0x40, 0x00, 0x6E, 0x00, 0x00, 0, 0, 0, 0};
      // Byte 11 of the status record tells whether the system parameters were set since power-on
      // or the last reset.
      rec[11] = params_set_ ? 1 : 0;
      Reply(0x14, rec);
      break;
    }
    case 0x1F:  // reset: no answer, everything back to power-on
      step_ = Step::kNone;
      enrolling_ = verifying_ = false;
      transfer_ = Transfer{};
      params_ = {};
      params_set_ = false;
      break;
    case 0x46:
      Reply(0x64, std::vector<uint8_t>(version_.begin(), version_.end()));
      break;
    case 0x4A: {
      std::vector<uint8_t> v;
      for (int16_t x : illumination_) PushBe16(&v, x);
      Reply(0x68, v);
      break;
    }
    // Six big-endian words; params_[0] is the placement time in seconds that ResolveSteps uses.
    case 0x47:
      if (data.size() != 12) return Reply(0x65, {}, 0, kStatusBadLength);
      for (size_t i = 0; i < 6; ++i) params_[i] = Be16(data.data() + 2 * i);
      params_set_ = true;
      Reply(0x65, {});
      break;
    case 0x4D: word_setting(&trigger_level_, 0x6D); break;
    case 0x4F: word_setting(&quality_check_, 0x70); break;
    case 0x57: word_setting(&platen_check_, 0x78); break;
    case 0x44: HandleChunked(command, 0x62, parameter, data); break;
    case 0x45: HandleChunked(command, 0x63, parameter, data); break;
    // Starting an enrolment drops earlier scans and any open step, and ends a running
    // verification.
    case 0x3C:
      enrolling_ = true;
      verifying_ = false;
      enroll_scans_.clear();
      step_ = Step::kNone;
      Reply(0x5A, {});
      break;
    // Place and remove requests get no immediate reply. ResolveSteps answers them later, counting
    // from this now_ms.
    case 0x3D: begin_step(Step::kEnrollPlace); break;
    case 0x3E: begin_step(Step::kEnrollRemove); break;
    case 0x3F: Reply(0x5E, CompleteEnrollment()); break;
    // Verification keeps the whole data for last_verify_data, and its first kKeptTemplateSize
    // bytes as the template to check.
    case 0x40:
      verifying_ = true;
      enrolling_ = false;
      verify_scans_.clear();
      verify_data_ = data;
      verify_template_.assign(data.begin(), data.begin() + std::min(data.size(), kKeptTemplateSize));
      step_ = Step::kNone;
      Reply(0x5B, {});
      break;
    case 0x41: begin_step(Step::kVerifyPlace); break;
    case 0x42: begin_step(Step::kVerifyRemove); break;
    case 0x43: {
      std::vector<uint8_t> result = CompleteVerification();
      // result[8] is the first of the sixteen result bytes that CompleteVerification ends with.
      if (!data.empty()) result[8] = data[0];  // the host's request byte comes back in the result data
      Reply(0x61, result);
      break;
    }
    // Unknown commands are echoed back with the bad-request status.
    default:
      Reply(command, {}, 0, kStatusBadRequest);
      break;
  }
}

void OpticalBoardFirmware::ResolveSteps(uint64_t now_ms) {
  const uint64_t waited = now_ms - step_started_ms_;
  switch (step_) {
    case Step::kEnrollPlace:
    case Step::kVerifyPlace: {
      const uint8_t code = step_ == Step::kEnrollPlace ? 0x5C : 0x5F;
      const int16_t seconds = params_set_ ? params_[0] : kDefaultPlacementSeconds;
      const uint64_t limit = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
      // The checks go in order: video fault, dirt, finger, then timeout. With the default 15 s,
      // the -2 reply comes once 14.5 s have passed, and a placement time of 0 or less gives -2 on
      // the first check.
      if (faults_.video_fault) return FinishPlace(code, -1);
      if (platen_ == PlatenState::kDirty) return FinishPlace(code, -3);
      // The identity is taken at placement, so changing the finger afterwards does not change this
      // scan.
      if (platen_ == PlatenState::kFinger) {
        scan_identity_ = identity_;
        return FinishPlace(code, 1);
      }
      if (waited + kReportBeforeTimeoutMs >= limit) return FinishPlace(code, -2);
      break;
    }
    case Step::kEnrollRemove:
    case Step::kVerifyRemove: {
      const bool enroll = step_ == Step::kEnrollRemove;
      const uint8_t code = enroll ? 0x5D : 0x60;
      // Without auto-lift, a finger still on the platen holds the step open. After kRemoveWaitMs
      // the step ends with -2 and records no scan.
      if (platen_ == PlatenState::kFinger && !auto_lift_) {
        if (waited < kRemoveWaitMs) break;
        step_ = Step::kNone;
        Reply(code, {static_cast<uint8_t>(-2)});
        break;
      }
      step_ = Step::kNone;
      // Each count of poor_image answers one remove with 2 and records no scan.
      if (faults_.poor_image > 0) {
        --faults_.poor_image;
        Reply(code, {2});
        break;
      }
      // Only a completed remove step turns a placement into a scan. Clearing the identity means a
      // later remove without a new placement adds nothing.
      if (!scan_identity_.empty()) (enroll ? enroll_scans_ : verify_scans_).push_back(scan_identity_);
      scan_identity_.clear();
      Reply(code, {1});
      break;
    }
    case Step::kNone:
      break;
  }
}

void OpticalBoardFirmware::FinishPlace(uint8_t code, int8_t result) {
  step_ = Step::kNone;
  Reply(code, {static_cast<uint8_t>(result)});
}

// Succeeds only during an enrolment with at least one scan, all of the same identity. It then
// returns status 0, enroll_quality_ and that identity's template; otherwise it returns -1, 0 and a
// zeroed template. Either way the enrolment ends.
std::vector<uint8_t> OpticalBoardFirmware::CompleteEnrollment() {
  std::vector<uint8_t> out;
  const bool same = !enroll_scans_.empty() &&
                    std::all_of(enroll_scans_.begin(), enroll_scans_.end(),
                                [&](const std::string& s) { return s == enroll_scans_.front(); });
  const bool ok = enrolling_ && same;
  PushBe16(&out, ok ? 0 : -1);
  PushBe16(&out, ok ? enroll_quality_ : 0);
  std::vector<uint8_t> t = ok ? TemplateFor(enroll_scans_.front()) : std::vector<uint8_t>(kTemplateSize, 0);
  out.insert(out.end(), t.begin(), t.end());
  enrolling_ = false;
  enroll_scans_.clear();
  return out;
}

// Outcome -2 means no verification is running or the template fails TemplateKey. With no scans the
// outcome stays 1 with score 0. Otherwise the last scan decides: 2 with kMatchScore on a match, 1
// with kMismatchScore if not.
std::vector<uint8_t> OpticalBoardFirmware::CompleteVerification() {
  int16_t outcome = 1;
  int16_t score = 0;
  uint64_t key = 0;
  if (!verifying_ || !TemplateKey(verify_template_, &key)) {
    outcome = -2;
  } else if (!verify_scans_.empty()) {
    const bool match = Fnv1a(verify_scans_.back()) == key;
    outcome = match ? 2 : 1;
    score = match ? kMatchScore : kMismatchScore;
  }
  std::vector<uint8_t> out;
  PushBe16(&out, outcome);
  PushBe16(&out, score);
  // The scan count and two zero bytes follow, so the result data starts at index 8. The curve is
  // score/(i+1) from i=1, so a match gives 90, 60, 45 and so on.
  PushBe16(&out, static_cast<int16_t>(verify_scans_.size()));
  out.push_back(0);
  out.push_back(0);
  // Sixteen bytes of result data: the request byte, then the score curve.
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(i == 0 ? 0 : score / (i + 1)));
  verifying_ = false;
  verify_scans_.clear();
  return out;
}

// Chunk numbers as they travel: the last chunk is 0, chunks up to 255 carry their index, and later
// ones cycle through 2..255. For example, 256 gives 2, 509 gives 255 and 510 gives 2 again.
uint16_t OpticalBoardFirmware::ChunkNumber(size_t index, size_t count) {
  if (index == count) return 0;  // the last chunk says so
  if (index <= 255) return static_cast<uint16_t>(index);
  return static_cast<uint16_t>(2 + (index - 256) % 254);
}

void OpticalBoardFirmware::HandleChunked(uint8_t command, uint8_t reply, uint8_t parameter,
                                         const std::vector<uint8_t>& data) {
  // Parameter 0 starts a transfer. The exception is right after the last chunk (numbered 0) went
  // out: then it is the host acknowledging that chunk, and the transfer ends with no reply.
  if (parameter == 0) {
    if (transfer_.active && transfer_.final_sent) {
      transfer_ = Transfer{};  // the host took the last chunk
      return;
    }
    Transfer t;
    t.active = true;
    t.reply = reply;
    if (command == 0x44) {
      t.data = BinaryImageFor(platen_ == PlatenState::kFinger ? identity_ : "");
      // The binary image is padded with zeros or cut to binary_size_.
      t.data.resize(binary_size_, 0);
    } else {
      if (data.size() != 4) return Reply(reply, {}, 0, kStatusBadLength);
      // The gray request names a first row and a row count, both clamped to the image, so an
      // out-of-range request yields fewer rows or none.
      const int first = std::clamp<int>(Be16(data.data()), 0, kGrayHeight);
      const int rows = std::clamp<int>(Be16(data.data() + 2), 0, kGrayHeight - first);
      const std::vector<uint8_t> img = GrayImageFor(platen_ == PlatenState::kFinger ? identity_ : "");
      t.data.assign(img.begin() + first * kGrayWidth, img.begin() + (first + rows) * kGrayWidth);
    }
    // At least one chunk is sent even for empty data. For example, 250 bytes at 100 a chunk make
    // three chunks, numbered 1, 2 and 0.
    t.count = std::max<size_t>(1, (t.data.size() + chunk_size_ - 1) / chunk_size_);
    transfer_ = std::move(t);
    return SendChunk(1);
  }
  // A continuing request must belong to an active transfer with the same reply code.
  if (!transfer_.active || transfer_.reply != reply) return Reply(reply, {}, 0, kStatusBadRequest);
  // An acknowledge of the chunk last sent asks for the next one; anything
  // else asks for the last one again.
  if (parameter == ChunkNumber(transfer_.sent, transfer_.count) && transfer_.sent < transfer_.count) {
    SendChunk(transfer_.sent + 1);
  } else {
    SendChunk(transfer_.sent);
  }
}

// sent and final_sent are updated before the drop check, so a dropped chunk still counts as sent.
// The host's next request then does not match, and the chunk is sent again.
void OpticalBoardFirmware::SendChunk(size_t index) {
  transfer_.sent = index;
  transfer_.final_sent = index == transfer_.count;
  const size_t begin = (index - 1) * chunk_size_;
  const size_t end = std::min(transfer_.data.size(), begin + chunk_size_);
  const std::vector<uint8_t> part(transfer_.data.begin() + std::min(begin, end), transfer_.data.begin() + end);
  // drop_chunk names a 1-based chunk index, and the fault is used once.
  if (faults_.drop_chunk > 0 && static_cast<size_t>(faults_.drop_chunk) == index) {
    faults_.drop_chunk = 0;
    return;
  }
  Reply(transfer_.reply, part, static_cast<uint8_t>(ChunkNumber(index, transfer_.count)));
}

// Faults are tried in a fixed order, and a counter only shrinks when its turn is reached. silent
// drops the reply before any other fault is looked at, short_frame and oversized replace the
// reply, and the rest alter the normal frame. For example, silent 2 swallows the next two replies.
void OpticalBoardFirmware::Reply(uint8_t code, const std::vector<uint8_t>& data, uint8_t chunk, uint8_t status) {
  auto take = [](int& counter) {
    if (counter <= 0) return false;
    --counter;
    return true;
  };
  if (take(faults_.silent)) return;
  if (take(faults_.short_frame)) {
    out_.push_back({{STX, status, code, chunk, ETX}});
    return;
  }
  if (take(faults_.oversized)) {
    std::vector<uint8_t> junk(1 + 2000, 0x55);
    junk[0] = STX;
    junk.push_back(ETX);
    out_.push_back({junk});
    return;
  }
  if (take(faults_.bad_status)) status = 0x07;
  if (take(faults_.wrong_code)) code = static_cast<uint8_t>(code + 1);
  std::vector<uint8_t> body = data;
  if (take(faults_.short_data)) body.resize(body.size() / 2);

  // The reply is STX, status, code, chunk, data and eight zero bytes, followed by a CRC over
  // everything after STX.
  std::vector<uint8_t> f = {STX, status, code, chunk};
  f.insert(f.end(), body.begin(), body.end());
  f.insert(f.end(), 8, 0x00);
  uint16_t crc = Crc(f.data() + 1, f.size() - 1);
  if (take(faults_.bad_crc)) crc ^= 0x0001;
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));

  std::vector<uint8_t> wire;
  wire.reserve(f.size() * 2 + 2);
  // Only ETX and DLE are escaped; STX goes out as it is.
  for (uint8_t b : f) {
    if (b == ETX || b == DLE) {
      wire.push_back(DLE);
      wire.push_back(b ^ 0x80);
    } else {
      wire.push_back(b);
    }
  }
  if (take(faults_.lone_escape)) wire.push_back(DLE);
  // A late reply waits in held_ until the next valid request arrives.
  wire.push_back(ETX);
  (take(faults_.late) ? held_ : out_).push_back({std::move(wire)});
}

// The next ResolveSteps sees the placement, on the next Receive or Tick.
void OpticalBoardFirmware::PresentFinger(const std::string& identity) {
  std::lock_guard<std::mutex> lock(mu_);
  platen_ = PlatenState::kFinger;
  identity_ = identity;
}

void OpticalBoardFirmware::RemoveFinger() {
  std::lock_guard<std::mutex> lock(mu_);
  platen_ = PlatenState::kEmpty;
  identity_.clear();
}

void OpticalBoardFirmware::SetDirty() {
  std::lock_guard<std::mutex> lock(mu_);
  platen_ = PlatenState::kDirty;
  identity_.clear();
}

void OpticalBoardFirmware::SetAutoLift(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  auto_lift_ = on;
}

void OpticalBoardFirmware::SetVersion(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  version_ = text;
}

void OpticalBoardFirmware::SetIllumination(const std::array<int16_t, 5>& values) {
  std::lock_guard<std::mutex> lock(mu_);
  illumination_ = values;
}

void OpticalBoardFirmware::SetEnrollQuality(int16_t quality) {
  std::lock_guard<std::mutex> lock(mu_);
  enroll_quality_ = quality;
}

// A chunk size of 0 is raised to 1, so chunk counts never divide by zero.
void OpticalBoardFirmware::SetChunkSize(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  chunk_size_ = std::max<size_t>(1, bytes);
}

void OpticalBoardFirmware::SetBinaryImageSize(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  binary_size_ = bytes;
}

void OpticalBoardFirmware::SetFaults(const OpticalBoardFaults& faults) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = faults;
}

OpticalBoardFaults OpticalBoardFirmware::faults() const {
  std::lock_guard<std::mutex> lock(mu_);
  return faults_;
}

std::array<int16_t, 6> OpticalBoardFirmware::sys_params() const {
  std::lock_guard<std::mutex> lock(mu_);
  return params_;
}

int16_t OpticalBoardFirmware::trigger_level() const {
  std::lock_guard<std::mutex> lock(mu_);
  return trigger_level_;
}

int16_t OpticalBoardFirmware::quality_check() const {
  std::lock_guard<std::mutex> lock(mu_);
  return quality_check_;
}

int16_t OpticalBoardFirmware::platen_check() const {
  std::lock_guard<std::mutex> lock(mu_);
  return platen_check_;
}

// The command bytes of every valid request, in order, until ClearHistory.
std::vector<uint8_t> OpticalBoardFirmware::commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

std::vector<uint8_t> OpticalBoardFirmware::parameters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return parameters_;
}

int OpticalBoardFirmware::bad_requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bad_requests_;
}

std::vector<uint8_t> OpticalBoardFirmware::last_verify_data() const {
  std::lock_guard<std::mutex> lock(mu_);
  return verify_data_;
}

// A one-line summary for StatusText: what lies on the platen, the lift mode and any open step or
// session.
std::string OpticalBoardFirmware::Describe() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string s = platen_ == PlatenState::kFinger ? "finger " + identity_
                  : platen_ == PlatenState::kDirty ? "platen dirty"
                                                    : "platen empty";
  s += auto_lift_ ? ", lift on" : ", lift off";
  if (step_ != Step::kNone) s += ", waiting for the finger";
  if (enrolling_) s += ", enrolling (" + std::to_string(enroll_scans_.size()) + " scans)";
  if (verifying_) s += ", verifying";
  return s;
}

void OpticalBoardFirmware::ClearHistory() {
  std::lock_guard<std::mutex> lock(mu_);
  commands_.clear();
  parameters_.clear();
  bad_requests_ = 0;
}

}  // namespace kzv::sim
