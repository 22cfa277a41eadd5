// A module on the "UniIO-Protokoll" bus (4800 baud): answers the frames
// sent to its address (1 unless told otherwise) and keeps 32 inputs in
// two groups and 32 outputs.
//
// Frames both ways: STX 0x02, the address as "0" + address, the data,
// ETX 0x03, and a check byte = address character XOR every data byte,
// with bit 7 set. The module answers
//   "SI"   with "SI" and 16 hex digits (input groups 1 and 2),
//   "SA"   with "SA", 24 hex digits (inputs 1, inputs 2, outputs) and a status byte,
//   "SO"   with "SO" and 8 hex digits (outputs),
//   "SV"   with "SV" and its status byte,
//   "Ebv"  (output b 0..9 off/on by v "0"/"1") with "EO" and the 8 output digits,
// and anything else with "R". Each group is a 32-bit word written as eight
// hex digits, the highest first, so the eighth digit holds bits 0 to 3.
// Frames with a wrong check byte, or more than 99 data bytes, get no
// answer. Faults: wrong check byte, overlong, short or non-hex replies,
// replies from a wrong address, late replies, silence (the module acts on
// what it hears but does not answer) and a line that is down (nothing
// reaches the module).
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/peer.h"

namespace kzv::sim {

class UniIOSlaveSim : public Peer {
 public:
  enum class Fault {
    kNone,
    kBadCheck,      // the reply's check byte is wrong
    kOverlong,      // the reply carries 100 data bytes
    kShort,         // "SI" with only 10 digits
    kNonHex,        // "SI" with a "G" among its digits
    kWrongAddress,  // the reply comes from the next address
    kSilent,        // takes the frame, no reply
    kDeaf,          // the line is down: the frame reaches nothing, no reply
  };

  explicit UniIOSlaveSim(unsigned address = 1);
  ~UniIOSlaveSim() override;

  // Also answers for this address (its own inputs and outputs).
  void AddAddress(unsigned address);

  // Input word of group 1 or 2 (1 or 2) of the first address.
  void SetInputs(int group, uint32_t word);
  uint32_t Inputs(int group) const;
  void SetInputBit(int group, int bit, bool on);
  uint32_t Outputs(unsigned address = 0) const;  // 0: the first address
  // The outputs of the first address as a module that kept them from an
  // earlier run holds them.
  void SetOutputs(uint32_t word);
  void SetStatus(uint8_t status);

  // The mantrap's eight inputs as one byte: bits 0..3 are group 1's bits
  // 0..3 (door and lock contacts), bit 4 is group 2's bit 4 (the entry
  // button), bits 5..7 group 1's bits 5..7.
  void SetMantrapBit(int bit, bool on);
  uint8_t MantrapByte() const;
  void SetMantrapByte(uint8_t byte);

  // `once`: only the next reply is faulty.
  void SetFault(Fault fault, bool once = false);
  // Every reply comes this late (0: at once); a stop cuts the wait short.
  void SetReplyDelay(uint32_t ms);

  // Data of every frame this module took, in order ("SI", "E31", ...).
  std::vector<std::string> Commands() const;
  size_t CommandCount() const;
  // Output writes ("E" commands) in order: "bit:on" / "bit:off".
  std::vector<std::string> OutputWrites() const;
  // The first address's output word after each of those writes.
  std::vector<uint32_t> OutputWords() const;
  size_t PollCount() const;
  // Frames dropped for a wrong check byte or their length.
  size_t BadFrames() const;

 protected:
  void OnBytes(const uint8_t* data, size_t length) override;

 private:
  struct Module {
    unsigned address;
    uint32_t inputs1 = 0;
    uint32_t inputs2 = 0;
    uint32_t outputs = 0;
  };

  void OnByte(uint8_t b);
  void HandleFrame(uint8_t address_char, const std::vector<uint8_t>& data);
  std::string Answer(Module& m, const std::vector<uint8_t>& data);
  Module* FindLocked(unsigned address);
  static std::string Digits(uint32_t word);

  mutable std::mutex mu_;
  std::vector<Module> modules_;
  uint8_t status_ = '1';
  Fault fault_ = Fault::kNone;
  bool fault_once_ = false;
  std::vector<std::string> commands_;
  std::vector<std::string> writes_;
  std::vector<uint32_t> words_;
  size_t polls_ = 0;
  size_t bad_frames_ = 0;

  // Receiver (reader thread only).
  int state_ = 0;  // 0 idle, 1 address, 2 data, 3 check
  uint8_t rx_address_ = 0;
  std::vector<uint8_t> rx_data_;
  bool rx_overlong_ = false;
};

}  // namespace kzv::sim
