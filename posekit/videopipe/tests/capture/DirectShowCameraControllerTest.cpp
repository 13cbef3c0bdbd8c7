/*
 * Drives the camera controllers against a fake property set, checking which controls become
 * active, how modes and automatic settings affect each other, and what is written to the device. A
 * test fills the set with properties, builds a controller on it and compares the controller's
 * parameters with the values and writes found in the set. Tests that expect an exact list of
 * writes clear the record first, so that set-up does not count. The set is held by a shared
 * pointer and outlives the controller, so the writes made during destruction can be checked as
 * well.
 */
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/capture/DirectShowCameraController.h"
#include "posekit/videopipe/tests/capture/FakeKsPropertySet.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace direct_show_camera_controller_test {

using namespace CameraPack;
using namespace DirectShow;
using namespace DirectShow::Private;
using posekit::test::FakeKsPropertySet;

const GUID& kVpa = PROPSETID_VIDCAP_VIDEOPROCAMP;
const GUID& kCc = PROPSETID_VIDCAP_CAMERACONTROL;
const GUID& kPrivate = PROPSETID_LOGITECH_PRIVATE;

// autoOn counts only together with automatic; without automatic, both capabilities and flags are
// 0.
FakeKsPropertySet::Property ranged(int minimum, int maximum, int value, bool automatic = false,
                                   bool autoOn = false)
{
  FakeKsPropertySet::Property p;
  p.bounds = {{minimum, maximum, 1}};
  p.value = value;
  p.capabilities = automatic ? kKsFlagsAuto : 0;
  p.flags = automatic ? (autoOn ? kKsFlagsAuto : kKsFlagsManual) : 0;
  return p;
}

/// A webcam's picture controls: brightness, contrast, gain (automatic on), power line 0 to 2.
std::shared_ptr<FakeKsPropertySet> webcam()
{
  // Hue is left out on purpose: the first controller test expects the warning about it. There are
  // no camera controls either, so a test that needs exposure adds them itself.
  auto set = std::make_shared<FakeKsPropertySet>();
  set->add(kVpa, 0, ranged(0, 255, 128));
  set->add(kVpa, 1, ranged(0, 255, 32));
  set->add(kVpa, 9, ranged(0, 255, 64, true, true));
  set->add(kVpa, 13, ranged(0, 2, 1));
  return set;
}

/// Adds the camera controls: exposure over the range (automatic on) and the frame-rate
/// throttling.
void addCameraControls(FakeKsPropertySet& set, int minimum, int maximum)
{
  // Automatic exposure starts switched on, so the shutter speed is read-only until a test or a
  // mode switches it off.
  set.add(kCc, 4, ranged(minimum, maximum, -5, true, true));
  // Starts at 1 so that the controller's switching it off at construction shows as a change to 0.
  set.add(kCc, 19, ranged(0, 1, 1));
}

// Keeps the order of the entries, so comparing the result checks the order in which modes are
// offered too.
std::vector<int> modes(const Property::ParamEnum& mode)
{
  std::vector<int> values;
  for (std::size_t i = 0; i < mode.entries().size(); ++i)
    values.push_back(mode.entryValue(i));
  return values;
}

