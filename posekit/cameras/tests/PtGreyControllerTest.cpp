/*
 * Runs a camera and its controller against a scripted driver and compares both ends: the value a
 * control shows and the property or register the driver holds afterwards. PtGreyControllerTest
 * scripts a camera, adds it to the fixture's driver and builds a PtGreyCamera from the detection
 * result. FireFlyTest does the same once per test with model 8, whose controller also writes
 * sensor registers and drives strobe pins. Cameras have to be added before they are detected, and
 * a PtGreyCamera must be gone before the fixture takes the driver away.
 */
#include "posekit/cameras/FireFlyMVCameraController.h"
#include "posekit/cameras/PtGreyCamera.h"
#include "posekit/cameras/PtGreyCameraContext.h"
#include "posekit/cameras/PtGreyCameraController.h"
#include "posekit/cameras/PtGreyStrobeLight.h"
#include "posekit/cameras/PtGreyStrobeTiming.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/cameras/tests/PtGreyFakeDriver.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/Lock.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace pt_grey_controller_test {

using CameraPack::FireFlyMVCameraController;
using CameraPack::PtGreyCamera;
using CameraPack::PtGreyCameraController;
using CameraPack::PtGrey::PtGreyStrobeLight;
using FakeProperty = platform::cameradriver::FakeCameraDriver::Property;
using testing_support::LogCapture;

// Serial of the camera in the tests that use one. Tests with several give it to the lowest serial,
// so position 0 of the list and the lookups by kSerial mean the same camera.
constexpr std::uint32_t kSerial = 100;

// Leaves the absolute part at its defaults, so the controller has to work with whole numbers: a
// frame rate property built this way receives 29 when 29.7 is asked for.
FakeProperty intProperty(int minimum, int maximum, int value)
{
  FakeProperty p;
  p.range.minimum = minimum;
  p.range.maximum = maximum;
  p.valueA = value;
  return p;
}

// Sets both flags, one for the property and one for its range. The integer range and valueA keep
// their defaults, so a test that needs them fills them in afterwards.
FakeProperty absProperty(float minimum, float maximum, float value)
{
  FakeProperty p;
  p.hasAbsolute = true;
  p.absRange.present = true;
  p.absRange.minimum = minimum;
  p.absRange.maximum = maximum;
  p.absValue = value;
  return p;
}

class PtGreyControllerTest : public testing_support::PtGreyDriverTest
{
protected:
  // The one argument that varies is zero by default; the rectification test passes -0.1.
  static ov::image::coords::LensParameters lens0(double k1 = 0.0)
  {
    return ov::image::coords::LensParameters(600, 600, 319.5, 239.5, k1, 0, 640, 480);
  }

  /// A camera with every property the controller reads; model 8 has a sensor and strobe pins.
  static FakeCamera scripted(int model)
  {
    // Each pair is a video mode and a frame rate code. Codes 3, 4 and 6 stand for 15, 30 and 60
    // Hz, which gives the 15 to 60 range the frame rate control is expected to show.
    FakeCamera c = camera(kSerial, {{5, 3}, {5, 4}, {5, 6}});
    c.model = model;
    // The keys are the driver's property numbers. The tests tie 15 to frameRate, 1 to
    // onOffExposure, 0 to brightAdj, 13 to sensorGain, 6 to gamma, 5 to saturation, 2 to sharpness
    // and 12 to shutterSpeed. Hue gets no entry, so its control has to stay inactive.
    c.properties[15] = absProperty(1.0f, 60.0f, 30.0f);
    c.properties[1] = intProperty(0, 255, 100);
    c.properties[0] = intProperty(0, 255, 10);
    c.properties[13] = intProperty(0, 100, 5);
    c.properties[6] = intProperty(0, 4000, 1000);
    c.properties[5] = intProperty(0, 255, 128);
    c.properties[2] = intProperty(0, 255, 64);
    c.properties[12] = absProperty(0.1f, 66.0f, 5.0f);
    c.properties[12].valueA = 480;
    if (model == 8) {
      // These values become the defaults of the sensor controls: 0x31 and 0x32 hold the 20 and 25
      // expected of v1Control and v2Control, and 0x10 in register 0x0D means bit 4 set and bit 5
      // clear, which reads as rows not flipped and columns flipped.
      c.sensorRegisters = {{0x06, 4}, {0x0D, 0x10}, {0x0F, 0}, {0xC2, 0}, {0x0A, 0x100}, {0x31, 20}, {0x32, 25}, {0x33, 3}};
      c.registers[0x1120] = 0x80000000u; // pins 1 and 3 can strobe
      c.registers[0x1140] = 0x80000000u;
      // The strobe registers lie four bytes apart, at 0x1400 + 4 * pin, so pin 1 is 0x1404 and pin
      // 3 is 0x140C. The top bit says that a strobe is present.
      c.registers[0x1404] = 0x80000000u;
      c.registers[0x140C] = 0x8E000000u;
    }
    return c;
  }

