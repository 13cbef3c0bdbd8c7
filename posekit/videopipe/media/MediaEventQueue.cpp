/*
 * Passes events from posting threads to a taker in first-in, first-out order; one mutex guards the
 * deque and a condition variable wakes waiters.
 */
#include "posekit/videopipe/media/MediaEventQueue.h"

#include <chrono>

namespace DirectShow {

void MediaEventQueue::post(const MediaEvent& event)
{
  {
    std::lock_guard lock(_mutex);
    _events.push_back(event);
  }
  // Notified after the lock is released, so a woken waiter need not block on the mutex again.
  _posted.notify_all();
}

bool MediaEventQueue::waitForEvent(int timeoutMs)
{
  std::unique_lock lock(_mutex);
  return _posted.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                          [this] { return !_events.empty(); });
}

std::optional<MediaEvent> MediaEventQueue::getEvent()
{
  std::lock_guard lock(_mutex);
  if (_events.empty())
    return std::nullopt;
  MediaEvent event = _events.front();
  _events.pop_front();
  return event;
}

std::size_t MediaEventQueue::size() const
{
  std::lock_guard lock(_mutex);
  return _events.size();
}

} // namespace DirectShow