// The set has no CameraControl properties, so the shutter, focus and throttling controls stay
// inactive and the shutter speed is hidden. The picture controls are enough to offer four exposure
// modes.
TEST(DirectShowCameraController, WithoutCameraControlsOffersThePictureModesOnly)
{
  auto set = webcam();
  testing_support::LogCapture log;
  DirectShowCameraController controller("HD Webcam", set);
  for (const char* name : {"Shutter", "Focus", "Auto Exposure Priority (framerate throttling)"})
    EXPECT_TRUE(log.contains(std::string("WARNING: The property set CameraControl is not supported")))
        << name;
  EXPECT_TRUE(log.contains("WARNING: The property Hue in property set VideoProcAmp is not supported"));
  EXPECT_FALSE(controller.shutterLog2.isActive());
  EXPECT_FALSE(controller.focus.isActive());
  EXPECT_FALSE(controller.dynamicFramerate.isActive());
  EXPECT_FALSE(controller.shutterSpeed.isActive());
  EXPECT_TRUE(controller.shutterSpeed.isHidden());
  EXPECT_EQ(modes(controller.exposureMode), (std::vector<int>{1, 4, 2, 3}));
  EXPECT_EQ(controller.exposureMode.value(), 1);
  EXPECT_EQ(controller.modelName.value(), "HD Webcam");
  EXPECT_TRUE(controller.modelName.isReadOnly());
  EXPECT_EQ(controller.brightAdj.value(), 128);
  EXPECT_TRUE(controller.sensorGain.isReadOnly()) << "automatic gain on";

  // With brightness as its sole property, a device is left with mode 1 and nothing to choose from.
  auto bare = std::make_shared<FakeKsPropertySet>();
  bare->add(kVpa, 0, ranged(0, 255, 128));
  DirectShowCameraController plain("Plain", bare);
  EXPECT_EQ(modes(plain.exposureMode), (std::vector<int>{1}));
}

// The speed is in milliseconds and the device's value is a power of two of a second. A range of
// -13 to -1 gives 1000 / 8192 = 0.1220703125 up to 1000 / 2 = 500. A range of 1 to 500 is not
// taken as exponents, so both shutter controls stay inactive.
TEST(DirectShowCameraController, ShutterSpeedIsUsableOnlyOverPowersOfTwo)
{
  {
    auto set = webcam();
    addCameraControls(*set, 1, 500);
    DirectShowCameraController controller("Cam", set);
    EXPECT_FALSE(controller.shutterSpeed.isActive());
    EXPECT_FALSE(controller.shutterLog2.isActive());
  }
  auto set = webcam();
  addCameraControls(*set, -13, -1);
  DirectShowCameraController controller("Cam", set);
  EXPECT_TRUE(controller.shutterSpeed.isActive());
  EXPECT_FALSE(controller.shutterSpeed.isHidden());
  EXPECT_FLOAT_EQ(controller.shutterSpeed.minimum(), 0.1220703125f);
  EXPECT_FLOAT_EQ(controller.shutterSpeed.maximum(), 500.0f);
  EXPECT_EQ(controller.shutterSpeed.steps(), 100);
  EXPECT_TRUE(controller.shutterSpeed.isReadOnly()) << "automatic exposure on";
}

// A speed is rounded to the nearest exponent and then shows what that exponent means. For 20 ms,
// log2(0.02) is about -5.64, which rounds to -6, and 1000 / 64 = 15.625 ms is what the control
// reports.
TEST(DirectShowCameraController, ShutterSpeedGoesThroughItsPowerOfTwo)
{
  auto set = webcam();
  // The upper end of 2 leaves room for the 2000 ms below, which is exponent 1.
  addCameraControls(*set, -13, 2);
  DirectShowCameraController controller("Cam", set);
  // The speed is read-only while the exposure is automatic, so that is switched off first.
  // Clearing the record afterwards leaves a single write to compare.
  controller.autoShutter.set(false);
  set->clearWrites();
  controller.shutterSpeed.set(20.0f);
  EXPECT_EQ(controller.shutterLog2.value(), -6);
  EXPECT_FLOAT_EQ(controller.shutterSpeed.value(), 15.625f);
  EXPECT_EQ(set->writes(kCc, 4), (std::vector<FakeKsPropertySet::Write>{{kCc, 4, -6, kKsFlagsManual}}));
  controller.shutterSpeed.set(2000.0f);
  EXPECT_EQ(controller.shutterLog2.value(), 1);
  EXPECT_EQ(DirectShowCameraController::toShutterLog2(1000.0f * 5.65685f), 2.0f); // 2.5 rounds to 2
  EXPECT_FLOAT_EQ(DirectShowCameraController::fromShutterLog2(-5.0f), 31.25f);
  EXPECT_FLOAT_EQ(DirectShowCameraController::fromShutterLog2(0.0f), 1000.0f);
}

