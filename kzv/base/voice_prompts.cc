/*
 * Builds voice-prompt file paths and plays them through the injected SoundPlayer, and runs the
 * reminder that decides whether waiting for a finger goes on. Retry keeps two atomic counters that
 * only ResetCounters clears, so which prompt it plays depends on how often it ran since the last
 * reset.
 */
#include "kzv/base/voice_prompts.h"

#include <utility>

#include "platform/paths.h"

namespace kzv {

// Hand and finger are looked up independently, so (0, 2) gives "I" and (2, 6) gives "R".
std::string FingerLabel(int hand, int finger) {
  std::string label;
  if (hand == 1) label += 'L';
  if (hand == 2) label += 'R';
  static constexpr char kFingers[] = {'T', 'I', 'M', 'R', 'L'};
  if (finger >= 1 && finger <= 5) label += kFingers[finger - 1];
  return label;
}

VoicePrompts::VoicePrompts(SoundPlayer& player, std::string working_dir, Sleeper& sleeper,
                           std::function<void(const std::string&)> log)
    : player_(player), working_dir_(std::move(working_dir)), sleeper_(sleeper), log_(std::move(log)) {}

std::string VoicePromptPath(const std::string& working_dir, const std::string& language, int number) {
  // The language comes from the site's ini file and becomes a folder name.
  if (!IsSafeFileName(language)) return {};
  return ResolvePath(working_dir, "Sprachen/" + language + "/" + std::to_string(number) + ".WAV");
}

std::string VoicePrompts::PromptPath(const std::string& language, int number) const {
  return VoicePromptPath(working_dir_, language, number);
}

bool VoicePrompts::Play(const std::string& language, int number, bool wait, bool allow_default) {
  const std::string path = PromptPath(language, number);
  // An unusable language is logged and skipped, yet Play still reports true.
  if (path.empty()) {
    if (log_) log_("Sprachausgabe: ungültige Sprache \"" + language + "\"");
    return true;
  }
  player_.Play(path, wait ? SoundPlayer::Mode::kWait : SoundPlayer::Mode::kAsync, allow_default);
  return true;
}

bool VoicePrompts::Retry(int mode, const RetryConditions& c, const std::string& language) {
  // Unless testing or enrolling, a used but unoccupied scale or an occupancy alarm ends the wait
  // before any counter moves.
  if (!c.test_dialog_open && !c.enrollment_station) {
    if ((c.scale_used && !c.mantrap_occupied) || c.occupancy_alarm) return false;
  }
  const uint32_t first = ++first_;
  switch (mode) {
    case 1:
      // Mode 1: calls one and two play 23; from the third on, second_ is at least 3 and the wait
      // ends until reset.
      if (++second_ >= 3) return false;
      Play(language, 23, false, false);
      return true;
    case 2:
      // first is the count including this call, so only the first call since reset plays 23; later
      // ones play 24, wait, then pause 1000 ms.
      if (first == 1) {
        Play(language, 23, true, false);
      } else {
        Play(language, 24, true, false);
        sleeper_.SleepMs(1000);
      }
      return true;
    // Other modes keep waiting silently, though first_ has still counted them.
    default:
      return true;
  }
}

void VoicePrompts::ResetCounters() {
  first_ = 0;
  second_ = 0;
}

}  // namespace kzv
