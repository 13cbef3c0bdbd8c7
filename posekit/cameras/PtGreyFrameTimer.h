#pragma once
// CameraPack::PtGrey::PtGreyFrameTimer: the time and number of each frame of
// the industrial camera. A camera on the USB driver takes the computer's
// precise UTC time; any other takes its driver time stamp. The number counts
// the frames the camera sent, from the sequence numbers: 0 for the first
// frame after a reset, then the step of the sequence number, at least 1.
// Not synchronised: the driver context's lock guards it.

#include "platform/cameradriver/CameraDriver.h"
#include "posekit/foundation/PreciseTimeValue.h"

#include <cstdint>

namespace CameraPack::PtGrey {

class PtGreyFrameTimer
{
public:
  explicit PtGreyFrameTimer(bool usbDriver) noexcept : _useComputerClock(usbDriver) {}

  void reset() noexcept;
  void update(std::uint32_t sequenceNumber, const ::platform::cameradriver::TimeStamp& stamp);

  const ov::timer::PreciseTimeValue& utcTime() const noexcept { return _utcTime; }
  std::uint32_t frameNumber() const noexcept { return _frameCount; }

private:
  bool _useComputerClock;
  std::uint32_t _frameCount = 0;
  std::uint32_t _lastSequence = 0;
  bool _firstFrame = true;
  ov::timer::PreciseTimeValue _utcTime;
};

} // namespace CameraPack::PtGrey
