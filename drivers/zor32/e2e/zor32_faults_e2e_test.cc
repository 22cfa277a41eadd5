// Faulty units and the release of handles with reads still running.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "drivers/zor32/e2e/zor32_test_unit.h"

namespace zor32_e2e {
namespace {

// Each fault below is set on the unit and three calls must return the codes listed for it; once
// the fault is cleared, a plain query on the same handle must succeed again, so no fault may leave
// the handle stuck.
TEST_F(UnitTest, FaultsGiveTheirCodesAndTheHandleRecovers) {
  StartUnit();
  Acquire();
  unit_->StoreTemplate(1, ZorUnit::TemplateFor(1));
  uint8_t tmpl[ZOR_TEMPLATE_SIZE];
  ZOR_DEVICE_INFO info{};
  // One row per fault, giving the expected result of the presence query, of reading slot 1 and of
  // reading the device information.
  const struct {
    ZorUnit::Fault fault;
    const char* what;
    int32_t query, read_index, device_info;
  } cases[] = {
      {ZorUnit::Fault::kBadChecksum, "bad checksum", ZOR_CHECKSUM_ERROR, ZOR_CHECKSUM_ERROR, ZOR_CHECKSUM_ERROR},
      {ZorUnit::Fault::kWrongEcho, "wrong echo", ZOR_FAIL, ZOR_FAIL, ZOR_OK},  // info replies carry no echo check
      {ZorUnit::Fault::kSilent, "silence", ZOR_HARDWARE_NOT_RESPONDING, ZOR_HARDWARE_NOT_RESPONDING,
       ZOR_HARDWARE_NOT_RESPONDING},
      {ZorUnit::Fault::kShortReplies, "short replies", ZOR_HARDWARE_NOT_RESPONDING, ZOR_HARDWARE_NOT_RESPONDING,
       ZOR_HARDWARE_NOT_RESPONDING},
      {ZorUnit::Fault::kStreamGarbage, "streaming line", ZOR_CLEAR_RX_BUFFER_FAILURE, ZOR_CLEAR_RX_BUFFER_FAILURE,
       ZOR_CLEAR_RX_BUFFER_FAILURE},
  };
  for (const auto& c : cases) {
    unit_->SetFault(c.fault);
    EXPECT_EQ(ZORQueryDevice(handle_), c.query) << c.what;
    // Filling with 0xEE before each read lets tmpl[0] show whether a failing read wrote any bytes;
    // every row expects the read to fail, so this check runs for each fault.
    std::memset(tmpl, 0xEE, sizeof tmpl);
    EXPECT_EQ(ZORReadIndex(handle_, 1, tmpl), c.read_index) << c.what;
    if (c.read_index != ZOR_OK) {
      EXPECT_EQ(tmpl[0], 0xEE) << c.what << ": a failed read left bytes behind";
    }
    EXPECT_EQ(ZORGetDeviceInfo(handle_, &info), c.device_info) << c.what;
    // The fault is cleared before the recovery query, and the next row then sets its own fault.
    unit_->SetFault(ZorUnit::Fault::kNone);
    EXPECT_EQ(ZORQueryDevice(handle_), ZOR_OK) << c.what << ": no recovery";
  }
}

// Each cut-off reply must be rejected, and the handle must still serve the call that follows.
TEST_F(UnitTest, ReplyCutOffInTheMiddleIsNotUsed) {
  StartUnit();
  Acquire();
  unit_->StoreTemplate(1, ZorUnit::TemplateFor(1));
  kzv::sim::Faults cut;
  // With once set, the truncation hits a single reply and later replies arrive whole, which is
  // what lets the last read succeed.
  cut.once = true;
  // The only reply stops one byte short: the line goes quiet.
  cut.truncate_to = 4;
  unit_->SetFaults(cut);
  EXPECT_EQ(ZORQueryDevice(handle_), ZOR_HARDWARE_NOT_RESPONDING);
  // The first of five chunk replies stops after 30 of its 69 bytes: the
  // next reply's bytes fill the hole and the sum gives it away.
  cut.truncate_to = 30;
  // Setting the faults again arms the one-shot truncation once more, now at 30 bytes, for the
  // first reply of the next call.
  unit_->SetFaults(cut);
  uint8_t tmpl[ZOR_TEMPLATE_SIZE];
  std::memset(tmpl, 0xEE, sizeof tmpl);
  EXPECT_EQ(ZORReadIndex(handle_, 1, tmpl), ZOR_CHECKSUM_ERROR);
  EXPECT_EQ(tmpl[0], 0xEE);
  EXPECT_EQ(ZORReadIndex(handle_, 1, tmpl), ZOR_OK);  // the drain clears what was left
}

// A unit that answers only after its caller has given up: the late replies
// arrive once the next call's command is on the wire, after that call's
// drain and ahead of its own replies, and that call must still succeed.
TEST_F(UnitTest, LateRepliesOfABrokenOffCallDoNotFailTheNextCall) {
  StartUnit();
  Acquire();
  unit_->StoreTemplate(3, ZorUnit::TemplateFor(3));
  // Each row gives how many replies the unit holds back, the call that gives up on them, and the
  // follow-up whose checks must pass; clearing an index is held for two replies because it answers
  // again on completion.
  const struct {
    const char* what;
    int late_replies;
    std::function<int32_t(ZOR_HANDLE*)> broken_off;
    std::function<void(ZOR_HANDLE*)> next;
  } cases[] = {
      {"presence query, then the sensor query", 1, ZORQueryDevice,
       [](ZOR_HANDLE* h) { EXPECT_EQ(ZORQuerySensor(h), ZOR_FINGER_NOT_PRESENT); }},
      {"presence query, then the device information (no echo check)", 1, ZORQueryDevice,
       [](ZOR_HANDLE* h) {
         ZOR_DEVICE_INFO info{};
         ASSERT_EQ(ZORGetDeviceInfo(h, &info), ZOR_OK);
         // These values match what the unit reports in the device-information test, so the late
         // reply was not taken as the information reply.
         EXPECT_EQ(info.value[2], 1001);
         EXPECT_EQ(info.value[0], 0x0103);
       }},
      {"presence query, then a template read", 1, ZORQueryDevice,
       [](ZOR_HANDLE* h) {
         uint8_t tmpl[ZOR_TEMPLATE_SIZE];
         ASSERT_EQ(ZORReadIndex(h, 3, tmpl), ZOR_OK);
         const ZorUnit::Template expected = ZorUnit::TemplateFor(3);
         // A full byte compare with template 3 shows that none of the late reply's bytes ended up
         // in the template.
         EXPECT_TRUE(std::equal(expected.begin(), expected.end(), tmpl));
       }},
      {"index clear with its completion, then a level set with its own completion", 2,
       [](ZOR_HANDLE* h) { return ZORClearIndex(h, 7); },
       [this](ZOR_HANDLE* h) {
         EXPECT_EQ(ZORSetCompareLevel(h, 3, 4), ZOR_OK);
         // SlotLevel reads the unit's own state, so this checks that the set command reached it,
         // not only the returned code.
         EXPECT_EQ(unit_->SlotLevel(3), 4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unit_->HoldReplies(c.late_replies);
    // ASSERT, since a row means nothing unless this call really gave up; had it not timed out, the
    // held replies would not be late.
    ASSERT_EQ(c.broken_off(handle_), ZOR_HARDWARE_NOT_RESPONDING);
    c.next(handle_);
    EXPECT_EQ(ZORQueryDevice(handle_), ZOR_OK) << "the line is clean afterwards";
  }
}

// OnRead fills this in from the thread that runs the read, while the test reads it from its own;
// -100 marks a result never written.
struct ReadDone {
  std::atomic<int> calls{0};
  std::atomic<int32_t> result{-100};
  void* second = nullptr;
};

// The result and user2 are stored before calls is incremented, so a thread that sees calls above
// zero also sees both.
void OnRead(void* user, int32_t result, void* user2) {
  auto* done = static_cast<ReadDone*>(user);
  done->result = result;
  done->second = user2;
  done->calls++;
}

TEST_F(UnitTest, ReleaseWaitsForAnAsynchronousRead) {
  StartUnit();
  Acquire();
  std::vector<uint8_t> grey(ZOR_GREY_SIZE);
  // The low byte of i ^ (i >> 8) keeps the pattern from repeating every 256 bytes: byte 1 is 1,
  // while byte 257 is 0x101 ^ 0x1 = 0x100, so 0.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i ^ (i >> 8));
  ASSERT_EQ(ZORWriteGreyData(handle_, grey.data()), ZOR_OK);

  std::vector<uint8_t> image(ZOR_GREY_SIZE, 0);
  ReadDone done;
  ASSERT_EQ(ZORAsyncReadGreyData(handle_, image.data(), OnRead, &done), ZOR_OK);
  // Release is called at once, with no wait on done; the checks below rely on it returning only
  // after the read and its callback have finished.
  ASSERT_EQ(ZORReleaseDevice(handle_), ZOR_OK);
  handle_ = nullptr;
  // The read ran to its end before the handle went away.
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.result, ZOR_OK);
  EXPECT_EQ(done.second, &done);
  EXPECT_EQ(image, grey);
}

TEST_F(UnitTest, AsynchronousReadAndDrawReportsItsResult) {
  StartUnit();
  Acquire();
  std::vector<uint8_t> mono(ZOR_MONO_SIZE, 0xFF);
  ASSERT_EQ(ZORWriteMonoData(handle_, mono.data()), ZOR_OK);
  std::vector<uint8_t> image(ZOR_MONO_SIZE, 0);
  std::vector<uint32_t> pixels(64 * 64, 0);
  ZOR_PIXEL_BUFFER dc{pixels.data(), 64, 64, 64};
  ReadDone done;
  ASSERT_EQ(ZORAsyncReadDrawMonoDataWin32(handle_, &dc, 0, 0, 64, 64, image.data(), OnRead, &done), ZOR_OK);
  while (done.calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(done.result, ZOR_OK);
  EXPECT_EQ(image, mono);
  // Every mono byte is 0xFF, so every bit is set and the last pixel is drawn as 0xFF000000 too.
  EXPECT_EQ(pixels[64 * 64 - 1], 0xFF000000u);

  // A failed read is reported as such, not as success.
  unit_->SetFault(ZorUnit::Fault::kSilent);
  ReadDone failed;
  ASSERT_EQ(ZORAsyncReadGreyData(handle_, image.data(), OnRead, &failed), ZOR_OK);
  // The release again waits out the read, so the failed callback has already run when the counts
  // are checked.
  ASSERT_EQ(ZORReleaseDevice(handle_), ZOR_OK);
  handle_ = nullptr;
  EXPECT_EQ(failed.calls, 1);
  EXPECT_EQ(failed.result, ZOR_HARDWARE_NOT_RESPONDING);
}

struct SelfRelease {
  ZOR_HANDLE* handle = nullptr;
  std::atomic<int32_t> release_result{-100};
  std::atomic<bool> done{false};
};

void ReleaseFromCallback(void* user, int32_t, void*) {
  auto* s = static_cast<SelfRelease*>(user);
  s->release_result = ZORReleaseDevice(s->handle);
  s->done = true;
}

// Release waits for running reads, so from inside the read's own callback it must refuse with
// ZOR_BUSY and leave the handle open.
TEST_F(UnitTest, ReadCallbackCannotReleaseItsOwnHandle) {
  StartUnit();
  Acquire();
  std::vector<uint8_t> image(ZOR_MONO_SIZE);
  SelfRelease s;
  s.handle = handle_;
  ASSERT_EQ(ZORAsyncReadMonoData(handle_, image.data(), ReleaseFromCallback, &s), ZOR_OK);
  while (!s.done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(s.release_result, ZOR_BUSY);
  // handle_ is not cleared, so TearDown still releases the handle and expects ZOR_OK.
  EXPECT_EQ(ZORQueryDevice(handle_), ZOR_OK);  // still usable; TearDown releases it
}

// One thread keeps reading slot 1 while the main thread releases the handle; each read must either
// succeed or get ZOR_INVALID_HANDLE, never another code.
TEST_F(UnitTest, CallersWaitingDuringReleaseGetInvalidHandle) {
  StartUnit();
  Acquire();
  unit_->StoreTemplate(1, ZorUnit::TemplateFor(1));
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  // The thread uses this copy because handle_ is set to nullptr below while the thread still runs.
  ZOR_HANDLE* handle = handle_;
  std::thread caller([&] {
    uint8_t tmpl[ZOR_TEMPLATE_SIZE];
    while (!stop) {
      const int32_t rc = ZORReadIndex(handle, 1, tmpl);
      if (rc == ZOR_INVALID_HANDLE) break;
      if (rc != ZOR_OK) unexpected++;
    }
  });
  // The pause lets many reads complete first, so the release meets a caller that is in a call or
  // about to make one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ZORReleaseDevice(handle_), ZOR_OK);
  handle_ = nullptr;
  // stop is set only after the release, ending the loop even if the thread never saw
  // ZOR_INVALID_HANDLE.
  stop = true;
  caller.join();
  EXPECT_EQ(unexpected, 0);
}

}  // namespace
}  // namespace zor32_e2e
