// The exported calls that query and configure the unit, manage its index
// slots and compare levels, and run matches.
#include <cstring>
#include <vector>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_session.h"

namespace zor32 {
namespace {

// Levels run from -1 to 5. Here -1 means reset only and 0 means "use the unit's global level";
// SetLevelOp gives both of them their meaning. ZORSetGlobalCompareLevel does its own range check
// and rejects -1.
bool ValidLevel(int32_t level) { return level >= -1 && level <= 5; }

// Accepts either a position in the rate table (0..6) or the rate itself, and returns the unit's
// one-based code. For example, speed 6 and speed 57600 both give rate 57600 and code 7. Speed 7
// matches neither a position nor a rate, so the result is -1, and the caller turns that into
// ZOR_FAIL.
int32_t SpeedToUnitCode(int32_t speed, uint32_t* rate) {
  static constexpr uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600};
  for (int32_t code = 0; code < 7; ++code) {
    if (speed == code || speed == static_cast<int32_t>(kRates[code])) {
      *rate = kRates[code];
      return code + 1;
    }
  }
  return -1;
}

// The unit sends its 126-byte occupancy table as two echoed replies, 64 bytes and then 62, each
// with its own time-out. Both are joined into one table before any bit is read. Index n is bit n%8
// (least significant first) of byte n/8. For example, index 10 is bit 2 of byte 1.
int32_t QueryIndexOp(Session& s, int32_t index) {
  int32_t rc = s.Send(kCmdIndexTable, kWriteMs);
  if (rc != ZOR_OK) return rc;
  uint8_t table[kIndexTableSize];
  Packet reply;
  rc = s.ReceiveEcho(kCmdIndexTable, kReplyMs, kIndexTableFirst, &reply);
  if (rc != ZOR_OK) return rc;
  std::memcpy(table, reply.data.data(), kIndexTableFirst);
  rc = s.ReceiveEcho(kCmdIndexTable, kReplyMs, kIndexTableSecond, &reply);
  if (rc != ZOR_OK) return rc;
  std::memcpy(table + kIndexTableFirst, reply.data.data(), kIndexTableSecond);
  const bool used = (table[index / 8] >> (index % 8)) & 1;
  return used ? ZOR_INDEX_IN_USE : ZOR_INDEX_NOT_IN_USE;
}

// Reads the unit's global level as one echoed byte. *level is written only on success, so the
// caller's value stays as it was on any failure.
int32_t GetGlobalLevelOp(Session& s, int32_t* level) {
  int32_t rc = s.Send(kCmdGetGlobalLevel, kWriteMs);
  if (rc != ZOR_OK) return rc;
  Packet reply;
  rc = s.ReceiveEcho(kCmdGetGlobalLevel, kReplyMs, 1, &reply);
  if (rc == ZOR_OK) *level = reply.data[0];
  return rc;
}

// Resets the index's level, then sets it unless the level is -1 (reset
// only). Level 0 means the unit's global level.
int32_t SetLevelOp(Session& s, int32_t index, int32_t level) {
  // The global level is looked up before anything is reset. A global level outside 1..5 therefore
  // leaves the index's level untouched.
  int32_t rc;
  if (level == 0) {
    rc = GetGlobalLevelOp(s, &level);
    if (rc != ZOR_OK) return rc;
    if (level < 1 || level > 5) return ZOR_INVALID_LEVEL;
  }
  // The reset is always sent, including for -1, and uses the longer clear time-out.
  rc = s.Request(kCmdResetLevel, Be16(index), kWriteMs, kClearReplyMs);
  if (rc != ZOR_OK || level == -1) return rc;
  // The set request is the index in big-endian form followed by one level byte. For example, index
  // 300 with level 3 gives 0x01 0x2C 0x03.
  std::vector<uint8_t> data = Be16(index);
  data.push_back(static_cast<uint8_t>(level));
  rc = s.Request(kCmdSetLevel, data, kWriteMs, kReplyMs);
  if (rc != ZOR_OK) return rc;
  return s.Completion(true);
}

// The index writers look the target up first, outside the lock: an index
// in use is kept unless the caller asked to overwrite it.
int32_t CheckTarget(ZOR_HANDLE* handle, int32_t index, int32_t overwrite) {
  // ZORQueryIndex takes and releases the lock itself, so the write that follows runs under a
  // separate lock acquisition. A non-zero overwrite turns every query result into ZOR_OK,
  // including errors such as ZOR_BUSY. Without overwrite, ZOR_INDEX_IN_USE and any error are
  // handed back unchanged.
  const int32_t rc = ZORQueryIndex(handle, index);
  if (rc == ZOR_INDEX_NOT_IN_USE || overwrite != 0) return ZOR_OK;
  return rc;
}

// Sends a command that triggers work on the unit, then waits for its completion packet, all under
// one lock acquisition. It is used by template conversion and index copy.
int32_t WorkCommand(Unit& unit, uint8_t command, const std::vector<uint8_t>& data) {
  return WithLock(unit, true, [&](Session& s) {
    int32_t rc = s.Request(command, data, kWriteListMs, kReplyMs);
    if (rc != ZOR_OK) return rc;
    return s.Completion(true);
  });
}

// Matches against a list, at most 32 slots a request, stopping at the
// first batch that matches.
int32_t FindInList(ZOR_HANDLE* handle, uint8_t command, int32_t* value, int32_t* index, const int32_t* list,
                   int32_t count) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  // The list pointer may be null only when count is 0 or less. Both output pointers are always
  // required.
  if (value == nullptr || index == nullptr || (list == nullptr && count > 0)) return ZOR_INVALID_POINTER;
  *value = 0;
  // *value has already been zeroed, so an empty or negative count leaves it at 0 and returns
  // ZOR_FAIL without contacting the unit.
  if (count <= 0) return ZOR_FAIL;
  // Every entry is checked before the lock is taken, so one bad entry anywhere rejects the whole
  // list.
  for (int32_t i = 0; i < count; ++i) {
    if (!ValidIndex(list[i])) return ZOR_INVALID_INDEX;
  }
  return WithLock(*unit, true, [&](Session& s) {
    // Entries are sent in batches of at most kMaxListBatch. For example, 70 entries go as 32, 32
    // and then 6. Each batch waits 8000 + 500 × n ms for its result, so a batch of 32 waits 24000
    // ms.
    for (int32_t first = 0; first < count; first += kMaxListBatch) {
      const int32_t n = std::min<int32_t>(kMaxListBatch, count - first);
      std::vector<uint8_t> data;
      for (int32_t i = 0; i < n; ++i) {
        data.push_back(static_cast<uint8_t>(list[first + i] >> 8));
        data.push_back(static_cast<uint8_t>(list[first + i]));
      }
      int32_t rc = s.Request(command, data, kWriteListMs, kReplyMs);
      if (rc != ZOR_OK) return rc;
      bool no_match = false;
      rc = s.MatchResult(ResultTimeoutMs(static_cast<uint32_t>(n)), index, value, &no_match);
      // A batch without a match moves on to the next batch. A match or any error ends the search
      // with MatchResult's code and whatever it wrote to index and value.
      if (!no_match) return rc;
    }
    // This is reached only when every batch reported no match.
    return ZOR_FAIL;
  });
}

