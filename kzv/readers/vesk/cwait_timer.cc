/*
 * Records a start tick from the injected clock; each IsExpired compares the elapsed milliseconds
 * with the due time.
 */
#include "kzv/readers/vesk/cwait_timer.h"

void CWaitTimer::Start(uint32_t seconds) {
  start_ = clock_.Now();
  // Widened before multiplying, so large second counts cannot overflow 32 bits.
  due_ms_ = static_cast<uint64_t>(seconds) * 1000u;
  started_ = true;
}

bool CWaitTimer::IsExpired() const {
  if (!started_) return false;
  return kzv::TicksBetween(start_, clock_.Now()) >= due_ms_;
}
