/*
 * Carries one exchange with the unit over its port. Send frames a command and writes it, and
 * Receive reads packets under one overall wait until the awaited code comes. ReceiveEcho, Accept,
 * Request, Completion and MatchResult each add a reply check on top of Receive. A Session only
 * holds a reference to its Unit, so it is used inside WithLock, which holds the device lock and
 * drains first.
 */
#include "drivers/zor32/zor32_session.h"

#include <optional>

#include "drivers/zor32/zor32_packet_writer.h"
#include "platform/tick.h"

namespace zor32 {

namespace {
// What is left of a reply's wait once it is over: what has come already.
constexpr uint32_t kLastLookMs = 1;
}  // namespace

std::shared_ptr<Unit> UnitOf(const ZOR_HANDLE* handle) { return Registry::Instance().Find(handle); }

int32_t Session::Drain() { return DrainInput(unit_.port); }

int32_t Session::Send(uint8_t command, const std::vector<uint8_t>& data, uint32_t write_ms) {
  const std::vector<uint8_t> frame = BuildFrame(command, data.data(), data.size());
  // A frame that cannot be built is reported as no response, and nothing is written.
  if (frame.empty()) return ZOR_HARDWARE_NOT_RESPONDING;
  return unit_.port.Write(frame.data(), frame.size(), write_ms) ? ZOR_OK : ZOR_HARDWARE_NOT_RESPONDING;
}

int32_t Session::Receive(uint8_t reply_to, uint32_t timeout_ms, size_t min_data, Packet* packet) {
  const kzv::Tick start = unit_.clock->Now();
  std::optional<Packet> stale;
  int32_t rc = ReceivePacket(unit_.port, timeout_ms, packet);
  // With a timeout of 500, an off-code packet at 200 ms leaves a 300 ms read. Once 500 ms have
  // passed, one 1 ms read follows. An off-code packet then ends the loop with rc still ZOR_OK, and
  // ReceiveEcho rejects it.
  for (bool last_look = false; rc == ZOR_OK && packet->command != reply_to;) {
    stale = *packet;
    // The wait is the reply's, not each packet's: once it is over, one more
    // look at what has come already.
    const uint32_t waited = kzv::TicksBetween(start, unit_.clock->Now());
    if (waited >= timeout_ms && last_look) break;
    last_look = waited >= timeout_ms;
    // last_look is set as soon as the wait is over, so timeout_ms - waited is only taken while
    // waited is smaller and cannot wrap.
    rc = ReceivePacket(unit_.port, last_look ? kLastLookMs : timeout_ms - waited, packet);
  }
  // A checksum error from a later read is not replaced by the stale packet.
  if (rc == ZOR_HARDWARE_NOT_RESPONDING && stale) {
    // Only other codes came: the caller judges the last of them as before.
    *packet = *stale;
    rc = ZOR_OK;
  }
  if (rc == ZOR_CHECKSUM_ERROR) return rc;
  if (rc != ZOR_OK || !packet->Has(min_data)) return ZOR_HARDWARE_NOT_RESPONDING;
  return ZOR_OK;
}

int32_t Session::ReceiveEcho(uint8_t command, uint32_t timeout_ms, size_t min_data, Packet* packet) {
  const int32_t rc = Receive(command, timeout_ms, min_data, packet);
  if (rc != ZOR_OK) return rc;
  return packet->command == command ? ZOR_OK : ZOR_FAIL;
}

int32_t Session::Accept(uint8_t command, uint32_t timeout_ms) {
  Packet packet;
  const int32_t rc = ReceiveEcho(command, timeout_ms, 1, &packet);
  if (rc != ZOR_OK) return rc;
  return packet.data[0] == kStatusOk ? ZOR_OK : ZOR_FAIL;
}

int32_t Session::Request(uint8_t command, const std::vector<uint8_t>& data, uint32_t write_ms,
                         uint32_t reply_ms) {
  const int32_t rc = Send(command, data, write_ms);
  if (rc != ZOR_OK) return rc;
  return Accept(command, reply_ms);
}

int32_t Session::Completion(bool ff_fails, uint8_t* data) {
  Packet packet;
  const int32_t rc = ReceiveEcho(kCmdCompletion, kCompletionMs, kCompletionSize, &packet);
  if (rc != ZOR_OK) return rc;
  if (data != nullptr) {
    data[0] = packet.data[0];
    data[1] = packet.data[1];
  }
  // This binds as (ff_fails && marker) ? ZOR_FAIL : ZOR_OK, so without ff_fails the marker passes.
  return ff_fails && packet.data[0] == kNoneMarker ? ZOR_FAIL : ZOR_OK;
}

int32_t Session::MatchResult(uint32_t timeout_ms, int32_t* index, int32_t* value, bool* no_match) {
  if (no_match != nullptr) *no_match = false;
  Packet packet;
  const int32_t rc = ReceiveEcho(kCmdResult, timeout_ms, kResultSize, &packet);
  if (rc != ZOR_OK) return rc;
  // The index is big-endian, so bytes 0x01 0x2C give 300. Both outputs are written before the
  // match is judged.
  if (index != nullptr) *index = (packet.data[0] << 8) | packet.data[1];
  if (value != nullptr) *value = packet.data[2];
  if (packet.data[0] != kNoneMarker) return ZOR_OK;
  if (no_match != nullptr) *no_match = true;
  return ZOR_FAIL;
}

}  // namespace zor32