// Mode 4 switches automatic shutter and gain off, sets the power line control to 0 and the shutter
// to exponent -5, which is 1000 / 32 = 31.25 ms.
TEST(DirectShowCameraController, SunlightSwitchesTheAutomaticModesOff)
{
  auto set = webcam();
  addCameraControls(*set, -13, -1);
  DirectShowCameraController controller("Cam", set);
  EXPECT_TRUE(controller.dynamicFramerate.isActive());
  EXPECT_FALSE(controller.dynamicFramerate.value());
  EXPECT_EQ(set->property(kCc, 19).value, 0) << "throttling switched off at construction";

  EXPECT_TRUE(controller.sensorGain.isReadOnly());
  // The gain can be set by hand only once both automatics are off. Switching off automatic gain
  // alone is not enough, as the next line checks.
  controller.autoGain.set(false);
  EXPECT_TRUE(controller.sensorGain.isReadOnly()) << "automatic shutter still on";

  controller.exposureMode.set(4);
  EXPECT_FALSE(controller.autoShutter.value());
  EXPECT_FALSE(controller.autoGain.value());
  EXPECT_FLOAT_EQ(controller.shutterSpeed.value(), 31.25f);
  EXPECT_EQ(controller.powerlineFrequency.value(), 0);
  EXPECT_FALSE(controller.sensorGain.isReadOnly());
  EXPECT_EQ(set->writes(kCc, 4).back(), (FakeKsPropertySet::Write{kCc, 4, -5, kKsFlagsManual}));
  EXPECT_EQ(set->property(kVpa, 13).value, 0);
}

// Records the brightness seen at the last change, so that a test can wait for a value arriving
// from the polling thread. The mutex guards seen, and the notification is sent after seen has been
// updated.
struct BrightnessWatch
{
  explicit BrightnessWatch(Property::ParamInt& watched) : control(watched) {}
  void onChange()
  {
    std::lock_guard<std::mutex> lock(mutex);
    seen = control.value();
    changed.notify_all();
  }
  Property::ParamInt& control;
  std::mutex mutex;
  std::condition_variable changed;
  int seen = 0;
  // Declared last, so it is destroyed before the mutex and the condition variable that onChange()
  // uses.
  ov::pattern::signalslot::Slot<void()> slot{this, &BrightnessWatch::onChange};
};

TEST(DirectShowCameraController, PollingMirrorsTheDevicesValues)
{
  auto set = webcam();
  addCameraControls(*set, -13, -1);
  DirectShowCameraController controller("Cam", set);
  BrightnessWatch watch{controller.brightAdj};
  // A direct connection calls onChange() on the thread that emits the change, so the test needs no
  // event loop to receive it.
  controller.brightAdj.valueChanged().connect(watch.slot,
                                              ov::pattern::signalslot::policy::DirectConnection());
  // Changes the value on the device's side, past the controller, so that only polling can bring 77
  // into brightAdj.
  set->change(kVpa, 0, 77, 0);
  std::unique_lock<std::mutex> lock(watch.mutex);
  // The predicate also covers a change that arrived before the wait began. The time limit turns a
  // missing poll into a failure instead of a hang.
  EXPECT_TRUE(watch.changed.wait_for(lock, std::chrono::seconds(10), [&] { return watch.seen == 77; }));
}

TEST(DirectShowCameraController, DestructionLeavesTheExposureAutomatic)
{
  auto set = webcam();
  addCameraControls(*set, -13, -1);
  {
    DirectShowCameraController controller("Cam", set);
    // Puts the exposure into manual first, so the automatic flag found at the end must come from
    // the destructor.
    controller.exposureMode.set(4);
    set->clearWrites();
  }
  const std::vector<FakeKsPropertySet::Write> writes = set->writes(kCc, 4);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().flags, kKsFlagsAuto);
}

