#pragma once
// A thread that watches a graph's media events and sends completedSignal for
// each EC_COMPLETE (playback reached the end).
//
//   DirectShowEventsHandler events(0, graph.mediaEvents());
//   events.completedSignal.connect(slot, DirectConnection());
//   events.start();
//   ...
//   events.stop();
//
// Each pass waits up to 100 ms for an event, so a stop takes effect within
// that. completedSignal is sent on this thread. A pass never lets an error
// escape (it is logged).

#include "posekit/diagnostics/CleanThread.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"

#include <memory>

namespace DirectShow {
class MediaEventQueue;
}

namespace DirectShow::Private {

class DirectShowEventsHandler : public Thread::CleanThread
{
  Q_OBJECT

public:
  /// How long one pass waits for an event.
  static constexpr int kWaitMs = 100;

  /// The thread "DirectShowEventsHandler" + number over the graph's event queue.
  /// - throws DirectShowException "Failed to get event handle: " (E_POINTER) for a graph
  ///   without a queue.
  DirectShowEventsHandler(int number, std::shared_ptr<MediaEventQueue> events);
  ~DirectShowEventsHandler() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override;
  void unlock() override;

  ov::pattern::signalslot::Signal<void()> completedSignal;

protected:
  void main() override;

private:
  std::shared_ptr<MediaEventQueue> _events;
  ov::thread::Mutex _mutex;
};

} // namespace DirectShow::Private
