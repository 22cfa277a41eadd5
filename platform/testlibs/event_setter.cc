// Test library: sets an event it only knows by the id in an int, the way a
// plug-in receives a HANDLE-sized value from its host.
#include "platform/event.h"

extern "C" __attribute__((visibility("default"))) int kzvtest_set_event(int id) {
  return kzv::EventRegistry::Instance().Set(static_cast<kzv::EventId>(id)) ? 1 : 0;
}
