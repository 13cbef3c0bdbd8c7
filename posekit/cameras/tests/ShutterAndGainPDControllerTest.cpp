/*
 * Drives the shutter and gain controller one step at a time against a simulated device and checks
 * which of the two settings moves. A fixture builds a camera that owns the device, and a
 * controller for that one camera; each test sets a starting point, calls controlGain with a
 * brightness error (negative is too dark, positive too bright) and reads the device back. The
 * device also logs the names of changed parameters, so a test can show that a step wrote nothing
 * or wrote just once. The last test reaches the same controller through the factory, by the type
 * name the camera reports.
 */
#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/GainControllerFactory.h"
#include "posekit/cameras/ShutterAndGainPDController.h"

#include "posekit/cameras/tests/TestCamera.h"
#include "posekit/diagnostics/ProgramError.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace shutter_and_gain_pd_controller_test {

using GainControllerPack::ShutterAndGainPDController;

// A device with "Shutter Speed" 0..40 ms at 10, "Sensor Gain" 0..100 at 50 and
// "Exposure Mode" Auto (1) or Infrared (5); records every write to it.
class ShutterGainController : public CameraPack::CameraController
{
public:
  ShutterGainController()
  {
    // The starting values are set with both flags false, which keeps them out of writes: the tests
    // below expect that list to hold the controller's own changes alone.
    shutterSpeed.setActive(true);
    shutterSpeed.setRange(0.0f, 40.0f, false);
    shutterSpeed.set(10.0f, false, false);
    sensorGain.setActive(true);
    sensorGain.setRange(0, 100, false);
    sensorGain.set(50, false, false);
    exposureMode.setActive(true);
    exposureMode.setEnums({{"Auto", 1}, {"Infrared", 5}});
    exposureMode.set(1, false, false);
  }
  const std::string& typeName() const override
  {
    static const std::string name = "ShutterGainController";
    return name;
  }
  void notifyParameterChanged(Property::ParameterBase* parameter) override { writes.push_back(parameter->name()); }
  std::vector<std::string> writes;
};

class PdCamera : public testing_support::TestCamera
{
public:
  PdCamera()
      : TestCamera(CameraPack::CameraInstanceInfo("TestCamera", 0, "Test Model", {}, "", "", 55.0f),
                   ov::image::coords::LensParameters(500, 500, 319.5, 239.5, 0, 0, 640, 480)),
        device(std::make_shared<ShutterGainController>())
  {
    // Done in the body because device, a member, is not built until the base class is complete.
    setCameraController(device);
  }
  std::string gainControllerType() const override { return "ShutterAndGainPDController"; }
  std::shared_ptr<ShutterGainController> device;
};

struct ShutterAndGainPD : testing::Test {
  // The order of these members matters: the controller and the device reference are both
  // initialised from camera.
  std::shared_ptr<PdCamera> camera = std::make_shared<PdCamera>();
  ShutterAndGainPDController controller{{camera}};
  ShutterGainController& device = *camera->device;
};

TEST_F(ShutterAndGainPD, TooDarkLengthensTheShutterToItsLimitThenRaisesTheGain)
{
  EXPECT_EQ(controller.updatePeriod.value(), 66);
  float previous = device.shutterSpeed.value();
  int calls = 0;
  // The count ends the loop if the shutter stops short of the limit. Until the limit is reached,
  // each step has to lengthen the shutter and leave the gain at 50.
  while (device.shutterSpeed.value() < ShutterAndGainPDController::kShutterUpperLimit && calls < 100) {
    controller.controlGain(0, -0.5f);
    EXPECT_GT(device.shutterSpeed.value(), previous);
    EXPECT_EQ(device.sensorGain.value(), 50);
    previous = device.shutterSpeed.value();
    ++calls;
  }
  ASSERT_EQ(device.shutterSpeed.value(), 33.0f); // its own maximum (40) is beyond the limit
  controller.controlGain(0, -0.5f);
  EXPECT_GT(device.sensorGain.value(), 50);
  EXPECT_EQ(device.shutterSpeed.value(), 33.0f);
}

TEST_F(ShutterAndGainPD, TooBrightLowersTheGainUntilItIsNearItsMinimumThenTheShutter)
{
  controller.controlGain(0, 0.5f);
  EXPECT_LT(device.sensorGain.value(), 50);
  EXPECT_EQ(device.shutterSpeed.value(), 10.0f);

  // A gain of 1 in a range of 0 to 100 already counts as near the minimum, so the gain stays put
  // and the same error now shortens the shutter.
  device.sensorGain.set(1, false, false);
  controller.controlGain(0, 0.5f);
  EXPECT_EQ(device.sensorGain.value(), 1);
  EXPECT_LT(device.shutterSpeed.value(), 10.0f);
}

