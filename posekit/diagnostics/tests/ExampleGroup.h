/*
 * Pairs a ready-made parameter group with the exact text its values take in a configuration file.
 * A test can fill the group with setExampleValues() and compare what is saved with kExampleText,
 * or load that text into a fresh group and look for the same values. The order of the
 * addParameter() calls, the values and the text belong together, so a change to one needs the
 * others changed too.
 */
#pragma once
// The settings group of the configuration-file tests: one parameter of each
// saved kind, added in a fixed order, and its text file.

#include "ParameterTestGroup.h"

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamFloat.h"
#include "posekit/diagnostics/ParamFloatRange.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/diagnostics/ParamString.h"

namespace testing_support {

class ExampleGroup : public TestGroup
{
public:
  // Values differ from the file's, so that a load visibly changes each.
  ExampleGroup(bool readOnly = false)
      : enabled(false, "Enabled", true, false, readOnly),
        count(0, 0, 10, "Count", true, false, readOnly),
        gain(0.25f, 0.0f, 1.0f, "Gain", true, false, readOnly),
        mode(0, {{"Off", 0}, {"Slow", 1}, {"Fast", 2}}, "Mode", true, false, readOnly),
        camera("none", "Camera", true, false, readOnly),
        depth(0.6f, {0.5f, 1.0f}, {0.01f, 10.0f}, "Depth", "Min depth", "Max depth", true, false,
              readOnly)
  {
    addParameter(&enabled, true);
    addParameter(&count, true);
    addParameter(&gain, true);
    addParameter(&mode, true);
    addParameter(&camera, true);
    addParameter(&depth, true);
  }

  /// The values of the worked example: true, 5, 0.5, entry value 2, "cam0",
  /// and the range 0.4 / 0.8 / 1.5.
  void setExampleValues()
  {
    enabled.set(true);
    count.set(5);
    gain.set(0.5f);
    mode.set(2);
    camera.set(std::string("cam0"));
    // The bounds are widened before the value moves, so lower <= value <= upper holds at each
    // step: 0.5/0.6/1.5, then 0.4/0.6/1.5, then 0.4/0.8/1.5.
    depth.upper().set(1.5f);
    depth.lower().set(0.4f);
    depth.value().set(0.8f);
  }

  Property::ParamBool enabled;
  Property::ParamInt count;
  Property::ParamFloat gain;
  Property::ParamEnum mode;
  Property::ParamString camera;
  Property::ParamFloatRange depth;
};

// The mode is stored as its entry value, 2 for "Fast", and the one depth member fills three
// entries under a heading. Floats have 20 decimals, so 0.5 appears exact while 0.4f shows the
// nearest float, 4.00000005960464477539e-01.
inline const char* const kExampleText = "Parameter:\"Enabled\"\n"
                                        "Value:T\n"
                                        "Parameter:\"Count\"\n"
                                        "Value:5\n"
                                        "Parameter:\"Gain\"\n"
                                        "Value:5.00000000000000000000e-01\n"
                                        "Parameter:\"Mode\"\n"
                                        "Value:2\n"
                                        "Parameter:\"Camera\"\n"
                                        "Value:\"cam0\"\n"
                                        "-- Depth Range --\n"
                                        "Parameter:\"Min depth\"\n"
                                        "Value:4.00000005960464477539e-01\n"
                                        "Parameter:\"Depth\"\n"
                                        "Value:8.00000011920928955078e-01\n"
                                        "Parameter:\"Max depth\"\n"
                                        "Value:1.50000000000000000000e+00\n";

} // namespace testing_support
