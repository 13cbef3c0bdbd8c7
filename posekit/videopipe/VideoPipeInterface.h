#pragma once
// VideoPipePack::VideoPipeInterface: what the processors and the data maker
// ask of the pipe they belong to. The video pipe implements it; tests use a
// fake pipe.

#include <memory>

namespace CameraPack {
class Camera;
class SynchronizedCameraSet;
} // namespace CameraPack

namespace VideoPipePack {

class VideoPipeInterface
{
public:
  virtual ~VideoPipeInterface() = default;

  virtual int numCameras() const = 0;
  /// The camera at that position of the camera set.
  virtual std::shared_ptr<CameraPack::Camera> camera(int index) const = 0;
  virtual CameraPack::SynchronizedCameraSet& cameraSet() = 0;
  /// The measured rate of the data-maker thread (Hz).
  virtual float dataMakerRate() const = 0;
  /// The measured rate of the end-point thread (Hz).
  virtual float endPointRate() const = 0;
};

} // namespace VideoPipePack
