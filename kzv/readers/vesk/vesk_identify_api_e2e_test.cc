// The unit back end against the simulated identification unit on a real
// pseudo-terminal, through libZOR32.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "kzv/readers/vesk/cwait_timer.h"
#include "kzv/readers/vesk/vesk_identify_api.h"
#include "platform/testing/fake_clock.h"
#include "sim/zor_unit.h"

namespace {

using kzv::sim::ZorUnit;

// Every reading of the time moves it on by a second, so a capture time-out
// of 30 s runs out after 30 polls instead of 30 seconds.
class SteppingClock : public kzv::Clock {
 public:
  kzv::Tick Now() const override { return tick_.fetch_add(stepping_ ? 1000 : 0); }
  std::time_t WallNow() const override { return 1700000000; }
  void SetStepping(bool on) { stepping_ = on; }

 private:
  mutable std::atomic<kzv::Tick> tick_{0};
  std::atomic<bool> stepping_{true};
};

// The person at the unit: answers the prompt and maybe lays a finger on.
struct Prompt {
  ZorUnit* unit = nullptr;
  int answer = 1;
  std::optional<uint32_t> finger;
  std::atomic<int> calls{0};
  int late_replies = 0;  // the capture's first replies come too late, once

  static int Callback(void* argument, int message) {
    auto* self = static_cast<Prompt*>(argument);
    EXPECT_EQ(message, 2);
    ++self->calls;
    if (self->unit != nullptr) {
      self->unit->PresentFinger(self->finger);
      self->unit->HoldReplies(std::exchange(self->late_replies, 0));
    }
    return self->answer;
  }
};

class VeskApi : public ::testing::Test {
 protected:
  void StartUnit(uint16_t slots = 1001) {
    ZorUnit::Options o;
    o.unit_baud = 57600;  // the first rate the library tries
    o.slot_count = slots;
    unit_ = std::make_unique<ZorUnit>("ident-unit", o);
    ASSERT_TRUE(unit_->Start());
    // COM9 leads nowhere, whatever serial ports this machine has.
    const std::string map = "COM3=" + unit_->device_path() + ",COM9=/nonexistent/kzv-vesk-test-tty";
    ::setenv("KZV_COM_MAP", map.c_str(), 1);
    api_ = std::make_unique<vesk_identify_api>(clock_);
    prompt_.unit = unit_.get();
  }
  void Open() { ASSERT_NO_THROW(api_->open("COM3")); }
  void TearDown() override {
    api_.reset();
    if (unit_) unit_->Stop();
    ::unsetenv("KZV_COM_MAP");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void Enroll(const std::string& person, int hand, int finger, uint32_t identity) {
    prompt_.finger = identity;
    api_->enroll(person, hand, finger, &Prompt::Callback, &prompt_, 30);
    unit_->PresentFinger(std::nullopt);
  }
  std::string TempFile(const std::string& name) {
    if (dir_.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-XXXXXX").string();
      dir_ = mkdtemp(tmpl.data());
    }
    return (std::filesystem::path(dir_) / name).string();
  }

  SteppingClock clock_;
  std::unique_ptr<ZorUnit> unit_;
  std::unique_ptr<vesk_identify_api> api_;
  Prompt prompt_;
  std::string dir_;
};

TEST(VeskPortText, PortNumbers) {
  const struct {
    const char* text;
    int number;
  } cases[] = {{"COM1", 0}, {"com3", 2}, {"COM3", 2}, {"COM12", 11}, {"LPT1", -1}, {"", -1}, {"COM", -1}};
  for (const auto& c : cases) EXPECT_EQ(vesk_identify_api::PortNumber(c.text), c.number) << c.text;
}

TEST(VeskWaitTimer, FiresAtItsDueTime) {
  kzv::FakeClock clock(0xFFFFF000u);  // across the tick wrap
  CWaitTimer timer(clock);
  EXPECT_FALSE(timer.IsExpired());
  timer.Start(30);
  clock.Advance(29999);
  EXPECT_FALSE(timer.IsExpired());
  clock.Advance(1);
  EXPECT_TRUE(timer.IsExpired());
}

TEST_F(VeskApi, OpenOnLowerAndUpperCasePortAndRefuseOtherPorts) {
  StartUnit();
  EXPECT_NO_THROW(api_->open("com3"));
  EXPECT_EQ(api_->slot_count(), 1001);
  EXPECT_EQ(api_->template_length(), size_t{ZorUnit::kTemplateBytes});
  EXPECT_NO_THROW(api_->open("COM3"));  // a second open replaces the handle
  try {
    api_->open("LPT1");
    FAIL() << "LPT1 opened";
  } catch (const identify_file_io& e) {
    EXPECT_STREQ(e.what(), "open LPT1");
    EXPECT_EQ(e.code(), -1);
  }
  // A port with nothing behind it is a device failure, named after the port.
  try {
    api_->open("COM9");
    FAIL() << "COM9 opened";
  } catch (const identify_exception& e) {
    EXPECT_STREQ(e.what(), "open COM9");
    EXPECT_TRUE(dynamic_cast<const identify_non_critical*>(&e) || dynamic_cast<const identify_critical*>(&e));
  }
}

TEST_F(VeskApi, EnrolTakesTheLowestFreeSlotAndIdentifiesItsOwner) {
  StartUnit();
  Open();
  Enroll("Meier", 1, 2, 7);
  Enroll("Schulz", 2, 1, 9);
  Enroll("Meier", 2, 5, 11);
  EXPECT_EQ(api_->Indices(), (std::vector<int>{1, 3, 2}));  // by person, then order of enrolment
  EXPECT_EQ(unit_->SlotTemplate(1), ZorUnit::TemplateFor(7));
  EXPECT_EQ(unit_->SlotTemplate(2), ZorUnit::TemplateFor(9));
  std::vector<finger_record> meier;
  api_->get_fingers("Meier", meier);
  ASSERT_EQ(meier.size(), 2u);
  const ZorUnit::Template seven = ZorUnit::TemplateFor(7);
  EXPECT_EQ(meier[0].template_data, std::vector<uint8_t>(seven.begin(), seven.end()));
  EXPECT_EQ(meier[0].scanner_type_key, "vesk");
  EXPECT_EQ(meier[0].range_high, 1000u);

  std::string person;
  int hand = 0, finger = 0, level = 0;
  bool in_range = false;
  prompt_.finger = 9;
  api_->identify(person, hand, finger, level, in_range, &Prompt::Callback, &prompt_, 30);
  EXPECT_EQ(person, "Schulz");
  EXPECT_EQ(hand, 2);
  EXPECT_EQ(finger, 1);
  EXPECT_TRUE(in_range);
  EXPECT_GT(level, 0);

  // The range bounds both count; one above the level does not.
  api_->set_finger_range("Schulz", 2, 1, level, level);
  api_->identify(person, hand, finger, level, in_range, &Prompt::Callback, &prompt_, 30);
  EXPECT_TRUE(in_range);
  api_->set_finger_range("Schulz", 2, 1, level + 1, 1000);
  api_->identify(person, hand, finger, level, in_range, &Prompt::Callback, &prompt_, 30);
  EXPECT_EQ(person, "Schulz");
  EXPECT_FALSE(in_range);

  // A finger nobody enrolled: no person.
  prompt_.finger = 12345;
  api_->identify(person, hand, finger, level, in_range, &Prompt::Callback, &prompt_, 30);
  EXPECT_EQ(person, "");
  EXPECT_FALSE(in_range);
}

TEST_F(VeskApi, IdentifyWithoutRecordsNeverPrompts) {
  StartUnit();
  Open();
  std::string person = "x";
  int level = 5;
  bool in_range = true;
  api_->identify(person, level, in_range, &Prompt::Callback, &prompt_, 30);
  EXPECT_EQ(person, "");
  EXPECT_EQ(level, 0);
  EXPECT_FALSE(in_range);
  EXPECT_EQ(prompt_.calls, 0);
}

TEST_F(VeskApi, NoFingerOrACancelledPromptYieldsNothing) {
  StartUnit();
  Open();
  Enroll("Meier", 1, 2, 7);
  // Time-out: no finger within 30 s.
  prompt_.finger = std::nullopt;
  try {
    api_->enroll("Schulz", 1, 1, &Prompt::Callback, &prompt_, 30);
    FAIL();
  } catch (const identify_time_out& e) {
    EXPECT_STREQ(e.what(), "identify_finger");
  }
  EXPECT_EQ(api_->person_count(), 1u);
  EXPECT_FALSE(unit_->sensor_on());

  // A prompt answered with anything but "go on" is a cancel: the image the
  // unit still holds from Meier's capture is neither enrolled nor matched.
  unit_->PresentFinger(7);
  prompt_.unit = nullptr;
  prompt_.answer = 0;
  // The cancel names the operation that was refused: no finger was awaited.
  auto refused = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const identify_time_out& e) {
      return e.what();
    }
    return "no time-out";
  };
  EXPECT_EQ(refused([&] { api_->enroll("Schulz", 1, 1, &Prompt::Callback, &prompt_, 30); }), "add_finger");
  std::string person;
  int hand = 0, finger = 0, level = 0;
  bool in_range = false;
  EXPECT_EQ(refused([&] { api_->identify(person, hand, finger, level, in_range, &Prompt::Callback, &prompt_, 30); }),
            "identify");
  EXPECT_EQ(person, "");
  EXPECT_EQ(api_->person_count(), 1u);
}

