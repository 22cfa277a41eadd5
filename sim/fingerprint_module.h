// The fingerprint module's firmware on a pseudo-terminal: framed packets
// with check words, acknowledges (accepted, busy, refused), answers of one
// or more packets that wait for the host's acknowledge of each, a person
// store in flash (person data and references 0-9), the enrolment dialogue,
// live identification of the finger on the sensor, the configuration
// record, self test, flash status and the firmware download.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/peer.h"

namespace kzv::sim {

class FingerprintModule : public Peer {
 public:
  struct Options {
    size_t max_packet_data = 256;  // an answer longer than this goes in several packets
    std::array<uint8_t, 8> serial = {'H', 'V', '0', '0', '4', '2', '1', '7'};
    uint32_t firmware_version = 0x0105;
    int placements = 3;           // finger placements per enrolment
    uint16_t fw_block_size = 256;  // code bytes per firmware packet
  };

  // Faults of the module's side of the protocol. Each hits the next
  // `times` commands (-1: every one).
  enum class Fault {
    kNone,
    kBusy,             // acknowledge word 3
    kRefuse,           // acknowledge word 0xFFFF
    kNoAcknowledge,    // silence after a command
    kNoAnswer,         // acknowledged, no answer
    kBadDataCheck,     // first send of the first answer packet has a wrong data check word
    kBadHeaderCheck,   // every answer packet has a wrong header check word
    kGarbage,          // noise before the answer
    kSplit,            // every answer packet in two pieces, 150 ms apart
    kRepeat,           // the first answer packet comes twice
    kReorder,          // the second answer packet comes first
    kCountZero,        // answer packets with a packet count of 0
    kShortStatus,      // a status answer of 2 bytes
    kWrongAnswer,      // the answer comes with opcode 0x2105
    kLateAcknowledge,  // the command is taken, its acknowledge held (see HeldBack)
  };

  struct Person {
    std::vector<uint8_t> data;                         // first word: the person ID
    std::map<uint16_t, std::vector<uint8_t>> references;  // by reference ID
  };

  struct Request {
    uint16_t opcode;
    uint8_t connection;
    std::vector<uint8_t> data;  // the whole request, packets joined
  };

  explicit FingerprintModule(std::string name = "finger-module");
  FingerprintModule(std::string name, const Options& options);
  ~FingerprintModule() override;

  // The finger on the sensor by identity; the same identity always gives
  // the same reference. nullopt lifts it.
  void PresentFinger(std::optional<uint32_t> identity);
  // The reference bytes the module makes of a finger (65 bytes: the
  // reference ID, then the template).
  static std::vector<uint8_t> ReferenceFor(uint32_t identity, uint16_t reference_id);

  void SetFault(Fault fault, int times = 1);
  // The next `times` commands with this opcode answer with this status,
  // after `skip` of them went through as usual.
  void ForceStatus(uint16_t opcode, uint32_t status, int times = 1, int skip = 0);
  // Commands with this opcode are answered only after `ms` (0: at once); a
  // new command in between drops the answer.
  void DelayAnswer(uint16_t opcode, uint32_t ms);
  // How long identification, encoding and an enrolment placement wait for
  // a finger when none is on the sensor: the answer goes out as soon as one
  // is laid, "no finger" once the time is up. 0 (the default) answers "no
  // finger" at once. A new command ends the wait, as it ends a pending
  // answer.
  void SetCaptureWait(uint32_t ms);
  // The opcode of the command whose capture waits for a finger, 0 when
  // none does.
  uint16_t WaitingCapture() const;
  // A capture's answer, once the finger is laid, is held back until the
  // host sends again, and goes out just before the module takes those
  // bytes: it crosses the host's next command on the line. The same
  // happens to a held acknowledge (Fault::kLateAcknowledge) and to all the
  // module sends after it.
  void CrossCaptureAnswers(bool cross);
  // The opcodes of the packets held back for the host's next bytes, in
  // the order they will go out.
  std::vector<uint16_t> HeldBack() const;
  void SetSerial(const std::array<uint8_t, 8>& serial);
  void SetMaxPacketData(size_t bytes);

  void StorePerson(uint16_t id, const Person& person);
  std::optional<Person> StoredPerson(uint16_t id) const;
  size_t PersonCount() const;
  // The module's configuration fields by their wire names.
  uint32_t ConfigValue(const std::string& name) const;
  std::array<uint8_t, 16> Password() const;
  uint16_t OperationMode() const;
  uint16_t ConnectionId() const;
  std::vector<uint8_t> FirmwareCode() const;
  bool FirmwareAccepted() const;

  std::vector<Request> Requests() const;
  void ClearRequests();
  // Opcodes of the answers sent, in order (acknowledges left out).
  std::vector<uint16_t> Answers() const;

