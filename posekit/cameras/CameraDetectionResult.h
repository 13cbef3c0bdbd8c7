#pragma once
// CameraPack::CameraDetectionResult: what a camera type's detector reports -
// the type, the cameras of that type that are available, and the function
// that makes one.
//
// A plain value, copied into and out of the camera factory under its lock.

#include "posekit/cameras/CameraInstanceInfo.h"
#include "posekit/cameras/EuclideanTransform3Adaptor.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ov::image::coords {
class LensParameters;
}

namespace CameraPack {

class Camera;

class CameraDetectionResult
{
public:
  /// The type's constructor: a new camera for a description, its lens and its
  /// world-to-camera transform; the caller owns it.
  using CreateFunction = std::function<std::unique_ptr<Camera>(
      const CameraInstanceInfo&, const ov::image::coords::LensParameters&,
      const ov::geom::EuclideanTransform3Adaptor<double>&)>;

  /// No type, no descriptions, no create function, limited.
  CameraDetectionResult();
  /// unlimited: the type makes any number of cameras from its one description (the file and
  /// image-push cameras).
  /// - requires: "_instance_info.size() == 1" when unlimited.
  CameraDetectionResult(const std::string& typeName, const std::vector<CameraInstanceInfo>& descriptions,
                        const CreateFunction& create, bool unlimited);

  const std::string& typeName() const noexcept { return _typeName; }
  const std::vector<CameraInstanceInfo>& instanceInfo() const noexcept { return _instanceInfo; }
  const CreateFunction& createFunction() const noexcept { return _create; }
  bool unlimited() const noexcept { return _unlimited; }
  /// -1 when unlimited, else the number of descriptions.
  int numAvail() const noexcept;

private:
  std::string _typeName;
  std::vector<CameraInstanceInfo> _instanceInfo;
  CreateFunction _create;
  bool _unlimited = false;
};

} // namespace CameraPack
