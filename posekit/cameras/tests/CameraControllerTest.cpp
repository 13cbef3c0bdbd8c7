/*
 * Exercises a controller that has no device behind it, then a small one that records what would be
 * sent to a device. The tests for the null controller walk its parameter list by index and check
 * flags, ranges and the refusal of changes, then the strobe light it hands out. The last test
 * builds a controller that sets up its controls quietly, so the recorded names come from
 * resetToDefaults alone. Where a refusal must be reported, the log is captured.
 */
#include "posekit/cameras/CameraController.h"

#include "posekit/cameras/StrobeLight.h"
#include "posekit/diagnostics/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace camera_controller_test {

using CameraPack::CameraController;
using CameraPack::NullCameraController;
using Property::ParameterBase;

// The order matters: the first test compares the whole list, so a control added, renamed or moved
// in the controller needs the same change here.
const std::vector<std::string> kControlNames = {
    "Model Name", "Power",         "Frame Rate",   "Exposure Mode", "Shutter Speed",
    "Sensor Gain", "Gamma",        "High Dynamic Range", "Bright Adj", "Exposure Comp",
    "Sharpness",  "Colour",        "WhiteBal Mode", "Red Gain",     "Blue Gain",
    "Green Gain", "Hue",           "Saturation",   "Iris",          "Zoom",
    "Focus",      "Auto Focus",    "Auto Focus Mode", "IR Filter",  "IR Light",
    "Auto IR Filter", "External Sync", "Vertical Phase"};

TEST(CameraController, TheNullControllerListsEveryControlInactive)
{
  NullCameraController controller;
  EXPECT_EQ(controller.typeName(), "NullCameraController");
  EXPECT_TRUE(controller.isNull());
  std::vector<std::string> names;
  for (int i = 0; i < controller.parameterCount(); ++i) {
    const ParameterBase& control = *controller.parameter(i);
    names.push_back(controller.parameterName(i));
    EXPECT_FALSE(control.isActive()) << control.name();
    // "Model Name" is the exception in both checks: it is shown but read-only, while the other
    // controls are hidden and not read-only.
    EXPECT_EQ(control.isHidden(), control.name() != "Model Name") << control.name();
    EXPECT_EQ(control.isReadOnly(), control.name() == "Model Name") << control.name();
    // A pointer cast gives null for a control of another type, so the step check runs just for the
    // float controls.
    if (auto* f = dynamic_cast<const Property::ParamFloat*>(&control)) {
      EXPECT_EQ(f->steps(), control.name() == "Shutter Speed" ? 100 : 50) << control.name();
    }
    if (auto* n = dynamic_cast<const Property::ParamInt*>(&control)) {
      EXPECT_EQ(n->steps(), 50) << control.name();
      EXPECT_EQ(n->maximum(), 0) << control.name();
    }
  }
  EXPECT_EQ(names, kControlNames);
  EXPECT_EQ(controller.modelName.value(), "Unknown");
  EXPECT_EQ(controller.exposureMode.entries().size(), 0u);
}

TEST(CameraController, InactiveControlsRefuseEveryChange)
{
  NullCameraController controller;
  // The loop below selects entry 1. With two entries that index exists, so a refusal comes from
  // the control being inactive and not from a missing entry.
  controller.exposureMode.addEntry({"Auto", 1});
  controller.exposureMode.addEntry({"Sunlight", 4});
  controller.whiteBalMode.addEntry({"Auto", 1});
  controller.whiteBalMode.addEntry({"Manual", 2});
  controller.autoFocusMode.addEntry({"Auto", 1});
  controller.autoFocusMode.addEntry({"Manual", 2});
  testing_support::LogCapture log;
  for (int i = 0; i < controller.parameterCount(); ++i) {
    ParameterBase* control = controller.parameter(i);
    // Starting from true makes a control that reaches the default branch fail the check after the
    // switch as well.
    bool stored = true;
    // The number from type() decides which class the control is cast to, so the two must agree: 1
    // is float, 2 int, 3 bool, 4 string and 5 an enumeration.
    switch (control->type()) {
    case 1:
      stored = dynamic_cast<Property::Parameter<float>*>(control)->set(1.5f, true, true);
      break;
    case 2:
      stored = dynamic_cast<Property::Parameter<int>*>(control)->set(3, true, true);
      break;
    case 3:
      stored = dynamic_cast<Property::Parameter<bool>*>(control)->set(true, true, true);
      break;
    case 4:
      stored = dynamic_cast<Property::Parameter<std::string>*>(control)->set("X", true, true);
      break;
    case 5:
      // The outcome is read from the selected index: it must still be 0 after entry 1 was asked
      // for.
      dynamic_cast<Property::ParamEnum*>(control)->selectEntry(1);
      stored = dynamic_cast<Property::ParamEnum*>(control)->selectedIndex() != 0;
      break;
    default:
      ADD_FAILURE() << "unexpected type " << control->type() << " of " << control->name();
    }
    EXPECT_FALSE(stored) << control->name();
    EXPECT_TRUE(log.contains("WARNING: Cannot set value: " + control->name() + " - INACTIVE"))
        << control->name();
  }
  // Beyond the returned results, the values themselves must be untouched: neither "X" nor 1.5 was
  // stored.
  EXPECT_EQ(controller.modelName.value(), "Unknown");
  EXPECT_EQ(controller.shutterSpeed.value(), 0.0f);
}