// Matches against a single index by sending it as a one-entry list. The matched index is read into
// a local that is then discarded, so only the value reaches the caller.
int32_t MatchOne(ZOR_HANDLE* handle, uint8_t command, int32_t* value, int32_t index) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (value == nullptr) return ZOR_INVALID_POINTER;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  *value = 0;
  return WithLock(*unit, true, [&](Session& s) {
    int32_t rc = s.Request(command, Be16(index), kWriteListMs, kReplyMs);
    if (rc != ZOR_OK) return rc;
    int32_t found = 0;
    return s.MatchResult(ResultTimeoutMs(1), &found, value);
  });
}

// Handles commands whose only outcome is the request's status. The caller picks the reply
// time-out, from kQueryReplyMs for a device query to kScanReplyMs for a scan.
int32_t SimpleRequest(ZOR_HANDLE* handle, uint8_t command, const std::vector<uint8_t>& data, uint32_t reply_ms) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  return WithLock(*unit, true, [&](Session& s) { return s.Request(command, data, kWriteMs, reply_ms); });
}

// Reads one byte answer of `command`; 0x16 is the unit's refusal.
int32_t ReadByte(ZOR_HANDLE* handle, uint8_t command, const std::vector<uint8_t>& data, int32_t* out) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (out == nullptr) return ZOR_INVALID_POINTER;
  return WithLock(*unit, true, [&](Session& s) {
    int32_t rc = s.Send(command, data, kWriteMs);
    if (rc != ZOR_OK) return rc;
    Packet reply;
    rc = s.ReceiveEcho(command, kReplyMs, 1, &reply);
    if (rc != ZOR_OK) return rc;
    // On refusal, and on any failure, *out keeps its previous value.
    if (reply.data[0] == kStatusRefused) return ZOR_FAIL;
    *out = reply.data[0];
    return ZOR_OK;
  });
}

int32_t ReadProfileOp(Session& s, uint8_t* block) {
  int32_t rc = s.Send(kCmdReadProfile, {0, 0}, kWriteMs);
  if (rc != ZOR_OK) return rc;
  Packet reply;
  rc = s.ReceiveEcho(kCmdReadProfile, kReplyMs, kProfileSize, &reply);
  if (rc == ZOR_OK) std::memcpy(block, reply.data.data(), kProfileSize);
  return rc;
}

