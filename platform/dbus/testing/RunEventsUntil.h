#pragma once
// Waits, bounded, while the calling thread's Qt event loop runs: for tests
// whose bus objects answer on that thread.

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <chrono>
#include <functional>

namespace platform::dbus::testing {

/// Processes events until done() holds or the bound has passed; whether it held.
inline bool runEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds bound = std::chrono::seconds(60))
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

} // namespace platform::dbus::testing
