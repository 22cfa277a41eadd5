// One exported call's exchange with the unit, under the handle's lock:
// drain, send, receive with the reply checks the unit's commands share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

#include "drivers/zor32/zor32_device.h"
#include "drivers/zor32/zor32_format.h"
#include "drivers/zor32/zor32_packet_reader.h"

namespace zor32 {

class Session {
 public:
  explicit Session(Unit& unit) : unit_(unit) {}

  Unit& unit() { return unit_; }
  UnitPort& port() { return unit_.port; }

  // ZOR_OK or ZOR_CLEAR_RX_BUFFER_FAILURE.
  int32_t Drain();
  // ZOR_OK or ZOR_HARDWARE_NOT_RESPONDING.
  int32_t Send(uint8_t command, const std::vector<uint8_t>& data, uint32_t write_ms);
  int32_t Send(uint8_t command, uint32_t write_ms) { return Send(command, std::vector<uint8_t>{}, write_ms); }
  // The reply to `reply_to` (the command sent, or the completion or result
  // code awaited), with at least `min_data` data bytes. A packet with
  // another code is the late reply of an exchange its caller broke off: it
  // is dropped and the wait goes on for the rest of `timeout_ms`; when
  // nothing else comes, the last such packet is handed back as it came. A
  // bad checksum passes through; everything else that is no usable reply
  // (silence, bad type, cut off, shorter than needed) is
  // ZOR_HARDWARE_NOT_RESPONDING.
  int32_t Receive(uint8_t reply_to, uint32_t timeout_ms, size_t min_data, Packet* packet);
  // As Receive, and the reply must echo `command` (else ZOR_FAIL).
  int32_t ReceiveEcho(uint8_t command, uint32_t timeout_ms, size_t min_data, Packet* packet);
  // The acceptance: echo of `command` with status 0x86, else ZOR_FAIL.
  int32_t Accept(uint8_t command, uint32_t timeout_ms);
  // Send and Accept.
  int32_t Request(uint8_t command, const std::vector<uint8_t>& data, uint32_t write_ms, uint32_t reply_ms);
  // The completion packet after a work command; with `ff_fails` its marker
  // 0xFF gives ZOR_FAIL. `data` gets its two bytes when wanted.
  int32_t Completion(bool ff_fails, uint8_t* data = nullptr);
  // A match result packet: ZOR_OK on a match, ZOR_FAIL on none; index and
  // value are handed back in both cases, and `no_match` tells that ZOR_FAIL
  // from a wrong echo.
  int32_t MatchResult(uint32_t timeout_ms, int32_t* index, int32_t* value, bool* no_match = nullptr);

 private:
  Unit& unit_;
};

// The unit of a live handle, or nullptr (ZOR_INVALID_HANDLE).
std::shared_ptr<Unit> UnitOf(const ZOR_HANDLE* handle);

// Runs `body` with the device lock held: ZOR_BUSY when the lock does not
// come within 10 s, ZOR_INVALID_HANDLE when the handle was released while
// waiting, the drain's failure, or the body's result.
template <class Body>
int32_t WithLock(Unit& unit, bool drain, Body&& body) {
  if (!unit.lock.Acquire(kLockWaitMs, *unit.clock, *unit.sleeper)) return ZOR_BUSY;
  struct Unlock {
    Unit& u;
    ~Unlock() { u.lock.Release(); }
  } unlock{unit};
  if (unit.released) return ZOR_INVALID_HANDLE;
  Session session(unit);
  if (drain) {
    const int32_t rc = session.Drain();
    if (rc != ZOR_OK) return rc;
  }
  // Nothing may unwind into a C caller.
  try {
    return body(session);
  } catch (const std::bad_alloc&) {
    return ZOR_MEM_ALLOC_ERROR;
  }
}

inline std::vector<uint8_t> Be16(uint32_t a) { return {static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)}; }

inline bool ValidIndex(int32_t index) { return index >= 0 && index <= kMaxIndex; }

}  // namespace zor32
