#pragma once
// GainControllerPack::BrightnessPController: a proportional law that moves each
// camera's "Bright Adj" control: the error less "Offset", low-pass filtered
// ("LPF Amount" of the previous filtered error), with a dead band of
// "Threshold" around zero, times "Gain" and the control's range. A change of
// "Gain" skips the dead band once. "Update Period" starts at 120 ms.
//
// Threading: as the base; controlGain runs inside a cycle with the camera
// controller and this controller locked.

#include "posekit/cameras/GainControllerBase.h"

#include <vector>

namespace GainControllerPack {

class BrightnessPController : public GainControllerBase
{
public:
  explicit BrightnessPController(const CameraList& cameras);
  ~BrightnessPController() override;

  /// "BrightnessPController".
  const std::string& typeName() const override;
  static const std::string& staticTypeName();
  void notifyParameterChanged(Property::ParameterBase* parameter) override;
  /// Leaves an inactive or read-only "Bright Adj" untouched.
  void controlGain(int cameraIndex, float error) override;

  Property::ParamFloat offset;     // "Offset"
  Property::ParamFloat gain;       // "Gain"
  Property::ParamFloat threshold;  // "Threshold"
  Property::ParamFloat lpfAmount;  // "LPF Amount"

private:
  bool _skipThreshold = false;
  std::vector<float> _filteredErrors;
};

} // namespace GainControllerPack