int32_t WriteProfileOp(Session& s, const uint8_t* block) {
  return s.Request(kCmdWriteProfile, std::vector<uint8_t>(block, block + kProfileSize), kWriteMs, kReplyMs);
}

bool ValidProfileRange(int32_t offset, int32_t length) {
  return offset >= 0 && length >= 0 && offset <= static_cast<int32_t>(kProfileSize) &&
         length <= static_cast<int32_t>(kProfileSize) - offset;
}

// Assembles four bytes in big-endian order as unsigned. Be16At does the same for two bytes and
// returns a signed int.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
int32_t Be16At(const uint8_t* p) { return (p[0] << 8) | p[1]; }

struct NamedCode {
  int32_t code;
  const char* name;
};
// Scanned linearly by ZORGetErrorString; the first entry whose code matches supplies the name.
constexpr NamedCode kCodeNames[] = {
    {ZOR_OK, "ZOR_OK"},
    {ZOR_INVALID_HANDLE, "ZOR_INVALID_HANDLE"},
    {ZOR_INVALID_KEY, "ZOR_INVALID_KEY"},
    {ZOR_INVALID_POINTER, "ZOR_INVALID_POINTER"},
    {ZOR_INVALID_INDEX, "ZOR_INVALID_INDEX"},
    {ZOR_INVALID_LEVEL, "ZOR_INVALID_LEVEL"},
    {ZOR_HARDWARE_NOT_RESPONDING, "ZOR_HARDWARE_NOT_RESPONDING"},
    {ZOR_HARDWARE_FAILURE, "ZOR_HARDWARE_FAILURE"},
    {ZOR_BUSY, "ZOR_BUSY"},
    {ZOR_CLEAR_RX_BUFFER_FAILURE, "ZOR_CLEAR_RX_BUFFER_FAILURE"},
    {ZOR_ERROR_ENCRYPTION_OFF, "ZOR_ERROR_ENCRYPTION_OFF"},
    {ZOR_ERROR_ENCRYPTION_ON, "ZOR_ERROR_ENCRYPTION_ON"},
    {ZOR_PORT_NOT_FOUND, "ZOR_PORT_NOT_FOUND"},
    {ZOR_PORT_IN_USE, "ZOR_PORT_IN_USE"},
    {ZOR_INVALID_PORT_TYPE, "ZOR_INVALID_PORT_TYPE"},
    {ZOR_MEM_ALLOC_ERROR, "ZOR_MEM_ALLOC_ERROR"},
    {ZOR_CORE_LOAD_ERROR, "ZOR_CORE_LOAD_ERROR"},
    {ZOR_CORE_NOT_FOUND, "ZOR_CORE_NOT_FOUND"},
    {ZOR_TIMEOUT_ERROR, "ZOR_TIMEOUT_ERROR"},
    {ZOR_FUNCTION_NOT_AVAILABLE, "ZOR_FUNCTION_NOT_AVAILABLE"},
    {ZOR_FUNCTION_NOT_SUPPORTED, "ZOR_FUNCTION_NOT_SUPPORTED"},
    {ZOR_FINGER_NOT_PRESENT, "ZOR_FINGER_NOT_PRESENT"},
    {ZOR_INDEX_IN_USE, "ZOR_INDEX_IN_USE"},
    {ZOR_INDEX_NOT_IN_USE, "ZOR_INDEX_NOT_IN_USE"},
    {ZOR_CHECKSUM_ERROR, "ZOR_CHECKSUM_ERROR"},
    {ZOR_FAIL, "ZOR_FAIL"},
};
constexpr char kUnknownCodeText[] = " ???? : Unknown return code";

}  // namespace
}  // namespace zor32

using namespace zor32;

