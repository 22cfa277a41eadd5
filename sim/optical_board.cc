/*
 * Couples the board firmware model to a pseudo-terminal peer and to kzv-sim's command table. Bytes
 * from the host go into the firmware with a steady-clock time stamp, and idle ticks let timed
 * steps finish without new input. After either call, every frame the firmware has queued is sent.
 * Control parses one text line into firmware setters, and MakeOpticalBoardDevice routes the
 * device's named commands through it.
 */
#include "sim/optical_board.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "sim/sim_site.h"

namespace kzv::sim {
namespace {

// Milliseconds of the monotonic clock. The firmware only takes differences of such values, so
// their origin does not matter.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

OpticalBoard::OpticalBoard(std::string name) : Peer(std::move(name)) {}

OpticalBoard::~OpticalBoard() { Stop(); }

void OpticalBoard::OnBytes(const uint8_t* data, size_t length) {
  firmware_.Receive(data, length, NowMs());
  Flush();
}

// Without this, a place step waiting for a finger or for its timeout would only finish when the
// host next sends bytes.
void OpticalBoard::OnIdle() {
  firmware_.Tick(NowMs());
  Flush();
}

void OpticalBoard::Flush() {
  for (auto& frame : firmware_.TakeOutput()) Send(frame.bytes);
}

std::string OpticalBoard::StatusText() const { return firmware_.Describe(); }

// The line splits into a verb, one argument and the rest. For example, "fault silent 3" gives verb
// "fault", arg "silent" and rest " 3".
bool OpticalBoard::Control(const std::string& line, std::string* reply) {
  std::istringstream in(line);
  std::string verb, arg;
  in >> verb >> arg;
  std::string rest;
  std::getline(in, rest);
  auto ok = [&](const std::string& text) {
    if (reply) *reply = text;
    return true;
  };
  if (verb == "finger") {
    if (arg == "none") {
      firmware_.RemoveFinger();
      return ok("platen empty");
    }
    if (arg == "dirty") {
      firmware_.SetDirty();
      return ok("platen dirty");
    }
    // A bare "finger" with no argument falls through to the unknown-command reply.
    if (!arg.empty()) {
      firmware_.PresentFinger(arg);
      return ok("finger " + arg + " on the platen");
    }
  } else if (verb == "lift" && (arg == "on" || arg == "off")) {
    firmware_.SetAutoLift(arg == "on");
    return ok("lift " + arg);
  } else if (verb == "quality" && !arg.empty()) {
    // atoi turns a non-numeric argument into 0, and the value is cut to 16 bits.
    firmware_.SetEnrollQuality(static_cast<int16_t>(std::atoi(arg.c_str())));
    return ok("quality " + arg);
  } else if (verb == "version" && !arg.empty()) {
    firmware_.SetVersion(arg);
    return ok("version " + arg);
  } else if (verb == "fault") {
    std::istringstream nums(rest);
    int n = 1;
    // n stays 1 when the rest holds no number, and "video" counts as on when the rest contains
    // "on". The counters start from the current faults, so setting one leaves the others as they
    // were. "none" clears all of them.
    nums >> n;
    OpticalBoardFaults f = firmware_.faults();
    if (arg == "none") f = OpticalBoardFaults{};
    else if (arg == "silent") f.silent = n;
    else if (arg == "bad_crc") f.bad_crc = n;
    else if (arg == "short_frame") f.short_frame = n;
    else if (arg == "lone_escape") f.lone_escape = n;
    else if (arg == "oversized") f.oversized = n;
    else if (arg == "bad_status") f.bad_status = n;
    else if (arg == "wrong_code") f.wrong_code = n;
    else if (arg == "short_data") f.short_data = n;
    else if (arg == "drop_chunk") f.drop_chunk = n;
    else if (arg == "poor_image") f.poor_image = n;
    else if (arg == "late") f.late = n;
    else if (arg == "video") f.video_fault = rest.find("on") != std::string::npos;
    else {
      if (reply) *reply = "unknown fault " + arg;
      return false;
    }
    firmware_.SetFaults(f);
    return ok("fault " + arg);
  }
  if (reply) *reply = "unknown board command: " + line;
  return false;
}

std::unique_ptr<SimDevice> MakeOpticalBoardDevice(const DeviceSlot& slot, const SiteConfig&) {
  auto device = std::make_unique<PeerDevice<OpticalBoard>>(slot.key, "board", slot.com);
  OpticalBoard* board = &device->sim();
  // Builds a handler that puts the verb back in front of the arguments, so the "board-fault"
  // command reaches Control as "fault ...". The captured board pointer comes from the returned
  // device and is good only while that device exists.
  auto command = [board](const std::string& verb) {
    return [board, verb](const CommandArgs& args) {
      std::string line = verb;
      for (const auto& a : args) line += " " + a;
      std::string reply;
      return board->Control(line, &reply) ? ControlReply::Ok(reply) : ControlReply::Error(reply);
    };
  };
  device->AddCommand({"finger", "finger NAME|none|dirty  what lies on the optical board's platen", command("finger")});
  device->AddCommand({"lift", "lift on|off           board: fingers lift by themselves / wait for finger none", command("lift")});
  device->AddCommand({"quality", "quality N             board: quality of the next enrolments", command("quality")});
  device->AddCommand({"version", "version TEXT          board: version text", command("version")});
  device->AddCommand({"board-fault", "board-fault NAME [N]  board: silent, bad_crc, short_frame, lone_escape, oversized, bad_status, wrong_code, short_data, drop_chunk, poor_image, late, video on|off, none",
                      command("fault")});
  device->SetStatus([board] { return board->StatusText(); });
  return device;
}

}  // namespace kzv::sim
