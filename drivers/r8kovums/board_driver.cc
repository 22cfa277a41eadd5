/*
 * Implements the board driver's functions as request/reply exchanges over the transport. Methods
 * pack their arguments big-endian into a frame, send it through Exchange or the transport's
 * chunked transfer, then copy data out of the shared reply buffer, turning big-endian words into
 * native ones. Initialization must succeed first, because it opens the port and allocates the
 * reply buffer that Exchange needs; before that, and after Exit, Exchange fails at once without
 * sending. Besides the transport, the only driver state is the board version number parsed from
 * the last version text and the stored application version.
 */
#include "drivers/r8kovums/board_driver.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kzv::r8kovums {
namespace {

// Attempts for most exchanges; steps whose one reply already is the board's answer use kOnce
// instead.
constexpr int kTries = 3;
constexpr int kOnce = 1;
constexpr uint32_t kResetPauseMs = 1000;
constexpr uint32_t kGrayPauseMs = 100;
// Status words written into the caller's first record word when no usable reply arrives.
constexpr int16_t kTemplateNoReply = 1;
constexpr int16_t kVerifyNoReply = 3;

// Reads a big-endian word; a high byte above 0x7F gives a negative value, e.g. 0xFF 0xFE gives -2.
int16_t ReadBe16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// Going through uint16_t keeps the shift defined for negative values, e.g. -8 is written as 0xFF
// 0xF8.
void PutBe16(uint8_t* p, int16_t v) {
  p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
}

// Caller records hold native 16-bit words at arbitrary alignment.
void StoreWord(uint8_t* record, size_t index, int16_t v) {
  // index counts words, so index 1 covers bytes 2 and 3 of the record.
  std::memcpy(record + index * 2, &v, sizeof v);
}

}  // namespace

int16_t VersionNumberFromText(const char* text, size_t length) {
  int32_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    // Non-digits are skipped rather than ending the number, so "V2.10" gives 210 and "Rev 07"
    // gives 7.
    if (c < '0' || c > '9') continue;
    // Capping at every step keeps value from overflowing: "1.2.3.4.5.6" reaches 12345, then 123456
    // is cut to 32767, and it stays there.
    value = std::min<int32_t>(value * 10 + (c - '0'), INT16_MAX);
  }
  return static_cast<int16_t>(value);
}

BoardDriver::BoardDriver(BoardLine& line, Clock& clock, Sleeper& sleeper, std::string ini_folder)
    : transport_(line, clock, sleeper, std::move(ini_folder)) {}

int32_t BoardDriver::Exchange(uint8_t command, const uint8_t* data, size_t length, uint8_t reply,
                              int tries, size_t min_length) {
  // Before a successful initialisation there is no port and no reply buffer.
  if (!transport_.IsOpen() || !transport_.HasReplyBuffer()) return -1;
  // A failed send, a wrong or missing reply code, and a too-short reply each use up one try; only
  // a refused send ends the loop early.
  for (int i = 0; i < tries; ++i) {
    if (!transport_.SendFrame(command, 0, data, length)) {
      if (transport_.last_send_refused()) return -1;  // too long: no try can help
      continue;
    }
    uint16_t chunk = 0;
    int32_t position = 0;
    if (transport_.ReceiveReply(reply, &chunk, &position) != reply) continue;
    // Shorter than what the caller copies: the rest of the reply buffer
    // holds an earlier reply, never this one.
    if (static_cast<size_t>(position) < min_length) continue;
    return position;
  }
  return -1;
}

int32_t BoardDriver::Initialization() {
  // The reply buffer is kept if it already exists, so calling Initialization again reuses it.
  if (!transport_.OpenPort()) return QEM_WIN_INIT_NO_PORT;
  if (!transport_.HasReplyBuffer() && !transport_.AllocateReplyBuffer()) return QEM_WIN_INIT_NO_MEMORY;
  // A board only counts as present if its status reply carries a full status record.
  const int32_t n = Exchange(kCmdStatus, nullptr, 0, kReplyStatus, kTries, kStatusRecordSize);
  return n >= 0 ? QEM_WIN_INIT_OK : QEM_WIN_INIT_NO_BOARD;
}

int16_t BoardDriver::Exit() {
  transport_.FreeReplyBuffer();
  return transport_.ClosePort() ? 1 : 0;
}

int16_t BoardDriver::ResetBoard() {
  // Only the reply buffer is checked here; the closed-port case is caught by Exchange after the
  // reset frame and the pause.
  if (!transport_.HasReplyBuffer()) return 0;
  transport_.SendFrame(kCmdReset, 0, nullptr, 0);
  transport_.sleeper().SleepMs(kResetPauseMs);
  // One status request with no length demand decides the result; the reset frame's own send result
  // is ignored.
  return Exchange(kCmdStatus, nullptr, 0, kReplyStatus, kOnce, 0) >= 0 ? 1 : 0;
}

