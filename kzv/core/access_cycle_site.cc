/*
 * Fills AccessCycleParts with pointers into the site's devices and scanner, plus the device
 * context and the frame's hooks, so site and scanner must outlive the parts.
 */
#include "kzv/core/access_cycle_site.h"

#include "kzv/core/site_devices.h"

namespace kzv {

AccessCycleParts SiteAccessCycleParts(SiteDevices& site, CScanner& scanner, const DeviceContext& context,
                                      const AccessCycleFrameHooks& hooks) {
  AccessCycleParts p;
  p.app = context.app;
  p.outer = &site.outer_door();
  p.inner = &site.inner_door();
  p.button = &site.entry_button();
  p.outer_free_lamp = &site.outer_free();
  p.free_lamp = &site.inner_free();
  p.separation = &site.separation();
  p.scanner = &scanner;
  p.database = context.database;
  // Holds site by reference and looks up supervision on each raise, doing nothing while none
  // exists.
  p.raise_silent_alarm = [&site] {
    if (CSupervision* s = site.supervision()) s->silent_alarm().Raise();
  };
  p.cashier_form_open = hooks.cashier_form_open;
  p.play_prompt = hooks.play_prompt;
  p.reset_prompt_counters = hooks.reset_prompt_counters;
  p.prompt_callback = hooks.prompt_callback;
  p.prompt_argument = hooks.prompt_argument;
  p.clock = context.clock;
  p.sleeper = context.sleeper;
  return p;
}

}  // namespace kzv
