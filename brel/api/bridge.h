// The guard every bridge and export runs its work in. Inside the library
// failures travel as Failure{inner code}; nothing but a result code leaves
// an export: an allocation failure becomes 22999, anything else 29000.
#pragma once

#include <mutex>
#include <new>
#include <utility>

#include "brel/api/result_codes.h"
#include "brel/api/turn_lock.h"
#include "brel/records/failure.h"

namespace brel {

inline bool InnerSuccess(int code) { return code == 0 || code == 3145; }

// Raised by a look-up whose cell names no live object of any kind (freed
// or released): the caller gets the invalid-handle code of that kind
// (29002, 29003, 29004), not a fatal error.
struct StaleHandle {
  int api_code;
};

// The exports serialise their callers: one caller at a time inside the
// library, whatever thread it runs on, served in the order they came (a
// thread that calls back to back must not starve one that waits, or a
// refusal meant to come at once waits behind it). The holder takes it
// again without waiting: exports call exports (the live ones, the
// enrolments), and a caller's enrolment callback may call them too.
TurnLock& ExportLock();

// Runs `operation` (returning an inner code, or raising Failure); 0 on
// success, else the translated interface code with the detail message
// left in `translator`. A raised 0 counts as success.
template <typename Operation>
int RunBridge(ErrorTranslator& translator, Operation&& operation) {
  try {
    const int code = std::forward<Operation>(operation)();
    return InnerSuccess(code) ? 0 : translator.Translate(code);
  } catch (const Failure& failure) {
    return failure.code == 0 ? 0 : translator.Translate(failure.code);
  } catch (const StaleHandle& stale) {
    return stale.api_code;
  } catch (const std::bad_alloc&) {
    return kApiNoMemory;
  } catch (...) {
    return kApiFatal;
  }
}

// The outermost frame of an export: `body` returns the export's own result
// (0 or already composed). An unusable library, or an exception that got
// this far, answers base + 29000 (base + 22999 for memory).
template <typename Body>
int RunExport(bool library_usable, int base, Body&& body) noexcept {
  if (!library_usable) return base + kApiFatal;
  try {
    const std::lock_guard<TurnLock> one_caller(ExportLock());
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return base + kApiNoMemory;
  } catch (...) {
    return base + kApiFatal;
  }
}

}  // namespace brel