extern "C" {

// Uses the short query time-out. ZORSetDeviceTransferSpeed sends the same command to confirm that
// a new rate works.
int32_t ZORQueryDevice(ZOR_HANDLE* handle) { return SimpleRequest(handle, kCmdQueryDevice, {}, kQueryReplyMs); }

// Has exactly the same behaviour as ZORQueryDevice.
int32_t ZORQueryDeviceEx(ZOR_HANDLE* handle) { return ZORQueryDevice(handle); }

int32_t ZORSetDeviceTransferSpeed(ZOR_HANDLE* handle, int32_t speed) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  uint32_t rate = 0;
  const int32_t code = SpeedToUnitCode(speed, &rate);
  // An unknown speed is rejected before the lock is taken, so nothing is sent.
  if (code < 0) return ZOR_FAIL;
  return WithLock(*unit, true, [&](Session& s) {
    // The unit is told the new code and must accept it at the old rate before the host port
    // changes.
    int32_t rc = s.Send(kCmdSetSpeed, {static_cast<uint8_t>(code)}, kWriteMs);
    if (rc != ZOR_OK) return rc;
    rc = s.Accept(kCmdSetSpeed, kReplyMs);
    if (rc != ZOR_OK) return rc;
    // The old rate is saved first so that every failure path below can restore both the port and
    // the handle's recorded rate.
    const uint32_t old_rate = s.port().baud();
    const bool switched = s.port().SetBaud(rate);
    if (switched) {
      // The handle records the new rate only once the port has switched, so ZORGetPortInfo reports
      // what the port is using.
      s.unit().handle->baud_rate = static_cast<int32_t>(rate);
      s.unit().sleeper->SleepMs(1);
      // A device query at the new rate proves that both sides agree. Only its success returns
      // ZOR_OK.
      rc = s.Send(kCmdQueryDevice, kWriteMs);
      if (rc == ZOR_OK) rc = s.Accept(kCmdQueryDevice, kQueryReplyMs);
      if (rc == ZOR_OK) return ZOR_OK;
    }
    // Reached if the port could not switch or the confirming query failed. Either way the host
    // goes back to the old rate and the call returns ZOR_FAIL.
    s.port().SetBaud(old_rate);
    s.unit().handle->baud_rate = static_cast<int32_t>(old_rate);
    return ZOR_FAIL;
  });
}

int32_t ZORGetDeviceInfo(ZOR_HANDLE* handle, ZOR_DEVICE_INFO* info) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (info == nullptr) return ZOR_INVALID_POINTER;
  return WithLock(*unit, true, [&](Session& s) {
    // Taken as they come: these replies carry no echo or status to check.
    Packet a, b, c;
    // Each send and receive runs only if every earlier step succeeded. The first failing code is
    // returned and info is left unwritten.
    int32_t rc = s.Send(kCmdInfoA, kWriteMs);
    if (rc == ZOR_OK) rc = s.Receive(kCmdInfoA, kReplyMs, kInfoASize, &a);
    if (rc == ZOR_OK) rc = s.Send(kCmdInfoB, kWriteMs);
    if (rc == ZOR_OK) rc = s.Receive(kCmdInfoB, kReplyMs, kInfoBSize, &b);
    if (rc == ZOR_OK) rc = s.Send(kCmdInfoC, kWriteMs);
    if (rc == ZOR_OK) rc = s.Receive(kCmdInfoC, kReplyMs, kInfoCSize, &c);
    if (rc != ZOR_OK) return rc;
    // The 19-byte third reply is laid out as follows: bytes 0–1 go to value[2], bytes 2–9 to
    // value[6] through value[9] (two bytes each), bytes 10–13 to value[4], bytes 14–17 to
    // value[5], and byte 18 to value[10].
    const uint8_t* d = c.data.data();
    // The 3-byte first reply gives value[0] (big-endian bytes 0–1) and value[1] (byte 2). The
    // 4-byte second reply gives value[3].
    info->value[0] = Be16At(a.data.data());
    info->value[1] = a.data[2];
    info->value[2] = Be16At(d);
    info->value[3] = static_cast<int32_t>(Be32(b.data.data()));
    info->value[4] = static_cast<int32_t>(Be32(d + 10));
    info->value[5] = static_cast<int32_t>(Be32(d + 14));
    info->value[6] = Be16At(d + 2);
    info->value[7] = Be16At(d + 4);
    info->value[8] = Be16At(d + 6);
    info->value[9] = Be16At(d + 8);
    info->value[10] = d[18];
    return ZOR_OK;
  });
}

int32_t ZORGetPortInfo(ZOR_HANDLE* handle, ZOR_PORT_INFO* info) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (info == nullptr) return ZOR_INVALID_POINTER;
  // Reads only the handle's own fields and never speaks to the unit. It still goes through
  // WithLock, so a held lock makes it return ZOR_BUSY.
  return WithLock(*unit, false, [&](Session& s) {
    info->port_type = s.unit().handle->port_type;
    info->port_number = s.unit().handle->port_number;
    info->baud_rate = s.unit().handle->baud_rate;
    return ZOR_OK;
  });
}

int32_t ZORSetSensor(ZOR_HANDLE* handle, int32_t on) {
  // Any non-zero argument is sent as 1.
  return SimpleRequest(handle, kCmdSetSensor, {static_cast<uint8_t>(on != 0)}, kReplyMs);
}

