// The "Standard-Protokoll" device bus: one COM port, a table of attached
// devices by index (bus address = index + 1), texts out to a slave address
// and every slave message in to the device with that address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kzv/devices/bus/bus_interface.h"
#include "kzv/devices/bus/standard_transport.h"
#include "kzv/devices/bus/vep_exception.h"
#include "platform/tick.h"

class CStandardProtokoll;

// A device that lives on the Standard-Protokoll bus.
class CBusDevice {
 public:
  virtual ~CBusDevice() = default;
  // Tells the device its bus and its index there.
  virtual void AttachToBus(CStandardProtokoll* bus, uint16_t index) = 0;
  // A message text from the device's slave address (receive thread).
  virtual void OnBusMessage(const std::string& text) = 0;
  // The value the protocol monitor shows as the slave's state.
  virtual uint32_t BusStatusValue() const { return 0; }
};

class CStandardProtokoll : public CBusProtocol {
 public:
  static constexpr int kMonitorMode = 1;

  // `key` is the line-scrambling key shared with the slaves (the site
  // setting, see line_key.h); `clock` may be null (the system clock).
  CStandardProtokoll(unsigned port, unsigned baud, std::string key, const kzv::Clock* clock = nullptr);
  ~CStandardProtokoll() override;

  // Opens the port at the bus settings; throws CStandardProtokollException
  // code 1 when it cannot.
  bool Open() override;

  void AttachDevice(uint16_t index, CBusDevice* device);

  // Throws CStandardProtokollException code 3 for an address nobody was
  // attached to. Returns the transport's result (0 sent; a text too long
  // for one frame is refused and nothing is sent).
  int Send(unsigned address, std::string_view text) override;

  void ShowMonitor(int mode, void* parent) override;
  void CloseMonitor() override;
  std::vector<BusSlaveStatus> SlaveStatus() const override;

  // The attached device's monitor state by address (0 when none).
  uint32_t DeviceStatusValue(unsigned address) const;

  CStandardTransport& transport() { return *transport_; }

 protected:
  void OnMessage(CBusSlaveRecord& record, const std::string& text) override;

 private:
  std::unique_ptr<CStandardTransport> transport_;
  std::vector<std::pair<uint16_t, CBusDevice*>> devices_;  // under lock_
};
