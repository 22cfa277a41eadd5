#include "drivers/zor32/zor32_port.h"

#include <cstdio>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_format.h"

namespace zor32 {

namespace {

constexpr uint32_t kFirstBaseAddress = 65;

uint32_t ComNumberForBaseAddress(uint32_t address) {
  switch (address) {
    case 0x3F8: return 1;
    case 0x2F8: return 2;
    case 0x3E8: return 3;
    case 0x2E8: return 4;
    default: return 0;
  }
}

}  // namespace

std::string ComNameForPort(uint32_t port_number) {
  const uint32_t n = port_number < kFirstBaseAddress ? port_number + 1 : ComNumberForBaseAddress(port_number);
  char name[16];
  std::snprintf(name, sizeof name, "COM%u", n);
  return name;
}

int32_t UnitPort::Open(int32_t port_type, int32_t port_number) {
  if (port_type != ZOR_PORT_SERIAL) return ZOR_INVALID_PORT_TYPE;
  const std::string name = ComNameForPort(static_cast<uint32_t>(port_number));
  // COM0 is what an unknown base address names; it exists nowhere.
  if (name == "COM0") return ZOR_FAIL;
  if (!port_.Open(name)) return ZOR_FAIL;
  kzv::SerialSettings settings;
  settings.baud = kOpenRate;
  if (!port_.Configure(settings)) return ZOR_FAIL;
  baud_ = kOpenRate;
  return ZOR_OK;
}

void UnitPort::Close() { port_.Close(); }

bool UnitPort::SetBaud(uint32_t baud) {
  kzv::SerialSettings settings;
  settings.baud = baud;
  if (!port_.Configure(settings)) return false;
  baud_ = baud;
  return true;
}

bool UnitPort::Write(const uint8_t* data, size_t count, uint32_t timeout_ms) {
  kzv::SerialTimeouts t;
  t.write_total_multiplier = timeout_ms;
  if (!port_.SetTimeouts(t)) return false;
  size_t written = 0;
  return port_.Write(data, count, &written) && written == count;
}

bool UnitPort::Read(uint8_t* buffer, size_t count, uint32_t timeout_ms, size_t* got) {
  *got = 0;
  if (count == 0) return true;
  kzv::SerialTimeouts t;
  if (timeout_ms == 0) {
    // Only what is already there, as Win32 does for MAXDWORD/0/0.
    t.read_interval = 0xFFFFFFFFu;
    if (!port_.SetTimeouts(t)) return false;
    return port_.Read(buffer, count, got);
  }
  t.read_interval = timeout_ms;
  // Rounded up: a per-byte share of 0 would leave only the interval rule,
  // which waits for the first byte without end.
  t.read_total_multiplier = static_cast<uint32_t>((timeout_ms + count - 1) / count);
  if (t.read_total_multiplier == 0) t.read_total_multiplier = 1;
  if (!port_.SetTimeouts(t)) return false;
  return port_.Read(buffer, count, got);
}

}  // namespace zor32
