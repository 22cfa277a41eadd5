// The exports against the simulated unit over a real pseudo-terminal.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "drivers/zor32/e2e/zor32_test_unit.h"

namespace zor32_e2e {
namespace {

// Counting this frame in what the unit received gives the number of speeds the library tried.
constexpr uint8_t kPresenceFrame[] = {0x02, 0x01, 0x20, 0xDD};

// Counts every offset where the n bytes match, overlaps included; writing i + n <= size rather
// than i <= size - n makes an input shorter than the frame yield 0 instead of wrapping.
size_t CountFrames(const std::vector<uint8_t>& bytes, const uint8_t* frame, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i + n <= bytes.size(); ++i) count += std::equal(frame, frame + n, bytes.begin() + i);
  return count;
}

// The unit listens at 9,600 only, so acquisition must step down through the faster rates before it
// finds it.
TEST_F(UnitTest, AcquireSearchesTheSpeedFastestFirst) {
  ZorUnit::Options slow;
  slow.unit_baud = 9600;
  StartUnit(slow);
  const auto start = std::chrono::steady_clock::now();
  Acquire();
  const auto took = std::chrono::steady_clock::now() - start;
  // 57,600, 38,400 and 19,200 went unanswered before 9,600.
  EXPECT_EQ(CountFrames(unit_->ReceivedBytes(), kPresenceFrame, sizeof kPresenceFrame), 4u);
  // The test expects each of the three unanswered rates to cost at least 200 ms, so 3 × 200 = 600
  // ms at minimum.
  EXPECT_GE(took, std::chrono::milliseconds(3 * 200));
  EXPECT_EQ(std::memcmp(handle_->magic, "ZORS", 4), 0);
  ZOR_PORT_INFO info{};
  ASSERT_EQ(ZORGetPortInfo(handle_, &info), ZOR_OK);
  EXPECT_EQ(info.port_type, ZOR_PORT_SERIAL);
  // Port 0 is the one the fixture maps to COM1, and the info reports the rate the search settled
  // on.
  EXPECT_EQ(info.port_number, 0);
  EXPECT_EQ(info.baud_rate, 9600);
  EXPECT_EQ(ZORQueryDevice(handle_), ZOR_OK);
  EXPECT_EQ(ZORQueryDeviceEx(handle_), ZOR_OK);
}

// The calls KZV makes to open the unit and enrol one finger, in its order.
TEST_F(UnitTest, OpenAndEnrolAsTheControllerDoes) {
  StartUnit(ZorUnit::Options{});  // a unit fresh from the factory: 9,600
  // ZORStartup first and ZORShutdown last bracket the whole session, as in the controller's order.
  ASSERT_EQ(ZORStartup(), ZOR_OK);
  Acquire();
  // Speed code 6 moves unit and port to 57,600, as the speed test checks.
  ASSERT_EQ(ZORSetDeviceTransferSpeed(handle_, 6), ZOR_OK);
  ZOR_DEVICE_INFO info{};
  ASSERT_EQ(ZORGetDeviceInfo(handle_, &info), ZOR_OK);
  ASSERT_EQ(ZORClearIndex(handle_, 0), ZOR_OK);
  ASSERT_EQ(ZORSetGlobalCompareLevel(handle_, 0), ZOR_OK);

  ASSERT_EQ(ZORQueryDevice(handle_), ZOR_OK);
  ASSERT_EQ(ZORSetCompareLevel(handle_, 0, 0), ZOR_OK);
  ASSERT_EQ(ZORClearIndex(handle_, 0), ZOR_OK);
  ASSERT_EQ(ZORSetSensor(handle_, 1), ZOR_OK);
  // The sensor is on, but no finger has been presented yet.
  EXPECT_EQ(ZORQuerySensor(handle_), ZOR_FINGER_NOT_PRESENT);
  unit_->PresentFinger(61);
  EXPECT_EQ(ZORQuerySensor(handle_), ZOR_OK);
  ASSERT_EQ(ZORScanToGrey(handle_), ZOR_OK);
  ASSERT_EQ(ZORSetSensor(handle_, 0), ZOR_OK);
  ASSERT_EQ(ZORConvertGreyToMono(handle_), ZOR_OK);
  ASSERT_EQ(ZORConvertMonoToTemplate(handle_, 0, 1), ZOR_OK);
  // The buffer is sized from the device information as KZV sizes it; the information test shows
  // the three values add up to ZOR_TEMPLATE_SIZE, which the next assertion relies on.
  std::vector<uint8_t> tmpl(static_cast<size_t>(info.value[6] + info.value[7] + info.value[8]));
  ASSERT_GE(tmpl.size(), static_cast<size_t>(ZOR_TEMPLATE_SIZE));
  ASSERT_EQ(ZORReadIndex(handle_, 0, tmpl.data()), ZOR_OK);
  const int32_t slot = 1;
  // value[2] is the slot count, 1001 for this unit, so the slot must lie below it.
  ASSERT_LT(slot, info.value[2]);
  // Last argument 1; with 0 an occupied target slot is refused, as the in-use test shows.
  ASSERT_EQ(ZORCopyIndex(handle_, 0, slot, 1), ZOR_OK);
  // Level 0 gives the slot the global level, which is checked below against global_level().
  ASSERT_EQ(ZORSetCompareLevel(handle_, slot, 0), ZOR_OK);
  EXPECT_EQ(*unit_->SlotTemplate(slot), ZorUnit::TemplateFor(61));
  // The bytes read from slot 0 before the copy must equal the copied slot's template, so the copy
  // moved the scanned template.
  EXPECT_TRUE(std::equal(tmpl.begin(), tmpl.begin() + ZOR_TEMPLATE_SIZE, unit_->SlotTemplate(slot)->begin()));
  EXPECT_EQ(unit_->SlotLevel(slot), unit_->global_level());
  EXPECT_EQ(ZORShutdown(), ZOR_OK);
}

TEST_F(UnitTest, EncryptedUnitIsRefusedAndLeavesThePortFree) {
  ZorUnit::Options o = FastUnit();
  o.encryption = ZorUnit::Encryption::kOn;
  StartUnit(o);
  // A non-null value proves that a refused acquisition writes nullptr back rather than leaving the
  // caller's value.
  ZOR_HANDLE* handle = reinterpret_cast<ZOR_HANDLE*>(0x1);
  EXPECT_EQ(ZORAcquireDevice(&handle, ZOR_PORT_SERIAL, 0, nullptr), ZOR_ERROR_ENCRYPTION_ON);
  EXPECT_EQ(handle, nullptr);

  // Even with the unit reporting encryption off, this fault still ends acquisition in
  // ZOR_ERROR_ENCRYPTION_ON.
  unit_->SetFault(ZorUnit::Fault::kEncryptedFrames);
  unit_->SetEncryption(ZorUnit::Encryption::kOff);
  EXPECT_EQ(ZORAcquireDevice(&handle, ZOR_PORT_SERIAL, 0, nullptr), ZOR_ERROR_ENCRYPTION_ON);

  // A unit that does not know the query is taken as unencrypted.
  unit_->SetFault(ZorUnit::Fault::kNone);
  unit_->SetEncryption(ZorUnit::Encryption::kUnknownCommand);
  // Succeeding here also shows the refused acquisitions let go of the line, since the port opens
  // exclusively.
  Acquire();
  // Without the query the mode cannot be read, and each call that would change keys or mode
  // reports ZOR_FUNCTION_NOT_SUPPORTED.
  EXPECT_EQ(ZORGetEncryptionMode(handle_), ZOR_FAIL);
  EXPECT_EQ(ZORSetEncryptionMode(handle_, 1), ZOR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(ZORSetDeviceKey(handle_, nullptr), ZOR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(ZORSetSessionKey(handle_, nullptr), ZOR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(UnitTest, SilentUnitIsNotRespondingAtEverySpeed) {
  StartUnit();
  unit_->SetFault(ZorUnit::Fault::kSilent);
  ZOR_HANDLE* handle = nullptr;
  EXPECT_EQ(ZORAcquireDevice(&handle, ZOR_PORT_SERIAL, 0, nullptr), ZOR_HARDWARE_NOT_RESPONDING);
  EXPECT_EQ(handle, nullptr);
  // One probe frame per rate tried: seven rates, none answered, before acquisition gives up.
  EXPECT_EQ(CountFrames(unit_->ReceivedBytes(), kPresenceFrame, sizeof kPresenceFrame), 7u);
}

// The fixture maps COM2 here; port numbers count from 0, so 1 reaches it as 0 reaches COM1 in the
// other tests, and 0x2F8 must reach the same device.
TEST_F(UnitTest, PortNumberAndBaseAddressOpenTheSameDevice) {
  StartUnit(FastUnit(), 2);
  for (int32_t port : {1, 0x2F8}) {
    ZOR_HANDLE* handle = nullptr;
    ASSERT_EQ(ZORAcquireDevice(&handle, ZOR_PORT_SERIAL, port, nullptr), ZOR_OK) << port;
    // Opened exclusively: a second acquisition of the line fails.
    ZOR_HANDLE* second = nullptr;
    // While the first handle holds the line a second acquisition fails, so the handle is released
    // before the next pass acquires again.
    EXPECT_EQ(ZORAcquireDevice(&second, ZOR_PORT_SERIAL, port, nullptr), ZOR_FAIL);
    EXPECT_EQ(ZORReleaseDevice(handle), ZOR_OK);
  }
}

TEST_F(UnitTest, SpeedChangeMovesUnitAndPortTogether) {
  StartUnit();
  Acquire();
  // Code 6 becomes 57,600, the rate the unit already runs at.
  ASSERT_EQ(ZORSetDeviceTransferSpeed(handle_, 6), ZOR_OK);  // what KZV asks at open
  ZOR_PORT_INFO info{};
  ASSERT_EQ(ZORGetPortInfo(handle_, &info), ZOR_OK);
  EXPECT_EQ(info.baud_rate, 57600);
  // A plain rate and the code 4 both select 19,200; the unit's own rate is checked too, and a
  // query proves both sides talk at the new rate.
  for (int32_t speed : {19200, 4}) {
    ASSERT_EQ(ZORSetDeviceTransferSpeed(handle_, speed), ZOR_OK) << speed;
    ASSERT_EQ(ZORGetPortInfo(handle_, &info), ZOR_OK);
    EXPECT_EQ(info.baud_rate, 19200);
    EXPECT_EQ(unit_->unit_baud(), 19200u);
    EXPECT_EQ(ZORQueryDevice(handle_), ZOR_OK);
  }
  const auto speed_requests = RequestsOf(0xC0);
  ASSERT_EQ(speed_requests.size(), 3u);
  // Each speed request carries one data byte: 7 for the first call and 5 for both 19,200 calls, so
  // code 4 and 19200 map to the same byte.
  EXPECT_EQ(speed_requests[0], std::vector<uint8_t>{7});
  EXPECT_EQ(speed_requests[1], std::vector<uint8_t>{5});
  EXPECT_EQ(speed_requests[2], std::vector<uint8_t>{5});

  const size_t sent = unit_->ReceivedBytes().size();
  // 115,200 is refused before anything is written, as the unchanged count of received bytes shows.
  EXPECT_EQ(ZORSetDeviceTransferSpeed(handle_, 115200), ZOR_FAIL);
  EXPECT_EQ(unit_->ReceivedBytes().size(), sent);
}

TEST_F(UnitTest, DeviceInformationGivesSlotsAndTemplateLength) {
  StartUnit();
  Acquire();
  ZOR_DEVICE_INFO info{};
  ASSERT_EQ(ZORGetDeviceInfo(handle_, &info), ZOR_OK);
  EXPECT_EQ(info.value[0], 0x0103);
  EXPECT_EQ(info.value[1], 2);
  EXPECT_EQ(info.value[2], 1001);
  EXPECT_EQ(info.value[3], 0x00123456);
  EXPECT_EQ(info.value[4], 32768);
  EXPECT_EQ(info.value[5], 4096);
  // KZV sizes its template buffers from these three: they must cover what
  // ZORReadIndex writes.
  EXPECT_EQ(info.value[6] + info.value[7] + info.value[8], ZOR_TEMPLATE_SIZE);
  EXPECT_EQ(info.value[10], 5);
}

TEST_F(UnitTest, ScanConvertAndMoveTemplatesByteExactly) {
  StartUnit();
  Acquire();
  // Scanning leaves finger 7's template in slot 0, which the read below takes.
  ScanToWorkingTemplate(7);
  // One byte past the template stays untouched: ZORReadIndex writes 320.
  uint8_t read[ZOR_TEMPLATE_SIZE + 1];
  std::memset(read, 0xEE, sizeof read);
  ASSERT_EQ(ZORReadIndex(handle_, 0, read), ZOR_OK);
  const ZorUnit::Template expected = ZorUnit::TemplateFor(7);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), read));
  EXPECT_EQ(read[ZOR_TEMPLATE_SIZE], 0xEE);

  uint8_t mine[ZOR_TEMPLATE_SIZE];
  // i * 7 + 3 gives bytes 3, 10, 17 and so on, wrapping at 256, so neighbouring positions differ
  // and a shifted chunk fails the compare.
  for (size_t i = 0; i < sizeof mine; ++i) mine[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(ZORWriteIndex(handle_, 999, mine), ZOR_OK);
  // The template went to the unit in five requests of this command.
  EXPECT_EQ(RequestsOf(0x62).size(), 5u);
  ASSERT_TRUE(unit_->SlotTemplate(999).has_value());
  EXPECT_TRUE(std::equal(mine, mine + sizeof mine, unit_->SlotTemplate(999)->begin()));
  ASSERT_EQ(ZORReadIndex(handle_, 999, read), ZOR_OK);
  EXPECT_EQ(std::memcmp(read, mine, sizeof mine), 0);
  // Writing marks the slot in use, and clearing frees it again.
  EXPECT_EQ(ZORQueryIndex(handle_, 999), ZOR_INDEX_IN_USE);
  EXPECT_EQ(ZORClearIndex(handle_, 999), ZOR_OK);
  EXPECT_EQ(ZORQueryIndex(handle_, 999), ZOR_INDEX_NOT_IN_USE);
  // An empty slot has no template to read.
  EXPECT_EQ(ZORReadIndex(handle_, 999, read), ZOR_HARDWARE_NOT_RESPONDING);
  // The unit has 1001 slots; the unit itself refuses one it does not have.
  EXPECT_EQ(ZORWriteIndex(handle_, 1000, mine), ZOR_OK);
}

// Three fingers are enrolled into slots 1 to 3 and each must be found in its own slot with a score
// of 255, while an unknown finger must be refused.
TEST_F(UnitTest, IdentifiesThreeEnrolledFingersAndRefusesAStranger) {
  StartUnit();
  Acquire();
  ASSERT_EQ(ZORSetGlobalCompareLevel(handle_, 0), ZOR_OK);
  const uint32_t fingers[] = {11, 22, 33};
  const int32_t slots[] = {1, 2, 3};
  // Enrolment as KZV does it: scan into slot 0, copy to the person's slot.
  for (int i = 0; i < 3; ++i) {
    // Slot 0 is the working slot: it is cleared before each scan, and the scan's template is then
    // copied to the person's slot.
    ASSERT_EQ(ZORClearIndex(handle_, 0), ZOR_OK);
    ScanToWorkingTemplate(fingers[i]);
    ASSERT_EQ(ZORCopyIndex(handle_, 0, slots[i], 1), ZOR_OK);
    ASSERT_EQ(ZORSetCompareLevel(handle_, slots[i], 0), ZOR_OK);
  }
  for (int i = 0; i < 3; ++i) {
    ScanToWorkingTemplate(fingers[i]);
    // -5 is a value neither output takes, so the checks prove the search wrote both.
    int32_t value = -5, index = -5;
    ASSERT_EQ(ZORFindTemplateInList(handle_, &value, &index, slots, 3), ZOR_OK) << i;
    EXPECT_EQ(index, slots[i]);
    EXPECT_EQ(value, 255);
  }
  ScanToWorkingTemplate(99);
  int32_t value = -5, index = -5;
  EXPECT_EQ(ZORFindTemplateInList(handle_, &value, &index, slots, 3), ZOR_FAIL);
  EXPECT_LT(value, 100);  // the best score is handed back with the refusal
  // The refusal still writes both outputs: the best score and the index 0xFFFF in place of the -5
  // put in.
  EXPECT_EQ(index, 0xFFFF);
}

// The list goes to the unit in batches, and no further batch is sent once one has matched.
TEST_F(UnitTest, SeventyEntrySearchGoesInBatchesAndStopsAtTheMatch) {
  StartUnit();
  Acquire();
  std::vector<int32_t> list;
  for (int32_t i = 1; i <= 70; ++i) {
    list.push_back(i);
    // Slot i holds the template of finger 1000 + i, so scanning finger 1000 + i must find index i.
    unit_->StoreTemplate(i, ZorUnit::TemplateFor(1000 + static_cast<uint32_t>(i)));
  }
  // A full batch carries 64 data bytes for 32 entries, 2 bytes each: entry 40 lies in the second
  // batch (33 to 64), entry 5 in the first, entry 70 in the third, whose 6 entries give 12 bytes;
  // a stranger needs all three.
  const struct {
    uint32_t finger;
    int32_t rc;
    std::vector<size_t> batches;  // data bytes of each 0x33 request
  } cases[] = {
      {1000 + 40, ZOR_OK, {64, 64}},
      {1000 + 5, ZOR_OK, {64}},
      {1000 + 70, ZOR_OK, {64, 64, 12}},
      {4242, ZOR_FAIL, {64, 64, 12}},
  };
  for (const auto& c : cases) {
    ScanToWorkingTemplate(c.finger);
    // Clearing after the scan leaves only the search's own requests to count.
    unit_->ClearRequests();
    int32_t value = 0, index = 0;
    EXPECT_EQ(ZORFindTemplateInList(handle_, &value, &index, list.data(), 70), c.rc) << c.finger;
    std::vector<size_t> sizes;
    for (const auto& r : RequestsOf(0x33)) sizes.push_back(r.size());
    EXPECT_EQ(sizes, c.batches) << c.finger;
    if (c.rc == ZOR_OK) {
      EXPECT_EQ(index, static_cast<int32_t>(c.finger - 1000));
    }
  }
  // The range form searches the same way.
  ScanToWorkingTemplate(1000 + 66);
  unit_->ClearRequests();
  int32_t value = 0, index = 0;
  // Entry 66 falls in the third batch (65 to 70), so the range form also sends three requests.
  EXPECT_EQ(ZORFindTemplateInRange(handle_, &value, &index, 1, 70), ZOR_OK);
  EXPECT_EQ(index, 66);
  EXPECT_EQ(RequestsOf(0x33).size(), 3u);
}

// Slot 3 already holds finger 77's template; each store into it with the last argument 0 must be
// refused and leave it as it was.
TEST_F(UnitTest, IndexInUseIsKeptWithoutOverwrite) {
  StartUnit();
  Acquire();
  ScanToWorkingTemplate(5);
  unit_->StoreTemplate(3, ZorUnit::TemplateFor(77));
  unit_->ClearRequests();
  EXPECT_EQ(ZORConvertMonoToTemplate(handle_, 3, 0), ZOR_INDEX_IN_USE);
  EXPECT_EQ(ZORCopyIndex(handle_, 0, 3, 0), ZOR_INDEX_IN_USE);
  unit_->PresentFinger(5);
  ASSERT_EQ(ZORScanToGrey(handle_), ZOR_OK);
  EXPECT_EQ(ZORRegisterID(handle_, 3, 2, 0), ZOR_INDEX_IN_USE);
  // Every request since the clear must use one of these two commands, so a refused call may send
  // no other command.
  for (const auto& r : unit_->Requests()) {
    EXPECT_TRUE(r.command == 0x21 || r.command == 0x83) << std::hex << int{r.command};
  }
  EXPECT_EQ(*unit_->SlotTemplate(3), ZorUnit::TemplateFor(77));
  // With the last argument 1 the same conversion overwrites slot 3.
  EXPECT_EQ(ZORConvertMonoToTemplate(handle_, 3, 1), ZOR_OK);
  EXPECT_EQ(*unit_->SlotTemplate(3), ZorUnit::TemplateFor(5));
  EXPECT_EQ(ZORCopyIndex(handle_, 0, 4, 0), ZOR_OK);  // free target
}

TEST_F(UnitTest, CompareLevelsPerIndexAndGlobal) {
  StartUnit();
  Acquire();
  int32_t level = 0;
  // The per-slot level 4 is set on the unit and then read back through the library.
  ASSERT_EQ(ZORSetCompareLevel(handle_, 2, 4), ZOR_OK);
  EXPECT_EQ(unit_->SlotLevel(2), 4);
  ASSERT_EQ(ZORGetCompareLevel(handle_, 2, &level), ZOR_OK);
  EXPECT_EQ(level, 4);
  ASSERT_EQ(ZORSetCompareLevel(handle_, 2, -1), ZOR_OK);  // reset only
  EXPECT_EQ(unit_->SlotLevel(2), 0);
  // Across the two level calls so far, exactly one 0xB4 request reached the unit.
  EXPECT_TRUE(RequestsOf(0xB4).size() == 1);
  ASSERT_EQ(ZORSetGlobalCompareLevel(handle_, 5), ZOR_OK);
  ASSERT_EQ(ZORGetGlobalCompareLevel(handle_, &level), ZOR_OK);
  EXPECT_EQ(level, 5);
  // Level 0 copies the global level, now 5, into the slot.
  ASSERT_EQ(ZORSetCompareLevel(handle_, 2, 0), ZOR_OK);  // takes the global one
  EXPECT_EQ(unit_->SlotLevel(2), 5);
  // Refused by the unit as well as by the library's own check.
  EXPECT_EQ(ZORSetGlobalCompareLevel(handle_, 6), ZOR_INVALID_LEVEL);
  EXPECT_EQ(ZORSetCompareLevel(handle_, 2, -3), ZOR_INVALID_LEVEL);
  // The refused global level leaves the unit at 5.
  EXPECT_EQ(unit_->global_level(), 5);
}

TEST_F(UnitTest, GlobalLevelOutsideItsRangeIsNotPassedOn) {
  ZorUnit::Options o = FastUnit();
  o.global_level = 9;  // a unit with a level the library does not know
  StartUnit(o);
  Acquire();
  // Level 0 takes the global level, and 9 lies beyond 5, the highest accepted in the level test,
  // so the call fails before any 0xB0 or 0xB4 request is sent.
  EXPECT_EQ(ZORSetCompareLevel(handle_, 2, 0), ZOR_INVALID_LEVEL);
  EXPECT_TRUE(RequestsOf(0xB0).empty());
  EXPECT_TRUE(RequestsOf(0xB4).empty());
  // An explicit level does not need the global one and still works.
  EXPECT_EQ(ZORSetCompareLevel(handle_, 2, 3), ZOR_OK);
}

TEST_F(UnitTest, RegisterVerifyAndFindByTheScannedFinger) {
  StartUnit();
  Acquire();
  unit_->PresentFinger(31);
  ASSERT_EQ(ZORScanToGrey(handle_), ZOR_OK);
  // RegisterID stores the scan into slot 7 at level 2 in one call, and the checks below find that
  // slot from the same scan.
  ASSERT_EQ(ZORRegisterID(handle_, 7, 2, 1), ZOR_OK);
  EXPECT_EQ(*unit_->SlotTemplate(7), ZorUnit::TemplateFor(31));
  EXPECT_EQ(unit_->SlotLevel(7), 2);
  int32_t value = 0, index = 0;
  EXPECT_EQ(ZORVerifyID(handle_, &value, 7), ZOR_OK);
  EXPECT_EQ(value, 255);
  // The range 5 to 9 and the list {1, 7} both contain 7, and both give index 7.
  EXPECT_EQ(ZORFindIDInRange(handle_, &value, &index, 5, 9), ZOR_OK);
  EXPECT_EQ(index, 7);
  const int32_t list[] = {1, 7};
  EXPECT_EQ(ZORFindIDInList(handle_, &value, &index, list, 2), ZOR_OK);
  EXPECT_EQ(index, 7);
  unit_->PresentFinger(32);
  ASSERT_EQ(ZORScanToGrey(handle_), ZOR_OK);
  EXPECT_EQ(ZORVerifyID(handle_, &value, 7), ZOR_FAIL);
  ASSERT_EQ(ZORConvertGreyToMono(handle_), ZOR_OK);
  ASSERT_EQ(ZORConvertMonoToTemplate(handle_, 0, 1), ZOR_OK);
  // Finger 32, converted into slot 0, fails against slot 7 and matches slot 0, which holds the
  // same scan.
  EXPECT_EQ(ZORCompareTemplate(handle_, &value, 7), ZOR_FAIL);
  EXPECT_EQ(ZORCompareTemplate(handle_, &value, 0), ZOR_OK);
  // No finger: the scan is refused.
  unit_->PresentFinger(std::nullopt);
  EXPECT_EQ(ZORScanToGrey(handle_), ZOR_FAIL);
}

TEST_F(UnitTest, SensorAndLeds) {
  StartUnit();
  Acquire();
  int32_t state = -1;
  ASSERT_EQ(ZORSetSensor(handle_, 5), ZOR_OK);
  EXPECT_TRUE(unit_->sensor_on());
  EXPECT_EQ(ZORQuerySensor(handle_), ZOR_FINGER_NOT_PRESENT);
  ASSERT_EQ(ZORGetSensor(handle_, &state), ZOR_OK);
  // GetSensor gives 1 with the sensor on and no finger, and 3 once a finger lies on it.
  EXPECT_EQ(state, 1);
  unit_->PresentFinger(3);
  EXPECT_EQ(ZORQuerySensor(handle_), ZOR_OK);
  ASSERT_EQ(ZORGetSensor(handle_, &state), ZOR_OK);
  EXPECT_EQ(state, 3);
  ASSERT_EQ(ZORSetSensor(handle_, 0), ZOR_OK);
  EXPECT_FALSE(unit_->sensor_on());
  ASSERT_EQ(ZORFlashLEDs(handle_, 3), ZOR_OK);
  EXPECT_EQ(unit_->flash_count(), 3);
  ASSERT_EQ(RequestsOf(0x01).size(), 1u);
  EXPECT_EQ(RequestsOf(0x01)[0], std::vector<uint8_t>{1});
}

TEST_F(UnitTest, ImageBuffersRoundTripAndDraw) {
  StartUnit();
  Acquire();
  std::vector<uint8_t> grey(ZOR_GREY_SIZE), back(ZOR_GREY_SIZE);
  // i * 31 + i / 64 varies within and across rows: byte 0 is 0, and byte 64 is 1984 + 1 = 1985, so
  // 193 after wrapping.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 31 + i / 64);
  ASSERT_EQ(ZORWriteGreyData(handle_, grey.data()), ZOR_OK);
  EXPECT_EQ(unit_->GreyImage(), grey);
  ASSERT_EQ(ZORReadGreyData(handle_, back.data()), ZOR_OK);
  EXPECT_EQ(back, grey);

  std::vector<uint32_t> pixels(200 * 300, 0);
  ZOR_PIXEL_BUFFER window{pixels.data(), 200, 300, 200};
  std::fill(back.begin(), back.end(), 0);
  ASSERT_EQ(ZORReadGreyDataEx(handle_, &window, 5, 6, back.data()), ZOR_OK);
  EXPECT_EQ(back, grey);
  // The window's rows are 200 pixels wide, so index 6 * 200 + 5 + 3 = 1208 is grey byte 3 drawn at
  // column 8 of row 6, its value in all three low bytes under an 0xFF top byte.
  EXPECT_EQ(pixels[6 * 200 + 5 + 3], 0xFF000000u | grey[3] * 0x010101u);

  std::vector<uint8_t> mono(ZOR_MONO_SIZE), mono_back(ZOR_MONO_SIZE);
  // 255 - i starts at 0xFF, so the first mono bit is set.
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<uint8_t>(255 - i);
  ASSERT_EQ(ZORWriteMonoData(handle_, mono.data()), ZOR_OK);
  ASSERT_EQ(ZORReadMonoData(handle_, mono_back.data()), ZOR_OK);
  EXPECT_EQ(mono_back, mono);
  ASSERT_EQ(ZORReadDrawMonoDataWin32(handle_, &window, 0, 0, 64, 128, mono_back.data()), ZOR_OK);
  EXPECT_EQ(pixels[0], 0xFF000000u);  // first bit of 0xFF

  ASSERT_EQ(ZORClearGreyData(handle_), ZOR_OK);
  ASSERT_EQ(ZORReadGreyData(handle_, back.data()), ZOR_OK);
  EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0; }));
  ASSERT_EQ(ZORClearMonoData(handle_), ZOR_OK);
  EXPECT_EQ(ZORConvertGreyToMono(handle_), ZOR_FAIL);  // nothing to convert
}

