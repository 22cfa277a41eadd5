#include "kzv/devices/io/tramix_device.h"

CTramixDevice::~CTramixDevice() { DeInit(); }

bool CTramixDevice::Init() {
  std::lock_guard<std::mutex> lock(init_lock_);
  if (!initialised_) card_.Init();
  initialised_ = true;
  // Without a card the library stays closed: inputs read 0, outputs are
  // refused. Start-up goes on either way; the result is for the status.
  return card_.IsOpen();
}

void CTramixDevice::DeInit() {
  std::lock_guard<std::mutex> lock(init_lock_);
  if (initialised_) card_.DeInit();
  initialised_ = false;
}

unsigned CTramixDevice::ReadInputs() {
  unsigned int input_byte = 0;
  card_.GetInByte(&input_byte);
  // The table keeps the masked bit: "on" is any non-zero value.
  for (int i = 0; i < kIoInputCount; ++i) {
    const int bit = InputBit(static_cast<IoInput>(i));
    if (ValidBit(bit)) StoreInput(bit, (1u << bit) & input_byte);
  }
  return input_byte;
}

int CTramixDevice::SetOutput(int bit, int value) {
  if (!ValidBit(bit)) return -1;
  StoreOutput(bit, value);
  return card_.SetOutBit(bit, (value & 0xFF) != 0);
}

std::optional<bool> CTramixDevice::ForceOutput(int bit, int value) {
  const int result = SetOutput(bit, value);
  if (result == CTramix::kWasOn) return true;
  if (result == CTramix::kOk) return false;
  return std::nullopt;
}
