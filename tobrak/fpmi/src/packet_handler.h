// Builds, sends and receives the module's packets: a send waits for the
// module's acknowledge, a receive collects a transfer of one or more
// packets and acknowledges each.
#pragma once

#include <cstdint>

#include "tobrak/fpmi/src/packet_buffer.h"
#include "tobrak/fputilwin/src/data_block.h"
#include "tobrak/fputilwin/src/object_factory.h"
#include "tobrak/fputilwin/src/serial_comm.h"

namespace tobrak {

class PacketHandler {
 public:
  explicit PacketHandler(const ObjectFactory& factory = ObjectFactory::Default()) : factory_(factory) {}

  uint32_t build(uint16_t opcode, uint8_t connection_id, const DataBlock& data, uint8_t number, uint8_t count);
  uint32_t send(SerialComm& comm);
  uint32_t receive(SerialComm& comm, uint8_t connection_id, uint32_t timeout_ms);
  uint32_t getOpcode(uint16_t* opcode) const;
  uint32_t getPacketData(DataBlock* out) const;
  // The data of every packet of the last transfer, joined in order.
  const DataBlock& collected() const { return collected_; }

  uint32_t sendPacket(SerialComm& comm, int tries);
  // Waits for the acknowledge of the packet just sent; packets the module
  // sent before it are dropped. kFpmiTimeout when none comes in time.
  uint32_t receiveAcknowledge(SerialComm& comm);
  uint32_t receivePacket(SerialComm& comm, int tries, uint32_t timeout_ms);
  // Reads until `header` holds 16 bytes starting with the start byte;
  // `held` counts the bytes kept from an earlier call.
  uint32_t receiveHeader(SerialComm& comm, uint32_t timeout_ms, uint8_t* header, uint32_t* held);

  const PacketBuffer& packet() const { return packet_; }

 private:
  const ObjectFactory& factory_;
  PacketBuffer packet_;
  DataBlock collected_;
};

}  // namespace tobrak