TEST_F(VeskApi, DeletedFingersFreeAndEmptyTheirSlots) {
  StartUnit();
  Open();
  Enroll("A", 1, 1, 1);
  Enroll("B", 1, 1, 2);
  Enroll("C", 1, 1, 3);
  Enroll("D", 1, 1, 4);
  api_->delete_person("C");
  EXPECT_FALSE(unit_->SlotTemplate(3).has_value());
  Enroll("E", 1, 2, 5);
  std::vector<finger_record> e;
  api_->get_finger("E", 1, 2, e);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].index, 3);
  api_->delete_finger("E", 1, 1);  // not enrolled: nothing happens
  EXPECT_EQ(api_->person_count(), 4u);
  api_->delete_finger("E", 1, 2);
  EXPECT_EQ(api_->person_count(), 3u);
  EXPECT_FALSE(unit_->SlotTemplate(3).has_value());
}

TEST_F(VeskApi, NoFreeSlotEndsTheEnrolmentWithoutARecord) {
  StartUnit(3);  // slots 1 and 2 are usable
  Open();
  Enroll("A", 1, 1, 1);
  Enroll("B", 1, 1, 2);
  try {
    Enroll("C", 1, 1, 3);
    FAIL();
  } catch (const identify_critical& e) {
    EXPECT_STREQ(e.what(), "add_finger");
    EXPECT_EQ(e.code(), ZOR_INVALID_INDEX);
  }
  EXPECT_EQ(api_->Indices(), (std::vector<int>{1, 2}));
}

