#pragma once
// A pipe for the tests of what belongs to a pipe (processors, the data
// maker): a camera set over given cameras, and rates that the test sets.

#include "posekit/cameras/SynchronizedCameraSet.h"
#include "posekit/videopipe/VideoPipeInterface.h"

#include <atomic>
#include <memory>

namespace testing_support {

class FakeVideoPipe : public VideoPipePack::VideoPipeInterface
{
public:
  explicit FakeVideoPipe(const CameraPack::SynchronizedCameraSet::CameraList& cameras = {},
                         unsigned sync_master = 0);

  int numCameras() const override { return _cameraSet.numCameras(); }
  std::shared_ptr<CameraPack::Camera> camera(int index) const override { return _cameraSet.camera(index); }
  CameraPack::SynchronizedCameraSet& cameraSet() override { return _cameraSet; }
  float dataMakerRate() const override { return _dataMakerRate; }
  float endPointRate() const override { return _endPointRate; }

  void setDataMakerRate(float hz) { _dataMakerRate = hz; }
  void setEndPointRate(float hz) { _endPointRate = hz; }

private:
  CameraPack::SynchronizedCameraSet _cameraSet;
  std::atomic<float> _dataMakerRate{0.0f};
  std::atomic<float> _endPointRate{0.0f};
};

} // namespace testing_support