TEST_F(UnitTest, AttributesProfileAndClearing) {
  StartUnit();
  Acquire();
  uint8_t attr[ZOR_ATTRIBUTE_SIZE], attr_back[ZOR_ATTRIBUTE_SIZE];
  for (size_t i = 0; i < sizeof attr; ++i) attr[i] = static_cast<uint8_t>(100 + i);
  ASSERT_EQ(ZORWriteAttributeData(handle_, 12, attr), ZOR_OK);
  ASSERT_EQ(ZORReadAttributeData(handle_, 12, attr_back), ZOR_OK);
  EXPECT_EQ(std::memcmp(attr, attr_back, sizeof attr), 0);

  const uint8_t patch[] = {9, 8, 7};
  // Three bytes go to offset 62; reading the whole profile shows byte 61 untouched and bytes 62 to
  // 64 patched.
  ASSERT_EQ(ZORWriteProfileData(handle_, 62, 3, patch), ZOR_OK);
  uint8_t profile[ZOR_PROFILE_SIZE];
  ASSERT_EQ(ZORReadProfileData(handle_, 0, ZOR_PROFILE_SIZE, profile), ZOR_OK);
  EXPECT_EQ(profile[61], 0);
  EXPECT_EQ(std::memcmp(profile + 62, patch, 3), 0);
  ASSERT_EQ(ZORClearProfileData(handle_), ZOR_OK);
  // Offset 62 with length 3 lands in profile[0] to profile[2], which must be zero after clearing.
  ASSERT_EQ(ZORReadProfileData(handle_, 62, 3, profile), ZOR_OK);
  EXPECT_EQ(profile[0] | profile[1] | profile[2], 0);

  unit_->StoreTemplate(8, ZorUnit::TemplateFor(8));
  // Clearing the flash removes stored templates and attribute data alike.
  ASSERT_EQ(ZORClearFlash(handle_), ZOR_OK);
  EXPECT_FALSE(unit_->SlotTemplate(8).has_value());
  ASSERT_EQ(ZORReadAttributeData(handle_, 12, attr_back), ZOR_OK);
  EXPECT_EQ(attr_back[0], 0);
}