// The name matches if it contains "logitech" or "quickcam" in any mix of cases and at any
// position; "Logi" alone is not enough.
TEST(LogitechDSCameraController, ModelNameTest)
{
  for (const char* name : {"Logitech HD Pro", "QuickCam Pro 9000", "LOGITECH", "my quickcam",
                           "xxLoGiTeChxx"})
    EXPECT_TRUE(isLogitechModel(QString::fromLatin1(name))) << name;
  for (const char* name : {"Logi Cam", "HD Webcam", ""})
    EXPECT_FALSE(isLogitechModel(QString::fromLatin1(name))) << name;
}

// The exposure sits in the private property set here, in tenths of a millisecond, and there are no
// CameraControl properties. A controller on this set therefore has a shutter speed but no exponent
// control.
std::shared_ptr<FakeKsPropertySet> logitech(int units, bool automatic)
{
  auto set = webcam();
  FakeKsPropertySet::Property exposure;
  exposure.value = units;
  exposure.flags = automatic ? kKsFlagsAuto : kKsFlagsManual;
  set->add(kPrivate, 5, exposure);
  return set;
}

// The conversion is a factor of ten: 333 units read as 33.3 ms, and 20 ms is written as 200.
TEST(LogitechDSCameraController, ExposureInTenthsOfMilliseconds)
{
  auto set = logitech(333, false);
  LogitechDSCameraController controller("Logitech Webcam", set);
  EXPECT_EQ(controller.typeName(), "LogitechDSCameraController");
  EXPECT_FALSE(controller.shutterLog2.isActive());
  EXPECT_TRUE(controller.shutterSpeed.isActive());
  EXPECT_FLOAT_EQ(controller.shutterSpeed.value(), 33.3f);
  EXPECT_EQ(controller.shutterSpeed.steps(), 999);
  set->clearWrites();
  controller.shutterSpeed.set(20.0f);
  EXPECT_EQ(set->writes(kPrivate, 5),
            (std::vector<FakeKsPropertySet::Write>{{kPrivate, 5, 200, kKsFlagsManual}}));
  set->clearWrites();
  // Switching to automatic writes the current 200 units again, with the flag changed, and does not
  // reset the value.
  controller.autoShutter.set(true);
  EXPECT_EQ(set->writes(kPrivate, 5),
            (std::vector<FakeKsPropertySet::Write>{{kPrivate, 5, 200, kKsFlagsAuto}}));
}

// The device holds 33.3 ms. A speed of 25 is 8.3 away and gets replaced by it, while 30 is only
// 3.3 away and stays, so small differences do not overwrite what was set.
TEST(LogitechDSCameraController, PolledExposureReplacesOnlyDistantSpeeds)
{
  for (const float speed : {25.0f, 30.0f}) {
    auto set = logitech(333, false);
    LogitechDSCameraController controller("QuickCam", set);
    controller.stopPolling(); // the test reads itself
    {
      // Setting the speed and reading the exposure happen under the controller's mutex as one
      // step. The inner block releases it before the result is checked.
      const ov::thread::Lock lock(controller.mutex());
      controller.shutterSpeed.set(speed, false, true);
      controller.readExposure();
    }
    EXPECT_FLOAT_EQ(controller.shutterSpeed.value(), speed == 25.0f ? 33.3f : 30.0f) << speed;
  }
}

TEST(LogitechDSCameraController, DestructionWritesAutomaticExposure)
{
  auto set = logitech(333, false);
  {
    LogitechDSCameraController controller("Logitech", set);
    set->clearWrites();
  }
  const std::vector<FakeKsPropertySet::Write> writes = set->writes(kPrivate, 5);
  ASSERT_FALSE(writes.empty());
  // The last write carries 0 with the automatic flag, not the 333 units the device held before.
  EXPECT_EQ(writes.back(), (FakeKsPropertySet::Write{kPrivate, 5, 0, kKsFlagsAuto}));
}

} // namespace direct_show_camera_controller_test
