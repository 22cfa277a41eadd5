// Opening, resetting and releasing a unit: the speed search and the
// encryption check that every acquisition runs.
#include <memory>
#include <new>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_device.h"
#include "drivers/zor32/zor32_session.h"

namespace zor32 {
namespace {

enum class Encryption { kOff, kOn, kUnknownCommand };

// Tries each rate, fastest first, until the unit answers the presence query.
int32_t FindSpeed(Session& s) {
  for (uint32_t rate : kSearchRates) {
    if (!s.port().SetBaud(rate)) return ZOR_HARDWARE_NOT_RESPONDING;
    int32_t rc = s.Drain();
    if (rc != ZOR_OK) return rc;
    if (s.Send(kCmdQueryDevice, kWriteAcquireMs) != ZOR_OK) continue;
    if (s.Accept(kCmdQueryDevice, kAcquireReplyMs) == ZOR_OK) return ZOR_OK;
  }
  return ZOR_HARDWARE_NOT_RESPONDING;
}

int32_t AskEncryption(Session& s, Encryption* state) {
  int32_t rc = s.Drain();
  if (rc != ZOR_OK) return rc;
  rc = s.Send(kCmdEncryptionState, {0}, kWriteAcquireMs);
  if (rc != ZOR_OK) return rc;
  Packet reply;
  rc = s.Receive(kCmdEncryptionState, kAcquireReplyMs, 1, &reply);
  if (rc != ZOR_OK) return rc;
  if (reply.type == kFramePlain && reply.command == kCmdEncryptionState && reply.data[0] == kStatusOk) {
    *state = Encryption::kOff;
  } else if (reply.type == kFramePlain && reply.command == kCmdEncryptionState &&
             reply.data[0] == kStatusRefused) {
    *state = Encryption::kUnknownCommand;
  } else {
    *state = Encryption::kOn;
  }
  return ZOR_OK;
}

// A unit that does not know the encryption query is cleared store by store.
int32_t ClearOldUnit(Session& s) {
  int32_t rc = s.Request(kCmdClearGrey, {}, kWriteMs, kClearReplyMs);
  if (rc == ZOR_OK) rc = s.Request(kCmdClearMono, {}, kWriteMs, kClearReplyMs);
  if (rc == ZOR_OK) rc = s.Request(kCmdClearIndex, Be16(0), kWriteMs, kClearReplyMs);
  if (rc == ZOR_OK) rc = s.Completion(true);
  if (rc == ZOR_OK) rc = s.Request(kCmdClearFlash, {}, kWriteMs, kClearReplyMs);
  if (rc == ZOR_OK) rc = s.Completion(false);
  if (rc == ZOR_OK) rc = s.Request(kCmdResetProfile, {}, kWriteMs, kReplyMs);
  return rc;
}

}  // namespace
}  // namespace zor32

using namespace zor32;

extern "C" {

int32_t ZORStartup(void) { return ZOR_OK; }

int32_t ZORShutdown(void) { return ZOR_OK; }

int32_t ZORAcquireDevice(ZOR_HANDLE** handle, int32_t port_type, int32_t port_number, const uint8_t*) {
  if (handle == nullptr) return ZOR_INVALID_POINTER;
  *handle = nullptr;
  std::shared_ptr<Unit> unit;
  try {
    unit = std::make_shared<Unit>();
  } catch (const std::bad_alloc&) {
    return ZOR_MEM_ALLOC_ERROR;
  }
  int32_t rc = unit->port.Open(port_type, port_number);
  if (rc != ZOR_OK) return rc;
  // Nobody else can know this lock yet; it is taken for symmetry with
  // every later call and so the handle appears only once it is complete.
  unit->lock.TryAcquire();
  Session s(*unit);
  rc = FindSpeed(s);
  Encryption state = Encryption::kOff;
  if (rc == ZOR_OK) rc = AskEncryption(s, &state);
  if (rc == ZOR_OK && state == Encryption::kOn) rc = ZOR_ERROR_ENCRYPTION_ON;
  ZOR_HANDLE* made = nullptr;
  if (rc == ZOR_OK) {
    try {
      made = Registry::Instance().Add(unit, port_type, port_number, unit->port.baud());
    } catch (const std::bad_alloc&) {
      made = nullptr;
    }
    if (made == nullptr) rc = ZOR_MEM_ALLOC_ERROR;
  }
  if (rc != ZOR_OK) unit->port.Close();
  unit->lock.Release();
  *handle = made;
  return rc;
}

int32_t ZORReleaseDevice(ZOR_HANDLE* handle) {
  if (handle == nullptr) return ZOR_FAIL;
  std::shared_ptr<Unit> unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  // Reads still running on their threads finish first; a read's callback
  // cannot release the handle it runs on.
  if (!unit->BeginRelease()) return ZOR_BUSY;
  if (!unit->lock.Acquire(kLockWaitMs, *unit->clock, *unit->sleeper)) {
    unit->CancelRelease();
    return ZOR_BUSY;
  }
  if (unit->released) {
    unit->lock.Release();
    return ZOR_INVALID_HANDLE;
  }
  unit->released = true;
  unit->handle = nullptr;
  Registry::Instance().Remove(handle);
  unit->port.Close();
  unit->lock.Release();
  return ZOR_OK;
}

int32_t ZORResetDevice(int32_t port_type, int32_t port_number) {
  Unit unit;
  int32_t rc = unit.port.Open(port_type, port_number);
  if (rc != ZOR_OK) return rc;
  unit.lock.TryAcquire();
  Session s(unit);
  rc = FindSpeed(s);
  Encryption state = Encryption::kOff;
  if (rc == ZOR_OK) rc = AskEncryption(s, &state);
  if (rc == ZOR_OK) rc = s.Drain();
  if (rc == ZOR_OK) {
    if (state == Encryption::kUnknownCommand) {
      rc = ClearOldUnit(s);
    } else {
      rc = s.Request(kCmdResetUnit, {}, kWriteMs, kResetAcceptMs);
      if (rc == ZOR_OK) rc = s.Completion(true);
    }
  }
  unit.port.Close();
  unit.lock.Release();
  return rc;
}

}  // extern "C"
