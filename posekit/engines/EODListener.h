#pragma once
// ov::engine::EODListener: the end point of an engine's pipe through which
// every frame's result leaves the engine. For each frame it keeps the frame's
// output record and camera image as the latest result, emits that result on
// its signal (the engine re-emits it on outputDataSignal, where the client
// callbacks and the output file logger hang), and wakes every thread waiting
// in waitNext. It never looks inside the records.
//
// The latest result's image is always the newest frame's; its output record
// is the newest non-empty one since the last reset, so the two may come from
// different frames when a frame carries no record.
//
// Threading: thread-safe. One recursive mutex, the end point's lock, guards
// the latest result. processData runs on the pipe's end-point thread and holds
// it for the whole delivery, so slots connected directly run under it (a slot
// may call latest on that thread). It never takes an engine's lock. waitNext
// comes from client threads holding their engine's lock, which it releases
// while it waits.
//
// Ownership: the engine holds the listener through a shared owner and the
// pipe refers to it as an end point. A waiter must not outlive its listener:
// waitNext keeps the listener alive for the whole wait when it is held by a
// shared owner, so the last owner dropped meanwhile ends it only after the
// waiter returned.

#include "posekit/engines/EngineInterface.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/WaitCondition.h"
#include "posekit/videopipe/EndPointProcessor.h"

#include <cstdint>
#include <memory>

namespace ov::thread {
class Lock;
}

namespace ov::engine {

class EODListener : public VideoPipePack::EndPointProcessor, public std::enable_shared_from_this<EODListener>
{
public:
  using EODAndImage = EngineInterface::EODAndImage;
  using OutputSignal = EngineInterface::OutputDataSignal;

  /// Named "EODListener", a window of 1 frame, the latest result empty.
  EODListener();
  /// Empties the latest result and wakes every waiter.
  ~EODListener() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// Empties the latest result and wakes every waiter (they answer it empty).
  void reset() override;
  /// Takes camera 0's source image (none when the pipe released the frame) and, when the frame has one, its output record as
  /// the latest result, emits the result, then wakes the waiters. What a slot raises
  /// leaves here with the lock released, and the waiters are not woken for the frame.
  void processData(Position current, Position oldest) override;

  /// The latest result's output record; empty before the first frame and after reset.
  std::shared_ptr<ov::eod::EngineOutputData> latest();
  /// With timeout_ms > 0: waits, with engine_lock's mutex released, for the next frame
  /// (or reset) at most timeout_ms; false on time-out, out untouched. Then, and at once
  /// for a time-out of 0 or less, out := the latest result and true.
  /// - requires: engine_lock holds its mutex exactly once (condition failure otherwise);
  ///   it holds it again on return, also when the wait is interrupted
  ///   (ThreadInterruptedException).
  bool waitNext(EODAndImage& out, ov::thread::Lock& engine_lock, std::int32_t timeout_ms);
  /// Waits at most timeout_ms, with no engine lock held, until a frame numbered `number` or
  /// higher has been delivered since the last reset: true then, false on time-out or reset.
  bool waitForFrame(std::int64_t number, std::int32_t timeout_ms);

  /// The output signal, for the engine to connect (directly) to its own re-emission.
  const std::shared_ptr<OutputSignal> signal;

private:
  /// Empties the latest result and wakes every waiter; under the lock.
  void clearAndWake();

  ov::thread::Mutex _mutex;
  ov::thread::WaitCondition _waitCondition;
  EODAndImage _latestResult;
  /// Frames delivered and resets made, under the lock: what a waiter waits to change.
  std::uint64_t _wakeCount = 0;
  /// The highest frame number delivered since the last reset (-1: none), and the resets.
  std::int64_t _highestFrame = -1;
  std::uint64_t _resetCount = 0;
};

} // namespace ov::engine
