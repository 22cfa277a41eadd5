/*
 * Runs request-and-answer exchanges with the separation sensor over a serial port. A caller holds
 * request_lock_, arms a request under message_lock_, writes the command and waits on the
 * auto-reset reply_ event. The receive path collects bytes under the same message lock. When a
 * framed message completes, it stores the occupied bit and both values and sets the event, or it
 * counts the answer as late if no request is waiting. A measurement is the measure command, a
 * settle pause on the injected sleeper, and then the request command.
 */
#include "kzv/devices/sensor_port.h"

#include <cstdio>

#include "kzv/base/config.h"
#include "platform/ini_file.h"

namespace {

// A message ends with these three bytes followed by kMarkerEnd; neither is passed to Evaluate.
constexpr char kMarker[] = {'!', 0x04, 0x19};
constexpr char kMarkerEnd = 'r';
constexpr size_t kMarkerLength = sizeof(kMarker);

}  // namespace

CSensorPort::CSensorPort(TextLog text_log, kzv::Sleeper* sleeper)
    : text_log_(std::move(text_log)), sleeper_(sleeper != nullptr ? sleeper : &kzv::Sleeper::System()) {}

CSensorPort::~CSensorPort() { ClosePort(); }

bool CSensorPort::Open() { return InitPort(com_port_, baud_, 'N', 8, 1, 9, 512); }

void CSensorPort::Log(const std::string& line) {
  if (text_log_) text_log_(line);
}

// An 'r' ends a message only when it follows the marker and at least kMinMessage bytes come before
// that marker; otherwise it is plain data. Once the buffer holds 1024 bytes, the oldest byte is
// dropped before each push, so it never grows past 1024.
void CSensorPort::OnReceiveChar(CComPort*, unsigned char ch) {
  std::lock_guard<std::mutex> lock(message_lock_);
  const size_t n = message_.size();
  if (ch == kMarkerEnd && n >= kMarkerLength &&
      message_.compare(n - kMarkerLength, kMarkerLength, kMarker, kMarkerLength) == 0 &&
      n - kMarkerLength >= kMinMessage) {
    message_.resize(n - kMarkerLength);
    Evaluate(message_);
    message_.clear();
    return;
  }
  if (message_.size() >= kMaxMessage) message_.erase(0, message_.size() - kMaxMessage + 1);
  message_.push_back(static_cast<char>(ch));
}

// Called with message_lock_ held.
void CSensorPort::Evaluate(const std::string& message) {
  // Offsets count back from the end. For a 24-byte message the block starts at 12, which puts the
  // occupied byte at 14 and the values at 18 and 22. The 24-byte minimum keeps all of these inside
  // the message.
  if (message.size() < 12 || static_cast<uint8_t>(message[11]) != 0x03) return;
  // Nobody asked: an answer that came after its request gave up.
  if (!awaiting_) {
    ++late_answers_;
    return;
  }
  const size_t block = message.size() - 12;
  occupied_ = static_cast<uint8_t>(message[block + 2]) & kOccupiedBit;
  value1_ = static_cast<uint8_t>(message[block + 6]);
  value2_ = static_cast<uint8_t>(message[block + 10]);
  // Clearing awaiting_ before signalling makes any second message for the same request count as
  // late.
  awaiting_ = false;
  reply_.Set();
}

void CSensorPort::BeginRequest(bool awaiting) {
  std::lock_guard<std::mutex> lock(message_lock_);
  message_.clear();
  awaiting_ = awaiting;
  reply_.Reset();
}

// When the answer comes in time, the first Wait consumes the event. After a time-out, awaiting_ is
// cleared under the lock, so an answer still on its way is counted as late instead of being taken
// for the next request.
bool CSensorPort::AwaitReply() {
  if (reply_.Wait(kReplyTimeoutMs)) return true;
  std::lock_guard<std::mutex> lock(message_lock_);
  // The answer may have landed between the time-out and this lock.
  const bool late = reply_.Wait(0);
  awaiting_ = false;
  return late;
}

bool CSensorPort::Measure() {
  std::lock_guard<std::mutex> request(request_lock_);
  return MeasureLocked();
}

