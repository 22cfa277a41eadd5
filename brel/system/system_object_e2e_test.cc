// The system object against the simulated sensor over its sockets, with the
// settings file in a test folder and an injected pause between retries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "brel/archive/archive_test_support.h"
#include "brel/archive/passing_fault.h"
#include "brel/records/failure.h"
#include "brel/records/image_records.h"
#include "brel/system/system_object.h"
#include "sim/fingerprint_sensor.h"
#include "sim/fingerprint_test_images.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using kzv::sim::test_images::kH;
using kzv::sim::test_images::kW;
// Grey values 1..254 only: the marker colours leave them as they are.
using kzv::sim::test_images::Picture;

// Records every requested pause instead of waiting, so a test can count the retries of a capture
// and check their length without slowing down; `on_pause` lets a test act between two tries.
class CountingSleeper : public kzv::Sleeper {
 public:
  void SleepMs(std::uint32_t ms) override {
    pauses.push_back(ms);
    // An empty hook is skipped, so tests that only count pauses need not set it.
    if (on_pause) on_pause();
  }
  std::vector<std::uint32_t> pauses;
  std::function<void()> on_pause;
};

// Runs `f` and answers the code of the Failure it throws, 0 when it returns normally; any other
// exception passes through and fails the test. A Failure carrying code 0 cannot be told apart from
// no throw.
int ThrownCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& failure) {
    return failure.code;
  }
  return 0;
}

class SystemObjectE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process id, so test binaries run side by side do not share files; remove_all
    // clears what an earlier run with the same id left.
    root_ = fs::temp_directory_path() / ("brel-system-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "etc");
    // The simulator must be running before any test opens the sensor; its folder is exported in
    // KZV_SENSOR_DIR before the system object is built.
    ASSERT_TRUE(sim_.Start((root_ / "sensor").string()));
    ::setenv("KZV_SENSOR_DIR", (root_ / "sensor").c_str(), 1);
    // Every capture serves this picture, which is what the picture tests compare against.
    sim_.FingerOn(Picture());
    SystemOptions options;
    // Registry store and settings folder both lie under the test folder, so tesmar.ini written by
    // Settings() is the file read and no store outside the test is touched.
    options.registry_root = (root_ / "registry").string();
    options.settings_folder = (root_ / "etc").string();
    // The counting sleeper makes retries free and countable; the fixed working directory lets the
    // construction test compare it with the test folder.
    options.sleeper = &sleeper_;
    options.working_directory = [this] { return root_.string(); };
    system_ = std::make_unique<SystemObject>(std::move(options));
  }
  void TearDown() override {
    // The system object goes first: its destructor closes an open device while the simulator still
    // answers, and only then are the simulator and the files removed.
    system_.reset();
    sim_.Stop();
    fs::remove_all(root_);
  }
  // Overwrites tesmar.ini in place; the temporary stream is flushed and closed at the end of the
  // statement, before the next call reads the file.
  void Settings(const std::string& text) { std::ofstream(root_ / "etc" / "tesmar.ini") << text; }

  fs::path root_;
  kzv::sim::FingerprintSensorSim sim_;
  CountingSleeper sleeper_;
  std::unique_ptr<SystemObject> system_;
};

TEST_F(SystemObjectE2eTest, ConstructionSetsDefaultsKeysAndWorkingFolder) {
  EXPECT_EQ(system_->registry_base_key(), "SOFTWARE\\Korvanta Technologies\\Ravelok");
  EXPECT_EQ(system_->sensor_group(), "SDK\\Sensor");
  EXPECT_EQ(system_->working_directory(), root_.string());
  // The test expects 0 here and 1 once a file with no DefaultReplace key has been read, as the
  // open test shows.
  EXPECT_EQ(system_->default_replace(), 0);  // until the file is read
  EXPECT_EQ(system_->settings().sensor.port, "lpt1");
  EXPECT_EQ(system_->settings().network_name, "1475HC92933GZW38");
  // The check run at construction is expected to leave no CHECKERR.txt in the working folder, and
  // running it again answers 0.
  EXPECT_FALSE(fs::exists(root_ / "CHECKERR.txt"));
  EXPECT_EQ(RecordMemorySelfCheck(root_.string()), 0);
}

