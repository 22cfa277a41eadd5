// The serial transport of the "Standard-Protokoll": frames out with
// sequence, scrambling and check byte; frames in through the frame reader;
// acknowledgements, resends, keep-alive and the link state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kzv/devices/bus/standard_frame_reader.h"
#include "kzv/devices/bus/standard_protokoll_format.h"
#include "kzv/devices/com_port.h"
#include "platform/tick.h"

class CBusProtocol;

class CStandardTransport : public CComPort, private kzv::bus::FrameReaderSink {
 public:
  // Results of Send.
  static constexpr int kSent = 0;
  static constexpr int kRefusedAddress = 1;  // address does not fit one digit
  static constexpr int kRefusedTooLong = 2;  // body longer than the key covers

  // `clock` may be null (the system clock).
  CStandardTransport(CBusProtocol* owner, std::string key, const kzv::Clock* clock = nullptr);
  ~CStandardTransport() override;

  // Letters scramble and wrap "Z" -> "B"; digits run "1".."9" unscrambled.
  // Restarts the send sequence.
  void SetSequenceMode(kzv::bus::SequenceMode mode);
  kzv::bus::SequenceMode sequence_mode() const;

  // Frames `text` for `address` and writes it without waiting for the
  // acknowledgement. A frame of ours that is still unacknowledged is first
  // given its chance: the sender waits for the late ACK and resends the
  // frame (at most kMaxResends times), so the slave can never take the new
  // frame for a repetition of the old one.
  int Send(unsigned address, std::string_view text);

  void OnReceiveChar(CComPort* port, unsigned char ch) override;
  // Keep-alive and link supervision, every tick interval (10 s).
  void OnTick() override;

  // How long a sender waits for an outstanding acknowledgement before it
  // resends the frame.
  void SetAckTimeout(uint32_t ms) { ack_timeout_ms_ = ms; }

  bool link_up() const { return link_up_.load() != 0; }
  uint8_t send_sequence() const;
  bool awaiting_ack() const;
  unsigned retry_count() const;
  uint64_t frames_given_up() const;
  uint8_t flow_control() const { return flow_control_.load(); }

 protected:
  // Every byte KZV puts on the line goes through here.
  virtual void WriteBytes(const std::vector<uint8_t>& bytes);

 private:
  void OnAckReceived(uint8_t sequence) override;
  void OnNakReceived() override;
  void OnFlowControl(uint8_t byte) override;
  void SendAck(uint8_t sequence) override;
  void SendNak() override;
  void OnMessage(unsigned source, const std::string& text) override;
  void OnFrameParsed() override;

  void ResendLocked();
  void GiveUpLocked();
  void ConfirmLocked();
  void WaitForOutstandingAckLocked(std::unique_lock<std::mutex>& lock);

  CBusProtocol* const owner_;
  const std::string key_;
  const kzv::Clock& clock_;
  kzv::bus::StandardFrameReader reader_;  // receive thread only

  // Send state, shared by senders and the receive thread.
  mutable std::mutex state_mu_;
  std::condition_variable ack_cv_;
  kzv::bus::SequenceMode mode_ = kzv::bus::SequenceMode::kLetters;
  uint8_t send_sequence_ = kzv::bus::kFirstLetterSequence;
  bool awaiting_ack_ = false;
  unsigned retry_count_ = 0;
  uint64_t given_up_ = 0;
  std::vector<uint8_t> last_frame_;
  std::atomic<uint32_t> ack_timeout_ms_{500};

  // Link state, shared by the receive and the tick thread.
  std::mutex link_mu_;
  std::atomic<uint8_t> link_up_{0};
  std::atomic<kzv::Tick> last_receive_{0};
  std::atomic<uint8_t> flow_control_{kzv::bus::kDc4};
};