TEST_F(VeskApi, LoadRenumbersInFileOrderAndSaveKeepsEveryField) {
  StartUnit();
  Open();
  Enroll("Zeta", 1, 1, 21);
  Enroll("Alpha", 2, 3, 22);
  Enroll("Mu", 1, 4, 23);
  api_->set_finger_range("Mu", 1, 4, 5, 50);
  const std::string file = TempFile("BelvarionDaten.txt");
  api_->save(file);
  std::vector<finger_record> before;
  for (const char* p : {"Alpha", "Mu", "Zeta"}) api_->get_fingers(p, before);

  // Fresh unit and back end: the file alone brings them back.
  api_.reset();
  unit_->Stop();
  StartUnit();
  Open();
  api_->load(file);
  EXPECT_EQ(api_->Indices(), (std::vector<int>{1, 2, 3}));
  std::vector<finger_record> after;
  for (const char* p : {"Alpha", "Mu", "Zeta"}) api_->get_fingers(p, after);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    finger_record a = after[i], b = before[i];
    EXPECT_EQ(a.index, static_cast<int>(i) + 1);  // file order is table order
    a.index = b.index = 0;
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(unit_->SlotTemplate(2), ZorUnit::TemplateFor(23));
  std::string person;
  int level = 0;
  bool in_range = false;
  prompt_.finger = 21;
  api_->identify(person, level, in_range, &Prompt::Callback, &prompt_, 30);
  EXPECT_EQ(person, "Zeta");
}

