/*
 * Runs one sensor through the SensorDriver that Open picks by port name. ReadImage fetches pixels
 * plus one mark byte per line end crossed, copies the pixels into the caller's span forward or
 * reversed, and checks the marks and, at the frame's end, the end status. ReadImageResync adds a
 * reset, probe and drain after a failed read, and AcquireImage brackets it with modes 3,
 * optionally 0, and 2. position_ counts the current image's pixels across calls, and each
 * successful mode change resets it.
 */
#include "brel/device/sensor_device.h"

#include <cctype>
#include <new>
#include <vector>

namespace brel {

namespace {

// Goes through unsigned char because std::tolower on a negative char value is undefined; this lets
// port names match in any case.
std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

SensorDevice::SensorDevice(int width, int height, int bits_per_pixel, ChannelOpener opener, TraceSink trace)
    : width_(width),
      height_(height),
      bits_per_pixel_(bits_per_pixel),
      opener_(std::move(opener)),
      trace_(std::move(trace)) {}

SensorDevice::~SensorDevice() {
  if (open_ != 0) Close();
}

// Only the lowercased name picks the transport, while start gets the name as given. The transport
// is kept only after start succeeds, so a failed Open destroys it and leaves the device closed.
int SensorDevice::Open(const std::string& port_name) {
  if (open_ != 0) return Keep(kSensorAlreadyOpen);
  const std::string name = Lower(port_name);
  std::unique_ptr<SensorDriver> transport;
  try {
    if (name == "lpt1:" || name == "lpt1" || name == "lpt2:" || name == "lpt2") {
      transport = std::make_unique<ParDriver>(opener_, trace_);
    } else if (name == "usb") {
      transport = std::make_unique<USBDriver>(opener_, trace_);
    } else {
      return Keep(kSensorUnknownPort);
    }
  } catch (const std::bad_alloc&) {
    return Keep(kSensorNoMemory);
  }
  // Passed on before start so that the start-up requests already honour the cancel.
  transport->WatchCancel(cancel_);
  const int r = transport->start(PortDescriptor{port_name});
  if (r != 0) return Keep(r);
  transport_ = std::move(transport);
  open_ = 1;
  return Keep(0);
}

void SensorDevice::WatchCancel(const CaptureCancel* cancel) {
  cancel_ = cancel;
  if (transport_) transport_->WatchCancel(cancel);
}

int SensorDevice::ReadImage(std::span<std::uint8_t> buffer, std::int32_t maximum, std::int32_t& out_count) {
  out_count = 0;
  if (open_ == 0) return Keep(kSensorNotOpen);
  if (width_ <= 0 || height_ <= 0) return Keep(kSensorShortRead);
  const std::int64_t remaining = ImageSize() - position_;
  std::int64_t count = (maximum <= 0 || maximum >= remaining) ? remaining : maximum;
  // Never past the caller's buffer.
  if (count > static_cast<std::int64_t>(buffer.size())) count = static_cast<std::int64_t>(buffer.size());
  // One mark byte follows each completed line, so the piece's raw size adds the line ends it
  // crosses. With width 4, position 3 and count 3: 6/4 - 3/4 = 1 mark, so 4 raw bytes.
  const std::int64_t marks = line_end_marks_ != 0 ? (position_ + count) / width_ - position_ / width_ : 0;
  const std::int64_t raw_count = count + marks;

  std::vector<std::uint8_t> raw(static_cast<std::size_t>(raw_count));
  std::uint32_t got = 0;
  const int r = transport_->Read(raw, static_cast<std::uint32_t>(raw_count), got);
  if (r != 0) return Keep(r);
  if (got < raw_count) return Keep(kSensorShortRead);

  std::size_t in = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    // With arrival_order_ 0 the piece is written from its own end backwards: bytes 1..8 land as
    // 8..1.
    const std::size_t at = arrival_order_ != 0 ? static_cast<std::size_t>(i) : static_cast<std::size_t>(count - 1 - i);
    buffer[at] = raw[in++];
    ++position_;
    if (line_end_marks_ != 0 && position_ % width_ == 0) {
      const std::uint8_t mark = raw[in++];
      // A bad mark returns with out_count still 0, although position_ has already moved over the
      // pixels copied so far.
      if (check_line_end_marks_ != 0 && mark != 0) return Keep(kSensorBadLineMark);
    }
  }
  out_count = static_cast<std::int32_t>(count);

