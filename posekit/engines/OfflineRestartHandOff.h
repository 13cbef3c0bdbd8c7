#pragma once
// ov::engine::OfflineRestartHandOff: in a run that takes every frame (an offline run), a
// restart of the auto-initialisation that the cyclic auto-initialisation asks for at the
// pipe's end point is handed to one fixed frame: the one after the frame whose judgement
// asked for it, the earliest at which a live run could have it. A live run passes the
// request to the engine's task thread, which restarts the tracker at whichever frame is
// current then; an offline run would so restart at another frame every time, and two runs
// of one movie would part there.
//
// Two processors share the hand-off, made for one pipe:
// - RestartHandOffProcessor, placed before the head tracker on its thread, numbers each
//   frame it passes while the hand-off is wanted, and before each frame waits until the
//   frame it passed before has been judged; when a restart was asked for there, it
//   restarts the auto-initialisation before the tracker sees the frame;
// - RestartJudgementMarker, an end-point processor placed right after the cyclic
//   auto-initialisation processor, records each numbered frame as judged, with whether a
//   restart was asked for (`takeRestartRequest`, called on the cyclic processor's signal)
//   while it was judged.
// Since the tracker waits for the judgement of each frame before the next, the end point
// judges one numbered frame at a time, so a request belongs to the frame being judged.
// Outside the hand-off (live runs, no cyclic auto-initialisation) frames pass at once and
// requests are left to the engine's task thread.
//
// Threading: thread-safe; one mutex and one condition. `takeRestartRequest` and `judged`
// run on the end-point thread, `setEnabled` and `restartAsked` on the tracker's, `close`
// on the engine's. A wait ends at the judgement, when the hand-off is switched off or
// closed (the pipe stops), or at the time limit (logged; that frame is then handed no
// restart, the next one is).

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/WaitCondition.h"
#include "posekit/videopipe/EndPointProcessor.h"
#include "posekit/videopipe/VideoProcessor.h"

#include <cstdint>
#include <functional>

namespace ov::engine {

class OfflineRestartHandOff
{
public:
  /// How long the tracker waits for a judgement at most, by default.
  static constexpr int kDefaultWaitLimitMs = 10000;

  OfflineRestartHandOff() = default;
  OfflineRestartHandOff(const OfflineRestartHandOff&) = delete;
  OfflineRestartHandOff& operator=(const OfflineRestartHandOff&) = delete;

  /// Switches the hand-off; either way a restart asked for and not handed on yet is
  /// dropped (the cyclic auto-initialisation asks again on a later frame), and a waiting
  /// tracker is released.
  void setEnabled(bool on);
  bool enabled() const;

  /// On the cyclic processor's signal: true when the hand-off takes the request (it is on),
  /// false when the caller is to restart the tracker itself.
  bool takeRestartRequest();
  /// The end point has judged the frame numbered `number`.
  void judged(std::int64_t number);

  /// On the tracker's thread before a frame: while on, waits until the frame numbered
  /// `previous` (the one the tracker saw last) has been judged and answers whether a
  /// restart was asked for on it or on an earlier frame not handed one yet. Off or closed,
  /// false at once.
  bool restartAsked(std::int64_t previous);

  /// Releases a waiting tracker and ends every later wait at once: for the pipe's stop.
  void close();

  /// - requires: "milliseconds >= 0".
  void setWaitLimit(int milliseconds);

private:
  mutable ov::thread::Mutex _mutex;
  ov::thread::WaitCondition _changed;
  bool _enabled = false;
  bool _closed = false;
  /// A request arrived while the frame now being judged was judged.
  bool _asked = false;
  /// The newest judged frame (-1: none) and the newest one a restart was asked for on and
  /// not handed on yet (-1: none).
  std::int64_t _last_judged = -1;
  std::int64_t _restart_due = -1;
  int _wait_limit_ms = kDefaultWaitLimitMs;
};

/// The end point's record of each numbered frame: placed right after the cyclic
/// auto-initialisation processor. Named "RestartJudgementMarker", a window of 1.
class RestartJudgementMarker : public VideoPipePack::EndPointProcessor
{
public:
  explicit RestartJudgementMarker(OfflineRestartHandOff& hand_off);

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  void processData(Position current, Position oldest) override;

private:
  ov::thread::Mutex _mutex;
  OfflineRestartHandOff& _hand_off;
};

/// Before the head tracker, on its thread: asks `wanted` before each frame whether the
/// hand-off is on, and hands a restart asked for on the previous frame to this one by
/// calling `restart` (on this thread) before passing the frame on. Named
/// "RestartHandOffProcessor"; active from construction.
class RestartHandOffProcessor : public VideoPipePack::VideoProcessor
{
public:
  RestartHandOffProcessor(VideoPipePack::VideoPipeInterface& pipe, OfflineRestartHandOff& hand_off,
                          std::function<bool()> wanted, std::function<void()> restart);

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

protected:
  Item processVideoData(const Item& item) override;

private:
  ov::thread::Mutex _mutex;
  OfflineRestartHandOff& _hand_off;
  std::function<bool()> _wanted;
  std::function<void()> _restart;
  bool _on = false;
  /// The number of the frame passed on last while on (-1: none since the hand-off went on).
  std::int64_t _previous = -1;
  std::int64_t _next_number = 0;
};

} // namespace ov::engine