TEST_F(SystemObjectE2eTest, SettingsFileFolderIsASettingDefaultingToTheLibrarysFolder) {
  SystemOptions options;
  options.registry_root = (root_ / "registry").string();
  SystemObject system(std::move(options));
  // Only the path is checked here, not the answer, because the library's folder may hold no
  // settings file.
  system.ReadSettingsFile();
  EXPECT_EQ(system.settings_file(), (fs::canonical("/proc/self/exe").parent_path() / "tesmar.ini").string());

  fs::create_directories(root_ / "site");
  std::ofstream(root_ / "site" / "tesmar.ini") << "[Sensor]\nSensorPort=usb\n";
  kzv::RegistryKey key;
  ASSERT_EQ(system.registry().CreateKey(SettingsKeyPath(kGeneralGroup), &key), kzv::RegStatus::kOk);
  // The folder value is written after construction, yet the next read follows it, so the registry
  // is asked again on each read of the file.
  key.SetString("SettingsFolder", (root_ / "site").string());
  EXPECT_EQ(system.ReadSettingsFile(), 0);
  EXPECT_EQ(system.settings_file(), (root_ / "site" / "tesmar.ini").string());
  EXPECT_EQ(system.settings().sensor.port, "usb");
}

TEST_F(SystemObjectE2eTest, AFailedConstructionLeavesNoObjectInsteadOfEndingTheProcess) {
  SystemOptions options;
  // A throwing working-directory source must make Create answer null rather than let the exception
  // out; the second object, identical but for a working source, shows the null comes from that
  // throw.
  options.working_directory = []() -> std::string { throw std::runtime_error("no folder"); };
  EXPECT_EQ(SystemObject::Create(std::move(options)), nullptr);
  SystemOptions fine;
  fine.working_directory = [] { return std::string("/tmp"); };
  EXPECT_NE(SystemObject::Create(std::move(fine)), nullptr);
}

TEST_F(SystemObjectE2eTest, OpenTakesThePortOfTheSettingsFileAndCloses) {
  // Upper case, spaces round "=" and a trailing "#" remark still give port 2, as the first control
  // logged by the simulator shows.
  Settings("[Sensor]\nSensorPort = LPT2 # second port\n");
  SensorDevice& device = system_->OpenSensor();
  EXPECT_TRUE(device.is_open());
  EXPECT_EQ(system_->sensor_key_path(), "SOFTWARE\\Korvanta Technologies\\Ravelok\\1.50\\SDK\\Sensor");
  EXPECT_EQ(system_->settings_file(), (root_ / "etc" / "tesmar.ini").string());
  EXPECT_EQ(system_->default_replace(), 1);
  EXPECT_EQ(sim_.Log().front(), "ctl 0x162010 port 2 1");
  // Opening again while open throws 4101; closing an already closed sensor throws 4100, and the
  // first close leaves no device behind.
  EXPECT_EQ(ThrownCode([&] { system_->OpenSensor(); }), 4101);
  system_->CloseSensor();
  EXPECT_EQ(system_->device(), nullptr);
  EXPECT_EQ(ThrownCode([&] { system_->CloseSensor(); }), 4100);
}

