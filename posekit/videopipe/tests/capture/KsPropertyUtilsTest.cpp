/*
 * Checks the functions that tie diagnostics parameters to device properties, with a scripted
 * property set in the device's place. A test scripts a property, binds a parameter to it with an
 * init call, and then looks at the parameter, the log or the writes that arrived. The init call is
 * also given the info object that later reads and writes take, so binding comes before both.
 */
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/capture/KsPropertyUtils.h"
#include "posekit/videopipe/tests/capture/FakeKsPropertySet.h"

#include <gtest/gtest.h>


namespace ks_property_utils_test {

using namespace DirectShow;
using namespace DirectShow::Private;
using posekit::test::FakeKsPropertySet;

const GUID& kVpa = PROPSETID_VIDCAP_VIDEOPROCAMP;

// One row of the binding table: what the device answers and what the parameter must show
// afterwards. A null warning means that no warning may be logged; the range fields are compared
// only in rows that expect an active parameter.
struct BindCase
{
  const char* what;
  const FakeKsPropertySet::Property* property; // null: not scripted
  bool otherPropertyInSet;
  const char* warning;
  bool active;
  int minimum, maximum, steps;
};

TEST(KsPropertyUtils, IntegerBindingsFollowTheDevicesAnswers)
{
  FakeKsPropertySet::Property missing;
  missing.supportResult = HRESULT_NOT_FOUND;
  // Steps of 5 over 0 to 255 must give the parameter 255 / 5 = 51 steps.
  FakeKsPropertySet::Property stepped;
  stepped.bounds = {{0, 255, 5}};
  stepped.value = 100;
  // The minimum lies above the maximum. The parameter still becomes active, with the range 0 to
  // 255 in place of the device's numbers.
  FakeKsPropertySet::Property inverted;
  inverted.bounds = {{300, 10, 1}};
  // Without the set bit the parameter must stay inactive, and this is expected to pass without a
  // warning.
  FakeKsPropertySet::Property readOnly;
  readOnly.support = kKsSupportGet;
  FakeKsPropertySet::Property noDescription;
  noDescription.describeResult = E_FAIL;
  // A step of 0 cannot serve as a divisor. The row expects it to count as 1, so 0 to 10 gives 10
  // steps.
  FakeKsPropertySet::Property zeroStep;
  zeroStep.bounds = {{0, 10, 0}};

  const BindCase cases[] = {
      {"not found", &missing, false, "WARNING: The property Hue in property set VideoProcAmp is not supported", false, 0, 0, 0},
      {"no set", nullptr, false, "WARNING: The property set VideoProcAmp is not supported", false, 0, 0, 0},
      {"set without it", nullptr, true, "WARNING: The property Hue in property set VideoProcAmp is not supported", false, 0, 0, 0},
      {"stepped", &stepped, false, nullptr, true, 0, 255, 51},
      {"min above max", &inverted, false, "WARNING: Bad values of min/max, assuming 0 -> 255", true, 0, 255, 255},
      {"read only", &readOnly, false, nullptr, false, 0, 0, 0},
      {"no description", &noDescription, false, "WARNING: IKsControl::KsProperty() call failed for VideoProcAmp.Hue", false, 0, 0, 0},
      {"step 0", &zeroStep, false, nullptr, true, 0, 10, 10},
  };
  for (const BindCase& c : cases) {
    // A new set for each row, so that no property scripted by an earlier row can answer.
    FakeKsPropertySet set;
    if (c.property)
      set.add(kVpa, 2, *c.property);
    // Another property makes the set itself known, which turns the answer for Hue from a missing
    // set into a missing property and so changes the expected warning.
    if (c.otherPropertyInSet)
      set.add(kVpa, 0);
    Property::ParamInt hue(0, 0, 0, "Hue", false, true, false);
    KsCameraPropertyInfo info;
    // The capture has to exist before the init call, whose warnings it is there to collect.
    testing_support::LogCapture log;
    initParamInt(&set, hue, nullptr, "VideoProcAmp", kVpa, "Hue", 2, info);
    if (c.warning)
      EXPECT_TRUE(log.contains(c.warning)) << c.what;
    else
      EXPECT_FALSE(log.contains("WARNING")) << c.what;
    EXPECT_EQ(hue.isActive(), c.active) << c.what;
    if (!c.active)
      continue;
    EXPECT_FALSE(hue.isHidden()) << c.what;
    EXPECT_EQ(hue.minimum(), c.minimum) << c.what;
    EXPECT_EQ(hue.maximum(), c.maximum) << c.what;
    EXPECT_EQ(hue.steps(), c.steps) << c.what;
  }
}

TEST(KsPropertyUtils, WritesSnapToTheStepsAndCarryTheAutomaticFlags)
{
  FakeKsPropertySet set;
  FakeKsPropertySet::Property gain;
  gain.bounds = {{0, 255, 5}};
  gain.value = 100;
  gain.capabilities = kKsFlagsAuto;
  gain.flags = kKsFlagsAuto;
  set.add(kVpa, 9, gain);
  Property::ParamInt value(0, 0, 0, "Sensor Gain", false, true, false);
  Property::ParamBool automatic(true, "Auto Gain", false, true, false);
  KsCameraPropertyInfo info;
  initParamInt(&set, value, &automatic, "VideoProcAmp", kVpa, "Gain", 9, info);
  ASSERT_TRUE(value.isActive());
  EXPECT_EQ(value.value(), 100);
  // The default comes from the device's value at binding time, not from the 0 given to the
  // constructor.
  EXPECT_EQ(value.defaultValue(), 100);
  EXPECT_TRUE(automatic.isActive());
  EXPECT_TRUE(automatic.value());
  EXPECT_TRUE(value.isReadOnly()) << "automatic mode on";

  // With steps of 5 from 0, the value 12 must reach the device as 10. The three writes below
  // differ only in their flag: 1 while automatic is on, 2 once it is off, and 0 when no automatic
  // parameter is passed. The 1 and 2 are the last two arguments of the call.
  value.set(12, false, true);
  writeDeviceParam(&set, kVpa, 9, value, &automatic, info, 1, 2);
  automatic.set(false, false, true);
  writeDeviceParam(&set, kVpa, 9, value, &automatic, info, 1, 2);
  writeDeviceParam(&set, kVpa, 9, value, nullptr, info, 1, 2);
  const std::vector<FakeKsPropertySet::Write> expected{
      {kVpa, 9, 10, 1}, {kVpa, 9, 10, 2}, {kVpa, 9, 10, 0}};
  EXPECT_EQ(set.writes(), expected);

  // Reads bring the device's value and automatic flag back, past read-only.
  set.change(kVpa, 9, 40, kKsFlagsAuto);
  value.setReadOnly(true);
  readDeviceParam(&set, kVpa, 9, value, &automatic, info, 1);
  EXPECT_EQ(value.value(), 40);
  // It was switched off before the writes, so true can come only from the flags the device
  // reports.
  EXPECT_TRUE(automatic.value());
}

// The capability decides whether the automatic parameter becomes active, and the flags decide its
// value. Contrast offers the mode but runs on manual, so its automatic parameter turns from the
// constructed true to false and the value stays writable. Saturation offers no such mode, so its
// automatic parameter stays inactive and must not lock the value.
TEST(KsPropertyUtils, AutomaticParameterFollowsTheCapabilityAndReadOnlyRule)
{
  FakeKsPropertySet set;
  FakeKsPropertySet::Property manual;
  manual.capabilities = kKsFlagsAuto;
  manual.flags = kKsFlagsManual;
  set.add(kVpa, 1, manual);
  set.add(kVpa, 3); // no automatic mode
  Property::ParamInt contrast(0, 0, 0, "Contrast", false, true, false);
  Property::ParamBool autoContrast(true, "Auto Contrast", false, true, false);
  Property::ParamInt saturation(0, 0, 0, "Saturation", false, true, false);
  Property::ParamBool autoSaturation(true, "Auto Saturation", false, true, false);
  KsCameraPropertyInfo contrastInfo;
  KsCameraPropertyInfo saturationInfo;
  initParamInt(&set, contrast, &autoContrast, "VideoProcAmp", kVpa, "Contrast", 1, contrastInfo);
  initParamInt(&set, saturation, &autoSaturation, "VideoProcAmp", kVpa, "Saturation", 3,
               saturationInfo);
  EXPECT_TRUE(autoContrast.isActive());
  EXPECT_FALSE(autoContrast.value());
  EXPECT_FALSE(contrast.isReadOnly());
  EXPECT_FALSE(autoSaturation.isActive());
  EXPECT_FALSE(saturation.isReadOnly());
  // An inactive automatic parameter is not read.
  set.change(kVpa, 3, 7, kKsFlagsAuto);
  readDeviceParam(&set, kVpa, 3, saturation, &autoSaturation, saturationInfo, 1);
  EXPECT_EQ(saturation.value(), 7);
  EXPECT_TRUE(autoSaturation.value()) << "left as constructed";
}

TEST(KsPropertyUtils, EnumerationsNeedOneDeviceValuePerEntry)
{
  // A range from 0 to maximum in steps of 1 yields maximum + 1 device values. With 2 these are 0,
  // 1 and 2, one for each entry; with 1 there are only two values for three entries and the
  // parameter must be disabled.
  for (const int maximum : {2, 1}) {
    FakeKsPropertySet set;
    FakeKsPropertySet::Property power;
    power.bounds = {{0, maximum, 1}};
    power.value = 1;
    set.add(kVpa, 13, power);
    Property::ParamEnum frequency(0, "Powerline Frequency", false, true, false);
    frequency.addEntry({"Disabled", 0});
    frequency.addEntry({"50Hz", 1});
    frequency.addEntry({"60Hz", 2});
    KsCameraPropertyInfo info;
    testing_support::LogCapture log;
    initParamEnum(&set, frequency, nullptr, "VideoProcAmp", kVpa, "Powerline Freq", 13, info);
    if (maximum == 2) {
      EXPECT_TRUE(frequency.isActive());
      // The device's current value replaces the constructed 0 and selects the 50Hz entry.
      EXPECT_EQ(frequency.value(), 1);
    } else {
      EXPECT_FALSE(frequency.isActive());
      EXPECT_TRUE(log.contains("WARNING: Expected 3 vales for ParamEnum Powerline Frequency, but "
                               "got 2. Disabling this parameter."));
    }
  }
}

TEST(KsPropertyUtils, BooleansReadAndWriteZeroAndOne)
{
  FakeKsPropertySet set;
  FakeKsPropertySet::Property priority;
  priority.bounds = {{0, 1, 1}};
  priority.value = 1;
  set.add(PROPSETID_VIDCAP_CAMERACONTROL, 19, priority);
  Property::ParamBool dynamic(false, "Dynamic Framerate", false, true, false);
  KsCameraPropertyInfo info;
  initParamBool(&set, dynamic, nullptr, "CameraControl", PROPSETID_VIDCAP_CAMERACONTROL,
                "Auto Exposure Priority (framerate throttling)", 19, info);
  EXPECT_TRUE(dynamic.isActive());
  // Constructed as false, so true shows that the device's 1 was read during binding.
  EXPECT_TRUE(dynamic.value());
  dynamic.set(false, false, true);
  writeDeviceBoolParam(&set, PROPSETID_VIDCAP_CAMERACONTROL, 19, dynamic, nullptr, info, 1, 2);
  // The stored value is checked in the set itself: false must arrive there as the integer 0.
  EXPECT_EQ(set.property(PROPSETID_VIDCAP_CAMERACONTROL, 19).value, 0);
  // A null property set must make the query return false rather than be dereferenced.
  EXPECT_EQ(queryCameraPropertyInfo(nullptr, "CameraControl", PROPSETID_VIDCAP_CAMERACONTROL,
                                    "x", 19, info),
            false);
}

} // namespace ks_property_utils_test
