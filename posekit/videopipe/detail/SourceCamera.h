#pragma once
// Private to posekit/videopipe: the steps that cameras over a video source
// (the file camera, the capture camera) share - a format change that
// signals whether only the rate changed, and a start that signals once.

#include "posekit/cameras/Camera.h"
#include "posekit/videopipe/VideoSource.h"

namespace VideoSourcePack::detail {

/// True, sending nothing, for the current format (rates less than 1 Hz apart); false when
/// the source refuses the format; else sends the signal (true when only the rate changed).
inline bool setSourceFormat(VideoSource& source, const CameraPack::VideoFormat& format,
                            CameraPack::Camera::VideoFormatChangedSignal& changed)
{
  const CameraPack::VideoFormat current = source.currentVideoFormat();
  if (format == current)
    return true;
  const bool onlyRate = format.sameImage(current);
  if (!source.setVideoFormat(format))
    return false;
  changed.send(onlyRate);
  return true;
}

/// Starts the source unless it runs; sends the started signal when it runs afterwards.
inline void startSource(VideoSource& source, CameraPack::Camera::StartedSignal& started)
{
  if (source.running())
    return;
  source.start();
  if (source.running())
    started.send();
}

} // namespace VideoSourcePack::detail
