#pragma once
// CameraPack::SourceCameraBase<Source>: a camera that plays a video source of
// the video source factory - the file camera and the capture camera. It takes
// the source of its description's instance index, makes itself the source's
// camera, and passes format, buffer, start, stop and frame numbering to it;
// the camera types add their frames and controls.
//
//   class FileCamera : public SourceCameraBase<VideoSourcePack::FileVideoSource> { ... };
//
// The members are defined in detail/SourceCamera.h and instantiated once per
// source type, by that camera's own source file; the camera's header declares
// that instantiation extern.

#include "posekit/cameras/Camera.h"

#include <memory>
#include <string>

namespace CameraPack {

template <class Source>
class SourceCameraBase : public Camera
{
public:
  /// Every operation below requires a source ("_video_source_ptr").
  VideoFormat currentVideoFormat() const override;
  /// True, sending nothing, for the current format (rates less than 1 Hz apart); false when
  /// the source refuses the format; else sends the format-changed signal (true when only
  /// the rate changed) and gives true.
  bool setVideoFormat(const VideoFormat& format) override;
  VideoFormatChangedSignal& videoFormatChangedSignal() override { return _formatChanged; }
  /// Does nothing: false.
  bool setSyncMaster(const std::shared_ptr<Camera>& master) override;
  void setBufferCapacity(int capacity) override;
  int bufferCapacity() const override;
  /// Starts the source, unless it runs; sends the started signal when it runs afterwards.
  void start() override;
  void stop() override;
  bool running() const override;
  StartedSignal& startedSignal() override { return _started; }
  void resetFrameNumber() override;

  /// The source the camera plays.
  Source& source() const;

protected:
  /// Takes the source named source_type of the description's instance index from the video
  /// source factory and makes itself its camera.
  /// - throws: the video source factory's errors (the type unregistered, for one).
  SourceCameraBase(const CameraInstanceInfo& instanceInfo, const ov::image::coords::LensParameters& lens,
                   const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera, const std::string& source_type);
  /// Stops the source and clears its camera; a failure while stopping is logged, and the
  /// camera is cleared all the same.
  ~SourceCameraBase() override;

  bool hasSource() const { return _videoSource != nullptr; }

  VideoFormatChangedSignal _formatChanged;

private:
  std::shared_ptr<Source> _videoSource;
  StartedSignal _started;
};

} // namespace CameraPack
