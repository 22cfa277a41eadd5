// The optical fingerprint board on its end of a pseudo-terminal: the
// firmware of optical_board_firmware.h behind the Peer reader thread, plus
// the line commands kzv-sim hands to it.
#pragma once

#include <memory>
#include <string>

#include "sim/optical_board_firmware.h"
#include "sim/peer.h"
#include "sim/sim_device.h"

namespace kzv::sim {

class OpticalBoard : public Peer {
 public:
  explicit OpticalBoard(std::string name = "optical-board");
  ~OpticalBoard() override;

  OpticalBoardFirmware& firmware() { return firmware_; }

  // One control line, as kzv-sim reads them (the device name already taken
  // off). Returns false with a message in `reply` for an unknown command.
  //   finger <identity>   a clean finger of that person on the platen
  //   finger none         nothing on the platen
  //   finger dirty        dirt on the platen
  //   lift on|off         remove steps finish at once / wait for "finger none"
  //   quality <n>         quality of the next enrolments
  //   version <text>      the board's version text
  //   fault <name> [n]    silent, bad_crc, short_frame, lone_escape, oversized,
  //                       bad_status, wrong_code, short_data, drop_chunk, poor_image,
  //                       late, video on|off, none
  bool Control(const std::string& line, std::string* reply);
  std::string StatusText() const;

 protected:
  void OnBytes(const uint8_t* data, size_t length) override;
  void OnIdle() override;

 private:
  void Flush();
  OpticalBoardFirmware firmware_;
};

// For kzv-sim's device registry (slot kSlotOpticalBoard, COM port from the
// site's "ov3com.ini"): the board as a device with the commands "finger",
// "lift", "quality", "version" and "board-fault" (the arguments of Control).
std::unique_ptr<SimDevice> MakeOpticalBoardDevice(const DeviceSlot& slot, const SiteConfig& site);

}  // namespace kzv::sim