int32_t ZORQuerySensor(ZOR_HANDLE* handle) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  return WithLock(*unit, true, [&](Session& s) {
    int32_t rc = s.Send(kCmdQuerySensor, kWriteMs);
    if (rc != ZOR_OK) return rc;
    Packet reply;
    rc = s.ReceiveEcho(kCmdQuerySensor, kReplyMs, 1, &reply);
    if (rc != ZOR_OK) return rc;
    if (reply.data[0] == kStatusRefused) return ZOR_FAIL;
    // A non-zero byte means the sensor reports a finger (ZOR_OK). Zero gives
    // ZOR_FINGER_NOT_PRESENT, and the refusal byte gives ZOR_FAIL.
    return reply.data[0] != 0 ? ZOR_OK : ZOR_FINGER_NOT_PRESENT;
  });
}

int32_t ZORGetSensor(ZOR_HANDLE* handle, int32_t* state) { return ReadByte(handle, kCmdGetSensor, {}, state); }

int32_t ZORFlashLEDs(ZOR_HANDLE* handle, int32_t count) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  // The count has to fit in the one data byte of the flash command, so only 1..255 are accepted.
  if (count < 1 || count > 255) return ZOR_FAIL;
  return WithLock(*unit, true, [&](Session& s) {
    // Mode 1 is set before the flash request. If setting the mode fails, the flash is never sent.
    int32_t rc = s.Request(kCmdSetMode, {1}, kWriteMs, kReplyMs);
    if (rc != ZOR_OK) return rc;
    return s.Request(kCmdFlashLeds, {static_cast<uint8_t>(count)}, kWriteMs, kReplyMs);
  });
}

int32_t ZORScanToGrey(ZOR_HANDLE* handle) { return SimpleRequest(handle, kCmdScanToGrey, {}, kScanReplyMs); }

int32_t ZORConvertGreyToMono(ZOR_HANDLE* handle) {
  return SimpleRequest(handle, kCmdGreyToMono, {}, kReplyMs);
}

int32_t ZORConvertMonoToTemplate(ZOR_HANDLE* handle, int32_t index, int32_t overwrite) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  // The index is validated before the occupancy query, so an invalid index never reaches the unit.
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  const int32_t rc = CheckTarget(handle, index, overwrite);
  if (rc != ZOR_OK) return rc;
  return WorkCommand(*unit, kCmdMonoToTemplate, Be16(index));
}

int32_t ZORCopyIndex(ZOR_HANDLE* handle, int32_t from, int32_t to, int32_t overwrite) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  // Both indexes are checked, but only the destination goes through CheckTarget. The request
  // carries the source and then the destination, each big-endian.
  if (!ValidIndex(from) || !ValidIndex(to)) return ZOR_INVALID_INDEX;
  const int32_t rc = CheckTarget(handle, to, overwrite);
  if (rc != ZOR_OK) return rc;
  std::vector<uint8_t> data = Be16(from);
  data.push_back(static_cast<uint8_t>(to >> 8));
  data.push_back(static_cast<uint8_t>(to));
  return WorkCommand(*unit, kCmdCopyIndex, data);
}

int32_t ZORRegisterID(ZOR_HANDLE* handle, int32_t index, int32_t level, int32_t overwrite) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  // The level is validated before any unit traffic, so a bad level cannot leave a half-registered
  // index.
  if (!ValidLevel(level)) return ZOR_INVALID_LEVEL;
  const int32_t rc = CheckTarget(handle, index, overwrite);
  if (rc != ZOR_OK) return rc;
  return WithLock(*unit, true, [&](Session& s) {
    int32_t r = s.Request(kCmdRegisterId, Be16(index), kWriteListMs, kReplyMs);
    if (r == ZOR_OK) r = s.Completion(true);
    // The level is applied only after the registration's completion succeeds. Level 0 copies the
    // unit's current global level to the new index.
    if (r == ZOR_OK) r = SetLevelOp(s, index, level);
    return r;
  });
}

int32_t ZORVerifyID(ZOR_HANDLE* handle, int32_t* value, int32_t index) {
  // Goes through MatchOne, which sends the index as a one-entry ID list.
  return MatchOne(handle, kCmdFindIdList, value, index);
}

int32_t ZORFindIDInList(ZOR_HANDLE* handle, int32_t* value, int32_t* index, const int32_t* list, int32_t count) {
  return FindInList(handle, kCmdFindIdList, value, index, list, count);
}