bool CSensorPort::MeasureLocked() {
  // The measure command goes out with awaiting_ false, so anything the sensor sends before the
  // request is dropped as late.
  BeginRequest(false);
  WriteToPort(kMeasureCommand);
  sleeper_->SleepMs(kMeasureSettleMs);
  BeginRequest(true);
  WriteToPort(kRequestCommand);
  if (AwaitReply()) return true;
  Log(kNoReplyText);
  value1_ = 0;
  value2_ = 0;
  return false;
}

// Unlike a measurement, a failed query leaves the stored values as they were.
bool CSensorPort::Query() {
  std::lock_guard<std::mutex> request(request_lock_);
  BeginRequest(true);
  WriteToPort(kRequestCommand);
  if (AwaitReply()) return true;
  Log(kNoReplyText);
  return false;
}

namespace {
// Taking the distance in int keeps 245 against 255 at 10 instead of wrapping as a byte.
int Distance(int a, int b) { return a > b ? a - b : b - a; }
}  // namespace

// Measured 95/58 against stored 100/50, with tolerances of 10/10, gives distances of 5 and 8,
// which is a match. A stored 100/39 is 11 away on value 2 and fails.
bool CSensorPort::ValuesMatch(uint8_t measured1, uint8_t measured2, uint8_t expected1, uint8_t expected2,
                              uint8_t tolerance1, uint8_t tolerance2) {
  if (Distance(measured1, expected1) > tolerance1) return false;
  if (expected2 == 0) return true;
  return Distance(measured2, expected2) <= tolerance2;
}

bool CSensorPort::CheckPerson(uint8_t expected1, uint8_t expected2) {
  // The request lock is held over both the measurement and the compare, so no other request can
  // replace the values in between.
  std::lock_guard<std::mutex> request(request_lock_);
  // Without an answer the values are 0/0, which must not pass for a
  // cashier whose stored values happen to be near 0.
  if (!MeasureLocked()) return false;
  return ValuesMatch(value1_, value2_, expected1, expected2, tolerance1_, tolerance2_);
}

// Query's result is not checked; the answer is the occupied bit from the last evaluated message.
bool CSensorPort::IsOccupied() {
  if (!IsEnabled()) return false;
  Query();
  return occupied_ != 0;
}

bool CSensorPort::MeasureOccupied() {
  std::lock_guard<std::mutex> request(request_lock_);
  MeasureLocked();
  return occupied_ != 0;
}

void CSensorPort::GetValues(uint8_t* value1, uint8_t* value2) const {
  if (value1 != nullptr) *value1 = value1_;
  if (value2 != nullptr) *value2 = value2_;
}

// The line is logged on failure too, then showing the zeroed values, but the outputs are written
// only on success.
bool CSensorPort::MeasureAndLog(uint8_t* value1, uint8_t* value2) {
  std::lock_guard<std::mutex> request(request_lock_);
  const bool ok = MeasureLocked();
  char line[64];
  std::snprintf(line, sizeof(line), "Sensor Messwert1 %d, Messwert2 %d", int{value1_}, int{value2_});
  Log(line);
  if (ok) GetValues(value1, value2);
  return ok;
}

// Only the occupied bit is cleared; value1_ and value2_ are kept.
int CSensorPort::ResetValues() {
  occupied_ = 0;
  return 0;
}

void CSensorPort::ApplyConfig(const kzv::IniFile& ini) {
  com_port_ = static_cast<unsigned>(kzv::ReadSettingProfileInt(ini, kzv::SettingId::kSensorPort));
  baud_ = static_cast<unsigned>(kzv::ReadSettingProfileInt(ini, kzv::SettingId::kSensorBaud));
  // The cast keeps the low byte, so 300 becomes 44.
  tolerance1_ = static_cast<uint8_t>(kzv::ReadSettingProfileInt(ini, kzv::SettingId::kSensorTolerance1));
  tolerance2_ = static_cast<uint8_t>(kzv::ReadSettingProfileInt(ini, kzv::SettingId::kSensorTolerance2));
}
