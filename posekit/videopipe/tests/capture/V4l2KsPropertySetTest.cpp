/*
 * Checks how the controls of a faked Linux camera look through the property set interface, and
 * which control writes come back from it. A test adds controls to the fake camera, opens the
 * camera, and compares answers in property units with the raw control values in the fake. Exposure
 * involves two controls, a mode menu and a time, so a single property write may change both. The
 * power line test goes one layer up and binds a diagnostics parameter to the set.
 */
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/capture/CaptureDeviceFilter.h"
#include "posekit/videopipe/capture/KsPropertyUtils.h"
#include "posekit/videopipe/capture/V4l2KsPropertySet.h"
#include "posekit/videopipe/tests/capture/CaptureTesting.h"

#include <gtest/gtest.h>

namespace v4l2_ks_property_set_test {

using namespace DirectShow;
using namespace DirectShow::Private;
namespace vc = platform::videocapture;

// Each test starts with one camera and no controls added by the fixture. The device member is a
// reference, so it has to be bound in the initialiser list, which runs after the base class is
// built.
class V4l2KsPropertySetTest : public posekit::test::CaptureTest
{
protected:
  V4l2KsPropertySetTest() : device(addYuyvCamera("/dev/video0", "Cam")) {}

  // Adds the mode menu, set to aperture priority, and the exposure time, set to 250. V4L2 counts
  // that time in units of 100 microseconds, so 250 is 25 ms. The menu spans 0 to 3 but has entries
  // only for 1 and 3.
  void addExposure()
  {
    fake.addControl(device, {vc::kCidExposureAuto, vc::ControlType::Menu, "Auto Exposure", 0, 3, 1, 3, 0},
                    vc::kExposureAperturePriority, {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}});
    fake.addControl(device, {vc::kCidExposureAbsolute, vc::ControlType::Integer, "Exposure", 3, 2047, 1, 250, 0},
                    250);
  }
  // The fixture keeps its own share of the filter, so the filter lives on after the returned set
  // is gone. A second call replaces that share.
  V4l2KsPropertySet open()
  {
    filter = CaptureDeviceFilter::open("/dev/video0");
    return V4l2KsPropertySet(filter);
  }

  vc::FakeCaptureSystem::Device& device;
  std::shared_ptr<CaptureDeviceFilter> filter;
};

TEST_F(V4l2KsPropertySetTest, ExposureIsSeenInLog2SecondsAndWrittenAfterTheSwitchToManual)
{
  addExposure();
  V4l2KsPropertySet set = open();
  std::vector<KsBounds> bounds;
  std::vector<std::int32_t> values;
  ASSERT_EQ(set.describe(PROPSETID_VIDCAP_CAMERACONTROL, 4, bounds, values), S_OK);
  // Both ends are rounded into the control's range. The minimum 3 is 0.0003 s, log2 about -11.7,
  // giving -11; the maximum 2047 is 0.2047 s, log2 about -2.3, giving -3. Rounding outwards would
  // offer 2500 units for -2, more than the control takes.
  EXPECT_EQ(bounds, (std::vector<KsBounds>{{-11, -3, 1}}));
  std::int32_t value = 0;
  std::uint32_t flags = 0;
  std::uint32_t capabilities = 0;
  ASSERT_EQ(set.get(PROPSETID_VIDCAP_CAMERACONTROL, 4, value, flags, capabilities), S_OK);
  // log2(0.025) is about -5.3, reported as the whole number -5.
  EXPECT_EQ(value, -5); // 25 ms
  EXPECT_EQ(flags, kKsFlagsAuto);
  EXPECT_EQ(capabilities, kKsFlagsAuto);

  ASSERT_EQ(set.set(PROPSETID_VIDCAP_CAMERACONTROL, 4, -6, kKsFlagsManual), S_OK);
  // The order is part of the check: the mode must leave automatic before the time is written, as
  // the time is a manual setting. The value -6 means 1/64 s, which is 156.25 units and is written
  // as 156.
  const std::vector<std::pair<std::uint32_t, std::int32_t>> manual{
      {vc::kCidExposureAuto, vc::kExposureManual}, {vc::kCidExposureAbsolute, 156}};
  EXPECT_EQ(fake.controlWrites("/dev/video0"), manual);
  // The automatic flag only switches the partner back on, to the first automatic mode offered.
  ASSERT_EQ(set.set(PROPSETID_VIDCAP_CAMERACONTROL, 4, -20, kKsFlagsAuto), S_OK);
  // The menu has no entry for V4L2's full automatic mode, 0, so aperture priority is the first one
  // found.
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidExposureAuto), vc::kExposureAperturePriority);
  // The -20 passed along with the automatic flag is not written; the time keeps its 156.
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidExposureAbsolute), 156);
  // A write far below the range stays at the control's minimum.
  ASSERT_EQ(set.set(PROPSETID_VIDCAP_CAMERACONTROL, 4, -20, 0), S_OK);
  // 2 to the power -20 is about a microsecond, roughly 0.01 units, so the result is raised to the
  // minimum 3.
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidExposureAbsolute), 3);
}

