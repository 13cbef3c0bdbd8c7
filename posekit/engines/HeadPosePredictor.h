#pragma once
// ov::engine::HeadPosePredictor: the end point of the head tracking pipe that
// hides the pipe's latency. For every frame with a tracked head it measures
// how long the frame took from capture to here (a running average), and moves
// the frame's head pose, position and both eyeball centres ahead by that
// latency plus "Prediction Period Offset (ms)", along the head tracker's own
// motion state. It runs before the output-data listener and the UDP output,
// so the clients and the datagrams get the predicted pose. It also keeps the
// last ten motion states, from which latestOutputData makes a pose for the
// moment of the query.
//
// Parameters, in order: "Prediction Period Offset (ms)" (int 0, -100 to 100)
// and "Data Prediction" (bool true); the offset is inactive while prediction
// is off.
//
// Euler angles are about X, then Y, then Z (order 0x012) throughout.
//
// Threading: thread-safe. One recursive mutex is the end point's, the
// parameter tree's and its parameters' lock; processData (end-point thread),
// latestOutputData, the parameters and reset (any thread) hold it. The times
// come from the clock given at construction, the frames' up-time clock by
// default: monotonic, so the query never sees it jump.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParameterParent.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/numerics/Vector.h"
#include "posekit/videopipe/EndPointProcessor.h"

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

namespace ov::eod {
class EngineOutputData;
}

namespace ov::engine {

class HeadPosePredictor : public VideoPipePack::EndPointProcessor, public Property::ParameterParent
{
public:
  /// The current up time.
  using Clock = std::function<ov::timer::PreciseTimeValue()>;

  static constexpr std::size_t kHistoryLength = 10;
  /// An average latency above this (seconds), or below 0, predicts nothing.
  static constexpr double kMaxLatency = 0.1;
  /// Of consecutive refused frames, every this many logs the warning.
  static constexpr unsigned kWarningPeriod = 60;

  /// Named "HeadPosePredictor", a window of 1; empty history, zero averages. An empty
  /// clock is Timer::currentUpTime.
  explicit HeadPosePredictor(Clock clock = {});
  ~HeadPosePredictor() override;

  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  /// Changes nothing: history, averages and the latest copy stay.
  void reset() override;
  /// Keeps a deep copy of the frame's record, then, for a tracked head with the
  /// tracker's data in the frame, updates the latency, the history and the frame's
  /// "DELAY", and writes the predicted pose into the frame's head record. Anything else
  /// empties the history and leaves the frame as it is.
  void processData(Position current, Position oldest) override;
  /// "Data Prediction" switches the offset's activity.
  void notifyParameterChanged(Property::ParameterBase* parameter) override;

  /// A new deep copy of the last frame's record (as it was before its prediction),
  /// its head moved to the query's moment (1.25 frame intervals back from now) from the
  /// history: extrapolated after the newest state, interpolated between two, the oldest
  /// before it. Empty before the first frame; unchanged without a tracked head or
  /// history.
  std::shared_ptr<ov::eod::EngineOutputData> latestOutputData();

  Property::ParamInt& predictionPeriodOffset();
  Property::ParamBool& dataPrediction();

  // For inspection, under the lock.
  double averageLatency();
  double averageFrameInterval();
  std::size_t historySize();

  /// Restarts the process-wide count of refused frames (for tests).
  static void resetWarningCount() noexcept;

private:
  struct PredictionHistoryEntry
  {
    /// Angles, position, angular rates, velocity.
    std::array<double, 12> state;
    ov::timer::PreciseTimeValue stamp;
  };

  /// The six pose values (angles, position) for the time t, or false when the history
  /// has no entry on either side of it.
  bool poseAt(const ov::timer::PreciseTimeValue& t, std::array<double, 6>& pose) const;

  ov::thread::Mutex _mutex;
  Property::ParamInt _predictionPeriodOffset;
  Property::ParamBool _dataPrediction;
  Clock _clock;
  std::shared_ptr<ov::eod::EngineOutputData> _latestCopy;
  std::deque<PredictionHistoryEntry> _history;
  /// The eyeball centres (right, left) in head coordinates.
  std::array<ov::vector::dVector3, 2> _eyeballsInHead{};
  double _averageLatency = 0.0;
  double _averageFrameInterval = 0.0;
};

} // namespace ov::engine