TEST_F(SystemObjectE2eTest, OpenRefusalsThrowTheirCodesAndLeaveNoDevice) {
  struct Case {
    const char* settings;
    int code;
  };
  const Case cases[] = {
      {"[Sensor]\nSensorPort=lpt3\n", 4200},
      {"[Sensor]\nSensorResX=0\n", 4002},
      {"[Sensor]\nSensorResX=-224\n", 4002},
      {"[Sensor]\nSensorResY=100000\n", 4004},
      {"[Sensor]\nSensorResX=2147483647\n", 4002},
      {"[General]\nDefaultReplace=0\n[Sensor]\nSensorPort=lpt1\n", 2002},
  };
  // All cases share one object, so each refusal must leave no device for the next case to trip
  // over.
  for (const Case& c : cases) {
    Settings(c.settings);
    EXPECT_EQ(ThrownCode([&] { system_->OpenSensor(); }), c.code) << c.settings;
    EXPECT_EQ(system_->device(), nullptr) << c.settings;
  }
  // Checked after the loop: the error text is the one of the last case, the 2002 answer, naming
  // the missing SensorResX.
  EXPECT_EQ(system_->last_settings_error(), "The parameter SensorResX in section Sensor is missing in file " +
                                                (root_ / "etc" / "tesmar.ini").string() + ".");
  // With the simulator gone the open fails with a code that depends on the port: 4828 for usb,
  // 4810 for lpt1.
  sim_.Stop();
  Settings("[Sensor]\nSensorPort=usb\n");
  EXPECT_EQ(ThrownCode([&] { system_->OpenSensor(); }), 4828);
  Settings("[Sensor]\nSensorPort=lpt1\n");
  EXPECT_EQ(ThrownCode([&] { system_->OpenSensor(); }), 4810);
}

TEST_F(SystemObjectE2eTest, MatcherValuesFollowTheSettingsFileAsItChanges) {
  // Saved as an editor saves: a new file in place of the old one.
  const auto save = [this](const char* text) {
    if (text == nullptr) {
      fs::remove(root_ / "etc" / "tesmar.ini");
      return;
    }
    std::ofstream(root_ / "etc" / "tesmar.new") << text;
    // Renaming a new file over the old one replaces it as a whole, so the change reaches the
    // object as an editor's save would.
    fs::rename(root_ / "etc" / "tesmar.new", root_ / "etc" / "tesmar.ini");
  };
  const std::string refused = "The parameter 'MaxRotation' has been set incorrectly in the file tesmar.ini. ";
  struct Step {
    const char* file;  // null: no file
    int code;
    float max_rotation;
  };
  // A file without a MinutiaMatch section, or no file, gives back the default 15 rather than the
  // last value read; a refused 200 also leaves 15, not the 45 before it.
  const Step steps[] = {
      {nullptr, 0, 15.0f},
      {"[MinutiaMatch]\nMaxRotation=30\n", 0, 30.0f},
      {"[MinutiaMatch]\nMaxRotation=45\n", 0, 45.0f},
      // Every other key required, this one still not: existing sites' files have none.
      {"[General]\nDefaultReplace=0\n[Sensor]\nSensorPort=lpt1\n", 0, 15.0f},
      {"[MinutiaMatch]\nMaxRotation=200\n", kFileMaxRotationInvalid, 15.0f},
      {"[MinutiaMatch]\nMaxRotation=20\n", 0, 20.0f},
      {nullptr, 0, 15.0f},
  };
  for (const Step& s : steps) {
    save(s.file);
    const char* what = s.file != nullptr ? s.file : "no file";
    // Asked twice: the second answer comes from what the first one read.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(system_->ReadMatcherSettings(), s.code) << what;
      EXPECT_EQ(system_->settings().minutia_match.max_rotation, s.max_rotation) << what;
      // The text must match exactly, trailing space included, on the cached second call as well as
      // the first.
      if (s.code != 0) EXPECT_EQ(system_->last_settings_error(), refused);
    }
  }
  // However often the active values changed, the defaults record stays at 15.
  EXPECT_EQ(system_->defaults().minutia_match.max_rotation, 15.0f);
}

