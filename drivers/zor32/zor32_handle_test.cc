/*
 * Exercises the exported calls without a working unit: the handle's binary layout, rejection of
 * forged, null, altered and released handles, the lock wait and its ZOR_BUSY result, argument
 * checks that finish before any lock wait, arrival-order lock hand-over, error strings, and
 * start-up and shut-down. HandleTest registers a unit whose clock and sleeper are fakes, so a lock
 * wait moves simulated time and the tests can measure it exactly. Each test either releases its
 * handle in TearDown or clears handle_ after releasing it itself, so no handle is released twice.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_device.h"
#include "drivers/zor32/zor32_session.h"
#include "platform/tick.h"
#include "platform/testing/fake_clock.h"

namespace zor32 {
namespace {

// These assertions fix the struct's size and field offsets at compile time, so moving, resizing or
// reordering a field fails the build.
static_assert(sizeof(ZOR_HANDLE) == 92);
static_assert(offsetof(ZOR_HANDLE, port_type) == 48);
static_assert(offsetof(ZOR_HANDLE, device_lock) == 60);
static_assert(offsetof(ZOR_HANDLE, port) == 64);
static_assert(offsetof(ZOR_HANDLE, encryption) == 68);
static_assert(offsetof(ZOR_HANDLE, state) == 85);
static_assert(offsetof(ZOR_HANDLE, sequence) == 88);

// A handle over a port that is not open: enough for everything that must
// be decided before the unit is spoken to.
class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_ = std::make_shared<Unit>();
    unit_->clock = &clock_;
    unit_->sleeper = &sleeper_;
    // Serial port 3 at 9600 baud; FieldsOfANewHandle checks that the handle reflects exactly these
    // values.
    handle_ = Registry::Instance().Add(unit_, ZOR_PORT_SERIAL, 3, 9600);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // Tests that release the handle themselves set handle_ to null, so it is not released a second
    // time here.
    if (handle_ != nullptr) {
      EXPECT_EQ(ZORReleaseDevice(handle_), ZOR_OK);
    }
  }

  kzv::FakeClock clock_;
  kzv::FakeSleeper sleeper_{clock_};
  std::shared_ptr<Unit> unit_;
  ZOR_HANDLE* handle_ = nullptr;
};

// Every export that takes a handle, called with `h`.
std::vector<std::pair<const char*, std::function<int32_t(ZOR_HANDLE*)>>> AllHandleCalls() {
  // Statics keep the argument buffers alive beyond this function and let the lambdas capture
  // nothing. A single buffer serves every data argument.
  static uint8_t buf[ZOR_GREY_SIZE];
  static int32_t a, b;
  static int32_t list[2] = {1, 2};
  static uint32_t pixels[16];
  static ZOR_PIXEL_BUFFER pb{pixels, 4, 4, 4};
  static ZOR_DEVICE_INFO info;
  static ZOR_PORT_INFO port;
  // The arguments are chosen so that, with a valid handle, none of the pre-lock argument checks
  // rejects them (nullptr callbacks aside). The handle check therefore determines each result.
  return {
      {"ReleaseDevice", [](ZOR_HANDLE* h) { return ZORReleaseDevice(h); }},
      {"QueryDevice", [](ZOR_HANDLE* h) { return ZORQueryDevice(h); }},
      {"QueryDeviceEx", [](ZOR_HANDLE* h) { return ZORQueryDeviceEx(h); }},
      {"SetDeviceTransferSpeed", [](ZOR_HANDLE* h) { return ZORSetDeviceTransferSpeed(h, 6); }},
      {"GetDeviceInfo", [](ZOR_HANDLE* h) { return ZORGetDeviceInfo(h, &info); }},
      {"GetPortInfo", [](ZOR_HANDLE* h) { return ZORGetPortInfo(h, &port); }},
      {"SetSensor", [](ZOR_HANDLE* h) { return ZORSetSensor(h, 1); }},
      {"QuerySensor", [](ZOR_HANDLE* h) { return ZORQuerySensor(h); }},
      {"GetSensor", [](ZOR_HANDLE* h) { return ZORGetSensor(h, &a); }},
      {"FlashLEDs", [](ZOR_HANDLE* h) { return ZORFlashLEDs(h, 1); }},
      {"ScanToGrey", [](ZOR_HANDLE* h) { return ZORScanToGrey(h); }},
      {"ConvertGreyToMono", [](ZOR_HANDLE* h) { return ZORConvertGreyToMono(h); }},
      {"ConvertMonoToTemplate", [](ZOR_HANDLE* h) { return ZORConvertMonoToTemplate(h, 0, 1); }},
      {"CopyIndex", [](ZOR_HANDLE* h) { return ZORCopyIndex(h, 0, 1, 1); }},
      {"RegisterID", [](ZOR_HANDLE* h) { return ZORRegisterID(h, 1, 0, 1); }},
      {"VerifyID", [](ZOR_HANDLE* h) { return ZORVerifyID(h, &a, 1); }},
      {"FindIDInList", [](ZOR_HANDLE* h) { return ZORFindIDInList(h, &a, &b, list, 2); }},
      {"FindIDInRange", [](ZOR_HANDLE* h) { return ZORFindIDInRange(h, &a, &b, 1, 2); }},
      {"CompareTemplate", [](ZOR_HANDLE* h) { return ZORCompareTemplate(h, &a, 1); }},
      {"FindTemplateInRange", [](ZOR_HANDLE* h) { return ZORFindTemplateInRange(h, &a, &b, 1, 2); }},
      {"FindTemplateInList", [](ZOR_HANDLE* h) { return ZORFindTemplateInList(h, &a, &b, list, 2); }},
      {"SetCompareLevel", [](ZOR_HANDLE* h) { return ZORSetCompareLevel(h, 1, 3); }},
      {"GetCompareLevel", [](ZOR_HANDLE* h) { return ZORGetCompareLevel(h, 1, &a); }},
      {"SetGlobalCompareLevel", [](ZOR_HANDLE* h) { return ZORSetGlobalCompareLevel(h, 3); }},
      {"GetGlobalCompareLevel", [](ZOR_HANDLE* h) { return ZORGetGlobalCompareLevel(h, &a); }},
      {"WriteIndex", [](ZOR_HANDLE* h) { return ZORWriteIndex(h, 1, buf); }},
      {"ReadIndex", [](ZOR_HANDLE* h) { return ZORReadIndex(h, 1, buf); }},
      {"ClearIndex", [](ZOR_HANDLE* h) { return ZORClearIndex(h, 1); }},
      {"QueryIndex", [](ZOR_HANDLE* h) { return ZORQueryIndex(h, 1); }},
      {"WriteGreyData", [](ZOR_HANDLE* h) { return ZORWriteGreyData(h, buf); }},
      {"ReadGreyData", [](ZOR_HANDLE* h) { return ZORReadGreyData(h, buf); }},
      {"ClearGreyData", [](ZOR_HANDLE* h) { return ZORClearGreyData(h); }},
      {"WriteMonoData", [](ZOR_HANDLE* h) { return ZORWriteMonoData(h, buf); }},
      {"ReadMonoData", [](ZOR_HANDLE* h) { return ZORReadMonoData(h, buf); }},
      {"ClearMonoData", [](ZOR_HANDLE* h) { return ZORClearMonoData(h); }},
      {"WriteAttributeData", [](ZOR_HANDLE* h) { return ZORWriteAttributeData(h, 1, buf); }},
      {"ReadAttributeData", [](ZOR_HANDLE* h) { return ZORReadAttributeData(h, 1, buf); }},
      {"WriteProfileData", [](ZOR_HANDLE* h) { return ZORWriteProfileData(h, 0, 4, buf); }},
      {"ReadProfileData", [](ZOR_HANDLE* h) { return ZORReadProfileData(h, 0, 4, buf); }},
      {"ClearProfileData", [](ZOR_HANDLE* h) { return ZORClearProfileData(h); }},
      {"ClearFlash", [](ZOR_HANDLE* h) { return ZORClearFlash(h); }},
      {"DirectControl", [](ZOR_HANDLE* h) { return ZORDirectControl(h, buf, 4, buf, 4, 10); }},
      {"SetDeviceKey", [](ZOR_HANDLE* h) { return ZORSetDeviceKey(h, buf); }},
      {"SetSessionKey", [](ZOR_HANDLE* h) { return ZORSetSessionKey(h, buf); }},
      {"SetEncryptionMode", [](ZOR_HANDLE* h) { return ZORSetEncryptionMode(h, 1); }},
      {"GetEncryptionMode", [](ZOR_HANDLE* h) { return ZORGetEncryptionMode(h); }},
      {"ReadGreyDataEx", [](ZOR_HANDLE* h) { return ZORReadGreyDataEx(h, &pb, 0, 0, buf); }},
      {"ReadMonoDataEx", [](ZOR_HANDLE* h) { return ZORReadMonoDataEx(h, &pb, 0, 0, buf); }},
      {"ReadDrawGreyDataWin32", [](ZOR_HANDLE* h) { return ZORReadDrawGreyDataWin32(h, &pb, 0, 0, 4, 4, buf); }},
      {"ReadDrawMonoDataWin32", [](ZOR_HANDLE* h) { return ZORReadDrawMonoDataWin32(h, &pb, 0, 0, 4, 4, buf); }},
      {"AsyncReadGreyData", [](ZOR_HANDLE* h) { return ZORAsyncReadGreyData(h, buf, nullptr, nullptr); }},
      {"AsyncReadMonoData", [](ZOR_HANDLE* h) { return ZORAsyncReadMonoData(h, buf, nullptr, nullptr); }},
      {"AsyncReadDrawGreyDataWin32",
       [](ZOR_HANDLE* h) { return ZORAsyncReadDrawGreyDataWin32(h, &pb, 0, 0, 4, 4, buf, nullptr, nullptr); }},
      {"AsyncReadDrawMonoDataWin32",
       [](ZOR_HANDLE* h) { return ZORAsyncReadDrawMonoDataWin32(h, &pb, 0, 0, 4, 4, buf, nullptr, nullptr); }},
  };
}

TEST(Zor32Handle, ForeignAndMissingHandlesAreRefused) {
  // Looks like a handle, tag and all, but this library never made it.
  ZOR_HANDLE forged{};
  // Copies the tag a real handle carries, so rejection has to come from the handle not being
  // registered rather than from the tag.
  std::memcpy(forged.magic, "ZORS", 4);
  for (const auto& [name, call] : AllHandleCalls()) {
    EXPECT_EQ(call(&forged), ZOR_INVALID_HANDLE) << name;
    // ZORReleaseDevice is the only call that answers a null handle with ZOR_FAIL rather than
    // ZOR_INVALID_HANDLE.
    if (std::string(name) == "ReleaseDevice") {
      EXPECT_EQ(call(nullptr), ZOR_FAIL) << name;
    } else {
      EXPECT_EQ(call(nullptr), ZOR_INVALID_HANDLE) << name;
    }
  }
}

TEST_F(HandleTest, FieldsOfANewHandle) {
  EXPECT_EQ(std::memcmp(handle_->magic, "ZORS", 4), 0);
  EXPECT_EQ(handle_->port_type, ZOR_PORT_SERIAL);
  EXPECT_EQ(handle_->port_number, 3);
  EXPECT_EQ(handle_->baud_rate, 9600);
  // The lock and port identifiers are non-zero and differ from each other. The mismatch checks in
  // the next test rely on that.
  EXPECT_NE(handle_->device_lock, 0u);
  EXPECT_NE(handle_->port, 0u);
  EXPECT_NE(handle_->device_lock, handle_->port);
  EXPECT_EQ(handle_->encryption, 0);
  EXPECT_EQ(handle_->state, 1);
  ZOR_PORT_INFO info{};
  ASSERT_EQ(ZORGetPortInfo(handle_, &info), ZOR_OK);
  EXPECT_EQ(info.port_number, 3);
  EXPECT_EQ(info.baud_rate, 9600);
}

TEST_F(HandleTest, HandleWithoutTheTagOrWithWrongIdsIsRefused) {
  // Changing one tag byte is enough to make every call refuse the handle. The next line restores
  // the tag, and the key call then gets past the handle check, which shows the handle is accepted
  // again.
  handle_->magic[3] = 'X';
  for (const auto& [name, call] : AllHandleCalls()) EXPECT_EQ(call(handle_), ZOR_INVALID_HANDLE) << name;
  handle_->magic[3] = 'S';
  EXPECT_EQ(ZORSetDeviceKey(handle_, nullptr), ZOR_FUNCTION_NOT_SUPPORTED);

  std::swap(handle_->device_lock, handle_->port);  // right ids, wrong kinds
  // Once device_lock and port are swapped, each identifier names an object of the wrong kind, and
  // that alone causes rejection.
  EXPECT_EQ(ZORGetEncryptionMode(handle_), ZOR_INVALID_HANDLE);
  std::swap(handle_->device_lock, handle_->port);
  handle_->port += 1000;
  EXPECT_EQ(ZORGetEncryptionMode(handle_), ZOR_INVALID_HANDLE);
  handle_->port -= 1000;
  // ZOR_FAIL here, rather than ZOR_INVALID_HANDLE, shows that the restored identifiers pass the
  // handle check.
  EXPECT_EQ(ZORGetEncryptionMode(handle_), ZOR_FAIL);  // encryption is always off
}

TEST_F(HandleTest, ReleasedHandleIsNeverReadAgain) {
  ZOR_HANDLE* stale = handle_;
  ASSERT_EQ(ZORReleaseDevice(handle_), ZOR_OK);
  handle_ = nullptr;
  // The memory is gone; AddressSanitizer would object to any read of it.
  for (const auto& [name, call] : AllHandleCalls()) EXPECT_EQ(call(stale), ZOR_INVALID_HANDLE) << name;
}

TEST_F(HandleTest, BusyHandleGivesBusyAfterTenSeconds) {
  // Holding the lock with a wait of 0 makes every call that uses WithLock run into it.
  ASSERT_TRUE(unit_->lock.Acquire(0, clock_, sleeper_));
  const kzv::Tick start = clock_.Now();
  EXPECT_EQ(ZORQueryDevice(handle_), ZOR_BUSY);
  // The fake sleeper advances the fake clock, so the 10000 ms lock wait shows up as elapsed ticks,
  // between 10000 and 10100, without any real waiting.
  EXPECT_GT(kzv::TicksBetween(start, clock_.Now()), 10000u);
  EXPECT_LT(kzv::TicksBetween(start, clock_.Now()), 10100u);
  // A release is refused while the lock is held, and the handle stays usable. The ZORGetPortInfo
  // calls below confirm both points.
  EXPECT_EQ(ZORReleaseDevice(handle_), ZOR_BUSY);
  ZOR_PORT_INFO info{};
  EXPECT_EQ(ZORGetPortInfo(handle_, &info), ZOR_BUSY);
  unit_->lock.Release();
  // Still a live handle after the refused release.
  EXPECT_EQ(ZORGetPortInfo(handle_, &info), ZOR_OK);
}

TEST_F(HandleTest, ArgumentChecksComeBeforeTheLock) {
  ASSERT_TRUE(unit_->lock.Acquire(0, clock_, sleeper_));
  const kzv::Tick start = clock_.Now();
  // Each case runs while the cases array is being initialised, with the lock still held. Any call
  // that waited for the lock would move the fake clock.
  int32_t value = 0, index = 0;
  const int32_t list[] = {1, 1001};
  const struct {
    const char* what;
    int32_t got;
    int32_t want;
  } cases[] = {
      {"global level 0 sends nothing", ZORSetGlobalCompareLevel(handle_, 0), ZOR_OK},
      {"global level 6", ZORSetGlobalCompareLevel(handle_, 6), ZOR_INVALID_LEVEL},
      {"global level -1", ZORSetGlobalCompareLevel(handle_, -1), ZOR_INVALID_LEVEL},
      {"level 6", ZORSetCompareLevel(handle_, 1, 6), ZOR_INVALID_LEVEL},
      {"level -2", ZORSetCompareLevel(handle_, 1, -2), ZOR_INVALID_LEVEL},
      {"level INT_MIN", ZORSetCompareLevel(handle_, 1, INT32_MIN), ZOR_INVALID_LEVEL},
      {"register level -2", ZORRegisterID(handle_, 1, -2, 1), ZOR_INVALID_LEVEL},
      {"register level 9", ZORRegisterID(handle_, 1, 9, 1), ZOR_INVALID_LEVEL},
      {"index 1001", ZORSetCompareLevel(handle_, 1001, 3), ZOR_INVALID_INDEX},
      {"clear 1001", ZORClearIndex(handle_, 1001), ZOR_INVALID_INDEX},
      {"clear -1", ZORClearIndex(handle_, -1), ZOR_INVALID_INDEX},
      {"query 1001", ZORQueryIndex(handle_, 1001), ZOR_INVALID_INDEX},
      {"convert 1001", ZORConvertMonoToTemplate(handle_, 1001, 1), ZOR_INVALID_INDEX},
      {"copy to 1001", ZORCopyIndex(handle_, 0, 1001, 1), ZOR_INVALID_INDEX},
      {"copy from -5", ZORCopyIndex(handle_, -5, 1, 1), ZOR_INVALID_INDEX},
      {"range backwards", ZORFindIDInRange(handle_, &value, &index, 9, 8), ZOR_INVALID_INDEX},
      {"range past 1000", ZORFindTemplateInRange(handle_, &value, &index, 0, 1001), ZOR_INVALID_INDEX},
      {"list entry 1001", ZORFindTemplateInList(handle_, &value, &index, list, 2), ZOR_INVALID_INDEX},
      {"empty list", ZORFindTemplateInList(handle_, &value, &index, list, 0), ZOR_FAIL},
      {"list without value", ZORFindTemplateInList(handle_, nullptr, &index, list, 1), ZOR_INVALID_POINTER},
      {"list without list", ZORFindIDInList(handle_, &value, &index, nullptr, 1), ZOR_INVALID_POINTER},
      {"speed 115200", ZORSetDeviceTransferSpeed(handle_, 115200), ZOR_FAIL},
      {"speed 7", ZORSetDeviceTransferSpeed(handle_, 7), ZOR_FAIL},
      {"info null", ZORGetDeviceInfo(handle_, nullptr), ZOR_INVALID_POINTER},
      {"read index null", ZORReadIndex(handle_, 1, nullptr), ZOR_INVALID_POINTER},
      {"write index null", ZORWriteIndex(handle_, 1, nullptr), ZOR_INVALID_POINTER},
      {"grey null", ZORReadGreyData(handle_, nullptr), ZOR_INVALID_POINTER},
      {"profile past its end", ZORReadProfileData(handle_, 60, 6, reinterpret_cast<uint8_t*>(&value)), ZOR_FAIL},
      {"direct negative", ZORDirectControl(handle_, nullptr, -1, nullptr, 0, 10), ZOR_FAIL},
      {"flash 0 times", ZORFlashLEDs(handle_, 0), ZOR_FAIL},
      {"async without buffer", ZORAsyncReadGreyData(handle_, nullptr, nullptr, nullptr), ZOR_INVALID_POINTER},
  };
  // The "profile past its end" case fails because 60 + 6 exceeds the 65-byte profile. The "list
  // entry 1001" case fails on its second entry.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // An unchanged clock proves that every case was decided before any lock wait began.
  EXPECT_EQ(clock_.Now(), start) << "an argument check waited for the lock";
  unit_->lock.Release();
}

TEST_F(HandleTest, LockServesWaitersInArrivalOrder) {
  // Real threads need the real clock and sleeper; with the fake ones the waiter would never wait
  // in real time.
  kzv::Clock& real_clock = kzv::Clock::System();
  kzv::Sleeper& real_sleeper = kzv::Sleeper::System();
  ASSERT_TRUE(unit_->lock.Acquire(0, real_clock, real_sleeper));
  bool waiter_got_it = false;
  std::thread waiter([&] {
    waiter_got_it = unit_->lock.Acquire(10000, real_clock, real_sleeper);
    if (waiter_got_it) unit_->lock.Release();
  });
  while (!unit_->lock.HasWaiters()) std::this_thread::yield();
  unit_->lock.Release();
  // A caller that comes back at once must not jump the queue.
  const bool jumped = unit_->lock.TryAcquire();
  if (jumped) unit_->lock.Release();
  waiter.join();
  EXPECT_FALSE(jumped);
  EXPECT_TRUE(waiter_got_it);
}

TEST(Zor32ErrorString, NamesAndUnknownCodes) {
  const struct {
    int32_t code;
    const char* text;
    int32_t result;
  } cases[] = {
      {ZOR_OK, "ZOR_OK", ZOR_OK},
      {ZOR_FAIL, "ZOR_FAIL", ZOR_FAIL},
      {ZOR_CHECKSUM_ERROR, "ZOR_CHECKSUM_ERROR", ZOR_CHECKSUM_ERROR},
      {ZOR_CLEAR_RX_BUFFER_FAILURE, "ZOR_CLEAR_RX_BUFFER_FAILURE", ZOR_CLEAR_RX_BUFFER_FAILURE},
      {ZOR_FINGER_NOT_PRESENT, "ZOR_FINGER_NOT_PRESENT", ZOR_FINGER_NOT_PRESENT},
      {0x12345, " ???? : Unknown return code", 0x10000001},
      {-2, " ???? : Unknown return code", 0x10000001},
  };
  for (const auto& c : cases) {
    char text[ZOR_ERROR_STRING_SIZE];
    EXPECT_EQ(ZORGetErrorString(c.code, text, sizeof text), c.result) << c.code;
    EXPECT_STREQ(text, c.text);
  }
  char small[7];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(ZORGetErrorString(ZOR_INVALID_HANDLE, small, sizeof small), ZOR_INVALID_HANDLE);
  // With a 7-byte buffer, six characters fit plus the terminator. The 'x' fill shows that the
  // terminator is written.
  EXPECT_STREQ(small, "ZOR_IN");
  // A null buffer with size 0 writes nothing and still returns the code.
  EXPECT_EQ(ZORGetErrorString(ZOR_OK, nullptr, 0), ZOR_OK);
}

TEST(Zor32Library, StartupAndShutdownDoNothing) {
  EXPECT_EQ(ZORStartup(), ZOR_OK);
  EXPECT_EQ(ZORShutdown(), ZOR_OK);
  // Calling shutdown twice succeeds both times.
  EXPECT_EQ(ZORShutdown(), ZOR_OK);
}

}  // namespace
}  // namespace zor32
