/*
 * Wraps one platform serial port with open and close, settings, send, receive and buffer flushes.
 * Each call returns 0 or a kSerial code and checks first that the port is open. Most failures, and
 * each successful open, send, receive and close, are reported as error records under this file's
 * facility and class. send lets the port's write time-outs limit a write. receive makes reads
 * return at once and does its own waiting on the pace's clock and sleeper, so a fake clock can
 * drive it. errno is zeroed before each system call so that SystemText describes that call.
 */
#include "tobrak/fputilwin/src/serial_comm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tobrak/fputilwin/src/error_record.h"

namespace tobrak {
namespace {

constexpr char kFacility[] = "FPUTIL";
constexpr char kFile[] = "winserialcomm";
constexpr char kClass[] = "SerialComm";
constexpr uint32_t kNoWait = 0xFFFFFFFF;
// Once the time-out has passed, this much silence since the last byte ends a receive.
constexpr uint32_t kQuietMs = 100;

// Only meaningful after a failing call that was preceded by errno = 0.
std::string SystemText() { return std::strerror(errno); }

// The default argument takes the caller's line, so each report names the line that called Report.
void Report(const char* method, uint32_t level, uint32_t code, std::string text,
            int line = __builtin_LINE()) {
  ReportError(kFacility, kFile, kClass, method, level, code, std::move(text), line);
}

}  // namespace

// Only exact single-flag values have texts, so 0x0002 | 0x0008 gets the default.
const char* CommErrorText(uint32_t flags) {
  switch (flags) {
    case 0x0001:
      return "An input buffer overflow has occurred. There is either no room in the input buffer, or a character "
             "was received after the end-of-file (EOF) character.";
    case 0x0002: return "A character-buffer overrun has occurred. The next character is lost.";
    case 0x0004: return "The hardware detected a parity error.";
    case 0x0008: return "The hardware detected a framing error.";
    case 0x0010: return "The hardware detected a break condition.";
    case 0x0100: return "The application tried to transmit a character, but the output buffer was full.";
    case 0x0200: return "A time-out occurred on a parallel device.";
    case 0x0400: return "An I/O error occurred during communications with the device.";
    case 0x0800: return "A parallel device is not selected.";
    case 0x1000: return "A parallel device signaled that it is out of paper.";
    case 0x8000: return "The requested mode is not supported, or the hFile parameter is invalid.";
    default: return "Unkown communications device error";
  }
}

SerialComm::SerialComm(const Pace& pace) : pace_(pace) {}

SerialComm::~SerialComm() {
  // Closes the port directly without reporting, unlike close().
  if (port_.IsOpen()) port_.Close();
}

uint32_t SerialComm::open(const char* device, uint32_t baud, uint8_t byte_size, uint8_t parity, uint8_t stop_bits) {
  // On reopen, the warning and the close (which also reports) come first, then the new name is
  // used.
  if (port_.IsOpen()) {
    Report("SerialComm::open", kLevelWarning, kSerialOpen, "device already open, close before reopening");
    close();
  }
  // An empty name is treated like null.
  if (device == nullptr || device[0] == '\0') {
    Report("SerialComm::open", kLevelError, kSerialNoName, "no device name given");
    return kSerialNoName;
  }
  device_ = device;
  errno = 0;
  if (!port_.Open(device_)) {
    Report("SerialComm::open", kLevelError, kSerialOpen,
           "Unable to open device " + device_ + "\nSystem reports: " + SystemText());
    return kSerialOpen;
  }
  const uint32_t rc = setDevice(baud, byte_size, parity, stop_bits);
  if (rc != 0) {
    // A port that opened but cannot be configured is closed again, so open leaves the port closed
    // whenever it fails.
    if (port_.IsOpen()) port_.Close();
    return rc;
  }
  Report("SerialComm::open", kLevelInfo, 0, "Device " + device_ + " successfully opened");
  return 0;
}

uint32_t SerialComm::setDevice(uint32_t baud, uint8_t byte_size, uint8_t parity, uint8_t stop_bits) {
  if (!port_.IsOpen()) return kSerialNotOpen;
  kzv::SerialSettings s;
  s.baud = baud;
  s.data_bits = byte_size;
  // Clamped before the cast so the enum never holds an unlisted value. The check below still
  // rejects the unclamped input.
  s.parity = static_cast<kzv::Parity>(std::min<uint8_t>(parity, 4));
  s.stop_bits = static_cast<kzv::StopBits>(std::min<uint8_t>(stop_bits, 2));
  errno = 0;
  // Data bits outside 5 to 8, parity above 4 or stop bits above 2 fail before Configure runs,
  // because || short-circuits, so errno stays 0.
  if (byte_size < 5 || byte_size > 8 || parity > 4 || stop_bits > 2 || !port_.Configure(s)) {
    Report("SerialComm::setDevice", kLevelError, kSerialSettings,
           std::string("Unable to set current communication settings.") + "\nSystem reports: " + SystemText());
    return kSerialSettings;
  }
  return 0;
}

// Called on every send; receive replaces these time-outs with its own.
bool SerialComm::SetWriteTimeouts() {
  kzv::SerialTimeouts t;
  t.read_interval = 100;
  t.read_total_multiplier = 10;
  t.write_total_multiplier = 100;
  return port_.SetTimeouts(t);
}

uint32_t SerialComm::send(const uint8_t* bytes, uint32_t count, uint32_t* written) {
  uint32_t dummy = 0;
  // written may be null; the count then goes to a local.
  if (written == nullptr) written = &dummy;
  *written = 0;
  if (!port_.IsOpen()) {
    Report("SerialComm::send", kLevelError, kSerialNotOpen, "device not open");
    return kSerialNotOpen;
  }
  if (!SetWriteTimeouts()) {
    Report("SerialComm::send", kLevelError, kSerialSettings,
           "Unable to set communications timeouts\nSystem reports: " + SystemText());
    // A failure to set the time-outs is reported, but the write still goes ahead unless the port
    // has closed.
    if (!port_.IsOpen()) return kSerialNotOpen;
  }
  size_t done = 0;
  errno = 0;
  if (!port_.Write(bytes, count, &done)) {
    *written = static_cast<uint32_t>(done);
    Report("SerialComm::send", kLevelError, kSerialSystemCall,
           "An error occured while writing to device\nUnable to get device error from system\nSystem reports: " +
               SystemText());
    return kSerialSystemCall;
  }
  *written = static_cast<uint32_t>(done);
  if (done < count) {
    Report("SerialComm::send", kLevelError, kSerialWriteShort,
           "Not all bytes written (requested: " + std::to_string(count) + "/written: " + std::to_string(done) + ")");
    return kSerialWriteShort;
  }
  Report("SerialComm::send", kLevelInfo, 0, std::to_string(count) + " bytes successfully written");
  return 0;
}

uint32_t SerialComm::receive(uint8_t* buffer, uint32_t count, uint32_t* read, uint32_t timeout_ms) {
  uint32_t dummy = 0;
  if (read == nullptr) read = &dummy;
  *read = 0;
  if (!port_.IsOpen()) {
    Report("SerialComm::receive", kLevelError, kSerialNotOpen, "device not open");
    return kSerialNotOpen;
  }
  // A zero count succeeds at once, without time-outs or a report.
  if (count == 0) return 0;
  // Reads return what is there; the waiting is ours, so that bytes that
  // come with gaps are joined until the whole time is up.
  kzv::SerialTimeouts t;
  t.read_interval = kNoWait;
  t.write_total_multiplier = 100;
  if (!port_.SetTimeouts(t)) {
    Report("SerialComm::receive", kLevelError, kSerialSettings,
           "Unable to set communications timeouts\nSystem reports: " + SystemText());
    if (!port_.IsOpen()) return kSerialNotOpen;
  }
  // The whole read may take 10 ms a byte plus the time-out, as long as bytes
  // keep coming; once the time-out has passed, 100 ms of quiet ends it (a
  // length read from noise must not hold the caller for minutes).
  const uint32_t timeout = std::max<uint32_t>(timeout_ms, 10);
  // 16 bytes with 1000 ms give at most 1160 ms. 1 byte with 0 ms gives a 10 ms time-out and a 20
  // ms budget.
  const uint32_t budget = 10 * count + timeout;
  const kzv::Tick start = pace_.clock->Now();
  kzv::Tick last_byte = start;
  uint32_t got = 0;
  for (;;) {
    size_t n = 0;
    errno = 0;
    // Each read asks only for the missing bytes and writes them after those already received.
    if (!port_.Read(buffer + got, count - got, &n)) {
      *read = got + static_cast<uint32_t>(n);
      Report("SerialComm::receive", kLevelError, kSerialSystemCall,
             "An error occured while reading from device\nUnable to get device error from system\nSystem reports: " +
                 SystemText());
      return kSerialSystemCall;
    }
    const kzv::Tick now = pace_.clock->Now();
    if (n > 0) last_byte = now;
    got += static_cast<uint32_t>(n);
    if (got == count) break;
    // Unsigned subtraction stays right across a tick wrap: start 0xFFFFFF00 and now 0x000002E8
    // give 1000.
    const uint32_t elapsed = now - start;
    const uint32_t quiet = now - last_byte;
    // Ends at the budget, or after the time-out once 100 ms have passed since the last byte (or
    // since the start, if none came).
    if (elapsed >= budget || (elapsed >= timeout && quiet >= kQuietMs)) break;
    uint32_t wait = budget - elapsed;
    // Before the time-out it waits until the time-out; after it, until the quiet span would be
    // complete; never past the budget. Neither difference underflows, because the break above has
    // already caught both cases.
    wait = std::min(wait, elapsed < timeout ? timeout - elapsed : kQuietMs - quiet);
    // At least 1 ms, so each pass moves the clock on.
    wait = std::max<uint32_t>(wait, 1);
    if (pace_.real_wait_cap_ms == 0) {
      // Real clock: wait on the line, then sleep 1 ms if nothing became readable.
      if (!port_.WaitReadable(wait)) pace_.sleeper->SleepMs(1);
    } else if (!port_.WaitReadable(std::min(wait, pace_.real_wait_cap_ms))) {
      // Injected clock: the real wait is capped, and if nothing came the sleeper moves the clock
      // through the whole wait.
      pace_.sleeper->SleepMs(wait);
    }
  }
  *read = got;
  // A short read keeps its bytes in buffer and its count in *read.
  if (got < count) {
    Report("SerialComm::receive", kLevelError, kSerialReadShort,
           "Not all bytes read (requested: " + std::to_string(count) + "/read: " + std::to_string(got) + ")");
    return kSerialReadShort;
  }
  Report("SerialComm::receive", kLevelInfo, 0, std::to_string(count) + " bytes successfully read");
  return 0;
}

uint32_t SerialComm::flushReceiveBuffer() {
  if (!port_.IsOpen()) return kSerialNotOpen;
  errno = 0;
  // The arguments select the receive side only; flushSendBuffer passes the opposite pair.
  if (!port_.Purge(true, false)) {
    Report("SerialComm::flushReceiveBuffer", kLevelError, kSerialSystemCall,
           "Unable to flush receive buffer.\nSystem reports: " + SystemText());
    return kSerialSystemCall;
  }
  return 0;
}

uint32_t SerialComm::flushSendBuffer() {
  if (!port_.IsOpen()) return kSerialNotOpen;
  errno = 0;
  if (!port_.Purge(false, true)) {
    Report("SerialComm::flushSendBuffer", kLevelError, kSerialSystemCall,
           "Unable to flush send buffer.\nSystem reports: " + SystemText());
    return kSerialSystemCall;
  }
  return 0;
}

uint32_t SerialComm::drainSendBuffer() {
  if (!port_.IsOpen()) return kSerialNotOpen;
  errno = 0;
  if (!port_.Drain()) {
    Report("SerialComm::drainSendBuffer", kLevelError, kSerialSystemCall,
           "Unable to drain send buffer.\nSystem reports: " + SystemText());
    return kSerialSystemCall;
  }
  return 0;
}

uint32_t SerialComm::close() {
  if (!port_.IsOpen()) {
    Report("SerialComm::close", kLevelError, kSerialNotOpen, "device not open");
    return kSerialNotOpen;
  }
  // The result of the platform close is not checked, and success is always reported.
  port_.Close();
  Report("SerialComm::close", kLevelInfo, 0, "device successfully closed");
  return 0;
}

}  // namespace tobrak
