/*
 * Runs the sending side of the bus with stop-and-wait acknowledgement and passes every received
 * byte to a StandardFrameReader whose sink is this object. Send waits under state_mu_ until the
 * previous frame is confirmed or given up, then writes one frame with the current sequence and
 * returns without waiting for its own ACK. The receive thread's ACK and NAK callbacks and the
 * wait's timeouts clear awaiting_ack_ or resend, advancing the sequence through ConfirmLocked or
 * GiveUpLocked. A tick handler watches the link by the time since the last received byte. All
 * outgoing bytes pass through WriteBytes, which echoes them to the owner first.
 */
#include "kzv/devices/bus/standard_transport.h"

#include <chrono>

#include "kzv/devices/bus/bus_interface.h"
#include "kzv/devices/bus/standard_frame_writer.h"

using kzv::bus::SequenceMode;

CStandardTransport::CStandardTransport(CBusProtocol* owner, std::string key, const kzv::Clock* clock)
    : owner_(owner), key_(std::move(key)), clock_(clock ? *clock : kzv::Clock::System()), reader_(key_, this) {
  last_receive_ = clock_.Now();
  // The tick interval is the keep-alive period, so OnTick sends a DC4 every 10000 ms.
  SetTickInterval(kzv::bus::kKeepAliveIntervalMs);
}

CStandardTransport::~CStandardTransport() { ClosePort(); }

void CStandardTransport::SetSequenceMode(SequenceMode mode) {
  std::lock_guard<std::mutex> guard(state_mu_);
  mode_ = mode;
  // Changing the mode restarts the sequence at 'A' or '1'.
  send_sequence_ = mode == SequenceMode::kLetters ? kzv::bus::kFirstLetterSequence : kzv::bus::kFirstDigitSequence;
}

SequenceMode CStandardTransport::sequence_mode() const {
  std::lock_guard<std::mutex> guard(state_mu_);
  return mode_;
}

uint8_t CStandardTransport::send_sequence() const {
  std::lock_guard<std::mutex> guard(state_mu_);
  return send_sequence_;
}

bool CStandardTransport::awaiting_ack() const {
  std::lock_guard<std::mutex> guard(state_mu_);
  return awaiting_ack_;
}

unsigned CStandardTransport::retry_count() const {
  std::lock_guard<std::mutex> guard(state_mu_);
  return retry_count_;
}

uint64_t CStandardTransport::frames_given_up() const {
  std::lock_guard<std::mutex> guard(state_mu_);
  return given_up_;
}

int CStandardTransport::Send(unsigned address, std::string_view text) {
  // Outgoing bodies always carry the master address as source; an address above 9 makes the body
  // empty.
  const std::string body = kzv::bus::BuildMessageBody(address, kzv::bus::kMasterAddress, text);
  if (body.empty()) return kRefusedAddress;
  // Length is refused before waiting, so an oversized text never blocks behind an outstanding
  // frame.
  if (body.size() > kzv::bus::kMaxBodyLength) return kRefusedTooLong;

  std::unique_lock<std::mutex> lock(state_mu_);
  WaitForOutstandingAckLocked(lock);
  std::vector<uint8_t> frame = kzv::bus::EncodeFrame(send_sequence_, body, key_);
  // The encoder can still refuse when the key does not reach far enough from this frame's
  // scrambling position.
  if (frame.empty()) return kRefusedTooLong;
  // The encoded frame is kept so the timeout, NAK and wrong-ACK paths can resend identical bytes.
  last_frame_ = std::move(frame);
  retry_count_ = 0;
  awaiting_ack_ = true;
  WriteBytes(last_frame_);
  return kSent;
}

