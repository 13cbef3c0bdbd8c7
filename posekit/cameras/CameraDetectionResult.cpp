/*
 * Carries what detection found for one camera type and reduces its availability to a single
 * number, with -1 standing for no limit.
 */
#include "posekit/cameras/CameraDetectionResult.h"

#include "posekit/diagnostics/ProgramError.h"

namespace CameraPack {

CameraDetectionResult::CameraDetectionResult() = default;

CameraDetectionResult::CameraDetectionResult(const std::string& typeName,
                                             const std::vector<CameraInstanceInfo>& descriptions,
                                             const CreateFunction& create, bool unlimited)
    : _typeName(typeName), _instanceInfo(descriptions), _create(create), _unlimited(unlimited)
{
  // CameraFactory::access copies the one description for each new camera of an unlimited type, so
  // none or several would leave no clear source.
  if (_unlimited && _instanceInfo.size() != 1)
    Debug::Private::raiseContractFailure("Precondition failure: ", "_instance_info.size() == 1",
                                         DEBUG_CODE_LOCATION);
}

int CameraDetectionResult::numAvail() const noexcept
{
  return _unlimited ? -1 : static_cast<int>(_instanceInfo.size());
}

} // namespace CameraPack
