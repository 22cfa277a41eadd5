#include "tobrak/fpmi/src/packet_handler.h"

#include <algorithm>
#include <cstring>

#include "platform/io_cancel.h"
#include "tobrak/fpmi/src/fpmi_codes.h"
#include "tobrak/fputilwin/src/error_record.h"
#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {
namespace {

constexpr char kFacility[] = "FPMI";
constexpr char kFile[] = "frmpackethandler";
constexpr char kClass[] = "PacketHandler";
constexpr int kRounds = 3;
constexpr uint32_t kAckWaitMs = 1000;
constexpr uint32_t kRetryPauseMs = 200;
constexpr uint32_t kRoundExtraMs = 1000;
// A port that fails every read at once (an adapter pulled out) would
// otherwise be read again without a pause, at full load, with an error
// record each time, until the header's time is up.
constexpr uint32_t kFailedReadPauseMs = 20;

uint32_t Fail(const char* method, uint32_t code, int line = __builtin_LINE()) {
  ReportError(kFacility, kFile, kClass, method, kLevelError, code, FpmiCodeText(code), line);
  return code;
}

void Info(const char* method, const std::string& text, int line = __builtin_LINE()) {
  TraceInfo(kFacility, kFile, method, text, line);
}

uint32_t ReadFailure(uint32_t serial_code) { return serial_code == kSerialReadShort ? kFpmiTimeout : kFpmiReadFailed; }

}  // namespace

uint32_t PacketHandler::build(uint16_t opcode, uint8_t connection_id, const DataBlock& data, uint8_t number,
                              uint8_t count) {
  packet_.Clear();
  if (data.size() > kMaxData) return Fail("PacketHandler::build", kFpmiTooLong);
  if (!IsKnownOpcode(opcode) && opcode != kOpFree) return Fail("PacketHandler::build", kFpmiUnknownOpcode);
  const uint16_t length = static_cast<uint16_t>(data.size());
  if (packet_.Allocate(length) != 0) return Fail("PacketHandler::build", kFpmiNoMemory);
  uint8_t* h = packet_.header();
  h[kOffStart] = kStartByte;
  h[1] = kSecondByte;
  h[kOffNumber] = number;
  h[kOffCount] = count;
  h[kOffOpcode] = static_cast<uint8_t>(opcode);
  h[kOffOpcode + 1] = static_cast<uint8_t>(opcode >> 8);
  h[kOffLength] = static_cast<uint8_t>(length);
  h[kOffLength + 1] = static_cast<uint8_t>(length >> 8);
  const bool plain = opcode == kOpConnect || opcode == kOpGetModuleStatus || opcode == kOpAcknowledge;
  h[kOffFlag] = plain ? 0 : 1;
  h[kOffConnection] = connection_id;
  h[kOffEndByte] = kHeaderEndByte;
  const uint16_t hc = PacketBuffer::HeaderCheck(h);
  h[kOffHeaderCheck] = static_cast<uint8_t>(hc);
  h[kOffHeaderCheck + 1] = static_cast<uint8_t>(hc >> 8);
  if (length > 0) std::memcpy(packet_.data(), data.data(), length);
  packet_.set_data_check(packet_.ComputeDataCheck());
  return 0;
}

uint32_t PacketHandler::sendPacket(SerialComm& comm, int tries) {
  if (!packet_.allocated()) return Fail("PacketHandler::sendPacket", kFpmiSendFailed);
  const uint32_t size = static_cast<uint32_t>(packet_.wire_size());
  for (int i = 0; i < tries; ++i) {
    if (i > 0) {
      comm.flushSendBuffer();
      factory_.sleeper().SleepMs(kRetryPauseMs);
    }
    uint32_t written = 0;
    if (comm.send(packet_.wire(), size, &written) == 0) return 0;
    // The caller broke the exchange off: no write gets through now.
    if (kzv::IoCancel::CurrentCancelled()) break;
  }
  return Fail("PacketHandler::sendPacket", kFpmiSendFailed);
}

uint32_t PacketHandler::send(SerialComm& comm) {
  if (!packet_.allocated()) return Fail("PacketHandler::send", kFpmiNoBuffer);
  // The last acknowledge of the previous answer may still be on its way
  // out; a flush would drop it and leave the module waiting.
  comm.drainSendBuffer();
  comm.flushSendBuffer();
  comm.flushReceiveBuffer();
  Info("PacketHandler::send", "send command packet");
  uint32_t rc = sendPacket(comm, 3);
  if (rc != 0) return Fail("PacketHandler::send", rc);
  Info("PacketHandler::send", "waiting for acknowledge");
  PacketHandler ack(factory_);
  rc = ack.receiveAcknowledge(comm);
  if (rc == kFpmiTimeout) return Fail("PacketHandler::send", kFpmiNoAcknowledge);
  if (rc != 0) return Fail("PacketHandler::send", rc);
  Info("PacketHandler::send", "Acknowledge received");
  // An acknowledge without its word counts as a refusal.
  const uint16_t word = ack.packet_.data_length() >= 2
                            ? static_cast<uint16_t>(ack.packet_.data()[0] | (ack.packet_.data()[1] << 8))
                            : kAckRefused;
  if (word == kAckAccepted) return 0;
  return Fail("PacketHandler::send", word == kAckBusy ? kFpmiBusy : kFpmiRefused);
}

