/*
 * Fills in the camera interface with inert answers: starting and stopping do nothing, it never
 * reports running, and it has no frames to hand out. The two signals are members because callers
 * get references to them, valid as long as the camera lives. Test cameras derive from it and
 * override what they need, and the using-declaration lets tests install a controller of their own.
 */
#pragma once
// A camera with nothing of its own, for the tests of what the camera base does.

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/VideoFrame.h"

#include <memory>
#include <string>

namespace testing_support {

class TestCamera : public CameraPack::Camera
{
public:
  TestCamera(const CameraPack::CameraInstanceInfo& info, const ov::image::coords::LensParameters& lens,
             const ov::geom::EuclideanTransform3Adaptor<double>& worldToCamera = {})
      : Camera(info, lens, worldToCamera)
  {
  }
  const std::string& typeName() const override
  {
    static const std::string name = "TestCamera";
    return name;
  }
  bool pausable() const override { return false; }
  // A default format, which does not count as valid.
  CameraPack::VideoFormat currentVideoFormat() const override { return {}; }
  bool setVideoFormat(const CameraPack::VideoFormat&) override { return false; }
  VideoFormatChangedSignal& videoFormatChangedSignal() override { return _formatChanged; }
  void setBufferCapacity(int) override {}
  int bufferCapacity() const override { return 0; }
  void start() override {}
  void stop() override {}
  bool running() const override { return false; }
  StartedSignal& startedSignal() override { return _started; }
  void resetFrameNumber() override {}
  // Null stands for no frame.
  std::shared_ptr<CameraPack::VideoFrame> accessVideoFrame() override { return nullptr; }

  using Camera::setCameraController;

private:
  VideoFormatChangedSignal _formatChanged;
  StartedSignal _started;
};

} // namespace testing_support
