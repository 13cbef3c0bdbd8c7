/*
 * Turns frame arrivals into samples of number, up time and UTC time. Each update() reads the
 * clocks, and after the first frame the regressor may correct the reading before it becomes the
 * current sample. The previous sample is kept as the bound that the new one must exceed.
 */
#include "posekit/cameras/VideoFrameTimer.h"

#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/diagnostics/ProgramError.h"

namespace CameraPack::Private {

using ov::timer::PreciseTimeValue;

namespace {
constexpr int kWindowSize = 60;
constexpr double kUtcResyncSeconds = 10.0;
} // namespace

VideoFrameTimer::Clock VideoFrameTimer::systemClock()
{
  Clock clock;
  clock.upTime = [] { return Timer::currentUpTime(); };
  clock.utcTime = [] {
    PreciseTimeValue time;
    Timer::currentUtcTime(time, kUtcResyncSeconds);
    return time;
  };
  return clock;
}

VideoFrameTimer::VideoFrameTimer(double nominalFrameRate, Clock clock)
    : _clock(std::move(clock)),
      _regressor(std::make_unique<FrameTimeRegressor>(kWindowSize, nominalFrameRate))
{
  reset();
}

VideoFrameTimer::~VideoFrameTimer() = default;

FrameTimeSample VideoFrameTimer::readClocks(int frameNumber) const
{
  const PreciseTimeValue utc = _clock.utcTime();
  const PreciseTimeValue up = _clock.upTime();
  return FrameTimeSample(frameNumber, up, utc);
}

void VideoFrameTimer::reset()
{
  _current_sample = readClocks(0);
  _previous_sample = _current_sample;
  _firstSample = true;
  _regressor->reset();
}

void VideoFrameTimer::update()
{
  // This path returns before the ordering checks, and _previous_sample still holds the reading
  // that reset() took.
  if (_firstSample) {
    _firstSample = false;
    _regressor->reset();
    _current_sample = readClocks(0);
    return;
  }
  _previous_sample = _current_sample;
  FrameTimeSample candidate = readClocks(_current_sample.frameNumber() + 1);
  _regressor->correctSample(candidate);
  // Counts the numbers skipped by the regressor: with frame 7 current the candidate starts as 8,
  // and a correction to 10 gives 2.
  const int frame_adjust = candidate.frameNumber() - (_current_sample.frameNumber() + 1);
  DEBUG_CONDITION(frame_adjust >= 0);

  // A coarse clock can read the same time for two arrivals, and the regressor passes raw
  // readings until its window is full: keep the up times strictly increasing.
  if (candidate.frameUpTime() <= _previous_sample.frameUpTime()) {
    const PreciseTimeValue later =
        _previous_sample.frameUpTime() + PreciseTimeValue::fromMicroseconds(1);
    // UTC moves by the same amount as the up time and must be shifted first, while the candidate
    // still has its old up time. With a previous up time of 1000 us and a candidate at 990, up
    // time becomes 1001 and UTC gains 11.
    candidate.setFrameUtcTime(candidate.frameUtcTime() + (later - candidate.frameUpTime()));
    candidate.setFrameUpTime(later);
  }
  _current_sample = candidate;

  DEBUG_POSTCONDITION(_current_sample.frameUpTime() > _previous_sample.frameUpTime());
  DEBUG_POSTCONDITION(_current_sample.frameNumber() > _previous_sample.frameNumber());
}

} // namespace CameraPack::Private