// Counts the openings of one file in a folder, as the system sees them.
class FileOpenings {
 public:
  FileOpenings(const fs::path& folder, std::string name)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    // Watching the folder reports openings of every file in it; Take filters by name, so the
    // temporary tesmar.new does not count.
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~FileOpenings() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ready() const { return fd_ >= 0; }
  // Openings since the last call (the system queues them as they happen).
  int Take() {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    // A non-blocking read of an empty queue answers -1, which ends the loop.
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        // Events of length 0 concern the folder itself and carry no name; a named event holds a
        // NUL-terminated name padded within `len`.
        if (event->len > 0 && name_ == event->name) ++count;
        // Each event is its fixed header followed by `len` name bytes, so the next one starts
        // after both.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  }

 private:
  int fd_;
  std::string name_;
};

// Every comparison asks for the matcher values; the file is read again
// only when it changed, not on every call.
TEST_F(SystemObjectE2eTest, TheMatcherValuesAreReadOnceForEachStateOfTheFile) {
  FileOpenings openings(root_ / "etc", "tesmar.ini");
  ASSERT_TRUE(openings.ready());
  const auto save = [this](const char* text) {
    std::ofstream(root_ / "etc" / "tesmar.new") << text;
    fs::rename(root_ / "etc" / "tesmar.new", root_ / "etc" / "tesmar.ini");
  };
  save("[MinutiaMatch]\nMaxRotation=30\n");
  // Saving opens only tesmar.new, so nothing has been counted yet; every later opening comes from
  // the object.
  ASSERT_EQ(openings.Take(), 0);
  for (int call = 0; call < 20; ++call) ASSERT_EQ(system_->ReadMatcherSettings(), 0);
  // Twenty calls, one opening: the first call reads the file and the other nineteen find it
  // unchanged.
  EXPECT_EQ(openings.Take(), 1);
  EXPECT_EQ(system_->settings().minutia_match.max_rotation, 30.0f);
  for (int call = 0; call < 20; ++call) ASSERT_EQ(system_->ReadMatcherSettings(), 0);
  EXPECT_EQ(openings.Take(), 0);
  // A new state of the file: read once more.
  save("[MinutiaMatch]\nMaxRotation=45\n");
  for (int call = 0; call < 20; ++call) ASSERT_EQ(system_->ReadMatcherSettings(), 0);
  EXPECT_EQ(openings.Take(), 1);
  EXPECT_EQ(system_->settings().minutia_match.max_rotation, 45.0f);
  // A refused value is not read again either, and still answered.
  save("[MinutiaMatch]\nMaxRotation=200\n");
  for (int call = 0; call < 20; ++call) ASSERT_EQ(system_->ReadMatcherSettings(), kFileMaxRotationInvalid);
  // The refused state is also read once; its code is then answered from what that reading kept.
  EXPECT_EQ(openings.Take(), 1);
}

// A settings file, or the registry value naming its folder, that could not
// be read now (no file handle left) is no file without keys: the call
// answers "could not be read now", and the site's value is read as soon as
// handles are free again, not the built-in one kept for the file's state.
TEST_F(SystemObjectE2eTest, ASettingThatCannotBeReadNowIsNeitherMissingNorItsDefault) {
  Settings("[MinutiaMatch]\nMaxRotation=30\n");
  SystemOptions options;
  options.registry_root = (root_ / "registry").string();
  options.working_directory = [this] { return root_.string(); };
  // No settings folder given, so this object finds the folder through the registry value written
  // below, which adds a registry read that can fail too.
  SystemObject by_registry(std::move(options));
  kzv::RegistryKey key;
  ASSERT_EQ(by_registry.registry().CreateKey(SettingsKeyPath(kGeneralGroup), &key), kzv::RegStatus::kOk);
  ASSERT_EQ(key.SetString("SettingsFolder", (root_ / "etc").string()), kzv::RegStatus::kOk);

  for (SystemObject* system : {system_.get(), &by_registry}) {
    SCOPED_TRACE(system == system_.get() ? "folder given" : "folder in the registry");
    int code = 0;
    {
      // The block ends before the checks, so handles are free again for the failure messages and
      // the next call.
      const testing::NoFileHandlesLeft none;
      ASSERT_TRUE(none.ready());
      code = system->ReadMatcherSettings();
    }
    EXPECT_EQ(code, kSettingNotNow);
    // The failed attempt leaves the default and is not kept as the file's state, so the next call
    // reads 30.
    EXPECT_EQ(system->settings().minutia_match.max_rotation, 15.0f);
    EXPECT_EQ(system->ReadMatcherSettings(), 0);
    EXPECT_EQ(system->settings().minutia_match.max_rotation, 30.0f);
  }
  // Nor is the file of the last finger kept anywhere else meanwhile, once
  // the folder's setting has to be read again.
  ASSERT_EQ(key.SetString("SettingsFolder", (root_ / "etc").string()), kzv::RegStatus::kOk);
  // "unset" proves TemplateFolder really wrote its empty answer rather than leaving the variable
  // alone.
  std::string folder, template_folder = "unset";
  int found = 0;
  {
    const testing::NoFileHandlesLeft none;
    found = by_registry.SettingsFolder(folder);
    template_folder = by_registry.TemplateFolder();
  }
  EXPECT_EQ(found, archive_code::kUnreadableNow);
  // While the folder's setting cannot be read, the template folder is empty rather than falling
  // back to the account's data folder.
  EXPECT_EQ(template_folder, "");
  EXPECT_EQ(by_registry.TemplateFolder(), (root_ / "etc").string());
}

TEST_F(SystemObjectE2eTest, AnOperationReadsTheRegistryThenTheMatcherValues) {
  Settings("[MinutiaMatch]\nMaxRotation=-1\n");
  ProcessingGroupValues values;
  // The registry is read first: with no processing keys its missing-value code comes back before
  // the refused -1 in the file is looked at.
  EXPECT_EQ(system_->ReadProcessingGroup(values), kRegMaxReferencesMissing);
  kzv::RegistryKey key;
  ASSERT_EQ(system_->registry().CreateKey(SettingsKeyPath(kProcessingGroup, "Enroll"), &key), kzv::RegStatus::kOk);
  key.SetDword("MaxReferences", 3);
  key.SetDword("FusionEnroll", 0);
  ASSERT_EQ(system_->registry().CreateKey(SettingsKeyPath(kProcessingGroup, "Security"), &key), kzv::RegStatus::kOk);
  key.SetDword("SecurityLevel", 0);
  ASSERT_EQ(system_->registry().CreateKey(SettingsKeyPath(kProcessingGroup, "Recognition"), &key), kzv::RegStatus::kOk);
  key.SetDword("FastIdent", 0);
  EXPECT_EQ(system_->ReadProcessingGroup(values), kFileMaxRotationInvalid);
  // The registry values are filled in even though the answer is the file's refusal code.
  EXPECT_EQ(values.max_references, 3);
  // Overwritten in place, not renamed, and still seen as a new state; the fraction 35.5 is kept as
  // it is.
  std::ofstream(root_ / "etc" / "tesmar.ini") << "[MinutiaMatch]\nMaxRotation=35.5\n";
  EXPECT_EQ(system_->ReadProcessingGroup(values), 0);
  EXPECT_EQ(system_->settings().minutia_match.max_rotation, 35.5f);
}

TEST_F(SystemObjectE2eTest, TestPictureIsTheServedFingerInEitherOrientation) {
  struct Case {
    const char* port;
    int rotate;
    bool other;
    bool reversed;
  };
  // A turned picture is the served bytes in reverse order. It comes when exactly one of rotate and
  // `other` is set: lpt1 with rotate 1 turns, usb with rotate 1 and `other` does not.
  const Case cases[] = {{"lpt1", 0, false, false}, {"usb", 0, false, false}, {"lpt1", 1, false, true},
                        {"usb", 1, true, false},   {"lpt1", 0, true, true}};
  const std::vector<std::uint8_t> served = Picture();
  std::vector<std::uint8_t> turned(served.rbegin(), served.rend());
  for (const Case& c : cases) {
    Settings(std::string("[Sensor]\nSensorPort=") + c.port + "\nSensorRotatePicture=" + std::to_string(c.rotate) +
             "\n");
    // Each case opens and closes again so that the new SensorRotatePicture value is read at open.
    system_->OpenSensor();
    std::unique_ptr<GrayImage> image = system_->CaptureTestPicture(c.other);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), kW);
    EXPECT_EQ(image->height(), kH);
    const std::vector<std::uint8_t> got(image->pixels(), image->pixels() + image->pixel_block().length());
    EXPECT_EQ(got, c.reversed ? turned : served) << c.port << " rotate " << c.rotate << " other " << c.other;
    system_->CloseSensor();
  }
  // Clean captures never pause, so no retry happened in any case.
  EXPECT_TRUE(sleeper_.pauses.empty());
}

