// The fingerprint sensor of brel as a kzv-sim device, started with
// `kzv-sim --fingerprint-sensor`: the sensor's sockets lie in DIR/fpsensor
// and kzv-sim prints KZV_SENSOR_DIR for the program that loads brel.
// Commands:
//   finger on FILE                 present a 224 x 288 binary PGM (a path
//                                  relative to the site folder is found too)
//   finger off                     lift the finger (blank frames)
//   fpsensor finger on FILE|off    the same, where another device owns "finger"
//   fpsensor mark LINE VALUE       line-end byte VALUE after line LINE
//   fpsensor endstatus on|off      the end-of-image status says invalid
//   fpsensor short N               the next read comes N bytes short
//   fpsensor badstatus CODE [TIMES]  the request CODE (hex) answers a bad status
//   fpsensor silent on|off         reads fail, control lines still work
//   fpsensor clear                 no faults
//   fpsensor log [clear]           the requests received
#pragma once

#include <memory>
#include <string>

#include "sim/sim_device.h"

namespace kzv::sim {

inline constexpr char kFingerprintSensorFolder[] = "fpsensor";

// The device for a site folder; its sockets go to `socket_dir`.
std::unique_ptr<SimDevice> MakeFingerprintSensorDevice(const std::string& site_dir, const std::string& socket_dir);

}  // namespace kzv::sim