  // Suits tests with one camera, because position 0 is the lowest serial and not the camera added
  // last. Tests with several add them all first and then call makeAt.
  std::unique_ptr<PtGreyCamera> make(const FakeCamera& c, const ov::image::coords::LensParameters& lens = lens0())
  {
    driver.addCamera(c);
    return makeAt(0, lens);
  }

  /// The camera at a position of the serial-ordered list.
  std::unique_ptr<PtGreyCamera> makeAt(int index, const ov::image::coords::LensParameters& lens = lens0())
  {
    // The at() below throws if fewer cameras were detected, so a camera missing from the list ends
    // the test instead of reading past its end.
    const CameraPack::CameraDetectionResult result = CameraPack::PtGreyCameraDetector().detect();
    return std::make_unique<PtGreyCamera>(result.instanceInfo().at(static_cast<std::size_t>(index)), lens,
                                          ov::geom::EuclideanTransform3Adaptor<double>());
  }

  // The name has to be rebuilt along with the serial, since the base script has already named the
  // camera "Cam 100".
  static FakeCamera scripted(int model, std::uint32_t serial)
  {
    FakeCamera c = scripted(model);
    c.serial = serial;
    c.modelName = "Cam " + std::to_string(serial);
    return c;
  }

  // The cast is to a reference, so a controller of another type throws std::bad_cast here and no
  // test goes on with a null pointer.
  static PtGreyCameraController& controllerOf(PtGreyCamera& cam)
  {
    return dynamic_cast<PtGreyCameraController&>(cam.cameraController());
  }
};

