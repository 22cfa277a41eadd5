// The I/O module on the "UniIO-Protokoll" bus (TYP "V3800"): the bus
// module's poll thread fills the input table from each reply, outputs go
// out as output commands to slave 1. The entry button is latched here: a
// press stays set until Block or Clear takes it back. An output command
// the module did not answer is sent again once it answers, so a release
// switched off while the line was down does not stay on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "kzv/devices/bus/uniio_protokoll.h"
#include "kzv/devices/io/io_device.h"

class CIOBusDevice : public CIODevice, public CUniIOOwner {
 public:
  CIOBusDevice(unsigned port, unsigned baud = kzv::uniio::kModuleBaud);
  ~CIOBusDevice() override;

  // The inputs come in with every reply; here only the output commands the
  // module missed go out again, once it answers.
  unsigned ReadInputs() override;
  // Creates the bus module, registers slave 1 and opens it; throws
  // CUniIOException when the port does not open.
  bool Init() override;
  void DeInit() override {}
  int GetInput(int bit) const override;
  // Refused (-1) for a bit outside 0..7; otherwise the bus's send result.
  int SetOutput(int bit, int value) override;
  // Asks the module for its outputs ("SO"); nothing when it does not answer.
  std::optional<uint8_t> ReadBackOutputs() override;
  // To a module that does not answer nothing is sent: the value waits in
  // the table and goes out once it answers, instead of holding start-up and
  // the end for the reply time-out of every output.
  std::optional<bool> ForceOutput(int bit, int value) override;
  // Outputs written while the module did not answer (bit n = output n).
  uint8_t unconfirmed_outputs() const { return unconfirmed_.load(); }

  bool IsBusModule() const override { return true; }
  void DisableLatch() override;
  void EnableLatch() override;
  bool latch_disabled() const;

  // From the bus thread, after every reply of the module.
  void OnInputChange(const UniIOReport& report) override;

  unsigned port() const { return port_; }
  CUniIOModule* module() const { return module_.get(); }

 private:
  const unsigned port_;
  const unsigned baud_;
  mutable std::mutex lock_;  // the input table and the latch
  uint32_t latch_disabled_ = 0;
  // The table entry and its command go out together, so a resend never
  // overtakes a newer value from another thread.
  std::mutex output_lock_;
  std::atomic<uint8_t> unconfirmed_{0};
  std::unique_ptr<CUniIOModule> module_;
};
