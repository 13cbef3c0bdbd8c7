#pragma once
// GainControllerPack::ShutterAndGainPDController: moves each camera's
// "Shutter Speed" (milliseconds) and "Sensor Gain", one at a time, by a PD
// step on the brightness error. Too dark: longer exposure first (up to 33 ms),
// then more gain; too bright: less gain first, then shorter exposure. In the
// infrared exposure mode (5) the shutter is held near "IR Target Shutter
// Speed (ms)" and the gain does the rest. A control that is inactive or
// read-only (a device in automatic mode) is left alone, and the settings of
// its law go inactive. "Update Period" starts at 66 ms.
//
// Threading: as the base; controlGain runs inside a cycle with the camera
// controller and this controller locked.

#include "posekit/cameras/GainControllerBase.h"

#include <vector>

namespace CameraPack {
class CameraController;
}

namespace GainControllerPack {

class ShutterAndGainPDController : public GainControllerBase
{
public:
  /// The longest exposure the law sets, in milliseconds.
  static constexpr float kShutterUpperLimit = 33.0f;

  explicit ShutterAndGainPDController(const CameraList& cameras);
  ~ShutterAndGainPDController() override;

  /// "ShutterAndGainPDController".
  const std::string& typeName() const override;
  static const std::string& staticTypeName();
  /// "Enabled" off makes the five settings inactive; controlGain makes them active again.
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
  /// - requires: error in [-1, 1], a camera index of the list (fatal otherwise).
  void controlGain(int cameraIndex, float error) override;

  Property::ParamFloat proportionalGain;     // "Proportional Gain"
  Property::ParamFloat derivativeGain;       // "Derivative Gain"
  Property::ParamFloat proportionalShutter;  // "Proportional Shutter"
  Property::ParamFloat derivativeShutter;    // "Derivative Shutter"
  Property::ParamFloat irTargetShutter;      // "IR Target Shutter Speed (ms)"

private:
  void adjustShutter(CameraPack::CameraController& controller, float error, float derivative,
                     bool& settled);
  void adjustGain(CameraPack::CameraController& controller, float error, float derivative,
                  bool& settled);

  // Per camera: whether its shutter or gain settled (shared by both), and its last error.
  std::vector<bool> _settled;
  std::vector<float> _lastErrors;
};

} // namespace GainControllerPack
