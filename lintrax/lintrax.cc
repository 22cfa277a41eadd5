#include "lintrax/lintrax.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include "lintrax/lintrax_format.h"
#include "platform/event.h"
#include "platform/serial_port.h"

#define LINTRAX_API __attribute__((visibility("default")))

namespace lintrax {
namespace {

using kzv::Event;

struct SerialIO {
  kzv::SerialPort port;
  std::thread notify;
  // Set while the caller may read; the notify thread waits on it before it
  // watches the line again, so it never races the caller for the bytes.
  Event rearm{Event::ResetMode::kManual, true};
  kzv::EventId caller_event = 0;
  std::atomic<bool> running{false};
  Event stop{Event::ResetMode::kManual, false};
};

// Every live object, so a stale or foreign pointer is refused instead of
// being dereferenced.
std::mutex g_live_mu;
std::unordered_set<SerialIO*>& Live() {
  static auto* live = new std::unordered_set<SerialIO*>;
  return *live;
}

SerialIO* Lookup(void* io) {
  if (io == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_live_mu);
  auto* s = static_cast<SerialIO*>(io);
  return Live().count(s) != 0 ? s : nullptr;
}

void NotifyLoop(SerialIO* s) {
  while (s->running.load()) {
    if (!s->port.WaitReadable(kNotifyWaitSliceMs)) {
      // A time-out, a cancel by stop, or a line error: a short pause keeps
      // a broken line from spinning this thread.
      s->stop.Wait(10);
      continue;
    }
    if (!s->running.load()) break;
    s->rearm.Reset();
    kzv::EventRegistry::Instance().Set(s->caller_event);
    s->rearm.Wait();
  }
}

void Stop(SerialIO* s) {
  if (!s->notify.joinable()) return;
  s->running = false;
  s->stop.Set();
  s->port.CancelIo();
  s->rearm.Set();
  s->notify.join();
  s->stop.Reset();
  s->port.Purge(true, true);
  s->port.SetDtr(false);
}

bool SetDcb(SerialIO* s, unsigned baud, unsigned size, unsigned stop, unsigned parity, unsigned flow) {
  if (!s->port.IsOpen()) return false;
  if (flow > 1 || stop > 2 || parity > 4 || size < 5 || size > 8) return false;
  kzv::SerialSettings settings;
  settings.baud = baud;
  settings.data_bits = static_cast<uint8_t>(size);
  settings.stop_bits = static_cast<kzv::StopBits>(stop);
  settings.parity = static_cast<kzv::Parity>(parity);
  settings.xon_xoff = flow == 1;
  return s->port.Configure(settings);
}

}  // namespace
}  // namespace lintrax

using lintrax::Lookup;
using lintrax::SerialIO;

LINTRAX_API void* CreateSerialIO() {
  auto* s = new (std::nothrow) SerialIO;
  if (s == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(lintrax::g_live_mu);
  lintrax::Live().insert(s);
  return s;
}

LINTRAX_API void DestroySerialIO(void* io) {
  SerialIO* s = Lookup(io);
  if (s == nullptr) return;
  // What was written goes out before the port closes: once its owner has
  // let go of the line, nothing of it may still be under way.
  s->port.WaitSent(lintrax::kWriteTimeoutMs);
  lintrax::Stop(s);
  s->port.Close();
  {
    std::lock_guard<std::mutex> lock(lintrax::g_live_mu);
    lintrax::Live().erase(s);
  }
  delete s;
}

LINTRAX_API bool SerInitPort(void* io, const char* port_name) {
  SerialIO* s = Lookup(io);
  if (s == nullptr || port_name == nullptr) return false;
  // A second init must not pull the port from under a running notify thread.
  lintrax::Stop(s);
  s->running = false;
  s->rearm.Set();
  if (!s->port.Open(std::string(port_name))) return false;
  kzv::SerialTimeouts t;
  t.read_interval = 0xFFFFFFFFu;  // a read returns at once with what is there
  t.write_total_constant = lintrax::kWriteTimeoutMs;
  if (!s->port.SetTimeouts(t)) return false;
  return lintrax::SetDcb(s, lintrax::kDefaultBaud, lintrax::kDefaultByteSize, lintrax::kDefaultStopBits,
                         lintrax::kDefaultParity, lintrax::kDefaultFlow);
}

LINTRAX_API bool SerSetDCB(void* io, unsigned baud, unsigned byte_size, unsigned stop_bits, unsigned parity,
                           unsigned flow) {
  SerialIO* s = Lookup(io);
  if (s == nullptr) return false;
  return lintrax::SetDcb(s, baud, byte_size, stop_bits, parity, flow);
}

LINTRAX_API int SerReadAsync(void* io, char* buffer, int length) {
  SerialIO* s = Lookup(io);
  if (s == nullptr || !s->notify.joinable() || buffer == nullptr || length <= 0) return 0;
  size_t want = std::min(static_cast<size_t>(length), s->port.BytesAvailable());
  size_t got = 0;
  if (want > 0 && !s->port.Read(buffer, want, &got)) got = 0;
  if (got > 0) return static_cast<int>(got);
  s->rearm.Set();
  return 0;
}

LINTRAX_API int SerReadSync(void* io, char* buffer, int length) {
  SerialIO* s = Lookup(io);
  if (s == nullptr || length < 0 || (buffer == nullptr && length > 0)) return -1;
  size_t got = 0;
  if (!s->port.Read(buffer, static_cast<size_t>(length), &got)) return -1;
  return static_cast<int>(got);
}

LINTRAX_API int SerWrite(void* io, const char* buffer, int length) {
  SerialIO* s = Lookup(io);
  if (s == nullptr || length < 0 || (buffer == nullptr && length > 0)) return 0;
  size_t written = 0;
  if (!s->port.Write(buffer, static_cast<size_t>(length), &written)) return 0;
  return written == static_cast<size_t>(length) ? 1 : 0;
}

LINTRAX_API bool SerStartOp(void* io, uint32_t event) {
  SerialIO* s = Lookup(io);
  if (s == nullptr) return false;
  if (s->notify.joinable()) return true;
  if (event == 0 || !s->port.IsOpen()) return false;
  s->caller_event = event;
  s->running = true;
  s->stop.Reset();
  s->rearm.Set();
  s->port.Purge(true, true);
  try {
    s->notify = std::thread(lintrax::NotifyLoop, s);
  } catch (...) {
    s->running = false;
    return false;
  }
  s->port.SetDtr(true);
  return true;
}

LINTRAX_API void SerStopOp(void* io) {
  SerialIO* s = Lookup(io);
  if (s != nullptr) lintrax::Stop(s);
}

LINTRAX_API void SerFlush(void* io) {
  SerialIO* s = Lookup(io);
  if (s != nullptr && s->notify.joinable()) s->port.Drain();
}

LINTRAX_API bool SerIsConnected(void* io) {
  SerialIO* s = Lookup(io);
  return s != nullptr && s->notify.joinable();
}
