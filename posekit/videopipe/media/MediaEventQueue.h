#pragma once
// A graph's queue of media events (code and two parameters), which stages post
// and one watcher takes, waiting with a time-out.
//
// Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace DirectShow {

/// Playback reached the end of every stream.
inline constexpr long EC_COMPLETE = 1;
/// A stage failed while streaming.
inline constexpr long EC_ERRORABORT = 3;

struct MediaEvent
{
  long code = 0;
  std::intptr_t param1 = 0;
  std::intptr_t param2 = 0;
};

class MediaEventQueue
{
public:
  void post(const MediaEvent& event);
  /// Waits up to timeoutMs (0: no wait) until an event is queued; whether one is.
  bool waitForEvent(int timeoutMs);
  /// The oldest event, taken without waiting; none when the queue is empty.
  std::optional<MediaEvent> getEvent();
  std::size_t size() const;

private:
  mutable std::mutex _mutex;
  std::condition_variable _posted;
  std::deque<MediaEvent> _events;
};

} // namespace DirectShow