// Both cameras share the basic script and differ in model, serial, name and the sensor and strobe
// registers of model 8. The expectations that are the same for both show what does not depend on
// the controller type.
TEST_F(PtGreyControllerTest, ModelEightGetsTheSensorControllerAndBothStartInModeTwo)
{
  driver.addCamera(scripted(3, 100));
  driver.addCamera(scripted(8, 200));
  for (int index : {0, 1}) {
    auto cam = makeAt(index);
    const int model = index == 0 ? 3 : 8;
    EXPECT_EQ(cam->cameraController().typeName(),
              model == 8 ? "FireFlyMVCameraController" : "PtGreyCameraController");
    EXPECT_EQ(cam->exposureMode(), 2);
    EXPECT_EQ(cam->exposureModes(), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(cam->exposureModeName(2), "Flickerless (50Hz)");
    EXPECT_EQ(cam->gainControllerType(), "ShutterAndGainPDController");
    EXPECT_EQ(cam->intProperty1(), model);
    EXPECT_EQ(cam->serialNumber(), index == 0 ? 100u : 200u);
    EXPECT_EQ(cam->cameraController().modelName.value(), index == 0 ? "Cam 100" : "Cam 200");
    EXPECT_TRUE(cam->cameraController().modelName.isReadOnly());
  }
}

// Takes away one capability from each of three properties. Without automatic mode just autoGain
// goes and sensorGain stays; without on/off just onOffExposure goes and autoExposure stays; a
// state that cannot be read switches off the whole saturation control.
TEST_F(PtGreyControllerTest, PropertiesAreReadIntoTheControls)
{
  FakeCamera c = scripted(3);
  c.properties[13].range.autoMode = false; // no automatic gain
  c.properties[5].readable = false;        // saturation's state cannot be read
  c.properties[1].range.onOff = false;
  auto cam = make(c);
  PtGreyCameraController& controller = controllerOf(*cam);

  // The absolute frame-rate range gives way to the range of the camera's formats.
  EXPECT_TRUE(controller.frameRate.isActive());
  // The script gives the property a range of 1 to 60, so a minimum of 15 can come only from the
  // lowest rate among the modes.
  EXPECT_EQ(controller.frameRate.minimum(), 15.0f);
  EXPECT_EQ(controller.frameRate.maximum(), 60.0f);
  EXPECT_EQ(controller.frameRate.defaultValue(), 30.0f);
  EXPECT_EQ(controller.frameRate.steps(), 200);
  EXPECT_EQ(controller.shutterSpeed.minimum(), 0.1f);
  EXPECT_EQ(controller.shutterSpeed.maximum(), 66.0f);
  // The script's present shutter value is 5, so the default is not taken from the camera here,
  // unlike the defaults of sensorGain and gamma below.
  EXPECT_EQ(controller.shutterSpeed.defaultValue(), 10.0f);

  EXPECT_TRUE(controller.sensorGain.isActive());
  EXPECT_EQ(controller.sensorGain.maximum(), 100);
  // The default keeps the 5 read from the camera even though the exposure presets set the gain
  // itself to 0.
  EXPECT_EQ(controller.sensorGain.defaultValue(), 5);
  EXPECT_FALSE(controller.autoGain.isActive());
  EXPECT_FALSE(controller.onOffExposure.isActive());
  EXPECT_TRUE(controller.autoExposure.isActive());
  EXPECT_EQ(controller.gamma.defaultValue(), 1000);

  EXPECT_FALSE(controller.hue.isActive()) << "the camera has no hue";
  EXPECT_FALSE(controller.saturation.isActive()) << "its state cannot be read";
  EXPECT_TRUE(controller.sharpness.isActive());
}

TEST_F(PtGreyControllerTest, IntegerPropertiesTruncateAndRefusedWritesReadBack)
{
  FakeCamera c = scripted(3);
  // Replaces the absolute frame rate property by an integer one, which sends the write down the
  // whole-number path.
  c.properties[15] = intProperty(0, 60, 30);
  c.properties[2].refuseWrites = true;
  auto cam = make(c);
  PtGreyCameraController& controller = controllerOf(*cam);
  controller.autoFramerate.set(false);
  // Forgets the calls made while the camera was built, so the counts below cover just the writes
  // under test.
  driver.clearCalls();
  controller.frameRate.set(29.7f);
  // The fraction is cut off, not rounded: 29.7 goes out as 29 and not as 30.
  EXPECT_EQ(driver.count("setCameraPropertyEx 15=29"), 1);

  // The write is still attempted once. The driver keeps 64, and the control takes that value back,
  // so it does not go on showing the refused 200.
  controller.sharpness.set(200);
  EXPECT_EQ(driver.count("setCameraPropertyEx 2=200"), 1);
  EXPECT_EQ(controller.sharpness.value(), 64);
}

TEST_F(PtGreyControllerTest, AFrameRateAboveTheCamerasMaximumIsLoweredAndLogged)
{
  FakeCamera c = scripted(3);
  // The property ends at 25 while the modes reach 60, so the control accepts 60 and the limit
  // shows when the value meets the camera.
  c.properties[15] = absProperty(1.0f, 25.0f, 25.0f);
  auto cam = make(c);
  PtGreyCameraController& controller = controllerOf(*cam);
  controller.autoFramerate.set(false);
  // Starts after construction, so the message has to come from the set below.
  LogCapture log;
  controller.frameRate.set(60.0f);
  EXPECT_EQ(controller.frameRate.value(), 25.0f);
  EXPECT_EQ(driver.property(kSerial, 15).absValue, 25.0f);
  EXPECT_TRUE(log.contains("Current framerate is 25.00"));
}

// Walks through the four presets and checks after each that the controls and the driver's shutter
// agree. The gain and sharpness expectations are constants because they are the same in the four
// modes.
TEST_F(PtGreyControllerTest, ExposurePresets)
{
  // In modes 2 and 3 the shutter is fixed at half a mains period, 1/100 s = 10 ms for 50 Hz and
  // 1/120 s = 8.333 ms for 60 Hz, and so is read-only. Modes 4 and 5 give a starting value that
  // can be changed.
  struct Case { int mode; bool autoBrightness; bool autoExposure; float shutter; bool shutterReadOnly; };
  const Case cases[] = {{2, true, true, 10.0f, true},
                        {3, true, true, 8.333f, true},
                        {4, true, true, 4.0f, false},
                        {5, false, false, 2.0f, false}};
  driver.addCamera(scripted(3, 100));
  driver.addCamera(scripted(5, 200));
  driver.addCamera(scripted(7, 300));
  auto cam = makeAt(0);
  PtGreyCameraController& controller = controllerOf(*cam);
  for (const Case& c : cases) {
    cam->setExposureMode(c.mode);
    EXPECT_EQ(controller.exposureMode.value(), c.mode);
    EXPECT_EQ(controller.autoBrightness.value(), c.autoBrightness) << c.mode;
    EXPECT_EQ(controller.autoExposure.value(), c.autoExposure) << c.mode;
    EXPECT_FALSE(controller.autoGain.value()) << c.mode;
    EXPECT_EQ(controller.sensorGain.value(), 0) << c.mode;
    EXPECT_FALSE(controller.autoShutter.value()) << c.mode;
    EXPECT_EQ(controller.shutterSpeed.value(), c.shutter) << c.mode;
    EXPECT_EQ(driver.property(kSerial, 12).absValue, c.shutter) << c.mode;
    EXPECT_EQ(controller.shutterSpeed.isReadOnly(), c.shutterReadOnly) << c.mode;
    EXPECT_EQ(controller.sharpness.value(), 64) << c.mode;
  }
  // The script starts property 0 at 10, so 100 is a value the controller wrote and not one it
  // read.
  EXPECT_EQ(controller.brightAdj.value(), 100);
  EXPECT_EQ(driver.property(kSerial, 0).valueA, 100);

  // Mode 4 leaves the shutter writable, so the read-only state below comes from autoShutter and
  // not from the preset.
  cam->setExposureMode(4);
  controller.autoShutter.set(true);
  EXPECT_TRUE(controller.shutterSpeed.isReadOnly());

  // "Gamma" by model: 1540 for 5 and 7, 1 for 8, 0 for the others.
  EXPECT_EQ(controller.gamma.value(), 0);
  // Positions 1 and 2 are serials 200 and 300, models 5 and 7. Each camera is a temporary that
  // lives until the end of the statement, long enough for its gamma to be read.
  for (int index : {1, 2})
    EXPECT_EQ(makeAt(index)->cameraController().gamma.value(), 1540) << index;
}

TEST_F(PtGreyControllerTest, ACameraStartRereadsFrameRateAndShutterAndKeepsTheShutter)
{
  auto cam = make(scripted(3));
  PtGreyCameraController& controller = controllerOf(*cam);
  // The shutter is read-only in the starting mode 2, so mode 4 is needed before it can be set. 7.5
  // differs from the preset's 4, the default 10 and the script's 5, so finding it after the start
  // proves that it was kept.
  cam->setExposureMode(4);
  controller.shutterSpeed.set(7.5f);
  EXPECT_EQ(controller.frameRate.minimum(), 15.0f);
  cam->start();
  // The frame rate takes the camera's own range again.
  EXPECT_EQ(controller.frameRate.minimum(), 1.0f);
  EXPECT_EQ(controller.shutterSpeed.value(), 7.5f);
  EXPECT_EQ(controller.shutterSpeed.defaultValue(), 10.0f);
  EXPECT_EQ(driver.property(kSerial, 12).absValue, 7.5f);
  cam->stop();
}

// The camera starts in mode 2, where the request is dropped without an error and both the camera
// and the control stay false. The same call takes effect in mode 5.
TEST_F(PtGreyControllerTest, ReflectionMinimizeFollowsTheInfraredMode)
{
  auto cam = make(scripted(3));
  PtGreyCameraController& controller = controllerOf(*cam);
  EXPECT_TRUE(controller.irReflectionMinimize.isReadOnly());
  cam->setReflectionMinimize(true);
  EXPECT_FALSE(cam->reflectionMinimize());
  EXPECT_FALSE(controller.irReflectionMinimize.value());
  cam->setExposureMode(5);
  cam->setReflectionMinimize(true);
  EXPECT_TRUE(cam->reflectionMinimize());
  EXPECT_TRUE(controller.irReflectionMinimize.value());
}

TEST_F(PtGreyControllerTest, ASyncMasterLendsItsFrameRateToTheSlavesControls)
{
  driver.addCamera(scripted(3, 100));
  driver.addCamera(scripted(3, 200));
  auto master = makeAt(0);
  auto slave = makeAt(1);
  // Switches off the automatic frame rate first, as the other tests do before they expect a given
  // rate in the control and the driver.
  controllerOf(*slave).autoFramerate.set(false);
  // The slave's property is scripted at 30, so the 15 chosen here can reach it only through the
  // master.
  ASSERT_TRUE(master->setVideoFormat(CameraPack::VideoFormat(ov::image::GRAY_8U, 15.0, 640, 480)));
  // setSyncMaster takes shared ownership, so the unique pointer gives up the camera; master is
  // null from here on.
  std::shared_ptr<CameraPack::Camera> shared(std::move(master));
  ASSERT_TRUE(slave->setSyncMaster(shared));
  EXPECT_EQ(controllerOf(*slave).frameRate.value(), 15.0f);
  EXPECT_EQ(driver.property(200, 15).absValue, 15.0f);
}

// One thread switches presets, whose answer changes "Sensor Gain" among others; the other,
// as a panel does, holds the "Sensor Gain" control's lock while it changes and reads it.
// With a lock per control the two took the controller's lock and that control's in
// opposite orders.
TEST_F(PtGreyControllerTest, TwoThreadsChangingTwoControlsAtOnceFinish)
{
  auto cam = make(scripted(3));
  PtGreyCameraController& controller = controllerOf(*cam);
  // Starts in mode 5 so that the first round, which sets 4, is already a real change.
  controller.exposureMode.set(5);
  // The two controls hand out the same mutex object, which is what rules out opposite lock orders.
  EXPECT_EQ(&controller.sensorGain.mutex(), &controller.mutex());
  constexpr int kRounds = 200;
  std::thread presets([&] {
    for (int i = 0; i < kRounds; ++i)
      controller.exposureMode.set(i % 2 == 0 ? 4 : 5);
  });
  std::thread panel([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The lock is held across the set and the read, so a preset from the other thread cannot
      // come in between them. The set runs under a lock this thread already holds.
      const ov::thread::Lock lock(controller.sensorGain.mutex());
      // Gives 1 to 50, inside the scripted range of 0 to 100 and different from the 0 a preset
      // writes.
      controller.sensorGain.set(i % 50 + 1);
      (void)controller.autoGain.value();
    }
  });
  presets.join();
  panel.join();
  // Which thread writes last is open, so no fixed gain can be expected; what has to hold is that
  // control and driver agree.
  EXPECT_EQ(driver.property(kSerial, 13).valueA, controller.sensorGain.value());
  // The last round is i = 199, which is odd and therefore sets 5.
  EXPECT_EQ(controller.exposureMode.value(), 5);
}

