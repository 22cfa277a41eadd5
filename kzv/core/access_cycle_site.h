// The access cycle's parts on a running site: the mantrap's points, person
// separation and the silent alarm from the site's devices, the frame's
// hooks for the cashier form and the voice prompts.
#pragma once

#include <functional>

#include "kzv/core/access_cycle.h"
#include "kzv/core/device_backends.h"

namespace kzv {

class SiteDevices;

struct AccessCycleFrameHooks {
  std::function<bool()> cashier_form_open;     // the cashier-editing flag
  std::function<void(int)> play_prompt;        // PlayVoicePrompt(n, TRUE, FALSE)
  std::function<void()> reset_prompt_counters;  // ResetPromptCounters
  identify_prompt_callback prompt_callback = nullptr;  // PromptRetry(2) ? 1 : 0
  void* prompt_argument = nullptr;
};

// The silent alarm is looked up when it is raised, so the supervision step
// may be made after the cycle.
AccessCycleParts SiteAccessCycleParts(SiteDevices& site, CScanner& scanner, const DeviceContext& context,
                                      const AccessCycleFrameHooks& hooks);

}  // namespace kzv
