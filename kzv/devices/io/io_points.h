// The I/O points: every lamp, door drive, contact and the entry button of
// the mantrap. The sequence engines, the supervision step and the status
// view act only through these; the points reach the bits through the one
// I/O device they are bound to. A point with no device reads 0 and writes
// nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "kzv/devices/io/io_device.h"
#include "platform/tick.h"

class CIoPoint {
 public:
  CIoPoint() = default;
  CIoPoint(const CIoPoint&) = delete;
  CIoPoint& operator=(const CIoPoint&) = delete;
  virtual ~CIoPoint();
  virtual void SetDevice(CIODevice* device) { device_ = device; }
  CIODevice* Device() const { return device_; }

 protected:
  int Output(IoOutput which) const;
  int Input(IoInput which) const;
  void Write(IoOutput which, int value);
  // Whether the hardware is known to hold the table's value; true without
  // a device.
  bool Confirmed(IoOutput which) const;

  std::atomic<CIODevice*> device_{nullptr};
};

// A lamp or signal output. Only the buzzer writes every time: the others
// skip the hardware when it already shows the wanted state.
class COutputPoint : public CIoPoint {
 public:
  virtual void On();
  virtual void Off();
  virtual bool IsOn() const { return Output(which_) > 0; }
  virtual bool IsOff() const { return !(Output(which_) > 0); }

 protected:
  COutputPoint(IoOutput which, bool always_write) : which_(which), always_write_(always_write) {}

 private:
  const IoOutput which_;
  const bool always_write_;
};

class CAlarmsummer : public COutputPoint {
 public:
  CAlarmsummer() : COutputPoint(IoOutput::kAlarmsummer, true) {}
};

class CAnzeigeAussenFrei : public COutputPoint {
 public:
  CAnzeigeAussenFrei() : COutputPoint(IoOutput::kAnzeigeAussenFrei, false) {}
};

class CStillerAlarm : public COutputPoint {
 public:
  CStillerAlarm() : COutputPoint(IoOutput::kStillerAlarm, false) {}
};

class CAnzeigeSchleuseFrei : public COutputPoint {
 public:
  CAnzeigeSchleuseFrei() : COutputPoint(IoOutput::kAnzeigeSchleusefreiInnen, false) {}

  // Held by whoever decides to light the lamp, across the decision and the
  // write, and by whoever switches a door release on, across the lamp's off
  // and the release: the lamp is never lit beside a release that another
  // thread switched on after the decision.
  std::mutex& decision_lock() { return decision_mu_; }

 private:
  std::mutex decision_mu_;
};

// Base of both doors: the release timer and its busy (armed) flag. The
// time-out is in seconds and runs out once more than seconds x 1000 ms have
// passed, by unsigned tick difference, so the tick wrap changes nothing.
class CDeviceTimer : public CIoPoint {
 public:
  explicit CDeviceTimer(const kzv::Clock* clock = nullptr);

  virtual bool IsOpen() const = 0;
  virtual bool IsClosed() const = 0;
  virtual void Release() = 0;
  virtual void Unrelease() = 0;
  virtual bool IsReleased() const = 0;
  virtual bool IsUnreleased() const = 0;

  virtual void StartTimer();
  virtual bool IsTimedOut() const;
  virtual void SetTimeout(uint32_t seconds) { timeout_s_ = seconds; }
  virtual uint32_t GetTimeout() const { return timeout_s_; }
  virtual void SetBusy() { busy_ = 1; }
  virtual void ClearBusy() { busy_ = 0; }
  virtual bool IsBusy() const { return busy_ != 0; }

  void SetClock(const kzv::Clock* clock);

 private:
  std::atomic<const kzv::Clock*> clock_;
  std::atomic<kzv::Tick> start_{0};
  std::atomic<uint32_t> timeout_s_{0};
  std::atomic<uint32_t> busy_{0};
};

// A door with its door contact, its lock contact and the output that
// releases it. The door counts as open as soon as either contact reports.
// It counts as released while its output is on, and also while its off is
// not confirmed by the hardware: until then the door may still be open to
// a push, so the other door must not be released.
class CDoorPoint : public CDeviceTimer {
 public:
  bool IsOpen() const override { return Input(door_) != 0 || Input(lock_) != 0; }
  bool IsClosed() const override { return Input(door_) == 0 && Input(lock_) == 0; }
  void Release() override;
  void Unrelease() override;
  bool IsReleased() const override { return Output(drive_) > 0 || !Confirmed(drive_); }
  bool IsUnreleased() const override { return !IsReleased(); }

 protected:
  CDoorPoint(IoInput door, IoInput lock, IoOutput drive, const kzv::Clock* clock)
      : CDeviceTimer(clock), door_(door), lock_(lock), drive_(drive) {}

 private:
  const IoInput door_;
  const IoInput lock_;
  const IoOutput drive_;
};

class CAussentuer : public CDoorPoint {
 public:
  explicit CAussentuer(const kzv::Clock* clock = nullptr)
      : CDoorPoint(IoInput::kTuerstellungAussen, IoInput::kSchlossstellungAussen, IoOutput::kMotorschlossAussen,
                   clock) {}
};

class CInnentuer : public CDoorPoint {
 public:
  explicit CInnentuer(const kzv::Clock* clock = nullptr)
      : CDoorPoint(IoInput::kTuerstellungInnen, IoInput::kSchlossstellungInnen, IoOutput::kTueroeffnerInnen, clock) {}
};

// The entry button outside. On the bus module a press is latched by the
// device until Block or Clear takes it back; the card reads it live.
class CEinlasstaster : public CIoPoint {
 public:
  virtual bool IsSet() const { return Input(IoInput::kEinlasstaster) != 0; }
  virtual bool IsBlocked() const { return blocked_ != 0; }
  virtual void Block();
  virtual void Unblock();
  void Clear();

 private:
  std::atomic<uint32_t> blocked_{0};
};