 protected:
  void OnBytes(const uint8_t* data, size_t length) override;
  void OnIdle() override;

 private:
  struct Answer {
    uint16_t opcode = 0;
    std::vector<uint8_t> data;
  };
  struct Config {
    uint16_t person_data_size = 256, count_encoded = 3;
    uint16_t ident_mode = 0, match_mode = 2;
    uint16_t capture_mode = 0, dynamic_mode = 1;
    uint16_t line[4] = {0, 100, 0, 100};
    uint32_t baud_mnt = 57600, baud_aci = 57600;
    uint16_t operation_mode = 0;
    std::array<uint8_t, 16> password{};
    uint16_t active_to_idle = 5000, idle_to_off = 30000;
  };

  void ParseInput();
  void OnPacket(const uint8_t* header, const std::vector<uint8_t>& data, bool data_ok);
  void OnHostAcknowledge(uint16_t word);
  void SendAck(uint8_t connection, uint16_t word);
  // Puts bytes on the line, or behind what is held back.
  void Emit(const std::vector<uint8_t>& bytes);
  void SendFrame(uint16_t opcode, uint8_t number, uint8_t count, uint8_t connection, const std::vector<uint8_t>& data,
                 bool bad_header, bool bad_data, bool split);
  void StartAnswer(uint8_t connection, const Answer& answer);
  void SendCurrent(bool first_time);
  bool TakeFault(Fault f);

  Answer Process(uint16_t opcode, uint8_t connection, const std::vector<uint8_t>& d);
  Answer Status(uint32_t status) const;
  Answer SetConfig(const std::vector<uint8_t>& d);
  Answer GetConfig(const std::vector<uint8_t>& d) const;
  Answer Identify(const std::vector<uint8_t>& d) const;
  Answer Encode(const std::vector<uint8_t>& d) const;
  Answer StartEnroll(const std::vector<uint8_t>& d);
  Answer EnrollFinger(const std::vector<uint8_t>& d);
  Answer EnrollPerson(const std::vector<uint8_t>& d);
  Answer AddPerson(const std::vector<uint8_t>& d);
  Answer GetPerson(const std::vector<uint8_t>& d) const;
  Answer DeletePerson(const std::vector<uint8_t>& d);
  Answer ChangePerson(const std::vector<uint8_t>& d);
  Answer NewPersonId(const std::vector<uint8_t>& d) const;
  Answer FirmwareChecksum(const std::vector<uint8_t>& d);
  std::vector<uint8_t> ConfigWire() const;

  mutable std::mutex mu_;
  Options options_;
  std::vector<uint8_t> rx_;

  // The answer going out, packet by packet.
  struct Outgoing {
    bool active = false;
    uint8_t connection = 0;
    uint16_t opcode = 0;
    std::vector<std::vector<uint8_t>> parts;
    size_t next = 0;          // index of the packet waiting for its acknowledge
    bool repeat_pending = false;
    bool reordered = false;
    bool bad_header = false, split = false, count_zero = false;
    uint64_t sent_at_ms = 0;
  } out_;
  // A request of several packets being joined.
  std::vector<uint8_t> joining_;
  uint8_t joining_count_ = 0;

  Fault fault_ = Fault::kNone;
  int fault_times_ = 0;
  struct Forced {
    uint32_t status = 0;
    int times = 0;
    int skip = 0;
  };
  std::map<uint16_t, Forced> forced_;
  std::map<uint16_t, uint32_t> delays_;
  struct Delayed {
    bool active = false;
    uint8_t connection = 0;
    Answer answer;
    uint64_t due_ms = 0;
  } delayed_;
  uint32_t capture_wait_ms_ = 0;
  bool cross_capture_answers_ = false;
  // While holding, what the module sends waits for the host's next bytes.
  bool holding_ = false;
  std::vector<uint8_t> held_;
  std::vector<uint16_t> held_opcodes_;
  struct Capture {
    bool active = false;
    uint8_t connection = 0;
    uint16_t opcode = 0;
    std::vector<uint8_t> request;
    uint64_t due_ms = 0;
  } capture_;

  std::map<uint16_t, Person> persons_;
  Config config_;
  uint16_t connection_id_ = 0;
  std::optional<uint32_t> finger_;
  struct Enrolment {
    bool active = false;
    bool finger_done = false;
    uint16_t person_id = 0, reference_id = 0;
    int placements = 0;
    std::vector<uint8_t> reference;
  } enrol_;
  std::vector<uint8_t> fw_code_;
  bool fw_started_ = false;
  bool fw_accepted_ = false;

  std::vector<Request> requests_;
  std::vector<uint16_t> answers_;
};

}  // namespace kzv::sim
