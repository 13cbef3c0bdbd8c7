/*
 * Builds the gain controller a set of cameras asks for and finds it again by camera. create
 * settles on one type name, makes the matching controller and records a weak reference to it;
 * controllerForCamera walks those records in order of creation. Both run under the factory's lock,
 * so a search does not see the list while it grows.
 */
#include "posekit/cameras/GainControllerFactory.h"

#include "posekit/cameras/BrightnessPController.h"
#include "posekit/cameras/Camera.h"
#include "posekit/cameras/FactoryInterface.h"
#include "posekit/cameras/NullGainController.h"
#include "posekit/cameras/ShutterAndGainPDController.h"
#include "posekit/diagnostics/ProgramError.h"

#include <stdexcept>
#include <string>

namespace GainControllerPack {

namespace {
using FactoryError = Debug::Error<Pattern::FactoryError>;
constexpr const char* factoryErrorTitle = "Pattern::FactoryError";
} // namespace

GainControllerFactory::GainControllerFactory() = default;
GainControllerFactory::~GainControllerFactory() = default;

std::shared_ptr<GainControllerBase> GainControllerFactory::create(const CameraList& cameras)
{
  Lock lock(*this);
  // The first camera sets the type and the loop compares the others with it from index 1. at(0)
  // turns an empty list into std::out_of_range.
  const std::string type = cameras.at(0)->gainControllerType();
  for (std::size_t i = 1; i < cameras.size(); ++i)
    if (cameras[i]->gainControllerType() != type)
      throw FactoryError(factoryErrorTitle, "Cameras require different types of GainController",
                         DEBUG_CODE_LOCATION);
  std::shared_ptr<GainControllerBase> controller;
  if (type == NullGainController::staticTypeName())
    controller = std::make_shared<NullGainController>(cameras);
  else if (type == BrightnessPController::staticTypeName())
    controller = std::make_shared<BrightnessPController>(cameras);
  else if (type == ShutterAndGainPDController::staticTypeName())
    controller = std::make_shared<ShutterAndGainPDController>(cameras);
  else
    throw FactoryError(factoryErrorTitle, "Unrecognized GainController type", type, DEBUG_CODE_LOCATION);
  _controllers.push_back(controller);
  return controller;
}

std::shared_ptr<GainControllerBase>
GainControllerFactory::controllerForCamera(const std::shared_ptr<CameraPack::Camera>& camera) const
{
  Lock lock(*this);
  // A controller its owner has released locks to null and is passed over. controlsCamera takes the
  // controller's lock while the factory's is held, so the order is factory first, then controller.
  for (const std::weak_ptr<GainControllerBase>& entry : _controllers)
    if (const std::shared_ptr<GainControllerBase> controller = entry.lock())
      if (controller->controlsCamera(camera))
        return controller;
  return nullptr;
}

} // namespace GainControllerPack