  if (position_ >= ImageSize()) {
    // The end status comes from transport mode 1, and its low byte must be 1. image_ready_ changes
    // only at the frame's end, so a partial read leaves it as it was.
    if (check_end_status_ != 0) {
      std::uint32_t status = 0;
      if (int s = transport_->SetMode(1, &status); s != 0) return Keep(s);
      if ((status & 0xFF) != 1) {
        image_ready_ = 0;
        return Keep(kSensorImageInvalid);
      }
    }
    image_ready_ = 1;
  }
  return Keep(0);
}

// On a failed read the sensor is reset and probed with a 1-pixel read. If the probe answers, the
// rest is drained and the sensor reset again, and the first error is returned; if the probe fails,
// kSensorNoAnswer is returned.
int SensorDevice::ReadImageResync(std::span<std::uint8_t> buffer) {
  if (open_ == 0) return Keep(kSensorNotOpen);
  std::int32_t count = 0;
  const int first = ReadImage(buffer, 0, count);
  if (first == 0) return Keep(0);
  // If the reset itself fails there is nothing to probe, so the read's code is returned.
  if (SetMode0() != 0) return Keep(first);
  std::uint8_t probe = 0;
  if (ReadImage(std::span(&probe, 1), 1, count) != 0) return Keep(kSensorNoAnswer);
  // The sensor answers: drain the rest of its image and start over.
  std::vector<std::uint8_t> rest(static_cast<std::size_t>(ImageSize() > 0 ? ImageSize() : 0));
  // The probe left position_ at 1, so on a 224 x 288 frame the drain asks for 64511 pixels plus
  // 288 marks, 64799 raw bytes.
  ReadImage(rest, 0, count);
  SetMode0();
  return Keep(first);
}

// Mode 2 follows the read even when the read failed, and the read's code wins; a failing mode 3 or
// mode 0 returns before any read.
int SensorDevice::AcquireImage(std::span<std::uint8_t> buffer) {
  if (int r = SetMode3(); r != 0) return r;
  if (reset_before_capture_ != 0) {
    if (int r = SetMode0(); r != 0) return r;
  }
  const int read = ReadImageResync(buffer);
  const int idle = SetMode2();
  return Keep(read != 0 ? read : idle);
}

// A successful change starts a new image. Each mode has its own closed code, so callers can tell
// which call found the device closed.
int SensorDevice::SetMode(int mode, int closed_code) {
  if (open_ == 0) return Keep(closed_code);
  const int r = transport_->SetMode(mode, nullptr);
  if (r == 0) {
    position_ = 0;
    image_ready_ = 0;
    reserved_ = 0;
  }
  return Keep(r);
}

int SensorDevice::SetMode0() { return SetMode(0, kSensorMode0Closed); }
int SensorDevice::SetMode2() { return SetMode(2, kSensorMode2Closed); }
int SensorDevice::SetMode3() { return SetMode(3, kSensorMode3Closed); }

// Mode 2's result is kept and returned only when stop succeeds; a failing stop leaves the
// transport and the open state in place.
int SensorDevice::Close() {
  if (open_ == 0) return Keep(kSensorNotOpen);
  last_error_ = transport_->SetMode(2, nullptr);
  const int stopped = transport_->stop();
  if (stopped != 0) return Keep(stopped);
  transport_.reset();
  open_ = 0;
  image_ready_ = 1;
  return last_error_;
}

// The access mode is checked before the open state. A write copies fields in order and stops at
// the marks-check rule, so width through line_end_marks are already taken when it fails.
int SensorDevice::AccessParameters(SensorParameters& block, const std::string& mode) {
  const bool read = mode == "r" || mode == "R";
  const bool write = mode == "w" || mode == "W";
  if (!read && !write) return Keep(kSensorUnknownAccessMode);
  if (open_ == 0) return Keep(kSensorNotOpen);
  if (read) {
    block = {width_, height_, bits_per_pixel_, arrival_order_, line_end_marks_, check_line_end_marks_,
             check_end_status_, reset_before_capture_};
    return Keep(0);
  }
  width_ = block.width;
  height_ = block.height;
  bits_per_pixel_ = block.bits_per_pixel;
  arrival_order_ = block.arrival_order;
  line_end_marks_ = block.line_end_marks;
  if (block.check_line_end_marks != 0 && block.line_end_marks == 0) return Keep(kSensorMarksCheckWithoutMarks);
  check_line_end_marks_ = block.check_line_end_marks;
  check_end_status_ = block.check_end_status;
  reset_before_capture_ = block.reset_before_capture;
  return last_error_;
}

}  // namespace brel
