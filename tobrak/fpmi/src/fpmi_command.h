// The frame of every module command: build the request, send it (again
// after a busy acknowledge), wait for the answer and turn it into results
// or a result code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tobrak/fpmi/src/packet_handler.h"
#include "tobrak/fputilwin/src/data_block.h"
#include "tobrak/fputilwin/src/object_factory.h"

namespace tobrak {

// What tells one command from another besides its request and results.
struct CommandTraits {
  const char* cls;            // class name, as in records and traces
  const char* file;           // source file name, as in records and traces
  uint16_t answer;            // answer opcode with data; 0 for status only
  size_t min_length;          // of that answer
  std::vector<std::pair<uint32_t, uint32_t>> accepted;  // status ranges passed on
  uint32_t failure;           // any other status
};

class AFpmiCommand {
 public:
  AFpmiCommand(uint16_t opcode, uint32_t timeout_ms, uint8_t connection_id, const CommandTraits& traits,
               const ObjectFactory& factory = ObjectFactory::Default());
  AFpmiCommand(const AFpmiCommand&) = delete;
  AFpmiCommand& operator=(const AFpmiCommand&) = delete;
  virtual ~AFpmiCommand() = default;

  virtual uint32_t doCommand(SerialComm& comm, bool wait_for_answer, bool repeat_when_busy, uint16_t extra_tries,
                             uint16_t pause_ms);
  // The way every caller but the firmware download runs a command.
  uint32_t run(SerialComm& comm) { return doCommand(comm, true, true, 2, 3000); }

  uint32_t moduleStatus() const { return status_; }
  // Opcode of the last answer packet (0 without one).
  uint16_t answerOpcode() const;
  void setPacketNumbers(uint8_t number, uint8_t count) {
    number_ = number;
    count_ = count;
  }
  const CommandTraits& traits() const { return traits_; }

 protected:
  virtual uint32_t requestInputData(DataBlock* out) = 0;
  virtual uint32_t processOutputData();
  // Reads the command's own answer; `data` has at least min_length bytes.
  virtual uint32_t extractAnswer(const DataBlock& data);
  // Another answer opcode the command takes; 0 to refuse it.
  virtual bool acceptOtherAnswer(uint16_t) { return false; }
  uint32_t checkStatusCode(uint32_t status);
  uint32_t Fail(const char* suffix, uint32_t code, const std::string& extra);

  const uint16_t opcode_;
  const uint32_t timeout_ms_;
  const uint8_t connection_id_;
  uint8_t number_ = 1;
  uint8_t count_ = 1;
  const ObjectFactory& factory_;
  PacketHandler request_;
  PacketHandler answer_;
  uint32_t status_ = 0;
  const CommandTraits& traits_;
};

}  // namespace tobrak