int32_t ZORFindIDInRange(ZOR_HANDLE* handle, int32_t* value, int32_t* index, int32_t from, int32_t to) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (value == nullptr || index == nullptr) return ZOR_INVALID_POINTER;
  // The range is inclusive and both ends must be valid, with from ≤ to. The unit receives just the
  // two bounds, not a list.
  if (!ValidIndex(from) || !ValidIndex(to) || from > to) return ZOR_INVALID_INDEX;
  *value = 0;
  return WithLock(*unit, true, [&](Session& s) {
    std::vector<uint8_t> data = Be16(from);
    data.push_back(static_cast<uint8_t>(to >> 8));
    data.push_back(static_cast<uint8_t>(to));
    const int32_t rc = s.Request(kCmdFindIdRange, data, kWriteListMs, kReplyMs);
    if (rc != ZOR_OK) return rc;
    // The result wait grows with the width of the range. For example, from 1 to 2 gives 8000 + 500
    // × 1 = 8500 ms.
    return s.MatchResult(ResultTimeoutMs(static_cast<uint32_t>(to - from)), index, value);
  });
}

int32_t ZORCompareTemplate(ZOR_HANDLE* handle, int32_t* value, int32_t index) {
  return MatchOne(handle, kCmdFindTemplateList, value, index);
}

int32_t ZORFindTemplateInRange(ZOR_HANDLE* handle, int32_t* value, int32_t* index, int32_t from, int32_t to) {
  if (!UnitOf(handle)) return ZOR_INVALID_HANDLE;
  if (value == nullptr || index == nullptr) return ZOR_INVALID_POINTER;
  // These checks run before building the list, so an oversized range never allocates.
  if (!ValidIndex(from) || !ValidIndex(to) || from > to) return ZOR_INVALID_INDEX;
  std::vector<int32_t> list;
  // Expands the inclusive range into a list, so ranges are searched with the template-list command
  // in batches of 32. For example, from 1 to 2 gives the list {1, 2}.
  for (int32_t i = from; i <= to; ++i) list.push_back(i);
  return FindInList(handle, kCmdFindTemplateList, value, index, list.data(), static_cast<int32_t>(list.size()));
}

int32_t ZORFindTemplateInList(ZOR_HANDLE* handle, int32_t* value, int32_t* index, const int32_t* list,
                              int32_t count) {
  return FindInList(handle, kCmdFindTemplateList, value, index, list, count);
}

int32_t ZORSetCompareLevel(ZOR_HANDLE* handle, int32_t index, int32_t level) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  if (!ValidLevel(level)) return ZOR_INVALID_LEVEL;
  // The validation above accepts -1 (reset only) and 0 (copy the global level); SetLevelOp handles
  // both.
  return WithLock(*unit, true, [&](Session& s) { return SetLevelOp(s, index, level); });
}

int32_t ZORGetCompareLevel(ZOR_HANDLE* handle, int32_t index, int32_t* level) {
  if (!UnitOf(handle)) return ZOR_INVALID_HANDLE;
  if (level == nullptr) return ZOR_INVALID_POINTER;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  // ReadByte checks the handle again. The unit's level byte goes to *level unless the unit
  // refuses.
  return ReadByte(handle, kCmdGetLevel, Be16(index), level);
}

int32_t ZORSetGlobalCompareLevel(ZOR_HANDLE* handle, int32_t level) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  // Level 0 returns ZOR_OK without contacting the unit or taking the lock.
  if (level == 0) return ZOR_OK;
  // The global level has to be 1..5. Unlike per-index levels, -1 is rejected here.
  if (level < 1 || level > 5) return ZOR_INVALID_LEVEL;
  return SimpleRequest(handle, kCmdSetGlobalLevel, {static_cast<uint8_t>(level)}, kReplyMs);
}

int32_t ZORGetGlobalCompareLevel(ZOR_HANDLE* handle, int32_t* level) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (level == nullptr) return ZOR_INVALID_POINTER;
  return WithLock(*unit, true, [&](Session& s) { return GetGlobalLevelOp(s, level); });
}

int32_t ZORWriteIndex(ZOR_HANDLE* handle, int32_t index, const uint8_t* tmpl) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (tmpl == nullptr) return ZOR_INVALID_POINTER;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  return WithLock(*unit, true, [&](Session& s) {
    Packet reply;
    // The template goes out in kTemplateChunks (5) pieces of 64 bytes. Each request is the
    // big-endian index, the chunk number and 64 bytes, for 67 data bytes, and the next piece is
    // sent only after the previous one's two-byte acknowledgement.
    for (size_t chunk = 0; chunk < kTemplateChunks; ++chunk) {
      std::vector<uint8_t> data = Be16(index);
      data.push_back(static_cast<uint8_t>(chunk));
      data.insert(data.end(), tmpl + chunk * kChunk, tmpl + (chunk + 1) * kChunk);
      int32_t rc = s.Send(kCmdWriteIndex, data, kWriteChunkMs);
      if (rc != ZOR_OK) return rc;
      rc = s.Receive(kCmdWriteIndex, kChunkAckMs, 2, &reply);  // acknowledged, content the unit's
      if (rc != ZOR_OK) return rc;
    }
    // The work is done: the completion carries the index.
    const int32_t rc = s.Receive(kCmdCompletion, kChunkAckMs, 2, &reply);
    if (rc != ZOR_OK) return rc;
    // The completion's first two bytes, read big-endian, have to name the index that was written.
    // A mismatch gives ZOR_FAIL even though the transfer itself succeeded.
    return Be16At(reply.data.data()) == index ? ZOR_OK : ZOR_FAIL;
  });
}