TEST(CameraController, StrobeLightsOfAControllerWithoutThemAreTheNullOne)
{
  NullCameraController controller;
  const NullCameraController& constController = controller;
  EXPECT_EQ(controller.numStrobeLights(), 0);
  // With no lights, an index is not checked against a range: 3, 0 and, on the const overload, -1
  // lead to one shared object.
  CameraPack::StrobeLight& light = controller.strobeLight(3);
  EXPECT_EQ(&light, &controller.strobeLight(0));
  EXPECT_EQ(&constController.strobeLight(3), &constController.strobeLight(-1));
  EXPECT_NE(dynamic_cast<CameraPack::NullStrobeLight*>(&light), nullptr);
  EXPECT_EQ(light.cameraController(), nullptr);
  EXPECT_EQ(light.index(), 0);
  // Its three controls exist but are neither listed nor active.
  EXPECT_EQ(light.parameterCount(), 0);
  EXPECT_FALSE(light.state.isActive());
  // Unlike the hidden controls of the null controller itself, this one is inactive without being
  // hidden.
  EXPECT_FALSE(light.state.isHidden());
  EXPECT_FALSE(light.dutyCycle.isActive());
  EXPECT_EQ(light.dutyCycle.value(), 50.0f);
  EXPECT_EQ(light.dutyCycle.maximum(), 100.0f);
  EXPECT_EQ(light.delay.value(), 25.0f);
  EXPECT_EQ(light.state.value(), 0);
}

// A device with a read-only "Sensor Gain" (its automatic mode is on) and a
// writable "Bright Adj"; records what would go to the device.
class GainDeviceController : public CameraController
{
public:
  GainDeviceController()
  {
    // Each range is set before its value, and the value lies inside it: 40 in 0 to 100, 5 in -10
    // to 10, 7 in 0 to 10. The values differ from 0, so a reset to 0 is visible.
    sensorGain.setActive(true);
    sensorGain.setRange(0, 100, false);
    sensorGain.set(40, false, false);
    sensorGain.setReadOnly(true);
    brightAdj.setActive(true);
    brightAdj.setRange(-10, 10, false);
    brightAdj.set(5, false, false);
    gamma.setRange(0, 10, false);
    // With the second argument false, the value is stored even though the control is inactive; the
    // test relies on finding this 7 again after the reset.
    gamma.set(7, false, false); // stays inactive
  }
  const std::string& typeName() const override
  {
    // The function returns a reference, so the string has to outlive the call.
    static const std::string name = "GainDeviceController";
    return name;
  }
  void notifyParameterChanged(ParameterBase* parameter) override { sent.push_back(parameter->name()); }
  std::vector<std::string> sent;
};

TEST(CameraController, ResetToDefaultsReachesReadOnlyControlsAndKeepsTheirFlag)
{
  GainDeviceController controller;
  // The reset takes "Sensor Gain" from 40 to 0 in spite of its read-only flag and "Bright Adj"
  // from 5 to 0, but passes over the inactive gamma.
  controller.resetToDefaults();
  EXPECT_EQ(controller.sensorGain.value(), 0);
  EXPECT_TRUE(controller.sensorGain.isReadOnly());
  EXPECT_EQ(controller.brightAdj.value(), 0);
  EXPECT_EQ(controller.gamma.value(), 7);
  // The exact list also shows that the constructor's own changes sent nothing and that the names
  // arrive in the order of the parameter list.
  EXPECT_EQ(controller.sent, (std::vector<std::string>{"Sensor Gain", "Bright Adj"}));
  // A later change from outside is refused again.
  testing_support::LogCapture log;
  EXPECT_FALSE(controller.sensorGain.set(30, true, false));
  EXPECT_TRUE(log.contains("Cannot set value: Sensor Gain - READONLY"));
}

} // namespace camera_controller_test