TEST_F(SystemObjectE2eTest, PassingFaultsAreRetriedUpToTheConfiguredCount) {
  // Three retries allowed, so up to four tries per capture.
  Settings("[Sensor]\nSensorPort=lpt1\nSensorRetry=3\n");
  system_->OpenSensor();

  // The read answers a bad status once (its probe answers): 4818, then the
  // picture.
  sim_.SetBadStatusOn(0x16203C, 1);
  std::unique_ptr<GrayImage> image = system_->CaptureTestPicture();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(image->pixels(), image->pixels() + kW * kH), Picture());
  // One bad status costs one try and one pause of kCaptureRetryPauseMs before the second try
  // delivers the picture.
  EXPECT_EQ(sleeper_.pauses, (std::vector<std::uint32_t>{kCaptureRetryPauseMs}));

  // A bad line mark on every try: its code after three retries.
  sleeper_.pauses.clear();
  sim_.SetBadMark(5, 0x11);
  EXPECT_EQ(ThrownCode([&] { system_->CaptureTestPicture(); }), 4502);
  // The mark is bad on every try: three pauses, four tries, then 4502.
  EXPECT_EQ(sleeper_.pauses.size(), 3u);
  sim_.ClearFaults();

  // A silent sensor is not retried; a wrong-length reply neither.
  sleeper_.pauses.clear();
  sim_.SetSilent(true);
  EXPECT_EQ(ThrownCode([&] { system_->CaptureTestPicture(); }), 4501);
  sim_.ClearFaults();
  sim_.SetShortReadOnce(100);
  EXPECT_EQ(ThrownCode([&] { system_->CaptureTestPicture(); }), 4823);
  // A silent sensor (4501) and a short reply (4823) are thrown at once without any pause; the next
  // capture works because the short read was set for once only.
  EXPECT_TRUE(sleeper_.pauses.empty());
  EXPECT_NE(system_->CaptureTestPicture(), nullptr);
}

