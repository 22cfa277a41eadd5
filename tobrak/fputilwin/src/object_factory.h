// Makes and destroys the timers, serial ports and registry stores, so the
// protocol and the exports never construct them directly; it also carries
// the pace (clock and sleeper) they run on.
#pragma once

#include <cstdint>
#include <memory>

#include "tobrak/fputilwin/src/factory_object.h"
#include "tobrak/fputilwin/src/registry_store.h"
#include "tobrak/fputilwin/src/serial_comm.h"
#include "tobrak/fputilwin/src/timer.h"

namespace tobrak {

inline constexpr uint32_t kFactoryNoMemory = 0x0012000D;
inline constexpr uint32_t kFactoryUnknownKind = 0x0012000E;

class ObjectFactory {
 public:
  // The library's one factory.
  static ObjectFactory& Default();

  uint32_t Create(int kind, std::unique_ptr<FactoryObject>* out) const;
  // A serial port is closed first; the caller's pointer is cleared.
  uint32_t Destroy(std::unique_ptr<FactoryObject>* object) const;

  // Typed forms of Create.
  uint32_t CreateTimer(std::unique_ptr<Timer>* out) const;
  uint32_t CreateSerialComm(std::unique_ptr<SerialComm>* out) const;
  uint32_t CreateRegistryStore(std::unique_ptr<RegistryStore>* out) const;

  const Pace& pace() const { return pace_; }
  void set_pace(const Pace& pace) { pace_ = pace; }
  kzv::Sleeper& sleeper() const { return *pace_.sleeper; }
  const kzv::Clock& clock() const { return *pace_.clock; }

 private:
  Pace pace_;
};

// Swaps the default factory's pace for a scope (tests).
class ScopedPace {
 public:
  explicit ScopedPace(const Pace& pace) : saved_(ObjectFactory::Default().pace()) {
    ObjectFactory::Default().set_pace(pace);
  }
  ~ScopedPace() { ObjectFactory::Default().set_pace(saved_); }

 private:
  Pace saved_;
};

}  // namespace tobrak
