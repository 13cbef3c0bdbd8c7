#pragma once
// GainControllerPack::NullGainController: the controller of cameras without
// adjustable exposure; its control law changes nothing.

#include "posekit/cameras/GainControllerBase.h"

namespace GainControllerPack {

class NullGainController : public GainControllerBase
{
public:
  explicit NullGainController(const CameraList& cameras);
  ~NullGainController() override;

  /// "NullGainController".
  const std::string& typeName() const override;
  static const std::string& staticTypeName();
  void controlGain(int cameraIndex, float error) override;
};

} // namespace GainControllerPack