TEST_F(PtGreyControllerTest, FramesAreRectifiedWhenTheCameraRectifies)
{
  auto cam = make(scripted(3), lens0(-0.1));
  // Rectification is requested before the start, so the first frame fetched already has to carry
  // it.
  cam->setRectifySourceImages(true);
  cam->start();
  const auto frame = cam->accessVideoFrame();
  // Stops the test on an empty result, which the next line would dereference.
  ASSERT_TRUE(frame);
  const auto image = frame->sourceImage().sourceImage();
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->transformChain().isRectified());
  cam->stop();
}

// The model-8 controller and its strobe lights.

class FireFlyTest : public PtGreyControllerTest
{
protected:
  // The base has to install the fake driver before the camera is built, since detection and the
  // controller's constructor already talk to it.
  void SetUp() override
  {
    PtGreyControllerTest::SetUp();
    cam = make(scripted(8));
    ff = &dynamic_cast<FireFlyMVCameraController&>(cam->cameraController());
  }
  // The camera goes first because its strobe lights switch their pins off through the driver when
  // they are destroyed. After the base's TearDown the fake driver is no longer installed.
  void TearDown() override
  {
    cam.reset();
    PtGreyControllerTest::TearDown();
  }
  // Looks the value up in the fake itself, so a check does not depend on which register is
  // currently selected.
  std::uint32_t sensor(std::uint32_t reg) const { return driver.sensorRegisterValue(kSerial, reg); }

