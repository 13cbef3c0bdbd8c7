/*
 * Gives each frame a time and a running number; update is meant to run once per frame, and reset
 * restarts only the numbering, leaving the last time in place.
 */
#include "posekit/cameras/PtGreyFrameTimer.h"

#include "posekit/diagnostics/PreciseClock.h"

namespace CameraPack::PtGrey {

void PtGreyFrameTimer::reset() noexcept
{
  _frameCount = 0;
  _lastSequence = 0;
  _firstFrame = true;
}

void PtGreyFrameTimer::update(std::uint32_t sequenceNumber,
                              const ::platform::cameradriver::TimeStamp& stamp)
{
  if (_useComputerClock)
    Timer::currentUtcTime(_utcTime, 1.0);
  else
    _utcTime = ov::timer::PreciseTimeValue::fromSecondsAndMicroseconds(
        stamp.seconds, static_cast<std::int32_t>(stamp.microSeconds % 1000000u));
  if (_firstFrame) {
    _frameCount = 0;
    _firstFrame = false;
  } else {
    // Unsigned arithmetic: a sequence number that wraps still counts forward.
    const std::uint32_t step = sequenceNumber - _lastSequence;
    // A repeated sequence number still counts as one frame: 7, 7, 10 after a reset give 0, 1, 4.
    _frameCount += step == 0 ? 1u : step;
  }
  _lastSequence = sequenceNumber;
}

} // namespace CameraPack::PtGrey
