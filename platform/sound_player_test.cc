/*
 * Tests WavSoundPlayer against a fake PCM device that counts opens, writes, drains and drops in a
 * shared DeviceLog, and tests RecordingSoundPlayer on its own. Each test gets a fresh temporary
 * folder for the WAV files it plays. The fixture's factory makes a FakePcm each time the player
 * asks for a device, or fails when told to, and its log callback collects the player's texts.
 * Timing tests slow every write with per_write and wait on the log's condition variable instead of
 * sleeping. One test drives the real ALSA player with an unopenable device and with the null
 * device.
 */
#include "platform/sound_player.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/wav_builder.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;
using Mode = SoundPlayer::Mode;

// Shared record of what the fake devices were asked to do.
struct DeviceLog {
  std::mutex mu;
  std::condition_variable cv;
  // Changed only under mu with a notify on cv, so WaitFor sees every change.
  int opened = 0, drained = 0, dropped = 0, writes = 0;
  std::size_t bytes = 0;
  WavInfo last_format;
  // Lets a sound last long enough to be caught and cut off mid-play.
  std::chrono::milliseconds per_write{0};
  // When set, the factory returns null with an error text.
  bool fail_open = false;

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    // Gives up after 20 seconds and returns false, so a stuck player fails its ASSERT_TRUE instead
    // of hanging the test; pred is checked under mu.
    return cv.wait_for(lock, std::chrono::seconds(20), pred);
  }
};

class FakePcm : public PcmDevice {
 public:
  explicit FakePcm(DeviceLog& log) : log_(log) {}
  bool Write(std::span<const uint8_t> frames, std::string*) override {
    // Sleeps before taking the lock, so a waiting test thread and Stop are not held up by the
    // pause.
    std::this_thread::sleep_for(log_.per_write);
    std::lock_guard<std::mutex> lock(log_.mu);
    ++log_.writes;
    log_.bytes += frames.size();
    log_.cv.notify_all();
    return true;
  }
  void Drain() override { Count(&DeviceLog::drained); }
  void Drop() override { Count(&DeviceLog::dropped); }

 private:
  // The pointer to member picks which counter Drain and Drop share this code for.
  void Count(int DeviceLog::*field) {
    std::lock_guard<std::mutex> lock(log_.mu);
    ++(log_.*field);
    log_.cv.notify_all();
  }
  DeviceLog& log_;
};

class SoundPlayerTest : public testing::Test {
 protected:
  SoundPlayerTest() {
    std::string tmpl = (fs::temp_directory_path() / "kzv_snd_XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the writable buffer in place.
    dir_ = mkdtemp(tmpl.data());
  }
  ~SoundPlayerTest() override { fs::remove_all(dir_); }

  std::string WriteWav(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of the statement, so the file is complete before Play
    // reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::unique_ptr<WavSoundPlayer> MakePlayer() {
    return std::make_unique<WavSoundPlayer>(
        [this](const WavInfo& f, std::string* error) -> std::unique_ptr<PcmDevice> {
          std::lock_guard<std::mutex> lock(dev_.mu);
          if (dev_.fail_open) {
            *error = "no such device";
            return nullptr;
          }
          ++dev_.opened;
          // Kept so a test can check the format the player opened the device with.
          dev_.last_format = f;
          return std::make_unique<FakePcm>(dev_);
        },
        [this](const std::string& text) {
          std::lock_guard<std::mutex> lock(log_mu_);
          log_.push_back(text);
        });
  }

  std::vector<std::string> Logged() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return log_;
  }

