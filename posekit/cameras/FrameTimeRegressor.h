#pragma once
// CameraPack::Private::FrameTimeRegressor: straightens the arrival times of a
// live stream. It fits a line through the up times of the last frames against
// their numbers, moves each new frame's up time onto that line (never earlier
// than 1 ms after the frame before) and numbers the frame by where its time
// falls on the line, so that a gap in the numbers marks frames lost upstream.
// The UTC time moves by the same amount as the up time.
//
// Thread-safe: correctSample and reset serialise under the regressor's mutex.

#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdint>
#include <deque>
#include <mutex>

namespace CameraPack::Private {

/// One frame's number, up time and UTC time.
class FrameTimeSample
{
public:
  FrameTimeSample() = default;
  /// A zero UTC time.
  FrameTimeSample(std::int32_t frameNumber, const ov::timer::PreciseTimeValue& upTime)
      : _frameNumber(frameNumber), _upTime(upTime)
  {
  }
  FrameTimeSample(std::int32_t frameNumber, const ov::timer::PreciseTimeValue& upTime,
                  const ov::timer::PreciseTimeValue& utcTime)
      : _frameNumber(frameNumber), _upTime(upTime), _utcTime(utcTime)
  {
  }

  std::int32_t frameNumber() const noexcept { return _frameNumber; }
  const ov::timer::PreciseTimeValue& frameUpTime() const noexcept { return _upTime; }
  const ov::timer::PreciseTimeValue& frameUtcTime() const noexcept { return _utcTime; }
  void setFrameNumber(std::int32_t number) noexcept { _frameNumber = number; }
  void setFrameUpTime(const ov::timer::PreciseTimeValue& time) noexcept { _upTime = time; }
  void setFrameUtcTime(const ov::timer::PreciseTimeValue& time) noexcept { _utcTime = time; }

private:
  std::int32_t _frameNumber = 0;
  ov::timer::PreciseTimeValue _upTime;
  ov::timer::PreciseTimeValue _utcTime;
};

class FrameTimeRegressor
{
public:
  /// An empty window of windowSize entries; the line's slope is one nominal period.
  FrameTimeRegressor(int windowSize, double nominalFrameRate);
  FrameTimeRegressor(const FrameTimeRegressor&) = delete;
  FrameTimeRegressor& operator=(const FrameTimeRegressor&) = delete;

  /// Empties the window and puts the slope back to the nominal period; the last sample
  /// stays.
  void reset();

  /// Renumbers and retimes the sample in place. Until the window is full the sample passes
  /// unchanged; a window whose line cannot be solved passes it unchanged too.
  /// - throws FatalProgramError "Condition failure: _samples.size() == _window_size",
  ///   "Condition failure: sample.frameUpTime() >= _samples.back().frameUpTime()".
  void correctSample(FrameTimeSample& sample);

  /// The sample most recently returned by correctSample.
  FrameTimeSample lastSample() const;
  /// The line of the last correction: seconds per frame and seconds, relative to the
  /// window's oldest entry.
  double slope() const;
  double intercept() const;

private:
  /// Least-squares line t = slope x + intercept over the window, x the window index
  /// (useIndex) or the frame-number offset; returns the residual sum of squares.
  /// - throws ov::exception::MatrixException when the normal matrix is singular.
  double fitLine(bool useIndex, double& slope, double& intercept) const;
  void correctLocked(FrameTimeSample& sample);

  mutable std::mutex _mutex;
  std::deque<FrameTimeSample> _samples;
  const std::size_t _window_size;
  FrameTimeSample _lastSample;
  double _slope = 0.0;
  double _intercept = 0.0;
  const double _nominalFrameRate;
};

} // namespace CameraPack::Private
