/*
 * Runs one control step per camera and cycle on a brightness error that is negative when the image
 * is too dark. controlGain reads which of shutter and gain may be moved, derives the error's rate
 * of change, picks one of the two and hands it to adjustShutter or adjustGain, which set the
 * result of pdControlStep. The settled flag and the last error of each camera carry over from one
 * cycle to the next.
 */
#include "posekit/cameras/ShutterAndGainPDController.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/PdControlStep.h"
#include "posekit/diagnostics/ProgramError.h"

#include <algorithm>

namespace GainControllerPack {

namespace {
// The error must pass this again before a settled control moves.
constexpr float kReleaseThreshold = 0.05f;
// Below this error a control settles.
constexpr float kSettleThreshold = 0.01f;
constexpr float kShortestShutter = 0.1f;
constexpr int kInfraredMode = 5;

bool usable(const Property::ParameterBase& control)
{
  return control.isActive() && !control.isReadOnly();
}
} // namespace

// The two vectors get one entry per camera, which lets controlGain index them by camera number.
ShutterAndGainPDController::ShutterAndGainPDController(const CameraList& cameras)
    : GainControllerBase(cameras), proportionalGain(0.5f, 0.0f, 1.0f, "Proportional Gain"),
      derivativeGain(0.01f, 0.0f, 0.1f, "Derivative Gain"),
      proportionalShutter(0.5f, 0.0f, 1.0f, "Proportional Shutter"),
      derivativeShutter(0.01f, 0.0f, 0.1f, "Derivative Shutter"),
      irTargetShutter(2.0f, 0.1f, kShutterUpperLimit, "IR Target Shutter Speed (ms)"),
      _settled(cameras.size(), false), _lastErrors(cameras.size(), 0.0f)
{
  addParameter(&proportionalGain, true);
  addParameter(&derivativeGain, true);
  addParameter(&proportionalShutter, true);
  addParameter(&derivativeShutter, true);
  addParameter(&irTargetShutter, true);
  updatePeriod.set(66);
}

ShutterAndGainPDController::~ShutterAndGainPDController()
{
  // The loop is shut down here because a cycle calls controlGain, which uses the settings and
  // vectors that are destroyed right after this body.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  shutdownLoop();
  DEBUG_DESTRUCTOR_GUARD_END
}

const std::string& ShutterAndGainPDController::staticTypeName()
{
  static const std::string name = "ShutterAndGainPDController";
  return name;
}

const std::string& ShutterAndGainPDController::typeName() const
{
  return staticTypeName();
}

void ShutterAndGainPDController::notifyParameterChanged(Property::ParameterBase* parameter)
{
  // Only switching off is handled; which settings apply when on depends on the camera's controls,
  // so controlGain decides that in its next run.
  if (parameter == &enabled && !enabled.value())
    for (Property::ParamFloat* own :
         {&proportionalGain, &derivativeGain, &proportionalShutter, &derivativeShutter, &irTargetShutter})
      own->setActive(false);
  GainControllerBase::notifyParameterChanged(parameter);
}

void ShutterAndGainPDController::controlGain(int camera, float error)
{
  DEBUG_PRECONDITION(error >= -1.0);
  DEBUG_PRECONDITION(error <= 1.0);
  DEBUG_PRECONDITION(camera >= 0);
  DEBUG_PRECONDITION(camera < static_cast<int>(cameras().size()));
  const auto index = static_cast<std::size_t>(camera);
  CameraPack::CameraController& c = cameras()[index]->cameraController();
  const bool gainUsable = usable(c.sensorGain);
  const bool shutterUsable = usable(c.shutterSpeed);
  const bool infrared = c.exposureMode.value() == kInfraredMode;
  // The settings are shared by the whole list, so with several cameras the one handled last
  // determines what is active.
  proportionalGain.setActive(gainUsable);
  derivativeGain.setActive(gainUsable);
  proportionalShutter.setActive(shutterUsable);
  derivativeShutter.setActive(shutterUsable);
  irTargetShutter.setActive(shutterUsable && infrared);

  // The change of the error per second: from 0.04 to 0.10 at a period of 66 ms gives 0.06 * 1000 /
  // 66, about 0.91. The first cycle measures from 0.
  const float derivative = static_cast<float>((static_cast<double>(error) - _lastErrors[index]) * 1000.0 /
                                              updatePeriod.value());
  // Stored ahead of the early returns, so the next derivative spans one cycle even if nothing
  // moves in this one.
  _lastErrors[index] = error;
  // std::vector<bool> has no bool& to hand out.
  bool settled = _settled[index];
  // Writes the local flag back; a return without it leaves the stored flag as it was.
  const auto done = [&] { _settled[index] = settled; };

  const float shutter = c.shutterSpeed.value();
  // An exposure beyond the limit is first cut back, for example from 40 to 33 ms, and the PD step
  // waits for a later cycle.
  if (shutterUsable && shutter > kShutterUpperLimit) {
    c.shutterSpeed.set(kShutterUpperLimit);
    return;
  }
  if (gainUsable && !shutterUsable) {
    adjustGain(c, error, derivative, settled);
    return done();
  }
  if (shutterUsable && !gainUsable) {
    adjustShutter(c, error, derivative, settled);
    return done();
  }
  // Both single-control cases have returned, so an unusable gain here means that neither control
  // can be moved.
  if (!gainUsable || error == 0.0f)
    return;

  const int gain = c.sensorGain.value();
  bool moveShutter = false;
  if (infrared) {
    const float target = irTargetShutter.value();
    // The shutter goes to its target first, then the gain takes over until it is within one unit
    // of its end. With a target of 2 ms and a maximum gain of 24, a dark image at 2 ms raises the
    // gain up to 23, and only then the shutter beyond 2 ms.
    if (error < 0.0f)
      moveShutter = shutter < target || !(gain < c.sensorGain.maximum() - 1);
    else
      moveShutter = shutter > target || !(gain > c.sensorGain.minimum() + 1);
  } else if (error < 0.0f) {
    moveShutter = shutter < std::min(c.shutterSpeed.maximum(), kShutterUpperLimit);
  } else {
    moveShutter = !(gain > c.sensorGain.minimum() + 1);
  }
  if (moveShutter)
    adjustShutter(c, error, derivative, settled);
  else
    adjustGain(c, error, derivative, settled);
  done();
}

void ShutterAndGainPDController::adjustShutter(CameraPack::CameraController& c, float error,
                                               float derivative, bool& settled)
{
  const float lower = std::max(c.shutterSpeed.minimum(), kShortestShutter);
  const float upper = std::min(c.shutterSpeed.maximum(), kShutterUpperLimit);
  c.shutterSpeed.set(pdControlStep(error, derivative, c.shutterSpeed.value(), lower, upper, true,
                                   proportionalShutter.value(), derivativeShutter.value(), kReleaseThreshold,
                                   kSettleThreshold, settled));
}

void ShutterAndGainPDController::adjustGain(CameraPack::CameraController& c, float error, float derivative,
                                            bool& settled)
{
  const float next = pdControlStep(error, derivative, static_cast<float>(c.sensorGain.value()),
                                   static_cast<float>(c.sensorGain.minimum()),
                                   static_cast<float>(c.sensorGain.maximum()), false, proportionalGain.value(),
                                   derivativeGain.value(), kReleaseThreshold, kSettleThreshold, settled);
  // The cast drops the fraction: from gain 10, a step to 10.8 leaves 10, while a step to 9.2 gives
  // 9.
  c.sensorGain.set(static_cast<int>(next));
}

} // namespace GainControllerPack
