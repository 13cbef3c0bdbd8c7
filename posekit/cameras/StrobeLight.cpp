/*
 * Builds the part common to all strobe outputs; changes to a null light's parameters have no
 * effect.
 */
#include "posekit/cameras/StrobeLight.h"

namespace CameraPack {

StrobeLight::StrobeLight() : StrobeLight(nullptr, 0) {}

StrobeLight::StrobeLight(CameraController* controller, int index)
    : _controller(controller), _index(index), state(0, "State", false, false, false),
      dutyCycle(50.0f, 0.0f, 100.0f, "Duty Cycle", false, false, false),
      delay(25.0f, 0.0f, 100.0f, "Delay", false, false, false)
{
  // Called from the body because the three parameters must be constructed first.
  shareLockWithParameters();
}

StrobeLight::~StrobeLight() = default;

void NullStrobeLight::notifyParameterChanged(Property::ParameterBase*) {}

} // namespace CameraPack
