// Voice prompts "Sprachen/<language>/<number>.WAV" under the working
// directory, the reminder played while a finger is awaited, and the
// two-letter finger labels of the alarm finger.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sound_player.h"
#include "platform/tick.h"

namespace kzv {

// "LI" for the left index finger: hand 1 "L", 2 "R"; finger 1 "T", 2 "I",
// 3 "M", 4 "R", 5 "L"; a value out of range gives an empty part.
std::string FingerLabel(int hand, int finger);

// "<working_dir>/Sprachen/<language>/<number>.WAV", each part found without
// regard to case; empty when the language is no plain folder name.
std::string VoicePromptPath(const std::string& working_dir, const std::string& language, int number);

class VoicePrompts {
 public:
  // What the reminder needs to know of the mantrap at the moment it runs.
  struct RetryConditions {
    bool test_dialog_open = false;
    bool enrollment_station = false;
    bool scale_used = false;
    bool mantrap_occupied = false;
    bool occupancy_alarm = false;
  };

  VoicePrompts(SoundPlayer& player, std::string working_dir, Sleeper& sleeper,
               std::function<void(const std::string&)> log = nullptr);

  // VoicePromptPath under this working directory.
  std::string PromptPath(const std::string& language, int number) const;

  // Plays the prompt; `wait` returns when it has ended. Without
  // `allow_default` a missing file plays nothing. Always true.
  bool Play(const std::string& language, int number, bool wait, bool allow_default);

  // The reminder: false to give up waiting for the finger.
  bool Retry(int mode, const RetryConditions& conditions, const std::string& language);
  void ResetCounters();

  uint32_t first_counter() const { return first_; }
  uint32_t second_counter() const { return second_; }

 private:
  SoundPlayer& player_;
  const std::string working_dir_;
  Sleeper& sleeper_;
  std::function<void(const std::string&)> log_;
  // Only the one thread waiting for a finger runs the reminder at a time.
  std::atomic<uint32_t> first_{0};
  std::atomic<uint32_t> second_{0};
};

}  // namespace kzv
