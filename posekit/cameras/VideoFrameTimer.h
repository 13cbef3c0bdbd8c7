#pragma once
// CameraPack::Private::VideoFrameTimer: the number, up time and UTC time of
// each frame of a live stream. It reads both clocks when a frame arrives and
// straightens the reading with a FrameTimeRegressor over the last 60 frames;
// numbers and up times leaving the timer strictly increase, and a jump in the
// numbers marks frames lost upstream.
//
//   VideoFrameTimer timer(30.0);
//   timer.update();                  // on each arriving frame
//   frame.setFrameNumber(timer.frameNumber());
//
// Not synchronised: update and the accessors run on the thread that delivers
// the frames.

#include "posekit/cameras/FrameTimeRegressor.h"

#include <functional>
#include <memory>

namespace CameraPack::Private {

class VideoFrameTimer
{
public:
  /// The two clocks the timer reads, UTC first: by default the precise up time and the
  /// precise UTC time (re-synchronised beyond 10 s).
  struct Clock
  {
    std::function<ov::timer::PreciseTimeValue()> upTime;
    std::function<ov::timer::PreciseTimeValue()> utcTime;
  };
  static Clock systemClock();

  explicit VideoFrameTimer(double nominalFrameRate, Clock clock = systemClock());
  VideoFrameTimer(const VideoFrameTimer&) = delete;
  VideoFrameTimer& operator=(const VideoFrameTimer&) = delete;
  ~VideoFrameTimer();

  /// The next frame is number 0 and is timed without the regressor.
  void reset();
  /// Stamps an arriving frame.
  /// - throws FatalProgramError "Condition failure: frame_adjust >= 0", the postconditions
  ///   "_current_sample.frameUpTime() > _previous_sample.frameUpTime()" and
  ///   "_current_sample.frameNumber() > _previous_sample.frameNumber()", and the
  ///   regressor's conditions.
  void update();

  int frameNumber() const noexcept { return _current_sample.frameNumber(); }
  ov::timer::PreciseTimeValue frameUpTime() const noexcept { return _current_sample.frameUpTime(); }
  ov::timer::PreciseTimeValue frameUtcTime() const noexcept
  {
    return _current_sample.frameUtcTime();
  }

  FrameTimeRegressor& regressor() noexcept { return *_regressor; }

private:
  /// A sample of the clocks, UTC read first.
  FrameTimeSample readClocks(int frameNumber) const;

  Clock _clock;
  std::unique_ptr<FrameTimeRegressor> _regressor;
  FrameTimeSample _current_sample;
  FrameTimeSample _previous_sample;
  bool _firstSample = true;
};

} // namespace CameraPack::Private