void CStandardTransport::WaitForOutstandingAckLocked(std::unique_lock<std::mutex>& lock) {
  while (awaiting_ack_) {
    const auto timeout = std::chrono::milliseconds(ack_timeout_ms_.load());
    // wait_for releases state_mu_ while waiting, which lets the receive thread's OnAckReceived
    // take it and clear awaiting_ack_.
    if (ack_cv_.wait_for(lock, timeout, [this] { return !awaiting_ack_; })) return;
    // With kMaxResends 4, the frame is written once and resent after each of the first four
    // timeouts, and the fifth timeout gives up, which ends the loop.
    ResendLocked();
  }
}

void CStandardTransport::ResendLocked() {
  // NAKs and ACKs for another sequence count toward the same limit as timeouts.
  ++retry_count_;
  if (retry_count_ > kzv::bus::kMaxResends) {
    GiveUpLocked();
    return;
  }
  WriteBytes(last_frame_);
}

void CStandardTransport::GiveUpLocked() {
  awaiting_ack_ = false;
  ++given_up_;
  // The slave may have taken the frame and only its ACKs got lost: the next
  // frame must not carry the same sequence, or it would be dropped as a
  // repetition.
  send_sequence_ = kzv::bus::NextSequence(send_sequence_, mode_);
  ack_cv_.notify_all();
}

void CStandardTransport::ConfirmLocked() {
  awaiting_ack_ = false;
  retry_count_ = 0;
  send_sequence_ = kzv::bus::NextSequence(send_sequence_, mode_);
  ack_cv_.notify_all();
}

void CStandardTransport::OnAckReceived(uint8_t sequence) {
  std::lock_guard<std::mutex> guard(state_mu_);
  // A stale or doubled ACK while nothing is outstanding changes nothing.
  if (!awaiting_ack_) return;
  // An ACK for any other sequence is treated like a NAK and triggers a resend.
  if (sequence == send_sequence_) {
    ConfirmLocked();
  } else {
    ResendLocked();
  }
}

void CStandardTransport::OnNakReceived() {
  std::lock_guard<std::mutex> guard(state_mu_);
  if (awaiting_ack_) ResendLocked();
}

void CStandardTransport::OnFlowControl(uint8_t byte) { flow_control_ = byte; }

void CStandardTransport::SendAck(uint8_t sequence) { WriteBytes(kzv::bus::EncodeAck(sequence)); }

void CStandardTransport::SendNak() { WriteBytes(kzv::bus::EncodeNak()); }

void CStandardTransport::OnMessage(unsigned source, const std::string& text) {
  if (owner_) owner_->OnReceive(source, text);
}

void CStandardTransport::OnFrameParsed() {
  if (owner_) owner_->FrameDone();
}

// The first byte after a link-down reports LinkUp, and every byte restarts the 90000 ms link
// timeout.
void CStandardTransport::OnReceiveChar(CComPort*, unsigned char ch) {
  {
    std::lock_guard<std::mutex> guard(link_mu_);
    if (!link_up_) {
      link_up_ = 1;
      if (owner_) owner_->LinkUp();
    }
    last_receive_ = clock_.Now();
  }
  // The byte is echoed before it is fed, so the monitor shows it ahead of any ACK or NAK the
  // reader sends in reply.
  if (owner_) owner_->EchoTraffic(&ch, 1, false);
  reader_.Feed(ch);
}

void CStandardTransport::OnTick() {
  {
    std::lock_guard<std::mutex> guard(link_mu_);
    const kzv::Tick now = clock_.Now();
    if (link_up_ && kzv::Elapsed(last_receive_, now, kzv::bus::kLinkTimeoutMs)) {
      if (owner_) owner_->LinkDown();
      link_up_ = 0;
      // Resetting the timestamp keeps a later LinkDown from being measured against the old
      // silence.
      last_receive_ = now;
    }
  }
  // The DC4 goes out on every tick, whether the link is up or down.
  WriteBytes({kzv::bus::kDc4});
}

void CStandardTransport::WriteBytes(const std::vector<uint8_t>& bytes) {
  // Empty input is skipped.
  if (bytes.empty()) return;
  if (owner_) owner_->EchoTraffic(bytes.data(), bytes.size(), true);
  WriteToPort(bytes.data(), bytes.size());
}
