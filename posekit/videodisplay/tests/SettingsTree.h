#pragma once
// A small parameter tree for the panel tests: a group with its own lock that
// counts the notifying changes it hears, and helpers to find a row's widgets
// and to turn the event loop.

#include "posekit/diagnostics/ParameterBase.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

#include <atomic>

namespace panel_testing {

class SettingsTree : public Property::ParameterParent
{
public:
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }
  void notifyParameterChanged(Property::ParameterBase*) override { ++notified; }

  std::atomic<int> notified{0};

private:
  ov::thread::Mutex _mutex;
};

/// Delivers what is posted to this thread (the queued parameter changes).
inline void deliverPostedEvents()
{
  for (int i = 0; i < 3; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

/// The one child of the row of type W.
template <class W> W* only(QWidget* row)
{
  const auto found = row->findChildren<W*>();
  return found.size() == 1 ? found.front() : nullptr;
}

} // namespace panel_testing
