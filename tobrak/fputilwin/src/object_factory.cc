/*
 * Creates the three factory kinds as owned objects and destroys them, closing an open serial port
 * first. Timers get the factory's clock and serial ports get the whole pace, so a pace set with
 * set_pace or ScopedPace applies only to objects created after it. Any exception during
 * construction becomes kFactoryNoMemory with the output left empty. The typed creators go through
 * Create and downcast the result to the type that the kind selected.
 */
#include "tobrak/fputilwin/src/object_factory.h"

#include <new>

namespace tobrak {

ObjectFactory& ObjectFactory::Default() {
  // A function-local static shared by the whole process.
  static ObjectFactory factory;
  return factory;
}

uint32_t ObjectFactory::Create(int kind, std::unique_ptr<FactoryObject>* out) const {
  // Cleared first, so every failure path leaves *out empty.
  out->reset();
  try {
    switch (kind) {
      case kKindTimer: *out = std::make_unique<Timer>(*pace_.clock); return 0;
      case kKindSerialComm: *out = std::make_unique<SerialComm>(pace_); return 0;
      case kKindRegistryStore: *out = std::make_unique<RegistryStore>(); return 0;
      default: return kFactoryUnknownKind;
    }
  } catch (...) {
    out->reset();
    return kFactoryNoMemory;
  }
}

uint32_t ObjectFactory::Destroy(std::unique_ptr<FactoryObject>* object) const {
  if (object == nullptr || !*object) return 0;
  const int kind = (*object)->kind();
  // An object with a kind outside the three is left alive and gives kFactoryUnknownKind.
  if (kind != kKindTimer && kind != kKindSerialComm && kind != kKindRegistryStore) return kFactoryUnknownKind;
  if (kind == kKindSerialComm) {
    auto* comm = static_cast<SerialComm*>(object->get());
    if (comm->isOpen()) comm->close();
  }
  object->reset();
  return 0;
}

namespace {

template <typename T>
uint32_t CreateTyped(const ObjectFactory& f, int kind, std::unique_ptr<T>* out) {
  std::unique_ptr<FactoryObject> obj;
  const uint32_t rc = f.Create(kind, &obj);
  // On failure the typed output is reset to empty. On success it takes ownership from obj, which
  // is left empty.
  out->reset(rc == 0 ? static_cast<T*>(obj.release()) : nullptr);
  return rc;
}

}  // namespace

uint32_t ObjectFactory::CreateTimer(std::unique_ptr<Timer>* out) const { return CreateTyped(*this, kKindTimer, out); }
uint32_t ObjectFactory::CreateSerialComm(std::unique_ptr<SerialComm>* out) const {
  return CreateTyped(*this, kKindSerialComm, out);
}
uint32_t ObjectFactory::CreateRegistryStore(std::unique_ptr<RegistryStore>* out) const {
  return CreateTyped(*this, kKindRegistryStore, out);
}

}  // namespace tobrak