int16_t BoardDriver::GetBoardVersion(char* text, int16_t max) {
  if (text == nullptr) return 0;
  // Cleared first so every later failure leaves an empty string.
  text[0] = 0;
  const int32_t n = Exchange(kCmdVersion, nullptr, 0, kReplyVersion, kTries, 0);
  if (n < 0) return 0;
  // At most max characters are copied, none for zero or negative max, so text needs max + 1 bytes;
  // "V2.10" with max 2 gives "V2".
  const size_t count = std::min<size_t>(static_cast<size_t>(n), max > 0 ? static_cast<size_t>(max) : 0);
  std::memcpy(text, transport_.reply_data(), count);
  text[count] = 0;
  // The number comes from the copied part only, so a cut text "V2" sets it to 2; an empty reply
  // keeps the earlier number.
  if (n > 0) board_version_ = VersionNumberFromText(text, count);
  return 1;
}

int16_t BoardDriver::BoardVerNum(int16_t* out) const {
  if (out == nullptr) return 0;
  *out = board_version_;
  return 1;
}

int16_t BoardDriver::DLLVerNum(int16_t* out) const {
  if (out == nullptr) return 0;
  *out = kDriverVersion;
  return 1;
}

int16_t BoardDriver::ApplicationVerNum(int16_t value) {
  application_version_ = value;
  return 1;
}

int16_t BoardDriver::GetIllumination(int16_t* out) {
  if (out == nullptr) return 0;
  if (Exchange(kCmdIllumination, nullptr, 0, kReplyIllumination, kTries, kIlluminationSize) < 0) return 0;
  // Exchange already ensured the reply holds all kIlluminationSize bytes, so every word read here
  // is from this reply.
  for (size_t i = 0; i < kIlluminationSize / 2; ++i) out[i] = ReadBe16(transport_.reply_data() + 2 * i);
  return 1;
}

int16_t BoardDriver::SendWord(uint8_t command, int16_t value, uint8_t reply) {
  uint8_t data[2];
  PutBe16(data, value);
  return Exchange(command, data, sizeof data, reply, kTries, 0) >= 0 ? 1 : 0;
}

int16_t BoardDriver::SetGrabTriggerLevel(int16_t level) {
  return SendWord(kCmdTriggerLevel, level, kReplyTriggerLevel);
}

int16_t BoardDriver::SetImgQualityCheck(int16_t value) {
  return SendWord(kCmdQualityCheck, value, kReplyQualityCheck);
}

int16_t BoardDriver::SetPlatenCheck(int16_t value) {
  return SendWord(kCmdPlatenCheck, value, kReplyPlatenCheck);
}

int16_t BoardDriver::SetSysParam(const int16_t* record) {
  if (record == nullptr) return 0;
  // The deadline of the place-finger steps follows the record even when the
  // board does not take it.
  transport_.set_placement_timeout(record[0]);
  uint8_t data[kSysParamWords * 2];
  // The caller's record is only read; each word goes out big-endian.
  for (size_t i = 0; i < kSysParamWords; ++i) PutBe16(data + 2 * i, record[i]);
  return Exchange(kCmdSysParam, data, sizeof data, kReplySysParam, kTries, 0) >= 0 ? 1 : 0;
}

int16_t BoardDriver::GetBinaryImage(uint8_t* out) {
  if (out == nullptr) return 0;
  size_t total = 0;
  if (!transport_.ChunkedTransfer(kCmdBinaryImage, kReplyBinaryImage, nullptr, 0, &total)) return 0;
  // Only the exact image size is accepted, and any other size returns before out is touched.
  if (total != kBinaryImageSize) return 0;
  std::memcpy(out, transport_.reply_data(), kBinaryImageSize);
  return 1;
}

int16_t BoardDriver::GetGrayImage(uint8_t* out, int16_t a, int16_t b, int16_t* rows) {
  if (out == nullptr || rows == nullptr) return 0;
  uint8_t data[4];
  PutBe16(data, a);
  PutBe16(data + 2, b);
  size_t total = 0;
  if (!transport_.ChunkedTransfer(kCmdGrayImage, kReplyGrayImage, data, sizeof data, &total)) return 0;
  // A total beyond the reply buffer is refused before copying, so out is never written past
  // kReplyBufferSize bytes.
  if (total > kReplyBufferSize) return 0;
  *rows = static_cast<int16_t>(total / kGrayRowBytes);
  std::memcpy(out, transport_.reply_data(), total);
  transport_.sleeper().SleepMs(kGrayPauseMs);
  return 1;
}

