#include "kzv/devices/com_port.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {

// The receive side waits for single bytes with these; the write side gets
// one second in all, so a stuck line never holds a caller (the supervision
// step polls the scale every 200 ms) longer than that.
constexpr kzv::SerialTimeouts kPortTimeouts{/*read_interval=*/1000, /*read_total_multiplier=*/1000,
                                            /*read_total_constant=*/1000,
                                            /*write_total_multiplier=*/0, /*write_total_constant=*/1000};

// The text form "parity=%c data=%d stop=%d" accepted the same letters and
// numbers; anything else failed there.
bool BuildSettings(unsigned baud, char parity, unsigned data_bits, unsigned stop_bits, kzv::SerialSettings* out) {
  kzv::SerialSettings s;
  s.baud = baud;
  switch (std::toupper(static_cast<unsigned char>(parity))) {
    case 'N':
      s.parity = kzv::Parity::kNone;
      break;
    case 'O':
      s.parity = kzv::Parity::kOdd;
      break;
    case 'E':
      s.parity = kzv::Parity::kEven;
      break;
    case 'M':
      s.parity = kzv::Parity::kMark;
      break;
    case 'S':
      s.parity = kzv::Parity::kSpace;
      break;
    default:
      return false;
  }
  if (data_bits < 5 || data_bits > 8) return false;
  s.data_bits = static_cast<uint8_t>(data_bits);
  if (stop_bits == 1) {
    s.stop_bits = kzv::StopBits::kOne;
  } else if (stop_bits == 2) {
    s.stop_bits = kzv::StopBits::kTwo;
  } else {
    return false;
  }
  if (baud == 0) return false;
  *out = s;
  return true;
}

constexpr uint32_t kReceiveSliceMs = 100;

}  // namespace

CComPort::CComPort() = default;

CComPort::~CComPort() { ClosePort(); }

std::string CComPort::FormatPortError(const char* call, const std::string& system_text, unsigned port_number) {
  std::string text = "WARNING:  ";
  text += call;
  text += " Failed with the following error: \n";
  text += system_text;
  text += "\nPort: ";
  text += std::to_string(port_number);
  text += "\n";
  return text;
}

void CComPort::SetErrorReporter(ErrorReporter reporter) {
  std::lock_guard<std::mutex> lock(reporter_lock_);
  reporter_ = std::move(reporter);
}

void CComPort::SetPrompter(kzv::Prompter* prompter) {
  if (prompter == nullptr) {
    SetErrorReporter({});
    return;
  }
  SetErrorReporter([prompter](const std::string& caption, const std::string& text) {
    prompter->Show(caption, text, kzv::PromptIcon::kStop);
  });
}

void CComPort::ReportError(const char* call, int error_number) {
  ErrorReporter reporter;
  {
    std::lock_guard<std::mutex> lock(reporter_lock_);
    reporter = reporter_;
  }
  if (!reporter) return;
  std::string system_text = error_number != 0 ? std::strerror(error_number) : "Unknown error";
  reporter(kErrorCaption, FormatPortError(call, system_text, port_number_));
}

bool CComPort::IsOpen() const {
  std::lock_guard<std::mutex> lock(port_lock_);
  return port_.IsOpen();
}

void CComPort::StopThreads() {
  shutdown_.Set();
  port_.CancelIo();
  if (receive_thread_.joinable()) receive_thread_.join();
  tick_stop_.Set();
  if (tick_thread_.joinable()) tick_thread_.join();
}

void CComPort::ClosePort() {
  std::lock_guard<std::mutex> life(lifecycle_lock_);
  StopThreads();
  std::lock_guard<std::mutex> lock(port_lock_);
  port_.Close();
}

