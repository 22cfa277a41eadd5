// Base of what the object factory makes: timers, serial ports and the
// registry store, told apart by their kind.
#pragma once

#include "platform/tick.h"

namespace tobrak {

enum FactoryKind : int { kKindTimer = 0, kKindSerialComm = 1, kKindRegistryStore = 2 };

class FactoryObject {
 public:
  virtual ~FactoryObject() = default;
  virtual int kind() const = 0;
};

// Where time comes from. The real clock waits on the line in real time;
// with an injected clock a wait on the line lasts at most real_wait_cap_ms
// of real time, and when nothing came the injected sleeper moves the clock
// to the end of the wait, so a test of a long silence takes no long.
struct Pace {
  kzv::Clock* clock = &kzv::Clock::System();
  kzv::Sleeper* sleeper = &kzv::Sleeper::System();
  uint32_t real_wait_cap_ms = 0;  // 0: wait the full time in real time
};

}  // namespace tobrak
