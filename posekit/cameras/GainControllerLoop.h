#pragma once
// GainControllerPack::GainControllerLoop: the thread that runs a gain
// controller's cycles ("GainControllerLoop", time-critical priority). Each
// pass runs one cycle, waits the time the cycle asks for, and parks when a
// pause was asked for, until resumed or stopped.
//
// Threading: pause, resume and stop come from the controller's owner; the
// flags live under the loop's own mutex, so a resume can never slip in
// between the thread's check and its parking. A parked or waiting thread
// holds no lock of the controller.

#include "posekit/diagnostics/CleanThread.h"
#include "posekit/foundation/Mutex.h"

#include <condition_variable>
#include <mutex>

namespace GainControllerPack {

class GainControllerBase;

class GainControllerLoop : public Thread::CleanThread
{
public:
  /// - requires: "_controller" (not null).
  explicit GainControllerLoop(GainControllerBase* controller);
  ~GainControllerLoop() override;

  /// The thread parks after its current cycle.
  void pause();
  /// Wakes a parked thread, or cancels a pause not yet taken; also undoes a stop, so that
  /// the loop can be started again.
  void resume();
  /// Ends the loop, waking the thread from its wait or its parking first; the time limit is
  /// the base's (see CleanThread::stop).
  void stop(int timeLimitMs = kStopTimeLimitMs) override;
  /// Whether the thread is parked.
  bool paused() const;

  ov::thread::Mutex& mutex() override { return _lockableMutex; }
  void lock() override { _lockableMutex.lock(); }
  void unlock() override { _lockableMutex.unlock(); }

protected:
  void main() override;

private:
  // One cycle, then the wait and the parking.
  void processOnce();

  GainControllerBase* const _controller;
  ov::thread::Mutex _lockableMutex;
  mutable std::mutex _parkMutex;
  std::condition_variable _wake;
  bool _pauseRequested = false;
  bool _paused = false;
  bool _stopping = false;
};

} // namespace GainControllerPack