int32_t ZORReadIndex(ZOR_HANDLE* handle, int32_t index, uint8_t* tmpl) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (tmpl == nullptr) return ZOR_INVALID_POINTER;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  return WithLock(*unit, true, [&](Session& s) {
    // A single request yields all five 65-byte replies in order. Each reply's leading byte is
    // skipped and the next 64 bytes are appended.
    int32_t rc = s.Send(kCmdReadIndex, Be16(index), kWriteMs);
    if (rc != ZOR_OK) return rc;
    uint8_t buffer[kTemplateSize];
    for (size_t chunk = 0; chunk < kTemplateChunks; ++chunk) {
      Packet reply;
      rc = s.ReceiveEcho(kCmdReadIndex, kPieceReplyMs, kIndexChunkReply, &reply);
      if (rc != ZOR_OK) return rc;
      std::memcpy(buffer + chunk * kChunk, reply.data.data() + 1, kChunk);
    }
    // Pieces are collected in a local buffer, so the caller's buffer is written only after every
    // piece has arrived.
    std::memcpy(tmpl, buffer, kTemplateSize);
    return ZOR_OK;
  });
}

int32_t ZORClearIndex(ZOR_HANDLE* handle, int32_t index) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  return WithLock(*unit, true, [&](Session& s) {
    const int32_t rc = s.Request(kCmdClearIndex, Be16(index), kWriteMs, kClearReplyMs);
    if (rc != ZOR_OK) return rc;
    return s.Completion(true);
  });
}

int32_t ZORQueryIndex(ZOR_HANDLE* handle, int32_t index) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  return WithLock(*unit, true, [&](Session& s) { return QueryIndexOp(s, index); });
}

int32_t ZORWriteAttributeData(ZOR_HANDLE* handle, int32_t index, const uint8_t* data) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (data == nullptr) return ZOR_INVALID_POINTER;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  return WithLock(*unit, true, [&](Session& s) {
    // Sized once: the index and the attribute block.
    std::vector<uint8_t> request(2 + kAttributeSize);
    // The request is the big-endian index followed by the 48-byte attribute block, 50 bytes in
    // all. It is sent with the attribute write time-out.
    request[0] = static_cast<uint8_t>(index >> 8);
    request[1] = static_cast<uint8_t>(index);
    std::memcpy(request.data() + 2, data, kAttributeSize);
    return s.Request(kCmdWriteAttribute, request, kAttributeWriteMs, kReplyMs);
  });
}

int32_t ZORReadAttributeData(ZOR_HANDLE* handle, int32_t index, uint8_t* data) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (data == nullptr) return ZOR_INVALID_POINTER;
  if (!ValidIndex(index)) return ZOR_INVALID_INDEX;
  return WithLock(*unit, true, [&](Session& s) {
    int32_t rc = s.Send(kCmdReadAttribute, Be16(index), kWriteMs);
    if (rc != ZOR_OK) return rc;
    Packet reply;
    rc = s.ReceiveEcho(kCmdReadAttribute, kReplyMs, kAttributeSize, &reply);
    // The caller's buffer is filled only when the echoed 48-byte reply arrived.
    if (rc == ZOR_OK) std::memcpy(data, reply.data.data(), kAttributeSize);
    return rc;
  });
}

int32_t ZORWriteProfileData(ZOR_HANDLE* handle, int32_t offset, int32_t length, const uint8_t* data) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (data == nullptr && length > 0) return ZOR_INVALID_POINTER;
  // Checking the length against what is left rather than adding offset and length keeps the test
  // free of overflow. For example, offset 60 with length 6 fails because 6 > 65 − 60.
  if (!ValidProfileRange(offset, length)) return ZOR_FAIL;
  return WithLock(*unit, true, [&](Session& s) {
    uint8_t block[kProfileSize];
    // The profile is stored as one 65-byte block, so a partial write is a read-modify-write of the
    // whole block under a single lock. With length 0 the block is written back unchanged.
    const int32_t rc = ReadProfileOp(s, block);
    if (rc != ZOR_OK) return rc;
    if (length > 0) std::memcpy(block + offset, data, static_cast<size_t>(length));
    return WriteProfileOp(s, block);
  });
}

