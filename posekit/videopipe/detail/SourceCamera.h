/*
 * Ties a camera to the shared video source that the factory gives for its source type and instance
 * index, and forwards format, buffer, start and stop calls to it. Forwarding goes through
 * source(), which raises a contract failure when the constructor got no source of type Source, so
 * such a camera can be built and destroyed but not run. Signals for a start or a new format go out
 * after the source has taken the change. The source holds a pointer back to the camera from
 * construction to destruction.
 */
#pragma once
// Private to posekit/videopipe: the members of CameraPack::SourceCameraBase,
// included by the source file of each camera type that instantiates it.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/SourceCameraBase.h"
#include "posekit/videopipe/VideoSource.h"
#include "posekit/videopipe/VideoSourceFactory.h"

namespace CameraPack {

template <class Source>
SourceCameraBase<Source>::SourceCameraBase(const CameraInstanceInfo& instanceInfo,
                                           const ov::image::coords::LensParameters& lens,
                                           const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera,
                                           const std::string& source_type)
    : Camera(instanceInfo, lens, worldToCamera)
{
  // The cast gives null when the factory's source is of another type; construction still succeeds.
  _videoSource = std::dynamic_pointer_cast<Source>(
      VideoSourcePack::VideoSourceFactory::instance().access(source_type, instanceInfo.instanceIndex()));
  if (_videoSource)
    _videoSource->setCamera(this);
}

template <class Source>
SourceCameraBase<Source>::~SourceCameraBase()
{
  // The source is shared and may outlive the camera, so it is stopped first and then loses its
  // pointer to this object, which would otherwise dangle.
  if (!_videoSource)
    return;
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _videoSource->stop();
  DEBUG_DESTRUCTOR_GUARD_END
  _videoSource->setCamera(nullptr);
}

template <class Source>
Source& SourceCameraBase<Source>::source() const
{
  if (!_videoSource)
    Debug::Private::raiseContractFailure("Precondition failure: ", "_video_source_ptr", DEBUG_CODE_LOCATION);
  return *_videoSource;
}

template <class Source>
VideoFormat SourceCameraBase<Source>::currentVideoFormat() const
{
  return source().currentVideoFormat();
}

template <class Source>
bool SourceCameraBase<Source>::setVideoFormat(const VideoFormat& format)
{
  Source& videoSource = source();
  const VideoFormat current = videoSource.currentVideoFormat();
  if (format == current)
    return true;
  // Sent with the signal, so that listeners can tell a change that leaves the image alone from one
  // that alters it.
  const bool onlyRate = format.sameImage(current);
  if (!videoSource.setVideoFormat(format))
    return false;
  _formatChanged.send(onlyRate);
  return true;
}

template <class Source>
bool SourceCameraBase<Source>::setSyncMaster(const std::shared_ptr<Camera>&)
{
  return false;
}

template <class Source>
void SourceCameraBase<Source>::setBufferCapacity(int capacity)
{
  source().changeBufferCapacity(capacity);
}

template <class Source>
int SourceCameraBase<Source>::bufferCapacity() const
{
  return source().bufferCapacity();
}

template <class Source>
void SourceCameraBase<Source>::start()
{
  Source& videoSource = source();
  if (videoSource.running())
    return;
  videoSource.start();
  // Asked again after the call, so no signal goes out for a source that did not start.
  if (videoSource.running())
    _started.send();
}

template <class Source>
void SourceCameraBase<Source>::stop()
{
  source().stop();
}

template <class Source>
bool SourceCameraBase<Source>::running() const
{
  return source().running();
}

template <class Source>
void SourceCameraBase<Source>::resetFrameNumber()
{
  source().resetFrameNumber();
}

} // namespace CameraPack
