#pragma once
// CameraPack::CameraDetector: a camera type's search for its cameras, run by
// the camera factory under its lock when the type is registered.

#include "posekit/cameras/CameraDetectionResult.h"

namespace CameraPack {

class CameraDetector
{
public:
  virtual ~CameraDetector() = default;
  virtual CameraDetectionResult detect() = 0;
};

} // namespace CameraPack
