// kzv-sim's I/O card: the card image plus the mantrap-level commands that
// drive its inputs (entry button, door contacts) and show its outputs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/io_card.h"
#include "sim/sim_device.h"
#include "sim/sim_site.h"

namespace kzv::sim {

// Input bits the I/O device uses (its built-in numbers).
struct IoInputBits {
  int outer_door = 0;  // TUERSTELLUNG_AUSSEN
  int outer_lock = 1;  // SCHLOSSSTELLUNG_AUSSEN
  int inner_door = 2;  // TUERSTELLUNG_INNEN
  int inner_lock = 3;  // SCHLOSSSTELLUNG_INNEN
  int button = 4;      // EINLASSTASTER
};

class IoCardDevice : public SimDevice {
 public:
  // `output_names[b]` labels output bit b in "outputs".
  IoCardDevice(std::string shm_name, std::vector<std::string> output_names);
  ~IoCardDevice() override;

  bool Start() override;
  void Stop() override;
  std::vector<std::string> Environment() const override;
  std::string Status() const override;

  IoCard& card() { return card_; }
  // Holds the entry button down for `ms`, then lets it go.
  void PressButton(uint32_t ms);

 private:
  ControlReply Input(const CommandArgs& a);
  ControlReply Inputs(const CommandArgs& a);
  ControlReply Outputs(const CommandArgs& a);
  ControlReply Button(const CommandArgs& a);
  ControlReply Door(const CommandArgs& a);
  void ReleaseLoop();

  const std::string shm_name_;
  const std::vector<std::string> output_names_;
  const IoInputBits bits_{};
  IoCard card_;
  uint64_t started_ns_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool release_pending_ = false;
  std::chrono::steady_clock::time_point release_at_{};
  std::thread releaser_;
};

}  // namespace kzv::sim
