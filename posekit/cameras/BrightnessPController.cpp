/*
 * Steers the brightness setting of each camera by a proportional rule. For one camera's error,
 * controlGain subtracts the offset, smooths the result, applies a dead band and moves brightAdj
 * against what is left, scaled by the gain and the control's range. Parameter notifications feed
 * into this: a gain change lifts the dead band for one step, and the enabled switch decides
 * whether the controller's own parameters are active.
 */
#include "posekit/cameras/BrightnessPController.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraController.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/RoundHalfEven.h"

#include <algorithm>
#include <cmath>

namespace GainControllerPack {

BrightnessPController::BrightnessPController(const CameraList& cameras)
    : GainControllerBase(cameras), offset(0.0f, -1.0f, 1.0f, "Offset"), gain(0.16f, 0.0f, 0.5f, "Gain"),
      threshold(0.0f, 0.0f, 0.5f, "Threshold"), lpfAmount(0.0f, 0.0f, 0.9f, "LPF Amount")
{
  addParameter(&offset, true);
  addParameter(&gain, true);
  addParameter(&threshold, true);
  addParameter(&lpfAmount, true);
  updatePeriod.set(120);
}

// The loop is shut down in the destructor body, while the parameters and the filter state still
// exist.
BrightnessPController::~BrightnessPController()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  shutdownLoop();
  DEBUG_DESTRUCTOR_GUARD_END
}

const std::string& BrightnessPController::staticTypeName()
{
  static const std::string name = "BrightnessPController";
  return name;
}

const std::string& BrightnessPController::typeName() const
{
  return staticTypeName();
}

void BrightnessPController::notifyParameterChanged(Property::ParameterBase* parameter)
{
  if (parameter == &enabled) {
    const bool on = enabled.isActive() && enabled.value();
    for (Property::ParameterBase* own : {static_cast<Property::ParameterBase*>(&offset),
                                         static_cast<Property::ParameterBase*>(&gain),
                                         static_cast<Property::ParameterBase*>(&threshold),
                                         static_cast<Property::ParameterBase*>(&lpfAmount)})
      own->setActive(on);
    GainControllerBase::notifyParameterChanged(parameter);
  } else if (parameter == &updatePeriod) {
    GainControllerBase::notifyParameterChanged(parameter);
  } else if (parameter == &gain) {
    // The next controlGain call that gets past its first check works without the dead band, so
    // that even a small error shows the effect of the new gain.
    _skipThreshold = true;
  }
}

void BrightnessPController::controlGain(int cameraIndex, float error)
{
  Property::ParamInt& control = cameras()[static_cast<std::size_t>(cameraIndex)]->cameraController().brightAdj;
  if (!control.isActive() || control.isReadOnly())
    return;
  // One filter value per camera, created on first use and starting at 0.
  if (_filteredErrors.empty())
    _filteredErrors.assign(cameras().size(), 0.0f);
  const float x = error - offset.value();
  const float a = lpfAmount.value();
  float& filtered = _filteredErrors[static_cast<std::size_t>(cameraIndex)];
  // With amount 0 the error passes unchanged. With 0.5, a steady 0.2 gives 0.1, then 0.15,
  // approaching 0.2.
  filtered = (1.0f - a) * x + a * filtered;
  float y = filtered;
  if (_skipThreshold) {
    _skipThreshold = false;
  } else {
    // A dead band: an error within the threshold asks for no change at all,
    // rather than a push past the target the other way.
    const float t = std::fabs(threshold.value());
    // Shrinks the size by the threshold and keeps the sign: with 0.1, -0.3 becomes -0.2 and 0.05
    // becomes 0.
    y = std::copysign(std::max(std::fabs(y) - t, 0.0f), y);
  }
  const float span = static_cast<float>(control.maximum() - control.minimum());
  // With a span of 100, gain 0.16 and y 0.5 the step is 8, so a value of 50 goes to 42; a positive
  // error lowers the setting.
  const float step = span * (gain.value() * y);
  const double next = ov::math::roundHalfEven(static_cast<double>(control.value()) - step);
  // Converting a double outside the range of int is undefined, so the value is limited first.
  control.set(static_cast<int>(std::clamp(next, -2147483648.0, 2147483647.0)));
}

} // namespace GainControllerPack