  std::unique_ptr<PtGreyCamera> cam;
  // Not owned: it points at the controller of cam and dangles once cam is reset.
  FireFlyMVCameraController* ff = nullptr;
};

TEST_F(FireFlyTest, ConstructionSetsTheControlBitsAndMakesALightPerStrobePin)
{
  // The mask keeps the top three bits, which all have to be set; the other bits of the register
  // are left open.
  EXPECT_EQ(driver.registerValue(kSerial, 0x11F8) & 0xE0000000u, 0xE0000000u);
  ASSERT_EQ(ff->numStrobeLights(), 2);
  // Lights are addressed by position, while index() gives the pin. Pins 1 and 3 are scripted, so
  // positions 0 and 1 exist and 2 is the first invalid one.
  EXPECT_EQ(ff->strobeLight(0).index(), 1);
  EXPECT_EQ(ff->strobeLight(1).index(), 3);
  testing_support::expectFatal([&] { ff->strobeLight(2); },
                               "Precondition failure: index < (int)_strobe_lights.size()");
  testing_support::expectFatal([&] { ff->strobeLight(-1); }, "Precondition failure: index >= 0");
  // Sensor values are defaults, the value of "V2 Control" is kept within "V1 Control".
  EXPECT_EQ(ff->v1Control.defaultValue(), 20);
  EXPECT_EQ(ff->v2Control.defaultValue(), 25);
  // Both flips read inverted from register 0x0D = 0x10: bit 4 is set, so rowFlip is false, and bit
  // 5 is clear, so columnFlip is true.
  EXPECT_EQ(ff->rowFlip.defaultValue(), false);
  EXPECT_EQ(ff->columnFlip.defaultValue(), true);
  EXPECT_TRUE(ff->kneePointAutoAdjust.defaultValue());
  EXPECT_EQ(ff->totalShutterWidth.value(), 480);
}