  fs::path dir_;
  DeviceLog dev_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(SoundPlayerTest, WaitPlaysEverySampleThenDrains) {
  const std::string path = WriteWav("1.WAV", testing_wav::Pcm16Mono(8000, 1000));
  auto player = MakePlayer();
  ASSERT_TRUE(player->Play(path, Mode::kWait));
  // 1000 16-bit mono samples are 2000 bytes; kWait returned, so the counters are settled.
  EXPECT_EQ(dev_.bytes, 2000u);
  EXPECT_EQ(dev_.drained, 1);
  EXPECT_EQ(dev_.dropped, 0);
  EXPECT_EQ(dev_.last_format.sample_rate, 8000u);
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_TRUE(Logged().empty());
}

TEST_F(SoundPlayerTest, NewSoundStopsTheOldOne) {
  // 4 s of sound written in 20 ms pieces that each take 20 ms.
  dev_.per_write = std::chrono::milliseconds(20);
  // 32000 samples at 8000 Hz are 4 s and 64000 bytes; the short one's 160 samples are 320 bytes.
  const std::string long_one = WriteWav("long.WAV", testing_wav::Pcm16Mono(8000, 32000));
  const std::string short_one = WriteWav("short.WAV", testing_wav::Pcm16Mono(8000, 160));
  auto player = MakePlayer();
  ASSERT_TRUE(player->Play(long_one, Mode::kAsync));
  ASSERT_TRUE(dev_.WaitFor([&] { return dev_.writes >= 2; }));
  EXPECT_TRUE(player->IsPlaying());

  ASSERT_TRUE(player->Play(short_one, Mode::kAsync));
  // Only the short sound drains; the long one is dropped, not drained.
  ASSERT_TRUE(dev_.WaitFor([&] { return dev_.drained == 1; }));
  EXPECT_EQ(dev_.dropped, 1);          // the long one was cut off
  // Fewer bytes than both sounds together, so the long one did not play out.
  EXPECT_LT(dev_.bytes, 64000u + 320u);
  EXPECT_EQ(dev_.opened, 2);

  ASSERT_TRUE(player->Play(long_one, Mode::kAsync));
  ASSERT_TRUE(dev_.WaitFor([&] { return dev_.writes >= 1; }));
  player->Stop();
  // Stop has dropped the device by the time it returns.
  EXPECT_EQ(dev_.dropped, 2);
  EXPECT_FALSE(player->IsPlaying());
  player->Stop();  // idle: nothing happens
}

TEST_F(SoundPlayerTest, StopFromAnotherThreadEndsAWaitingPlay) {
  dev_.per_write = std::chrono::milliseconds(20);
  const std::string path = WriteWav("long.WAV", testing_wav::Pcm16Mono(8000, 32000));
  auto player = MakePlayer();
  std::thread stopper([&] {
    // Waits for the first write, so Stop lands while Play in kWait mode is still waiting.
    dev_.WaitFor([&] { return dev_.writes >= 1; });
    player->Stop();
  });
  EXPECT_TRUE(player->Play(path, Mode::kWait));
  stopper.join();
  EXPECT_EQ(dev_.dropped, 1);
  EXPECT_LT(dev_.bytes, 64000u);
}

TEST_F(SoundPlayerTest, MissingOrBrokenFilesAndDevicesAreLoggedNotFatal) {
  auto player = MakePlayer();
  const std::string missing = (dir_ / "Sprachen/DE/7.WAV").string();
  EXPECT_FALSE(player->Play(missing, Mode::kWait));
  EXPECT_EQ(dev_.opened, 0);

  // With the default sound allowed, a beep stands in.
  EXPECT_TRUE(player->Play(missing, Mode::kWait, /*allow_default=*/true));
  // The default sound opens the device even though the file is missing.
  EXPECT_EQ(dev_.opened, 1);
  EXPECT_GT(dev_.bytes, 0u);

  const std::string broken = WriteWav("broken.WAV", {'R', 'I', 'F', 'F', 1, 2});
  EXPECT_FALSE(player->Play(broken, Mode::kAsync));
  EXPECT_FALSE(player->Play(dir_.string(), Mode::kAsync));  // a folder

  dev_.fail_open = true;
  const std::string good = WriteWav("1.WAV", testing_wav::Pcm16Mono(8000, 100));
  EXPECT_FALSE(player->Play(good, Mode::kAsync));

  const auto logged = Logged();
  // Five plays failed or fell back and each left one text, the device error last.
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_NE(logged[0].find(missing), std::string::npos);
  EXPECT_NE(logged[0].find("not found"), std::string::npos);
  EXPECT_NE(logged[4].find("no such device"), std::string::npos);
}

TEST_F(SoundPlayerTest, AlsaPlayerSurvivesWithoutASoundCard) {
  const std::string path = WriteWav("1.WAV", testing_wav::Pcm16Mono(8000, 800));
  std::vector<std::string> logged;
  // ALSA cannot open this name, so each Play fails and logs once.
  auto missing_device = MakeAlsaSoundPlayer("kzv_no_such_device",
                                            [&](const std::string& t) { logged.push_back(t); });
  EXPECT_FALSE(missing_device->Play(path, Mode::kWait));
  EXPECT_FALSE(missing_device->Play(path, Mode::kAsync));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("kzv_no_such_device"), std::string::npos);

  // ALSA's null device takes samples without hardware.
  auto null_device = MakeAlsaSoundPlayer("null", [&](const std::string& t) { logged.push_back(t); });
  EXPECT_TRUE(null_device->Play(path, Mode::kWait));
  EXPECT_TRUE(null_device->Play(path, Mode::kAsync));
  null_device->Stop();
  // The null device plays both without adding a text.
  EXPECT_EQ(logged.size(), 2u);
}

TEST(RecordingSoundPlayerTest, RecordsCallsAndAnswersLikeThePlayer) {
  RecordingSoundPlayer player;
  // Exists for every Linux process, so the recorder finds it.
  const std::string self = "/proc/self/exe";
  EXPECT_TRUE(player.Play(self, SoundPlayer::Mode::kWait));
  EXPECT_FALSE(player.Play("/nicht/da/3.WAV", SoundPlayer::Mode::kAsync));
  // True because the default sound may stand in, though the file is still not found.
  EXPECT_TRUE(player.Play("/nicht/da/3.WAV", SoundPlayer::Mode::kAsync, true));
  player.Stop();
  const auto calls = player.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].mode, SoundPlayer::Mode::kWait);
  EXPECT_TRUE(calls[0].file_found);
  EXPECT_FALSE(calls[1].file_found);
  EXPECT_TRUE(calls[2].allow_default);
  EXPECT_EQ(player.Paths()[1], "/nicht/da/3.WAV");
  EXPECT_EQ(player.StopCount(), 1u);
  player.Clear();
  EXPECT_TRUE(player.Calls().empty());
}

}  // namespace
}  // namespace kzv