// A device whose transport delivers fewer bytes than asked on the first
// `short_reads` captures (the socket transports never report that).
class ShortReadingDevice : public SensorDevice {
 public:
  ShortReadingDevice(int w, int h, int bits, int* short_reads) : SensorDevice(w, h, bits), short_reads_(short_reads) {}
  // The real read still fills the buffer; while the shared counter is above 0 a successful read is
  // reported as short and the counter drops by one.
  int ReadImageResync(std::span<std::uint8_t> buffer) override {
    const int code = SensorDevice::ReadImageResync(buffer);
    if (code == 0 && *short_reads_ > 0) {
      --*short_reads_;
      return kSensorShortRead;
    }
    return code;
  }

 private:
  // Points at the test's counter, so the test can set it between captures.
  int* short_reads_;
};

TEST_F(SystemObjectE2eTest, ShortReadsAreRetriedThenTheLastCodeStands) {
  int short_reads = 0;
  SystemOptions options;
  options.registry_root = (root_ / "registry").string();
  options.settings_folder = (root_ / "etc").string();
  options.sleeper = &sleeper_;
  options.make_device = [&short_reads](int w, int h, int bits) {
    return std::make_unique<ShortReadingDevice>(w, h, bits, &short_reads);
  };
  SystemObject system(std::move(options));
  Settings("[Sensor]\nSensorPort=usb\n");  // two retries by default
  system.OpenSensor();

  short_reads = 1;
  EXPECT_NE(system.CaptureTestPicture(), nullptr);
  // One short read, one pause, then a picture.
  EXPECT_EQ(sleeper_.pauses.size(), 1u);

  sleeper_.pauses.clear();
  short_reads = 3;
  EXPECT_EQ(ThrownCode([&] { system.CaptureTestPicture(); }), 4550);
  // Three short reads outlast the default two retries: three tries use up the counter, two pauses
  // between them, and the last try's 4550 is thrown.
  EXPECT_EQ(sleeper_.pauses.size(), 2u);
  EXPECT_EQ(short_reads, 0);
}

