// Test library: looks at an event it only knows by the id in an int.
#include "platform/event.h"

extern "C" __attribute__((visibility("default"))) int kzvtest_event_is_set(int id) {
  const auto event = kzv::EventRegistry::Instance().Find(static_cast<kzv::EventId>(id));
  if (!event) return -1;
  return event->IsSet() ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int kzvtest_create_manual_event() {
  return static_cast<int>(kzv::EventRegistry::Instance().Create(kzv::Event::ResetMode::kManual));
}