TEST_F(V4l2KsPropertySetTest, MissingClassesAndControlsAnswerTheirOwnResults)
{
  fake.addControl(device, {vc::kCidBrightness, vc::ControlType::Integer, "Brightness", 0, 255, 1, 128, 0}, 128);
  fake.addControl(device, {vc::kCidContrast, vc::ControlType::Integer, "Contrast", 0, 255, 1, 128,
                           vc::kControlDisabled}, 128);
  fake.addControl(device, {vc::kCidSaturation, vc::ControlType::Integer, "Saturation", 0, 255, 1, 128,
                           vc::kControlReadOnly}, 128);
  V4l2KsPropertySet set = open();
  std::uint32_t support = 0;
  // No exposure control was added, so the whole camera set is missing. The other set exists thanks
  // to brightness, which is why a control absent from it gives the property's own result instead.
  EXPECT_EQ(set.querySupported(PROPSETID_VIDCAP_CAMERACONTROL, 4, support), HRESULT_SET_NOT_FOUND);
  EXPECT_EQ(set.querySupported(PROPSETID_VIDCAP_VIDEOPROCAMP, 2, support), HRESULT_NOT_FOUND);
  EXPECT_EQ(set.querySupported(PROPSETID_VIDCAP_VIDEOPROCAMP, 1, support), HRESULT_NOT_FOUND)
      << "disabled";
  EXPECT_EQ(set.querySupported(PROPSETID_VIDCAP_VIDEOPROCAMP, 6, support), HRESULT_NOT_FOUND)
      << "colour enable has no control";
  ASSERT_EQ(set.querySupported(PROPSETID_VIDCAP_VIDEOPROCAMP, 3, support), S_OK);
  // A read-only control keeps its get bit and loses only the set bit.
  EXPECT_EQ(support, kKsSupportGet);
  ASSERT_EQ(set.querySupported(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, support), S_OK);
  EXPECT_EQ(support, kKsSupportGet | kKsSupportSet);
  std::int32_t value = 0;
  // Both start at 7, so that a call which leaves them untouched cannot pass for one that reports
  // 0.
  std::uint32_t flags = 7;
  std::uint32_t capabilities = 7;
  ASSERT_EQ(set.get(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, value, flags, capabilities), S_OK);
  EXPECT_EQ(capabilities, 0u) << "no automatic brightness here";
  EXPECT_EQ(flags, 0u);
}

TEST_F(V4l2KsPropertySetTest, PowerLineMenusBindOnlyWithThreeValues)
{
  for (const int maximum : {2, 3}) {
    // Both rounds use the same fake camera, so the control of the round before has to go first.
    fake.withDevice("/dev/video0", [](vc::FakeCaptureSystem::Device& d) { d.controls.clear(); });
    // Four labels are given in both rounds, but the maximum decides how many count: 0 to 2 makes
    // three values, 0 to 3 makes four.
    fake.addControl(device, {vc::kCidPowerLineFrequency, vc::ControlType::Menu, "Power Line Frequency", 0,
                             maximum, 1, 1, 0},
                    1, {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "Auto"}});
    V4l2KsPropertySet set = open();
    Property::ParamEnum frequency(0, "Powerline Frequency", false, true, false);
    frequency.addEntry({"Disabled", 0});
    frequency.addEntry({"50Hz", 1});
    frequency.addEntry({"60Hz", 2});
    KsCameraPropertyInfo info;
    testing_support::LogCapture log;
    initParamEnum(&set, frequency, nullptr, "VideoProcAmp", PROPSETID_VIDCAP_VIDEOPROCAMP,
                  "Powerline Freq", 13, info);
    EXPECT_EQ(frequency.isActive(), maximum == 2);
    // The values are collected even in the round where the parameter ends up disabled.
    EXPECT_EQ(info._values.size(), static_cast<std::size_t>(maximum + 1));
    // Comparing with the condition checks both directions: the warning appears with four values
    // and is absent with three.
    EXPECT_EQ(log.contains("WARNING: Expected 3 vales for ParamEnum Powerline Frequency, but got 4. "
                           "Disabling this parameter."),
              maximum == 3);
  }
}

TEST_F(V4l2KsPropertySetTest, PrivateSetHasOnlyTheExposureInItsOwnUnits)
{
  addExposure();
  V4l2KsPropertySet set = open();
  std::uint32_t support = 0;
  // The exposure controls make this set exist, so other ids must answer that the property is
  // missing, not the set.
  for (const std::uint32_t id : {0u, 3u, 8u})
    EXPECT_EQ(set.querySupported(PROPSETID_LOGITECH_PRIVATE, id, support), HRESULT_NOT_FOUND) << id;
  std::int32_t value = 0;
  std::uint32_t flags = 0;
  std::uint32_t capabilities = 0;
  ASSERT_EQ(set.get(PROPSETID_LOGITECH_PRIVATE, 5, value, flags, capabilities), S_OK);
  // The control's own number, where the camera set reports the same exposure as -5.
  EXPECT_EQ(value, 250);
  EXPECT_EQ(flags, kKsFlagsAuto);
  // The 200 passes through without conversion, yet the write still switches the mode to manual, as
  // it does in the camera set.
  ASSERT_EQ(set.set(PROPSETID_LOGITECH_PRIVATE, 5, 200, kKsFlagsManual), S_OK);
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidExposureAbsolute), 200);
  EXPECT_EQ(fake.controlValue("/dev/video0", vc::kCidExposureAuto), vc::kExposureManual);
}

} // namespace v4l2_ks_property_set_test