int32_t ZORReadProfileData(ZOR_HANDLE* handle, int32_t offset, int32_t length, uint8_t* data) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (data == nullptr && length > 0) return ZOR_INVALID_POINTER;
  if (!ValidProfileRange(offset, length)) return ZOR_FAIL;
  return WithLock(*unit, true, [&](Session& s) {
    uint8_t block[kProfileSize];
    const int32_t rc = ReadProfileOp(s, block);
    // The whole block is read even for a short range, and only the requested slice is copied out.
    if (rc == ZOR_OK && length > 0) std::memcpy(data, block + offset, static_cast<size_t>(length));
    return rc;
  });
}

int32_t ZORClearProfileData(ZOR_HANDLE* handle) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  return WithLock(*unit, true, [&](Session& s) {
    uint8_t block[kProfileSize];
    // The current block is read first, and a failed read stops the clear before anything is
    // written.
    const int32_t rc = ReadProfileOp(s, block);
    if (rc != ZOR_OK) return rc;
    std::memset(block, 0, sizeof block);
    return WriteProfileOp(s, block);
  });
}

int32_t ZORClearFlash(ZOR_HANDLE* handle) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  return WithLock(*unit, true, [&](Session& s) {
    const int32_t rc = s.Request(kCmdClearFlash, {}, kWriteMs, kClearReplyMs);
    if (rc != ZOR_OK) return rc;
    return s.Completion(false);
  });
}

int32_t ZORDirectControl(ZOR_HANDLE* handle, const uint8_t* request, int32_t length, uint8_t* reply,
                         int32_t reply_length, int32_t reply_timeout_ms) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  // Negative sizes or time-out are rejected before any pointer check.
  if (length < 0 || reply_length < 0 || reply_timeout_ms < 0) return ZOR_FAIL;
  if ((request == nullptr && length > 0) || (reply == nullptr && reply_length > 0)) return ZOR_INVALID_POINTER;
  return WithLock(*unit, true, [&](Session& s) {
    // Raw bytes go to the port with no framing or checksum, and the reply is read raw as well.
    if (length > 0 && !s.port().Write(request, static_cast<size_t>(length), kDirectWriteMs)) {
      return ZOR_HARDWARE_NOT_RESPONDING;
    }
    size_t got = 0;
    if (reply_length > 0 &&
        (!s.port().Read(reply, static_cast<size_t>(reply_length), static_cast<uint32_t>(reply_timeout_ms), &got) ||
         got != static_cast<size_t>(reply_length))) {
      return ZOR_HARDWARE_NOT_RESPONDING;
    }
    return ZOR_OK;
  });
}

int32_t ZORSetDeviceKey(ZOR_HANDLE* handle, const uint8_t*) {
  // The handle is validated first, so an invalid handle reports ZOR_INVALID_HANDLE rather than
  // ZOR_FUNCTION_NOT_SUPPORTED. The key is never looked at.
  return UnitOf(handle) ? ZOR_FUNCTION_NOT_SUPPORTED : ZOR_INVALID_HANDLE;
}

int32_t ZORSetSessionKey(ZOR_HANDLE* handle, const uint8_t*) {
  return UnitOf(handle) ? ZOR_FUNCTION_NOT_SUPPORTED : ZOR_INVALID_HANDLE;
}

int32_t ZORSetEncryptionMode(ZOR_HANDLE* handle, int32_t) {
  return UnitOf(handle) ? ZOR_FUNCTION_NOT_SUPPORTED : ZOR_INVALID_HANDLE;
}

// A valid handle always gets ZOR_FAIL without contacting the unit.
int32_t ZORGetEncryptionMode(ZOR_HANDLE* handle) { return UnitOf(handle) ? ZOR_FAIL : ZOR_INVALID_HANDLE; }

int32_t ZORGetErrorString(int32_t code, char* text, uint32_t size) {
  const char* name = kUnknownCodeText;
  // Codes missing from the table produce ZOR_UNKNOWN_RETURN_CODE and the fixed unknown text.
  int32_t result = ZOR_UNKNOWN_RETURN_CODE;
  for (const NamedCode& entry : kCodeNames) {
    if (entry.code == code) {
      name = entry.name;
      result = code;
      break;
    }
  }
  // A null text or a size of 0 skips the copy, but the result code is still returned.
  if (text != nullptr && size > 0) {
    // Truncates to size − 1 characters and always terminates the string. For example, size 7 and
    // "ZOR_INVALID_HANDLE" (18 characters) give n = 6 and the text "ZOR_IN".
    const size_t n = std::min<size_t>(std::strlen(name), size - 1);
    std::memcpy(text, name, n);
    text[n] = '\0';
  }
  return result;
}

}  // extern "C"