TEST_F(UnitTest, ResetOnAPortOfItsOwn) {
  StartUnit();
  unit_->StoreTemplate(8, ZorUnit::TemplateFor(8));
  // ZORResetDevice opens its own port from type and number, without an acquired handle.
  ASSERT_EQ(ZORResetDevice(ZOR_PORT_SERIAL, 0), ZOR_OK);
  EXPECT_FALSE(unit_->SlotTemplate(8).has_value());
  // A unit that knows the encryption query is reset with a single 0xD0 request.
  EXPECT_EQ(RequestsOf(0xD0).size(), 1u);

  // An older unit without the encryption query is cleared store by store.
  unit_->SetEncryption(ZorUnit::Encryption::kUnknownCommand);
  unit_->StoreTemplate(0, ZorUnit::TemplateFor(1));
  unit_->ClearRequests();
  ASSERT_EQ(ZORResetDevice(ZOR_PORT_SERIAL, 0), ZOR_OK);
  std::vector<uint8_t> order;
  for (const auto& r : unit_->Requests()) order.push_back(r.command);
  // The exact command order is compared, so reordering the library's clearing steps fails here.
  EXPECT_EQ(order, (std::vector<uint8_t>{0x20, 0x25, 0x80, 0x90, 0x60, 0x50, 0xA0}));
  EXPECT_FALSE(unit_->SlotTemplate(0).has_value());
  EXPECT_EQ(ZORResetDevice(ZOR_PORT_TCPIP, 0), ZOR_INVALID_PORT_TYPE);
}

