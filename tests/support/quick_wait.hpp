#pragma once
// Waiting in a Qt Quick test program: the event loop keeps running, so the
// scene renders and queued calls arrive while the test waits.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace testsupport {

// True once `done` holds, false after `milliseconds` without it.
template <typename Done>
bool eventually(Done done, int milliseconds = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qSleep(5);
  }
  return true;
}

// Lets the event loop run for `milliseconds`.
inline void settle(int milliseconds = 150) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace testsupport
