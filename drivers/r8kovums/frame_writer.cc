/*
 * Requests are built by passing bytes through a StuffingSink, which escapes end and escape bytes
 * and counts every byte, even past capacity. The CRC is updated on the unstuffed bytes from the
 * marker through the pad. The start byte lies outside the CRC, and the end byte is written raw.
 */
#include "drivers/r8kovums/frame_writer.h"

#include "drivers/r8kovums/crc16.h"
#include "drivers/r8kovums/r8kovums_format.h"

namespace kzv::r8kovums {
namespace {

bool NeedsEscape(uint8_t b) { return b == kEndByte || b == kEscapeByte; }

// Appends one frame byte (never the closing end byte), escaped where needed.
class StuffingSink {
 public:
  StuffingSink(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  void Put(uint8_t b) {
    if (NeedsEscape(b)) {
      Raw(kEscapeByte);
      Raw(static_cast<uint8_t>(b ^ kEscapeXor));
    } else {
      Raw(b);
    }
  }
  // Bytes beyond capacity are counted but not stored, so size() still gives the full stuffed
  // length and fits() can refuse the frame.
  void Raw(uint8_t b) {
    if (size_ < capacity_) out_[size_] = b;
    ++size_;
  }
  bool fits() const { return size_ <= capacity_; }
  size_t size() const { return size_; }

 private:
  uint8_t* out_;
  size_t capacity_;
  size_t size_ = 0;
};

}  // namespace

size_t StuffedSize(const uint8_t* data, size_t length) {
  size_t n = length;
  for (size_t i = 0; i < length; ++i) n += NeedsEscape(data[i]) ? 1 : 0;
  return n;
}

size_t EncodeRequest(uint8_t command, uint8_t parameter, const uint8_t* data, size_t length,
                     uint8_t* out, size_t capacity) {
  if (length != 0 && data == nullptr) return 0;
  if (length > capacity) return 0;  // cannot fit even unstuffed; also keeps sizes small
  StuffingSink sink(out, capacity);
  uint16_t crc = 0;
  auto covered = [&](uint8_t b) {
    crc = Crc16Update(crc, b);
    sink.Put(b);
  };
  sink.Put(kStartByte);
  covered(kRequestMarker);
  covered(command);
  covered(parameter);
  for (size_t i = 0; i < length; ++i) covered(data[i]);
  for (size_t i = 0; i < kPadSize; ++i) covered(0);
  sink.Put(static_cast<uint8_t>(crc >> 8));
  sink.Put(static_cast<uint8_t>(crc & 0xFF));
  sink.Raw(kEndByte);
  // On overflow, the bytes already stored stay in out, but the 0 result tells the caller that
  // there is nothing to send.
  return sink.fits() ? sink.size() : 0;
}

}  // namespace kzv::r8kovums
