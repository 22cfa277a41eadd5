// A slave on the "Standard-Protokoll" device bus, as its firmware behaves:
// frames with sequence, SYN escaping, scrambling with the line key and a
// check byte; ACK/NAK; repeated frames acknowledged but not taken twice;
// its own frames resent on NAK or silence; a DC4 keep-alive. Devices derive
// and handle the message texts addressed to them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/peer.h"

namespace kzv::sim {

struct BusSlaveFaults {
  int nak_frames = 0;          // answer the next n good frames with NAK
  int drop_acks = 0;           // take the next n frames but send no ACK
  int corrupt_checks = 0;      // the next n own frames carry a wrong check byte
  int send_twice = 0;          // the next n own frames go out twice
  bool keep_alive = true;      // send DC4 every keep-alive interval
  bool ignore_acks = false;    // act as if no ACK ever came (resends)
};

struct BusSlaveStats {
  uint64_t frames_taken = 0;        // accepted and delivered
  uint64_t repetitions = 0;         // same sequence again: ACKed, not delivered
  uint64_t bad_frames = 0;          // check byte or framing wrong: NAKed
  uint64_t naks_received = 0;
  uint64_t acks_received = 0;
  uint64_t resends = 0;
  uint64_t keep_alives_received = 0;
  uint64_t own_frames_sent = 0;
  uint64_t own_frames_dropped = 0;  // given up after the resends
};

class BusSlave : public Peer {
 public:
  // The slave's default line key (the same one the firmware is built with).
  static std::string FirmwareKey();

  BusSlave(std::string name, unsigned address, std::string key);
  ~BusSlave() override;

  unsigned address() const { return address_; }

  void SetBusFaults(const BusSlaveFaults& faults);
  BusSlaveFaults bus_faults() const;
  BusSlaveStats stats() const;
  // Every message text delivered to this slave, in order.
  std::vector<std::string> ReceivedMessages() const;
  void ClearReceived();

  void SetKeepAliveIntervalMs(uint32_t ms);
  void SetAckTimeoutMs(uint32_t ms);
  // Letters ("A".."Z", then "B") or digits ("1".."9", unscrambled).
  void UseDigitSequences(bool digits);

  // Queues a message text to the master (address 1).
  void SendToMaster(const std::string& text);
  // True while own frames wait to be sent or acknowledged.
  bool HasUnconfirmedFrames() const;

 protected:
  // A message for this slave (reader thread, lock held).
  virtual void OnMessageLocked(const std::string& text) = 0;
  // Every ~10 ms (reader thread, lock held).
  virtual void OnIdleLocked(uint64_t now_ms) { (void)now_ms; }

  static uint64_t NowMs();
  void SendToMasterLocked(const std::string& text);

  mutable std::mutex mu_;

 private:
  void OnBytes(const uint8_t* data, size_t length) final;
  void OnIdle() final;
  void Scan();
  // Tries a frame at rx_[0] (an STX): 0 incomplete, else bytes consumed.
  size_t TryFrame();
  void TakeBody(const std::string& body);
  void SendNextFrameLocked();
  std::vector<uint8_t> BuildFrame(const std::string& text, uint8_t seq) const;
  uint8_t NextSeq(uint8_t seq) const;

  const unsigned address_;
  const std::string key_;
  std::vector<uint8_t> rx_;
  int last_taken_seq_ = -1;
  BusSlaveFaults faults_;
  BusSlaveStats stats_;
  std::vector<std::string> received_;
  bool digits_ = false;
  uint32_t keep_alive_ms_ = 10000;
  uint32_t ack_timeout_ms_ = 1000;
  uint64_t last_keep_alive_ = 0;

  // Own frames: one outstanding at a time.
  std::deque<std::string> outbox_;
  std::vector<uint8_t> in_flight_;
  bool waiting_ack_ = false;
  uint8_t in_flight_seq_ = 0;
  uint8_t next_seq_ = 'A';
  int tries_ = 0;
  uint64_t sent_at_ = 0;
};

}  // namespace kzv::sim
