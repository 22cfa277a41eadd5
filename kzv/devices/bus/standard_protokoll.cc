/*
 * Connects the bus base class to a CStandardTransport that starts in letter sequence mode. Open
 * opens the transport's port, and Send only passes a text on when AddSlave has registered its
 * address through AttachDevice. Received messages come back through OnMessage to the device whose
 * index plus one equals the slave address. The device table is guarded by lock_ because the
 * receive thread reads it while other threads attach devices or ask for status.
 */
#include "kzv/devices/bus/standard_protokoll.h"

#include <cstdio>

CStandardProtokoll::CStandardProtokoll(unsigned port, unsigned baud, std::string key, const kzv::Clock* clock)
    : CBusProtocol(port, baud), transport_(std::make_unique<CStandardTransport>(this, std::move(key), clock)) {
  transport_->SetSequenceMode(kzv::bus::SequenceMode::kLetters);
}

CStandardProtokoll::~CStandardProtokoll() {
  // Stop the receive thread before the device table goes away.
  transport_->ClosePort();
  DestroyMonitor();
}

bool CStandardProtokoll::Open() {
  // Any failure to open becomes an exception, so the true return is reached only on success.
  if (!transport_->InitPort(Port(), Baud(), 'N', 8, 1, 9, 512)) {
    kzv::bus::ThrowStandardProtokoll(CStandardProtokollException::kPortNotOpened, kzv::bus::kStrPortNotOpened,
                                     std::to_string(Port()));
  }
  return true;
}

void CStandardProtokoll::AttachDevice(uint16_t index, CBusDevice* device) {
  // Index 0 becomes slave address 1, the same offset OnMessage, DeviceStatusValue and SlaveStatus
  // use.
  AddSlave(static_cast<uint32_t>(index) + 1);
  {
    std::lock_guard<std::mutex> guard(lock_);
    devices_.emplace_back(index, device);
  }
  if (device) device->AttachToBus(this, index);
}

int CStandardProtokoll::Send(unsigned address, std::string_view text) {
  // Serialises callers so the registration check and the transport send run for one text at a
  // time.
  std::lock_guard<std::mutex> guard(send_lock_);
  if (!FindSlave(address)) {
    kzv::bus::ThrowStandardProtokoll(CStandardProtokollException::kSlaveNotInitialised,
                                     kzv::bus::kStrSlaveNotInitialised, std::to_string(address));
  }
  return transport_->Send(address, text);
}

void CStandardProtokoll::OnMessage(CBusSlaveRecord& record, const std::string& text) {
  CBusDevice* target = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [index, device] : devices_) {
      if (static_cast<uint32_t>(index) + 1 == record.address) {
        target = device;
        break;
      }
    }
  }
  // The device is called after lock_ is released, so its handler can call DeviceStatusValue or
  // SlaveStatus without deadlocking on the non-recursive mutex.
  if (target) target->OnBusMessage(text);
}

uint32_t CStandardProtokoll::DeviceStatusValue(unsigned address) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& [index, device] : devices_) {
    if (static_cast<uint32_t>(index) + 1 == address && device) return device->BusStatusValue();
  }
  return 0;
}

void CStandardProtokoll::ShowMonitor(int mode, void* parent) {
  char title[64];
  std::snprintf(title, sizeof title, "COM%u - Standard-Protokoll", Port());
  OpenMonitor(mode, parent, title);
}

void CStandardProtokoll::CloseMonitor() { DestroyMonitor(); }

std::vector<BusSlaveStatus> CStandardProtokoll::SlaveStatus() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<BusSlaveStatus> out;
  for (auto& [index, device] : devices_) {
    // A slot attached with a null device still appears, with status 0.
    out.push_back({static_cast<unsigned>(index) + 1, device ? device->BusStatusValue() : 0u});
  }
  return out;
}
