/*
 * Runs the calling thread's Qt events between tests of a condition, until it holds or the time is
 * up.
 */
#include "tests/support/qtwait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace vektest {

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!cond()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Outside an event loop, processEvents does not carry out deleteLater(), so this does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace vektest