TEST_F(SystemObjectE2eTest, NoRetriesWhenTheSettingIsZero) {
  Settings("[Sensor]\nSensorPort=lpt2\nSensorRetry=0\n");
  system_->OpenSensor();
  sim_.SetBadStatusOn(0x16203C, 1);
  // With SensorRetry=0 the first bad status is thrown at once; the fault was set for one time, so
  // the next capture succeeds and ThrownCode answers 0.
  EXPECT_EQ(ThrownCode([&] { system_->CaptureTestPicture(); }), 4818);
  EXPECT_TRUE(sleeper_.pauses.empty());
  EXPECT_EQ(ThrownCode([&] { system_->CaptureTestPicture(); }), 0);
}

TEST_F(SystemObjectE2eTest, AccessParametersFollowTheSettingsFile) {
  Settings("[Sensor]\nSensorPort=lpt1\n");
  system_->OpenSensor();
  // The file is changed after the open; ApplyAccessParameters reads it again without reopening the
  // device, and "r" reads the values back.
  Settings("[Sensor]\nSensorPort=lpt1\nSensorLineEndMark=0\nSensorCheckLineEndMark=0\nSensorRotatePicture=1\n");
  system_->ApplyAccessParameters();
  SensorParameters p;
  ASSERT_EQ(system_->device()->AccessParameters(p, "r"), 0);
  EXPECT_EQ(p.line_end_marks, 0);
  EXPECT_EQ(p.check_line_end_marks, 0);
  EXPECT_EQ(p.arrival_order, 0);
  system_->ApplyAccessParameters(true);
  ASSERT_EQ(system_->device()->AccessParameters(p, "r"), 0);
  // Only the `other_orientation` flag differs between the two reads, and arrival_order goes from 0
  // to 1.
  EXPECT_EQ(p.arrival_order, 1);

  Settings("[Sensor]\nSensorPort=lpt1\nSensorLineEndMark=0\n");
  // LineEndMark=0 without CheckLineEndMark is refused with 4302.
  EXPECT_EQ(ThrownCode([&] { system_->ApplyAccessParameters(); }), 4302);
  Settings("[Sensor]\nSensorResY=0\n");
  // A capture reads the settings again too: a zero SensorResY stops it with 4004.
  EXPECT_EQ(ThrownCode([&] { system_->CaptureTestPicture(); }), 4004);
}

TEST_F(SystemObjectE2eTest, LoadPictureSplitsNameAndExtension) {
  GrayImage saved(8, 4, 8, 77);
  const std::string base = (root_ / "dir.v2" / "finger").string();
  // The dot in the folder name checks that only the file name's last dot separates the extension.
  fs::create_directories(root_ / "dir.v2");
  // Saved without extension; the file is then loaded as base + ".bmp".
  ASSERT_EQ(saved.SaveToFile(base, nullptr), 0);
  std::unique_ptr<GrayImage> loaded = SystemObject::LoadPicture(base + ".bmp");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->width(), 8);
  EXPECT_EQ(loaded->height(), 4);
  // Every pixel holds the fill value 77 given at construction.
  EXPECT_EQ(loaded->at(3, 2), 77);
  EXPECT_NE(ThrownCode([&] { SystemObject::LoadPicture((root_ / "dir.v2" / "absent.bmp").string()); }), 0);
}

}  // namespace
}  // namespace brel