uint32_t PacketHandler::receiveAcknowledge(SerialComm& comm) {
  // The module sends nothing for this command before its acknowledge, so
  // whatever comes first was sent before the module took the command: the
  // late answer of an exchange the caller broke off (a capture whose
  // finger came after all). It crossed the command on the line, after the
  // flush, and is dropped unacknowledged; the acknowledge follows it. Stale
  // packets count against the acknowledge's own wait.
  const kzv::Tick start = factory_.clock().Now();
  for (;;) {
    const uint32_t waited = kzv::TicksBetween(start, factory_.clock().Now());
    const uint32_t rc = receivePacket(comm, 3, waited < kAckWaitMs ? kAckWaitMs - waited : 0);
    if (rc != 0) return rc;
    if (packet_.opcode() == kOpAcknowledge) return 0;
    if (TraceWanted(kTraceInfo)) {
      Info("PacketHandler::receiveAcknowledge", "stale packet dropped : OpCode=" + Dec(packet_.opcode()));
    }
    if (kzv::Elapsed(start, factory_.clock().Now(), kAckWaitMs + 2 * kRoundExtraMs)) return kFpmiTimeout;
  }
}

uint32_t PacketHandler::receiveHeader(SerialComm& comm, uint32_t timeout_ms, uint8_t* header, uint32_t* held) {
  std::unique_ptr<Timer> timer;
  if (factory_.CreateTimer(&timer) != 0) return Fail("PacketHandler::receiveHeader", kFpmiNoMemory);
  timer->StartCountdown(timeout_ms);
  uint32_t result = kFpmiTimeout;
  for (;;) {
    const uint32_t remaining = timer->Read();
    if (*held < kHeaderSize) {
      uint32_t got = 0;
      const uint32_t rc = comm.receive(header + *held, static_cast<uint32_t>(kHeaderSize) - *held, &got, remaining);
      *held += got;
      if (rc != 0) result = ReadFailure(rc);
      // The caller broke the exchange off: no read gets anything now.
      if (rc != 0 && kzv::IoCancel::CurrentCancelled()) break;
      if (rc != 0 && rc != kSerialReadShort && got == 0) {
        const uint32_t left = timer->Read();
        if (left == 0) break;
        factory_.sleeper().SleepMs(std::min(left, kFailedReadPauseMs));
      }
    }
    // Skip whatever comes before a start byte. A 0x55 in the noise is not a
    // header unless 0x20 follows it and 0xAA ends it; the check word itself
    // is not required to be right.
    for (;;) {
      const bool stray = (*held >= 1 && header[0] != kStartByte) || (*held >= 2 && header[1] != kSecondByte) ||
                         (*held == kHeaderSize && header[kOffEndByte] != kHeaderEndByte);
      if (!stray) break;
      std::memmove(header, header + 1, --*held);
      result = kFpmiTimeout;
    }
    if (*held == kHeaderSize) return 0;
    if (timer->Read() == 0) break;
  }
  return Fail("PacketHandler::receiveHeader", result == kFpmiReadFailed ? kFpmiReadFailed : kFpmiTimeout);
}

uint32_t PacketHandler::receivePacket(SerialComm& comm, int /*tries*/, uint32_t timeout_ms) {
  packet_.Clear();
  std::unique_ptr<Timer> timer;
  if (factory_.CreateTimer(&timer) != 0) return Fail("PacketHandler::receivePacket", kFpmiNoMemory);
  // Each round ends a fixed time after the call began: a round that wakes
  // up late must not push the later rounds back with it.
  kzv::Tick round_end = timer->StartCountdown(timeout_ms);
  uint8_t header[kHeaderSize] = {};
  uint32_t held = 0;
  bool have_header = false;
  size_t data_held = 0;
  uint32_t rc = kFpmiTimeout;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t remaining = timer->Read();
    if (TraceWanted(kTraceInfo)) {
      Info("PacketHandler::receivePacket", "trying to read header : remaining-time=" + Dec(remaining));
    }
    if (!have_header) {
      Info("PacketHandler::receivePacket", "receivepacket  #001");
      rc = receiveHeader(comm, remaining, header, &held);
      if (rc == 0) {
        have_header = true;
        const uint16_t length = static_cast<uint16_t>(header[kOffLength] | (header[kOffLength + 1] << 8));
        if (packet_.Allocate(length) != 0) return Fail("PacketHandler::receivePacket", kFpmiNoMemory);
        std::memcpy(packet_.header(), header, kHeaderSize);
      }
    }
    if (have_header) {
      Info("PacketHandler::receivePacket", "valid header received, reading data");
      if (packet_.data_length() == 0) return 0;
      // The data, its pad byte when the length is odd, and the check word.
      // Bytes of an earlier round are kept, so a slow packet is joined.
      const size_t need = packet_.padded_length() + kCheckSize;
      uint32_t got = 0;
      const uint32_t rrc =
          comm.receive(packet_.data() + data_held, static_cast<uint32_t>(need - data_held), &got, timer->Read());
      data_held += got;
      if (rrc == 0 && data_held == need) {
        Info("PacketHandler::receivePacket", "receivepacket  #004");
        return 0;
      }
      rc = ReadFailure(rrc == 0 ? kSerialReadShort : rrc);
    }
    round_end += kRoundExtraMs;
    const auto left = static_cast<int32_t>(round_end - factory_.clock().Now());
    timer->StartCountdown(left > 0 ? static_cast<uint32_t>(left) : 0);
  }
  packet_.Clear();
  return Fail("PacketHandler::receivePacket", rc);
}

