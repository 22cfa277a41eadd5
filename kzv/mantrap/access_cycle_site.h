// What the access cycle on a running site asks of the application frame:
// the cashier form and the voice prompts. The site's devices supply the
// rest of its parts.
#pragma once

#include <functional>

#include "kzv/mantrap/access_cycle.h"
#include "kzv/mantrap/device_backends.h"

namespace kzv {

struct AccessCycleFrameHooks {
  std::function<bool()> cashier_form_open;             // the cashier-editing flag
  std::function<void(int)> play_prompt;                // PlayVoicePrompt(n, TRUE, FALSE)
  std::function<void()> reset_prompt_counters;         // ResetPromptCounters
  identify_prompt_callback prompt_callback = nullptr;  // PromptRetry(2) ? 1 : 0
  void* prompt_argument = nullptr;
};

}  // namespace kzv