TEST_F(UnitTest, DirectControlMovesRawBytes) {
  StartUnit();
  Acquire();
  uint8_t reply[5] = {};
  // The frame goes out unchanged, and exactly five reply bytes must come back within 1000 ms.
  ASSERT_EQ(ZORDirectControl(handle_, kPresenceFrame, sizeof kPresenceFrame, reply, sizeof reply, 1000), ZOR_OK);
  const uint8_t accepted[] = {0x02, 0x02, 0x20, 0x86, 0x56};
  EXPECT_EQ(std::memcmp(reply, accepted, sizeof reply), 0);
  // Asking for more than comes back is no success.
  uint8_t more[6] = {};
  EXPECT_EQ(ZORDirectControl(handle_, kPresenceFrame, sizeof kPresenceFrame, more, sizeof more, 300),
            ZOR_HARDWARE_NOT_RESPONDING);
  // More bytes asked for than milliseconds given, on a silent line: the
  // wait still ends (a per-byte share rounded down to 0 would wait forever).
  std::vector<uint8_t> big(1000);
  EXPECT_EQ(ZORDirectControl(handle_, nullptr, 0, big.data(), 1000, 300), ZOR_HARDWARE_NOT_RESPONDING);
  // A zero timeout must also return rather than wait.
  EXPECT_EQ(ZORDirectControl(handle_, nullptr, 0, big.data(), 1000, 0), ZOR_HARDWARE_NOT_RESPONDING);
}

// Two threads use one handle at once and neither may see a failure, so each call's command and
// replies must stay apart from the other thread's.
TEST_F(UnitTest, TwoThreadsShareAHandle) {
  StartUnit();
  Acquire();
  unit_->StoreTemplate(1, ZorUnit::TemplateFor(1));
  unit_->PresentFinger(1);
  // Each counter is written by one thread only and read after both joins.
  int poll_failures = 0, read_failures = 0;
  std::thread poller([&] {
    for (int i = 0; i < 10; ++i) poll_failures += ZORQuerySensor(handle_) != ZOR_OK;
  });
  std::thread reader([&] {
    uint8_t t[ZOR_TEMPLATE_SIZE];
    for (int i = 0; i < 10; ++i) read_failures += ZORReadIndex(handle_, 1, t) != ZOR_OK;
  });
  poller.join();
  reader.join();
  EXPECT_EQ(poll_failures, 0);
  EXPECT_EQ(read_failures, 0);
}

}  // namespace
}  // namespace zor32_e2e