bool CComPort::InitPort(unsigned port_number, unsigned baud, char parity, unsigned data_bits, unsigned stop_bits,
                        uint32_t event_mask, unsigned write_buffer_size) {
  std::lock_guard<std::mutex> life(lifecycle_lock_);
  StopThreads();
  shutdown_.Reset();
  tick_stop_.Reset();
  port_number_ = port_number;
  event_mask_ = event_mask;
  write_chunk_ = write_buffer_size > 0 ? write_buffer_size : 1;

  // Each failing step is shown to the operator; the port is then closed
  // and the caller learns it from the result instead of getting a port that
  // half works. The report goes out after the lock is left: a message box
  // runs a message loop, and the supervision step may write meanwhile.
  const char* failed_call = nullptr;
  int error_number = 0;
  {
    std::lock_guard<std::mutex> lock(port_lock_);
    port_.Close();
    if (!port_.Open(static_cast<int>(port_number))) return false;

    kzv::SerialSettings settings;
    if (!port_.SetTimeouts(kPortTimeouts)) {
      failed_call = "SetCommTimeouts()";
    } else if (!port_.IsOpen()) {
      // The comm mask needs an open handle; there is nothing else to set.
      failed_call = "SetCommMask()";
    } else if (!BuildSettings(baud, parity, data_bits, stop_bits, &settings)) {
      failed_call = "BuildCommDCB()";
      error_number = EINVAL;
    } else {
      // Pseudo-terminals have no modem lines; RTS is best effort.
      port_.SetRts(true);
      if (!port_.Configure(settings)) failed_call = "SetCommState()";
    }
    if (failed_call != nullptr) {
      if (error_number == 0) error_number = errno;
      port_.Close();
    } else {
      port_.Purge(true, true);
    }
  }
  if (failed_call != nullptr) {
    ReportError(failed_call, error_number);
    return false;
  }

  try {
    receive_thread_ = std::thread(&CComPort::ReceiveLoop, this);
    tick_thread_ = std::thread(&CComPort::TickLoop, this);
  } catch (const std::system_error&) {
    StopThreads();
    std::lock_guard<std::mutex> lock(port_lock_);
    port_.Close();
    return false;
  }
  return true;
}

void CComPort::ReceiveLoop() {
  // InitPort has purged the line already; a second purge here would race
  // with the first reply of a device that answers at once.
  receive_running_ = true;
  uint8_t buffer[256];
  bool error_reported = false;
  while (!shutdown_.IsSet()) {
    const auto started = std::chrono::steady_clock::now();
    // Waits in short slices: a cancel that lands just before the wait
    // starts is not seen by it, the shutdown flag is.
    const bool readable = port_.WaitReadable(std::min<uint32_t>(tick_interval_ms_, kReceiveSliceMs));
    if (shutdown_.IsSet()) break;
    if (!readable) {
      // A time-out simply waits again; a wait that failed at once must not
      // turn into a busy loop.
      if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(5)) {
        shutdown_.Wait(50);
      }
      continue;
    }
    size_t got = 0;
    int error_number = 0;
    const bool ok = ReadAvailable(buffer, sizeof(buffer), &got, &error_number);
    if (shutdown_.IsSet()) break;
    if (!ok) {
      if (!error_reported) ReportError("ReadFile()", error_number);
      error_reported = true;
      shutdown_.Wait(1000);
      continue;
    }
    if (got == 0) {
      // Readable without data: a hang-up on the line. Wait for it to clear.
      shutdown_.Wait(50);
      continue;
    }
    error_reported = false;
    DeliverBytes(buffer, got);
  }
  receive_running_ = false;
}

bool CComPort::ReadAvailable(uint8_t* buffer, size_t size, size_t* got, int* error_number) {
  std::lock_guard<std::mutex> lock(port_lock_);
  const size_t available = std::min(port_.BytesAvailable(), size);
  if (available == 0) return true;
  const bool ok = port_.Read(buffer, available, got);
  if (!ok) *error_number = errno;
  return ok;
}

void CComPort::DeliverBytes(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // A handler that throws must not take the receive thread (and with
    // it the process) down; the byte is lost, the next one goes on.
    try {
      OnReceiveChar(this, bytes[i]);
    } catch (...) {
    }
  }
}

void CComPort::TickLoop() {
  tick_running_ = true;
  while (!tick_stop_.Wait(tick_interval_ms_)) {
    try {
      OnTick();
    } catch (...) {
    }
  }
  tick_running_ = false;
}

void CComPort::WriteToPort(const char* text) {
  if (text == nullptr) return;
  WriteToPort(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void CComPort::WriteToPort(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return;
  std::lock_guard<std::mutex> write(write_lock_);
  const size_t chunk = write_chunk_;
  size_t offset = 0;
  while (offset < length) {
    const size_t n = std::min(chunk, length - offset);
    size_t written = 0;
    {
      std::lock_guard<std::mutex> lock(port_lock_);
      if (!port_.IsOpen()) return;
      if (!port_.Write(data + offset, n, &written)) return;
    }
    // A write that ran into its time-out ends here without an error; the
    // next one may follow at once.
    if (written < n) return;
    offset += written;
  }
}