int16_t BoardDriver::EnrollStart() {
  return Exchange(kCmdEnrollStart, nullptr, 0, kReplyEnrollStart, kTries, 0) >= 0 ? 1 : 0;
}

int16_t BoardDriver::StepResult(uint8_t command, uint8_t reply, int tries) {
  // At least one data byte is demanded; the board's first byte is returned signed, so 0xFE gives
  // -2. A failed exchange also returns 0.
  if (Exchange(command, nullptr, 0, reply, tries, 1) < 0) return 0;
  return static_cast<int8_t>(transport_.reply_data()[0]);
}

int16_t BoardDriver::EnrollPlcFngr() { return StepResult(kCmdEnrollPlace, kReplyEnrollPlace, kTries); }
// Removal steps are sent once; placement steps get kTries attempts.
int16_t BoardDriver::EnrollRmvFngr() { return StepResult(kCmdEnrollRemove, kReplyEnrollRemove, kOnce); }
int16_t BoardDriver::VerifyPlcFngr() { return StepResult(kCmdVerifyPlace, kReplyVerifyPlace, kTries); }
int16_t BoardDriver::VerifyRmvFngr() { return StepResult(kCmdVerifyRemove, kReplyVerifyRemove, kOnce); }

int16_t BoardDriver::EnrollComplete(uint8_t* record) {
  if (record == nullptr) return 0;
  // On failure only the first record word is written; the rest of the caller's record is left as
  // it was.
  if (Exchange(kCmdEnrollComplete, nullptr, 0, kReplyEnrollComplete, kOnce, kTemplateRecordSize) < 0) {
    StoreWord(record, 0, kTemplateNoReply);
    return 0;
  }
  const uint8_t* data = transport_.reply_data();
  // The record is copied raw, then only its first two words are turned into native order; the
  // remaining bytes stay as the board sent them.
  std::memcpy(record, data, kTemplateRecordSize);
  StoreWord(record, 0, ReadBe16(data));
  StoreWord(record, 1, ReadBe16(data + 2));
  return 1;
}

int16_t BoardDriver::VerifyStart(const QemWinBlob* a, const QemWinBlob* b, uint8_t flag) {
  if (a == nullptr || b == nullptr) return 0;
  // A non-zero length with null data is refused; a zero-length blob may have null data.
  if ((a->length > 0 && a->data == nullptr) || (b->length > 0 && b->data == nullptr)) return 0;
  // Anything longer than a frame can carry is refused here, before it could
  // wrap a length or be cut on the way out.
  if (static_cast<uint64_t>(a->length) + b->length + 1 > kFrameBufferSize) return 0;
  std::vector<uint8_t> data;
  data.reserve(a->length + b->length + 1);
  // Frame data is a's bytes, b's bytes, then the flag, e.g. 1200 + 4 + 1 = 1205 bytes.
  data.insert(data.end(), a->data, a->data + a->length);
  data.insert(data.end(), b->data, b->data + b->length);
  data.push_back(flag);
  return Exchange(kCmdVerifyStart, data.data(), data.size(), kReplyVerifyStart, kTries, 0) >= 0 ? 1 : 0;
}

int16_t BoardDriver::VerifyComplete(uint8_t* result, QemWinBlob* out, const uint8_t* source) {
  if (result == nullptr) return 0;
  if (source == nullptr || (out != nullptr && out->length > 0 && out->data == nullptr)) {
    StoreWord(result, 0, kVerifyNoReply);
    return 0;
  }
  // Only one byte of source, at kVerifySourceByte, reaches the board.
  const uint8_t request = source[kVerifySourceByte];
  const int32_t n = Exchange(kCmdVerifyComplete, &request, 1, kReplyVerifyComplete, kOnce, kVerifyResultSize);
  if (n < 0) {
    StoreWord(result, 0, kVerifyNoReply);
    return 0;
  }
  const uint8_t* data = transport_.reply_data();
  std::memcpy(result, data, kVerifyResultSize);
  // The first three result words are converted to native order.
  for (size_t i = 0; i < 3; ++i) StoreWord(result, i, ReadBe16(data + 2 * i));
  if (out != nullptr && out->length > 0) {
    // Only bytes of this reply reach the caller; what it did not carry is zero.
    const size_t available = static_cast<size_t>(n) - kVerifyResultSize;
    const size_t copied = std::min<size_t>(available, out->length);
    std::memcpy(out->data, data + kVerifyResultSize, copied);
    std::memset(out->data + copied, 0, out->length - copied);
  }
  return 1;
}

}  // namespace kzv::r8kovums