TEST_F(FireFlyTest, StrobeStatesFollowTheInfraredMode)
{
  cam->setExposureMode(5);
  EXPECT_EQ(ff->strobeLight(0).state.value(), 2);
  EXPECT_EQ(ff->strobeLight(1).state.value(), 2);
  // Moves the two lights from every frame to even and odd frames, so they take turns. The patterns
  // differ in their leading bits: 0x8000 begins with 10 and 0x4000 with 01.
  ff->irReflectionMinimize.set(true);
  EXPECT_EQ(ff->strobeLight(0).state.value(), 3);
  EXPECT_EQ(ff->strobeLight(1).state.value(), 4);
  EXPECT_EQ(driver.registerValue(kSerial, 0x1128), 0x80008000u);
  EXPECT_EQ(driver.registerValue(kSerial, 0x1148), 0x80004000u);
  // Leaving mode 5 switches both lights off and locks the control again; the last check is the off
  // word of pin 1.
  cam->setExposureMode(4);
  EXPECT_EQ(ff->strobeLight(0).state.value(), 0);
  EXPECT_EQ(ff->strobeLight(1).state.value(), 0);
  EXPECT_TRUE(ff->irReflectionMinimize.isReadOnly());
  EXPECT_EQ(driver.registerValue(kSerial, 0x1504), 0x83000001u);
}

TEST_F(FireFlyTest, StrobeTimingFollowsDutyCycleDelayAndShutter)
{
  cam->setExposureMode(5); // shutter 2.0 ms, both lights strobing
  auto& light = dynamic_cast<PtGreyStrobeLight&>(ff->strobeLight(0));
  light.dutyCycle.set(50.0f);
  light.delay.set(25.0f);
  // With a 2 ms shutter, 50 % is a pulse of 1 ms, found as 0x400 in the low twelve bits, and 25 %
  // is a delay of 0.5 ms, found as 0x200 in the twelve bits above them.
  EXPECT_EQ(driver.registerValue(kSerial, 0x1504), 0x83200400u);
  light.delay.set(0.0f);
  light.dutyCycle.set(0.0f);
  // A zero duty cycle gives length 1, not 0, which is the same word as for a light that is off.
  EXPECT_EQ(driver.registerValue(kSerial, 0x1504), 0x83000001u);
  light.dutyCycle.set(80.0f);
  // Delay and duty cycle share one shutter period, so the delay may use what the pulse leaves: 100
  // - 80 = 20.
  EXPECT_EQ(light.delay.maximum(), 20.0f);
  EXPECT_EQ(light.delay.minimum(), 0.0f);
  // A new shutter re-times the pulse: 80 % of 4 ms.
  ff->shutterSpeed.set(4.0f);
  EXPECT_EQ(driver.registerValue(kSerial, 0x1504), 0x83000000u | 1843u);
}

