// The floor scale under the mantrap: it answers a poll with a text line
// that carries the weight; the receive thread keeps the last weight.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "kzv/devices/com_port.h"
#include "platform/tick.h"

namespace kzv {
class IniFile;
}
class CDeviceTimer;

class CScalePort : public CComPort {
 public:
  static constexpr unsigned kBaud = 1200;
  static constexpr const char* kWakeUpCommand = "<1D><9D>";
  static constexpr const char* kPollCommand = "<A>";
  static constexpr const char* kZeroCommand = "<10><90>";
  static constexpr size_t kMaxLine = 25;
  static constexpr uint32_t kWakeUpGapMs = 2000;

  CScalePort() = default;
  ~CScalePort() override;

  // Opens [WAAGE] COMPORT at 1200 baud, 8N1.
  bool Open();

  // The last weight the scale reported (0 until it reports).
  int GetWeight() const;

  void SendWakeUp() { WriteToPort(kWakeUpCommand); }
  // The start-up's wake-up: the command twice, 2000 ms apart.
  void WakeUpAtStart(kzv::Sleeper& sleeper);
  void Poll() { WriteToPort(kPollCommand); }
  // Sets the scale to zero. TRUE when the command was sent.
  virtual bool Zero();

  void OnReceiveChar(CComPort* port, unsigned char ch) override;

  // [WAAGE] COMPORT, SCHWELLENWERT and TOLERANZ; a missing key gives 0.
  void ApplyConfig(const kzv::IniFile& ini);
  void SetComPort(unsigned port) { com_port_ = port; }
  unsigned GetComPort() const { return com_port_; }
  void SetThreshold(int kg) { threshold_ = kg; }
  int GetThreshold() const { return threshold_; }
  void SetTolerance(int kg) { tolerance_ = kg; }
  int GetTolerance() const { return tolerance_; }

  // The weight of one complete line, or false when the line is no weight
  // line (exposed for the fuzz target and the tests).
  static bool ParseLine(const std::string& line, int* weight);

 private:
  mutable std::mutex weight_lock_;
  int weight_ = 0;
  std::string line_;  // receive thread only
  std::atomic<unsigned> com_port_{0};
  std::atomic<int> threshold_{0};
  std::atomic<int> tolerance_{0};
};

// The scale the application holds: it zeroes only an empty mantrap, that
// is, with both doors reporting closed.
class CScalePortEx : public CScalePort {
 public:
  CScalePortEx() = default;
  ~CScalePortEx() override;
  void SetDoors(const CDeviceTimer* outer, const CDeviceTimer* inner) {
    outer_ = outer;
    inner_ = inner;
  }
  bool Zero() override;

 private:
  std::atomic<const CDeviceTimer*> outer_{nullptr};
  std::atomic<const CDeviceTimer*> inner_{nullptr};
};

using CWaage = CScalePortEx;