uint32_t PacketHandler::receive(SerialComm& comm, uint8_t connection_id, uint32_t timeout_ms) {
  collected_.Clear();
  // A module that keeps sending refused or repeated packets cannot hold the
  // caller: without a new packet accepted in this time the transfer fails.
  const uint32_t stall_ms = timeout_ms + 2 * kRoundExtraMs + kAckWaitMs;
  kzv::Tick last_progress = factory_.clock().Now();
  uint8_t expected_count = 0;
  uint8_t next_number = 1;
  for (;;) {
    packet_.Clear();
    Info("PacketHandler::receive", "waiting for command packet");
    uint32_t rc = receivePacket(comm, 3, timeout_ms);
    if (rc != 0) {
      if (TraceWanted(kTraceInfo)) {
        Info("PacketHandler::receive", "receive failed with error :" + Dec(static_cast<int32_t>(rc)) +
                                           " / rcvtimeoutcode =" + Dec(static_cast<int32_t>(kFpmiTimeout)) +
                                           "\n / FPMI_FACILIITY =" + Dec(static_cast<int32_t>(kFpmiFacility)));
      }
      return rc;
    }
    if (packet_.opcode() == kOpAcknowledge) {
      // No answer is an acknowledge: this is the command's own, come after
      // the late acknowledge of a command the caller broke off before it
      // came, which the wait for the acknowledge took instead. It is
      // dropped, not acknowledged.
      Info("PacketHandler::receive", "stale acknowledge dropped");
      if (kzv::Elapsed(last_progress, factory_.clock().Now(), stall_ms)) {
        return Fail("PacketHandler::receive", kFpmiTimeout);
      }
      continue;
    }
    const uint16_t computed = packet_.ComputeDataCheck();
    const uint16_t received = packet_.data_length() == 0 ? 0 : packet_.data_check();
    uint16_t ack_word = kAckAccepted;
    bool last = false;
    if (computed != received) {
      if (TraceWanted(kTraceInfo)) {
        Info("PacketHandler::receive", "invalid checksum for datapacket : \nOpCode=" + Dec(packet_.opcode()) +
                                           " / oldCheckSum=" + Dec(received) + " / dPacket.dpDataCheckSum " +
                                           Dec(computed) + " / PACKETHEXDUMP: \n" +
                                           HexDump(packet_.wire(), static_cast<uint32_t>(packet_.wire_size())));
      }
      ack_word = kAckRefused;
    } else {
      const uint8_t number = packet_.number();
      const uint8_t count = packet_.count();
      if (count == 0 || (expected_count != 0 && count != expected_count)) {
        return Fail("PacketHandler::receive", kFpmiReadFailed);
      }
      if (number == next_number) {
        expected_count = count;
        if (collected_.Append(packet_.data(), packet_.data_length()) != 0) {
          return Fail("PacketHandler::receive", kFpmiNoMemory);
        }
        ++next_number;
        last = number == count;
        last_progress = factory_.clock().Now();
      } else if (next_number == 1 || number != next_number - 1) {
        // A jump or a packet from another order; a repetition of the packet
        // just taken is only acknowledged again.
        return Fail("PacketHandler::receive", kFpmiReadFailed);
      }
    }
    PacketHandler ack(factory_);
    DataBlock word;
    word.AppendU16(ack_word);
    rc = ack.build(kOpAcknowledge, connection_id, word, 1, 1);
    if (rc == 0) rc = ack.sendPacket(comm, 3);
    if (last || rc != 0) return rc;
    if (kzv::Elapsed(last_progress, factory_.clock().Now(), stall_ms)) {
      return Fail("PacketHandler::receive", kFpmiTimeout);
    }
  }
}

uint32_t PacketHandler::getOpcode(uint16_t* opcode) const {
  if (!packet_.allocated()) {
    *opcode = 0;
    return kFpmiNoBuffer;
  }
  *opcode = packet_.opcode();
  return 0;
}

uint32_t PacketHandler::getPacketData(DataBlock* out) const {
  out->Clear();
  if (!packet_.allocated()) return kFpmiNoBuffer;
  return out->Assign(packet_.data(), packet_.data_length());
}

}  // namespace tobrak