TEST_F(FireFlyTest, TheEightStatesWriteTheirRegistersAndLogThem)
{
  auto& light = dynamic_cast<PtGreyStrobeLight&>(ff->strobeLight(1));
  // The low part of the length word is 0x100, 0x200 or 0x400 for patterns that repeat after 1, 2
  // or 4 frames, and the leading bits of the pattern name the frames that flash: 0xA000 is 1010
  // and 0x1000 is 0001. States 0, 1 and 2 share both words and differ in the control word.
  struct Case { int state; std::uint32_t length; std::uint32_t pattern; const char* message; };
  const Case cases[] = {{1, 0x80000100u, 0x8000FFFFu, "GPIO3 pin is set to ON"},
                        {2, 0x80000100u, 0x8000FFFFu, "GPIO3 pin is set to strobe on EVERY frame"},
                        {3, 0x80000200u, 0x80008000u, "GPIO3 pin is set to strobe on EVEN frames"},
                        {4, 0x80000200u, 0x80004000u, "GPIO3 pin is set to strobe on ODD frames"},
                        {5, 0x80000400u, 0x8000A000u, "GPIO3 pin is set to STROBE_1010_PATTERN"},
                        {6, 0x80000400u, 0x80004000u, "GPIO3 pin is set to STROBE_0100_PATTERN"},
                        {7, 0x80000400u, 0x80001000u, "GPIO3 pin is set to STROBE_0001_PATTERN"},
                        {0, 0x80000100u, 0x8000FFFFu, "GPIO3 pin is OFF"}};
  for (const Case& c : cases) {
    // A fresh capture per round, so a message from an earlier state cannot satisfy the check.
    LogCapture log;
    driver.clearCalls();
    light.state.set(c.state);
    EXPECT_EQ(driver.registerValue(kSerial, 0x110C), c.length) << c.state;
    EXPECT_EQ(driver.registerValue(kSerial, 0x1148), c.pattern) << c.state;
    // Off and steadily on have fixed words. The strobing states take theirs from
    // strobeControlValue with the light's current settings, so this checks what the light passes
    // on; the timing test has the literal numbers.
    const std::uint32_t control =
        c.state == 0 ? 0x83000001u
        : c.state == 1
            ? 0x83000A00u
            : CameraPack::PtGrey::strobeControlValue(light.dutyCycle.value(), light.delay.value(),
                                                     ff->shutterSpeed.value());
    EXPECT_EQ(driver.registerValue(kSerial, 0x150C), control) << c.state;
    EXPECT_TRUE(log.contains(c.message)) << c.state;
    // The duty cycle matters just to the strobing states 2 to 7, so it is inactive for off and on.
    EXPECT_EQ(light.dutyCycle.isActive(), c.state > 1) << c.state;
  }
}

TEST_F(FireFlyTest, ALightReportsMissingCapabilitiesAndSwitchesOffOnBothEnds)
{
  // Sets the presence bit alone for pin 0, so the light is accepted while the other three
  // capabilities are reported as missing.
  driver.setRegister(kSerial, 0x1400, 0x80000000u);
  LogCapture log;
  // Built directly on the controller, beside the two lights it made for pins 1 and 3.
  auto light = std::make_unique<PtGreyStrobeLight>(*ff, 0);
  EXPECT_FALSE(log.contains("Strobe functionality is not present on GPIO0"));
  EXPECT_TRUE(log.contains("Strobe functionality is not readable from GPIO0"));
  EXPECT_TRUE(log.contains("Cannot turn ON/OFF strobe functionality on GPIO0"));
  EXPECT_TRUE(log.contains("Cannot change strobe signal polarity on GPIO0"));
  EXPECT_TRUE(log.contains("GPIO0 pin is OFF"));
  EXPECT_EQ(driver.registerValue(kSerial, 0x1500), 0x83000001u);
  EXPECT_EQ(light->dutyCycle.value(), 100.0f);
  EXPECT_EQ(light->delay.value(), 0.0f);
  EXPECT_FALSE(light->dutyCycle.isActive());

  light->state.set(1);
  EXPECT_EQ(driver.registerValue(kSerial, 0x1500), 0x83000A00u);
  // Destroying a light that is on has to write the off word, or the pin would stay lit.
  light.reset();
  EXPECT_EQ(driver.registerValue(kSerial, 0x1500), 0x83000001u);

  light = std::make_unique<PtGreyStrobeLight>(*ff, 0);
  light->state.set(1);
  // Makes the write in the destructor fail. The error has to end up in the log, because an
  // exception leaving a destructor would end the program.
  driver.failNext("setCameraRegister");
  light.reset();
  EXPECT_TRUE(log.contains("Unable to switch off the IR-pods: setCameraRegister failed"));
}

// A sensor register is reached in two steps: its number goes into 0x1A00, which is read back, and
// then the value goes through 0x1A04.
TEST_F(FireFlyTest, SensorRegistersGoThroughTheSelectAndValueRegisters)
{
  driver.clearCalls();
  ff->vrefAdcControl.set(3);
  EXPECT_EQ(sensor(0x2C), 3u);
  const auto calls = driver.calls();
  // The three entries are indexed below, so a shorter list has to stop the test here.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "setCameraRegister 0x1a00=0x2c");
  EXPECT_EQ(calls[1], "getCameraRegister 0x1a00");
  EXPECT_EQ(calls[2], "setCameraRegister 0x1a04=0x3");

  LogCapture log;
  driver.failNext("getCameraRegister 0x1a04");
  ff->columnFlip.set(false);
  EXPECT_TRUE(log.contains("Failed reading a value from the register 0x d"));
  // Switching the column flip off sets bit 5. Starting from the real 0x10 that would give 0x30;
  // starting from 0 it gives 0x20.
  EXPECT_EQ(sensor(0x0D), 0x20u) << "a failed read counts 0: bit 4 is lost";

  driver.failNext("setCameraRegister 0x1a04");
  ff->verticalBlank.set(9);
  EXPECT_TRUE(log.contains("Error setting the value 0x9 to the register 0x 6"));
}

