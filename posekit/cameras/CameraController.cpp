/*
 * Builds the fixed set of camera controls and can send them all back to their defaults. The
 * constructor creates each control, puts them under the controller's own lock and lists them;
 * resetToDefaults later walks that list and picks the value type by each control's type number.
 * Changes made by a reset are notified, which is how a concrete controller gets to pass them to
 * its device. The null variants at the end serve cameras that have no controls or strobe lights.
 */
#include "posekit/cameras/CameraController.h"

#include "posekit/cameras/StrobeLight.h"
#include "posekit/diagnostics/ParamQString.h"
#include "posekit/foundation/Lock.h"

#include <QString>

#include <vector>

namespace CameraPack {

namespace {

// Controls start inactive, hidden and writable, at 0 in a range of 0 to 0.
Property::ParamInt intControl(const char* name)
{
  return Property::ParamInt(0, 0, 0, name, false, true, false);
}
Property::ParamFloat floatControl(const char* name)
{
  return Property::ParamFloat(0.0f, 0.0f, 0.0f, name, false, true, false);
}

// Returns the control to its default through a notified change even when it is
// read-only, so that the device hears of it; the read-only flag is kept.
template <class T> void resetControl(Property::ParameterBase& control)
{
  auto* holder = dynamic_cast<Property::Parameter<T>*>(&control);
  // A control whose value type is not T is skipped silently, so a wrong case in resetToDefaults
  // would show up only as a control that never resets.
  if (holder == nullptr)
    return;
  // The flag is lifted just for the change and then put back as it was, so a writable control
  // stays writable and a read-only one ends read-only.
  const bool readOnly = control.isReadOnly();
  control.setReadOnly(false);
  holder->useDefault();
  control.setReadOnly(readOnly);
}

} // namespace

CameraController::CameraController()
    : modelName("Unknown", "Model Name", false, false, true),
      power(false, "Power", false, true, false), frameRate(floatControl("Frame Rate")),
      exposureMode(0, "Exposure Mode", false, true, false), shutterSpeed(floatControl("Shutter Speed")),
      sensorGain(intControl("Sensor Gain")), gamma(intControl("Gamma")),
      highDynamicRange(false, "High Dynamic Range", false, true, false),
      brightAdj(intControl("Bright Adj")), sharpness(intControl("Sharpness")),
      exposureComp(intControl("Exposure Comp")), colour(false, "Colour", false, true, false),
      whiteBalMode(0, "WhiteBal Mode", false, true, false), redGain(intControl("Red Gain")),
      blueGain(intControl("Blue Gain")), greenGain(intControl("Green Gain")), hue(intControl("Hue")),
      saturation(intControl("Saturation")), iris(intControl("Iris")), zoom(intControl("Zoom")),
      focus(intControl("Focus")), autoFocus(false, "Auto Focus", false, true, false),
      autoFocusMode(0, "Auto Focus Mode", false, true, false),
      irFilter(false, "IR Filter", false, true, false), irLight(false, "IR Light", false, true, false),
      autoIrFilter(false, "Auto IR Filter", false, true, false),
      externalSync(false, "External Sync", false, true, false),
      verticalPhase(intControl("Vertical Phase"))
{
  shareLockWithParameters();
  shutterSpeed.setSteps(100);
  // This order, not that of the initialisers, is the one users and saved files see; "Exposure
  // Comp" comes before "Sharpness" here. A new control needs an entry here as well as an
  // initialiser, or it is missing from the list.
  Property::ParameterBase* const listed[] = {
      &modelName,  &power,     &frameRate,     &exposureMode,  &shutterSpeed, &sensorGain, &gamma,
      &highDynamicRange, &brightAdj, &exposureComp, &sharpness, &colour,   &whiteBalMode, &redGain,
      &blueGain,   &greenGain, &hue,           &saturation,    &iris,         &zoom,       &focus,
      &autoFocus,  &autoFocusMode, &irFilter,  &irLight,       &autoIrFilter, &externalSync,
      &verticalPhase};
  for (Property::ParameterBase* control : listed)
    addParameter(control, true);
}

CameraController::~CameraController() = default;

void CameraController::resetToDefaults()
{
  // Held for the whole pass. The notifications it causes can take the lock again on this thread
  // because it is recursive.
  const ov::thread::Lock lock(mutex());
  // The list as it is now: a device's answer to one change may rebuild it.
  std::vector<Property::ParameterBase*> listed;
  // Only the pointers are copied, so the loop below is not upset if the list is reordered or
  // refilled meanwhile.
  for (int i = 0; i < parameterCount(); ++i)
    listed.push_back(parameter(i));
  for (Property::ParameterBase* entry : listed) {
    Property::ParameterBase& control = *entry;
    // Tested when the control's turn comes, not when the list was copied: one that an earlier
    // reset has switched off is skipped, and one switched on is included.
    if (!control.isActive())
      continue;
    switch (control.type()) {
    case 1:
      resetControl<float>(control);
      break;
    // Types 2 and 5 both store an int, so they share one reset.
    case 2:
    case 5:
      resetControl<int>(control);
      break;
    case 3:
      resetControl<bool>(control);
      break;
    case 4:
      resetControl<std::string>(control);
      break;
    case 8:
      resetControl<QString>(control);
      break;
    // Entries of other types keep their value.
    default:
      break;
    }
  }
}

const StrobeLight& CameraController::strobeLight(int) const
{
  static const NullStrobeLight none;
  return none;
}

// Each overload has its own static object, shared by all controllers that use the base version.
// The const and non-const calls therefore return different objects, and their addresses should not
// be compared.
StrobeLight& CameraController::strobeLight(int)
{
  static NullStrobeLight none;
  return none;
}

const std::string& NullCameraController::typeName() const
{
  // Static because the function returns a reference, which must outlive the call.
  static const std::string name = "NullCameraController";
  return name;
}

// There is no device to pass a change to, so a changed control simply keeps its new value.
void NullCameraController::notifyParameterChanged(Property::ParameterBase*) {}

} // namespace CameraPack