TEST_F(VeskApi, BadFilesLeaveTheTableEmpty) {
  StartUnit();
  Open();
  Enroll("A", 1, 1, 1);
  EXPECT_THROW(api_->load(TempFile("missing.txt")), identify_file_io);
  EXPECT_EQ(api_->person_count(), 0u);

  // A template shorter than the unit's is refused before it reaches the
  // library, which would read a whole template from it.
  const std::string file = TempFile("short.txt");
  std::ofstream(file) << "Meier;0;1;2;0;1700000000;0;0;1000;0;1,2,3;vesk;\n";
  try {
    api_->load(file);
    FAIL();
  } catch (const identify_file_io& e) {
    EXPECT_EQ(std::string(e.what()), "load: " + file);
  }
  EXPECT_EQ(api_->person_count(), 0u);
}

TEST_F(VeskApi, CloseAbortsAWaitingCaptureAndBusyOnlyTries) {
  StartUnit();
  Open();
  Enroll("A", 1, 1, 1);
  clock_.SetStepping(false);  // the capture would wait forever
  prompt_.finger = std::nullopt;
  std::atomic<bool> timed_out{false};
  std::thread worker([&] {
    std::string person;
    int level = 0;
    bool in_range = false;
    try {
      api_->identify(person, level, in_range, &Prompt::Callback, &prompt_, 30);
    } catch (const identify_time_out&) {
      timed_out = true;
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!api_->is_busy() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(api_->is_busy());
  api_->close();
  worker.join();
  EXPECT_TRUE(timed_out);
  EXPECT_FALSE(api_->is_busy());
}

// The unit answers the capture's first command (the clearing of the work
// slot, acceptance and completion) only after the library has given up:
// that identification ends as a device fault, and the late replies arrive
// while the next identification's first command is on the wire. The next
// identification finds the finger.
TEST_F(VeskApi, IdentificationAfterOneTheUnitAnsweredTooLateFindsTheFinger) {
  StartUnit();
  Open();
  Enroll("A", 1, 2, 7);
  std::string person;
  int level = 0;
  bool in_range = false;
  prompt_.finger = 7;
  prompt_.late_replies = 2;
  try {
    api_->identify(person, level, in_range, &Prompt::Callback, &prompt_, 30);
    FAIL() << "the unit's reply was late";
  } catch (const identify_critical& e) {
    EXPECT_STREQ(e.what(), "identify");
    EXPECT_EQ(e.code(), ZOR_HARDWARE_NOT_RESPONDING);
  }
  ASSERT_NO_THROW(api_->identify(person, level, in_range, &Prompt::Callback, &prompt_, 30));
  EXPECT_EQ(person, "A");
  EXPECT_TRUE(in_range);
}

TEST_F(VeskApi, DeviceFaultsByKind) {
  StartUnit();
  Open();
  Enroll("A", 1, 1, 1);
  std::string person;
  int level = 0;
  bool in_range = false;
  // A bad checksum is critical.
  unit_->SetFault(ZorUnit::Fault::kBadChecksum);
  try {
    api_->identify(person, level, in_range, &Prompt::Callback, &prompt_, 30);
    FAIL();
  } catch (const identify_critical& e) {
    EXPECT_STREQ(e.what(), "identify");
    EXPECT_EQ(e.code(), ZOR_CHECKSUM_ERROR);
  }
  // A wrong echo before the capture is non-critical.
  unit_->SetFault(ZorUnit::Fault::kWrongEcho);
  try {
    api_->enroll("B", 1, 1, &Prompt::Callback, &prompt_, 30);
    FAIL();
  } catch (const identify_non_critical& e) {
    EXPECT_STREQ(e.what(), "add_finger");
    EXPECT_EQ(e.code(), -1);
  }
  unit_->SetFault(ZorUnit::Fault::kNone);
  EXPECT_EQ(api_->person_count(), 1u);
  // Speeds outside 0..5 go out as code 6.
  unit_->ClearRequests();
  api_->set_transfer_speed(9);
  api_->set_transfer_speed(6);
  std::vector<std::vector<uint8_t>> speeds;
  for (const auto& r : unit_->Requests()) {
    if (r.command == 0xC0) speeds.push_back(r.data);
  }
  ASSERT_EQ(speeds.size(), 2u);
  EXPECT_EQ(speeds[0], speeds[1]);
}

}  // namespace