// Turning a flip on clears its bit and turning it off sets it, bit 4 for rows and bit 5 for
// columns, with the other bit left as it was.
TEST_F(FireFlyTest, RowFlipClearsTheBitOnlyWhenItIsSet)
{
  LogCapture log;
  ff->rowFlip.set(true);
  EXPECT_EQ(sensor(0x0D), 0u);
  EXPECT_TRUE(log.contains("FLIPPING ROWS: old reg value 0x 10, new value 0x  0"));
  ff->rowFlip.set(false);
  EXPECT_EQ(sensor(0x0D), 0x10u);
  // With 0 selected, the following flip reaches register 0x0D only if the controller selects it
  // again itself.
  driver.setRegister(kSerial, 0x1A00, 0); // leave the selection elsewhere
  ff->columnFlip.set(false);              // bit 5 clear: sets it
  EXPECT_EQ(sensor(0x0D), 0x30u);
  // Flipping the video turns on both flips at once, so 0x30 loses bits 4 and 5 and becomes 0.
  ff->flipVideo.set(true);
  EXPECT_EQ(sensor(0x0D), 0u);
  driver.clearCalls();
  ff->rowFlip.set(true); // clear already
  // Bit 4 is already clear, so no value is written.
  EXPECT_EQ(driver.count("setCameraRegister 0x1a04=0x0"), 0);
}

TEST_F(FireFlyTest, HighDynamicRangeSwitchesTheSensorBits)
{
  ff->highDynamicRange.set(true);
  EXPECT_EQ(sensor(0xC2), 0x100u);
  EXPECT_EQ(sensor(0x0F), 0x40u);
  EXPECT_FALSE(ff->v1Control.isReadOnly());
  // The shutter widths stay locked while kneePointAutoAdjust is on, even in high dynamic range
  // mode; v1Control is freed by the mode alone.
  EXPECT_TRUE(ff->shutterWidth1.isReadOnly()) << "knee points adjust themselves";
  driver.setRegister(kSerial, 0x1A00, 0);
  ff->highDynamicRange.set(false);
  EXPECT_EQ(sensor(0x0F), 0u);
  // Switching off takes back the bit in 0x0F and leaves 0xC2 as it is.
  EXPECT_EQ(sensor(0xC2), 0x100u);
  EXPECT_TRUE(ff->v1Control.isReadOnly());
}

TEST_F(FireFlyTest, ShutterWidthsStayAboveTheBlankingLimitAndInOrder)
{
  ff->highDynamicRange.set(true);
  // Has to come before the widths are set, since they are read-only while the knee points adjust
  // themselves.
  ff->kneePointAutoAdjust.set(false);
  ff->verticalBlank.set(45);
  ff->shutterWidth2.set(300);
  EXPECT_EQ(ff->shutterWidth2.value(), 300);
  // The requested 100 is raised to 442, and shutterWidth2 is pulled up from 300 with it, because
  // the second width may not be below the first.
  ff->shutterWidth1.set(100);
  EXPECT_EQ(ff->shutterWidth1.value(), 442);
  EXPECT_EQ(ff->shutterWidth2.value(), 442);
  EXPECT_EQ(sensor(0x08), 442u);
  EXPECT_EQ(sensor(0x09), 442u);

  ff->v1Control.set(10);
  // The voltages run the other way, none above the one before it: with v1Control at 10, the
  // requested 20 and 15 both come down to 10.
  ff->v2Control.set(20);
  EXPECT_EQ(ff->v2Control.value(), 10);
  ff->v3Control.set(15);
  EXPECT_EQ(ff->v3Control.value(), 10);
  EXPECT_EQ(sensor(0x33), 10u);
}

TEST_F(FireFlyTest, VrefAdcFollowsTheExposureMode)
{
  struct Case { int mode; int vref; };
  // The order alternates between the two expected values, 7, 4, 7, 4, so a mode that failed to
  // write would leave the wrong number behind.
  for (const Case c : {Case{3, 7}, Case{4, 4}, Case{2, 7}, Case{5, 4}}) {
    cam->setExposureMode(c.mode);
    EXPECT_EQ(ff->vrefAdcControl.value(), c.vref) << c.mode;
    EXPECT_EQ(sensor(0x2C), static_cast<std::uint32_t>(c.vref)) << c.mode;
  }
}

} // namespace pt_grey_controller_test
