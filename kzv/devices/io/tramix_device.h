// The I/O card, driven through the Tramix library. Each call is one library
// call, so the device needs no lock of its own.
#pragma once

#include <mutex>

#include "kzv/devices/io/io_device.h"
#include "tramix/tramix.h"

class CTramixDevice : public CIODevice {
 public:
  CTramixDevice() = default;
  ~CTramixDevice() override;

  unsigned ReadInputs() override;
  bool Init() override;
  void DeInit() override;
  int SetOutput(int bit, int value) override;
  // The card's answer to each write says what the output was before.
  std::optional<bool> ForceOutput(int bit, int value) override;
  bool TellsOnWrite() const override { return true; }

 private:
  CTramix card_;
  std::mutex init_lock_;
  bool initialised_ = false;
};
