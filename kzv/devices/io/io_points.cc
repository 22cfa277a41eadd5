/*
 * Implements the point classes on top of CIODevice. Each point loads its device pointer once into
 * a local, maps its named input or output to the bit number the device holds for it, and reads or
 * writes the device's tables through that bit. Lamps and doors skip writes that would not change
 * anything. The door timer compares tick differences from a clock that can be swapped in. The
 * entry button passes latch control on only to a bus module.
 */
#include "kzv/devices/io/io_points.h"

CIoPoint::~CIoPoint() = default;

int CIoPoint::Output(IoOutput which) const {
  // The pointer is loaded once, so the null check and both calls use the same device even if
  // SetDevice runs meanwhile.
  CIODevice* device = device_;
  return device != nullptr ? device->GetOutput(device->OutputBit(which)) : 0;
}

int CIoPoint::Input(IoInput which) const {
  CIODevice* device = device_;
  return device != nullptr ? device->GetInput(device->InputBit(which)) : 0;
}

bool CIoPoint::Confirmed(IoOutput which) const {
  CIODevice* device = device_;
  return device == nullptr || device->IsOutputConfirmed(device->OutputBit(which));
}

void CIoPoint::Write(IoOutput which, int value) {
  CIODevice* device = device_;
  if (device != nullptr) device->SetOutput(device->OutputBit(which), value);
}

void COutputPoint::On() {
  if (always_write_ || !IsOn()) Write(which_, 1);
}

void COutputPoint::Off() {
  if (always_write_ || !IsOff()) Write(which_, 0);
}

CDeviceTimer::CDeviceTimer(const kzv::Clock* clock) : clock_(clock != nullptr ? clock : &kzv::Clock::System()) {}

void CDeviceTimer::SetClock(const kzv::Clock* clock) { clock_ = clock != nullptr ? clock : &kzv::Clock::System(); }

void CDeviceTimer::StartTimer() { start_ = clock_.load()->Now(); }

bool CDeviceTimer::IsTimedOut() const {
  const uint32_t elapsed = kzv::TicksBetween(start_, clock_.load()->Now());
  // 64 bits so a large time-out cannot wrap into a short one.
  return static_cast<uint64_t>(timeout_s_) * 1000u < elapsed;
}

void CDoorPoint::Release() {
  // By the table alone: an off still on its way must not keep the release
  // from being written after it.
  if (!(Output(drive_) > 0)) Write(drive_, 1);
}

void CDoorPoint::Unrelease() {
  // This goes through IsReleased, so an off the hardware has not confirmed is written again, even
  // though the table already holds 0.
  if (!IsUnreleased()) Write(drive_, 0);
}

void CEinlasstaster::Block() {
  CIODevice* device = device_;
  if (device != nullptr && device->IsBusModule()) device->DisableLatch();
  blocked_ = 1;
}

void CEinlasstaster::Unblock() {
  blocked_ = 0;
  CIODevice* device = device_;
  if (device != nullptr && device->IsBusModule()) device->EnableLatch();
}

void CEinlasstaster::Clear() {
  CIODevice* device = device_;
  if (device != nullptr && device->IsBusModule()) device->DisableLatch();
}
