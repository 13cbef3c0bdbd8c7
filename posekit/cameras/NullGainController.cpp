/*
 * Implements a controller whose control step has an empty body, so a call leaves the camera as it
 * was.
 */
#include "posekit/cameras/NullGainController.h"

#include "posekit/diagnostics/ProgramError.h"

namespace GainControllerPack {

NullGainController::NullGainController(const CameraList& cameras) : GainControllerBase(cameras) {}

NullGainController::~NullGainController()
{
  // The loop ends here, before the base destructor runs and virtual calls stop reaching this
  // class.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  shutdownLoop();
  DEBUG_DESTRUCTOR_GUARD_END
}

const std::string& NullGainController::staticTypeName()
{
  static const std::string name = "NullGainController";
  return name;
}

const std::string& NullGainController::typeName() const
{
  return staticTypeName();
}

void NullGainController::controlGain(int, float) {}

} // namespace GainControllerPack
