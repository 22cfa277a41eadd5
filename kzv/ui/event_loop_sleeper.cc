/*
 * Waits ms milliseconds: on the application's thread it handles pending non-input events before
 * each kSliceMs slice and once after; elsewhere, or with no application, inner_ sleeps at once.
 */
#include "kzv/ui/event_loop_sleeper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>

namespace kzv {

void EventLoopSleeper::SleepMs(uint32_t ms) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    inner_.SleepMs(ms);
    return;
  }
  ++depth_;
  while (ms > 0) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const uint32_t slice = std::min(ms, kSliceMs);
    inner_.SleepMs(slice);
    ms -= slice;
  }
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  --depth_;
}

}  // namespace kzv