TEST_F(ShutterAndGainPD, AReadOnlyGainLeavesOnlyTheShutter)
{
  device.sensorGain.setReadOnly(true);
  controller.controlGain(0, 0.5f);
  EXPECT_LT(device.shutterSpeed.value(), 10.0f);
  EXPECT_EQ(device.sensorGain.value(), 50);
  EXPECT_FALSE(controller.proportionalGain.isActive());
  EXPECT_FALSE(controller.derivativeGain.isActive());
  EXPECT_TRUE(controller.proportionalShutter.isActive());
  EXPECT_FALSE(controller.irTargetShutter.isActive()); // not in the infrared mode
}

TEST_F(ShutterAndGainPD, ASettledCameraWaitsForTheErrorToPassTheReleaseThreshold)
{
  // The controller remembers between calls that it has settled: after 0.005, an error of 0.03
  // still writes nothing, while 0.06 is enough to start it moving again.
  controller.controlGain(0, 0.005f);
  controller.controlGain(0, 0.03f);
  EXPECT_EQ(device.sensorGain.value(), 50);
  EXPECT_TRUE(device.writes.empty());
  controller.controlGain(0, 0.06f);
  EXPECT_LT(device.sensorGain.value(), 50);
}

TEST_F(ShutterAndGainPD, InfraredHoldsTheShutterNearItsTargetBeforeTheGainMoves)
{
  device.exposureMode.set(5, false, false);
  device.shutterSpeed.set(5.0f, false, false);
  int calls = 0;
  // Too bright in infrared mode reverses the order seen in Auto: the shutter comes down first,
  // with the gain held at 50, and once it is at or below the target the gain takes over and the
  // shutter stands still.
  while (device.shutterSpeed.value() > controller.irTargetShutter.value() && calls < 100) {
    controller.controlGain(0, 0.5f);
    EXPECT_EQ(device.sensorGain.value(), 50);
    ++calls;
  }
  EXPECT_TRUE(controller.irTargetShutter.isActive());
  const float shutter = device.shutterSpeed.value();
  controller.controlGain(0, 0.5f);
  EXPECT_LT(device.sensorGain.value(), 50);
  EXPECT_EQ(device.shutterSpeed.value(), shutter);
}

TEST_F(ShutterAndGainPD, AShutterBeyondTheLimitIsOnlySetBack)
{
  // 40 ms is valid for the device but above the controller's 33 ms limit. Pulling it back uses up
  // the whole step, so the error of 0.5 changes nothing else and one write is logged.
  device.shutterSpeed.set(40.0f, false, false);
  controller.controlGain(0, 0.5f);
  EXPECT_EQ(device.shutterSpeed.value(), 33.0f);
  EXPECT_EQ(device.sensorGain.value(), 50);
  EXPECT_EQ(device.writes, std::vector<std::string>{"Shutter Speed"});
}

TEST_F(ShutterAndGainPD, DisablingDeactivatesTheLawsSettingsUntilTheNextStep)
{
  // Enabling first makes the second call a real change, whatever the initial value is.
  controller.enabled.set(true);
  controller.enabled.set(false);
  for (Property::ParamFloat* own : {&controller.proportionalGain, &controller.derivativeGain,
                                    &controller.proportionalShutter, &controller.derivativeShutter,
                                    &controller.irTargetShutter})
    EXPECT_FALSE(own->isActive()) << own->name();
  // A direct step works out the active flags afresh, even though enabled is still false.
  controller.controlGain(0, 0.5f);
  EXPECT_TRUE(controller.proportionalGain.isActive());
  EXPECT_TRUE(controller.proportionalShutter.isActive());
  // An error of 1.5 is out of range, and index 1 does not exist with a single camera; both are
  // fatal.
  EXPECT_THROW(controller.controlGain(0, 1.5f), Debug::FatalProgramError);
  EXPECT_THROW(controller.controlGain(1, 0.5f), Debug::FatalProgramError);
}

TEST(ShutterAndGainPDControllerFactory, CamerasThatAskForItGetIt)
{
  GainControllerPack::GainControllerFactory factory;
  auto controller = factory.create({std::make_shared<PdCamera>()});
  EXPECT_EQ(controller->typeName(), "ShutterAndGainPDController");
  EXPECT_NE(dynamic_cast<ShutterAndGainPDController*>(controller.get()), nullptr);
}

} // namespace shutter_and_gain_pd_controller_test
