/*
 * Tests finger labels, case-insensitive prompt paths and the reminder's modes, using a recording
 * player and fake sleeper over a temporary folder that holds prompts 23 and 24 for DE.
 */
#include "kzv/base/voice_prompts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/fake_clock.h"

namespace kzv {
namespace {

TEST(FingerLabel, EveryHandAndFingerAndOutOfRange) {
  struct Case {
    int hand, finger;
    const char* label;
  };
  // The last row shows out-of-range parts vanish independently: hand 0 with finger 0 gives an
  // empty label.
  const Case cases[] = {{1, 1, "LT"}, {1, 2, "LI"}, {1, 3, "LM"}, {1, 4, "LR"}, {1, 5, "LL"},
                        {2, 1, "RT"}, {2, 2, "RI"}, {2, 3, "RM"}, {2, 4, "RR"}, {2, 5, "RL"},
                        {0, 2, "I"},  {3, 3, "M"},  {1, 0, "L"},  {2, 6, "R"},  {0, 0, ""}};
  for (const Case& c : cases) EXPECT_EQ(FingerLabel(c.hand, c.finger), c.label) << c.hand << "/" << c.finger;
}

class VoicePromptsTest : public ::testing::Test {
 protected:
  VoicePromptsTest() : sleeper_(clock_) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kzv-voice-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place, so tmpl must be writable; the folder it makes is removed
    // by the destructor.
    dir_ = mkdtemp(tmpl.data());
    // The site's folder is spelt differently from the program's name for it.
    std::filesystem::create_directories(dir_ / "sprachen" / "DE");
    // Only 23 and 24 exist, so the reminder's prompts are found and prompt 99 is not.
    for (int n : {23, 24}) std::ofstream(dir_ / "sprachen" / "DE" / (std::to_string(n) + ".WAV")) << "x";
  }
  ~VoicePromptsTest() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  RecordingSoundPlayer player_;
  FakeClock clock_;
  // Declared after clock_ because its constructor takes clock_ and members are built in
  // declaration order.
  FakeSleeper sleeper_;
};

TEST_F(VoicePromptsTest, PathIsFoundWithoutRegardToCaseAndPlayedAsAsked) {
  VoicePrompts voice(player_, dir_.string(), sleeper_);
  // The found path keeps the folder's lower-case "sprachen" rather than the program's "Sprachen".
  EXPECT_EQ(voice.PromptPath("DE", 23), (dir_ / "sprachen" / "DE" / "23.WAV").string());
  EXPECT_TRUE(voice.Play("DE", 23, true, false));
  // Prompt 99 has no file; with allow_default false the player records it as not found and the
  // call still returns true.
  EXPECT_TRUE(voice.Play("DE", 99, false, false));
  const auto calls = player_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].mode, SoundPlayer::Mode::kWait);
  EXPECT_TRUE(calls[0].file_found);
  EXPECT_EQ(calls[1].mode, SoundPlayer::Mode::kAsync);
  EXPECT_FALSE(calls[1].file_found);
  EXPECT_FALSE(calls[1].allow_default);
}

TEST_F(VoicePromptsTest, LanguageThatLeavesTheFolderPlaysNothing) {
  std::string logged;
  VoicePrompts voice(player_, dir_.string(), sleeper_, [&](const std::string& t) { logged = t; });
  // Each language is refused as a folder name, so the path is empty and nothing plays even with
  // allow_default true.
  for (const char* language : {"../DE", "..", "a/b", ""}) {
    EXPECT_TRUE(voice.Play(language, 23, false, true)) << language;
    EXPECT_EQ(voice.PromptPath(language, 23), "") << language;
  }
  EXPECT_TRUE(player_.Calls().empty());
  // logged keeps only the last message, which must name the language problem.
  EXPECT_NE(logged.find("Sprache"), std::string::npos);
}

TEST_F(VoicePromptsTest, ModeOnePlaysTwiceThenGivesUpUntilReset) {
  VoicePrompts voice(player_, dir_.string(), sleeper_);
  // A used scale with the mantrap occupied does not end the wait, so only mode 1's own counter
  // limits it.
  VoicePrompts::RetryConditions busy;
  busy.scale_used = true;
  busy.mantrap_occupied = true;
  EXPECT_TRUE(voice.Retry(1, busy, "DE"));
  EXPECT_TRUE(voice.Retry(1, busy, "DE"));
  // Third call: the second counter reaches 3, so the reminder gives up without playing.
  EXPECT_FALSE(voice.Retry(1, busy, "DE"));
  EXPECT_FALSE(voice.Retry(1, busy, "DE"));
  ASSERT_EQ(player_.Paths().size(), 2u);
  EXPECT_NE(player_.Paths()[0].find("23.WAV"), std::string::npos);
  // Clearing both counters lets mode 1 play 23 again.
  voice.ResetCounters();
  EXPECT_TRUE(voice.Retry(1, busy, "DE"));
  EXPECT_EQ(player_.Paths().size(), 3u);
}

TEST_F(VoicePromptsTest, ModeTwoPlays23ThenWaits24AndPauses) {
  VoicePrompts voice(player_, dir_.string(), sleeper_);
  // All conditions false, so nothing ends the wait early.
  VoicePrompts::RetryConditions sensor;  // sensor site, nobody alarmed
  EXPECT_TRUE(voice.Retry(2, sensor, "DE"));
  // The first call since construction plays 23 and waits for it, with no pause.
  EXPECT_EQ(sleeper_.TotalSleptMs(), 0u);
  EXPECT_TRUE(voice.Retry(2, sensor, "DE"));
  EXPECT_TRUE(voice.Retry(2, sensor, "DE"));
  const auto calls = player_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_NE(calls[0].path.find("23.WAV"), std::string::npos);
  EXPECT_NE(calls[1].path.find("24.WAV"), std::string::npos);
  for (const auto& call : calls) EXPECT_EQ(call.mode, SoundPlayer::Mode::kWait);
  // The second and third calls each play 24 and pause 1000 ms: 2 × 1000 = 2000.
  EXPECT_EQ(sleeper_.TotalSleptMs(), 2000u);
  // Mode 7 falls to the default: true, nothing played.
  EXPECT_TRUE(voice.Retry(7, sensor, "DE"));
  EXPECT_EQ(player_.Calls().size(), 3u);
}

TEST_F(VoicePromptsTest, EmptyScaleOrOccupancyAlarmEndsTheWaitUnlessTestingOrEnrolling) {
  VoicePrompts voice(player_, dir_.string(), sleeper_);
  VoicePrompts::RetryConditions empty_scale;
  empty_scale.scale_used = true;
  VoicePrompts::RetryConditions alarm;
  alarm.occupancy_alarm = true;
  // A used scale that is not occupied counts as empty and ends the wait.
  EXPECT_FALSE(voice.Retry(2, empty_scale, "DE"));
  EXPECT_FALSE(voice.Retry(2, alarm, "DE"));
  // Refused calls return before counting, so the next call still plays 23.
  EXPECT_EQ(voice.first_counter(), 0u);
  empty_scale.test_dialog_open = true;
  EXPECT_TRUE(voice.Retry(2, empty_scale, "DE"));
  alarm.enrollment_station = true;
  EXPECT_TRUE(voice.Retry(2, alarm, "DE"));
  // The two allowed calls are the first and second since construction, so they play 23 and then
  // 24.
  EXPECT_EQ(player_.Calls().size(), 2u);
}

}  // namespace
}  // namespace kzv
