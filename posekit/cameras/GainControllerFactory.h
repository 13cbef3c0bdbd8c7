#pragma once
// GainControllerPack::GainControllerFactory: makes the one gain controller
// that serves a set of cameras, of the type the cameras ask for
// (Camera::gainControllerType), and finds the controller of a camera again
// while its owner holds it. The factory never owns a controller.
//
// Threading: every operation holds the factory's lock.

#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/foundation/ObjectLevelLockable.h"

#include <memory>
#include <vector>

namespace CameraPack {
class Camera;
}

namespace GainControllerPack {

class GainControllerBase;

class GainControllerFactory : public ov::thread::policy::ObjectLevelLockable<GainControllerFactory>
{
public:
  using CameraList = std::vector<std::shared_ptr<CameraPack::Camera>>;

  GainControllerFactory();
  ~GainControllerFactory();

  /// A new controller for all the cameras; the caller owns it.
  /// - throws: std::out_of_range for an empty list; Debug::Error<Pattern::FactoryError>
  ///   "Cameras require different types of GainController" when the cameras disagree, and
  ///   "Unrecognized GainController type" (details the name) for a type not made here.
  std::shared_ptr<GainControllerBase> create(const CameraList& cameras);
  /// The first living controller made here that controls the camera, or null.
  std::shared_ptr<GainControllerBase>
  controllerForCamera(const std::shared_ptr<CameraPack::Camera>& camera) const;

private:
  std::vector<std::weak_ptr<GainControllerBase>> _controllers;
};

using GainControllerFactoryHolder =
    Pattern::Singleton::SingletonHolder<GainControllerFactory, Pattern::Singleton::Lifetime>;

} // namespace GainControllerPack
