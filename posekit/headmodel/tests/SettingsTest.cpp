/*
 * Pins the parameters of four settings classes: names, types, defaults, bounds, creation order and
 * enum entries, all read from freshly built objects. Each test lists its expectations as rows; a
 * row is checked according to its type, and most tables also require ids that rise from row to
 * row. Further tests change values and watch the results: clamping at bounds, pairs of parameters
 * that push each other, the flag that records changes, and groups that live on after the settings
 * that made them.
 */
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/SearchStateV2Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace settings_test {

using Property::ParameterBase;

// The BOOL, ENUM and QSTRING checks never read the bounds. A FLOAT row that forgot them would
// fail, since NaN equals nothing, but an INT row must always give both, because converting NaN to
// int is undefined.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
// These numbers are compared with what type() returns, so they cannot be renumbered freely.
enum Type { FLOAT_RANGE = 0, FLOAT = 1, INT = 2, BOOL = 3, ENUM = 5, QSTRING = 8 };

// One parameter as a table gives it; kNone where the type has no bound.
struct Row
{
  // Not owned: it points into a settings object that must outlive the row.
  ParameterBase* parameter;
  const char* name;
  Type type;
  // One double carries the default of every type: 0 or 1 for BOOL, the entry's value (not its
  // index) for ENUM. For QSTRING it is ignored.
  double value;
  // For FLOAT_RANGE, this and the maximum are the current values of the two movable ends, not the
  // fixed limits those ends may reach.
  double minimum = kNone;
  double maximum = kNone;
};

void expectRow(const Row& row)
{
  SCOPED_TRACE(row.name);
  // A failed ASSERT leaves only this function; the calling loop goes on with the next row.
  ASSERT_NE(row.parameter, nullptr);
  EXPECT_EQ(row.parameter->name(), row.name);
  // Has to stop here on a mismatch: the casts below are dereferenced without a null check and rely
  // on the type being right.
  ASSERT_EQ(row.parameter->type(), row.type);
  switch (row.type) {
  case FLOAT: {
    auto* p = dynamic_cast<Property::ParamFloat*>(row.parameter);
    // The table's doubles are narrowed first, because 0.3 as a double differs from 0.3f and an
    // exact comparison would fail.
    EXPECT_EQ(p->value(), static_cast<float>(row.value));
    EXPECT_EQ(p->minimum(), static_cast<float>(row.minimum));
    EXPECT_EQ(p->maximum(), static_cast<float>(row.maximum));
    break;
  }
  case INT: {
    auto* p = dynamic_cast<Property::ParamInt*>(row.parameter);
    EXPECT_EQ(p->value(), static_cast<int>(row.value));
    EXPECT_EQ(p->minimum(), static_cast<int>(row.minimum));
    EXPECT_EQ(p->maximum(), static_cast<int>(row.maximum));
    break;
  }
  case BOOL:
    EXPECT_EQ(dynamic_cast<Property::ParamBool*>(row.parameter)->value(), row.value != 0);
    break;
  case ENUM:
    EXPECT_EQ(dynamic_cast<Property::ParamEnum*>(row.parameter)->value(),
              static_cast<int>(row.value));
    break;
  case QSTRING:
    // A string parameter is only required to start out empty.
    EXPECT_TRUE(dynamic_cast<Property::ParamQString*>(row.parameter)->value().isEmpty());
    break;
  case FLOAT_RANGE: {
    auto* p = dynamic_cast<Property::ParamFloatRange*>(row.parameter);
    EXPECT_EQ(p->value().value(), static_cast<float>(row.value));
    // Compares where the end stands now. For the Z range that is 0.4, while the end itself may go
    // down to 0.01, which a separate test covers.
    EXPECT_EQ(p->lower().value(), static_cast<float>(row.minimum));
    EXPECT_EQ(p->upper().value(), static_cast<float>(row.maximum));
    break;
  }
  }
}

// Parameters are made in the order of the table: their ids grow with it.
void expectTable(const std::vector<Row>& rows)
{
  for (std::size_t i = 0; i < rows.size(); ++i) {
    expectRow(rows[i]);
    if (i > 0) {
      // Strictly rising, but not necessarily consecutive. Moving a parameter to another place in
      // the creation order of its class fails here even when its name and values are still right.
      EXPECT_LT(rows[i - 1].parameter->id(), rows[i].parameter->id()) << rows[i].name;
    }
  }
}

void expectEntries(Property::ParamEnum& parameter,
                   const std::vector<std::pair<std::string, int>>& entries)
{
  SCOPED_TRACE(parameter.name());
  // Stops on a different count, so the loop below never asks for an entry past the end.
  ASSERT_EQ(parameter.entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The position counts too: the same entries in another order fail.
    EXPECT_EQ(parameter.entryName(i), entries[i].first);
    EXPECT_EQ(parameter.entryValue(i), entries[i].second);
  }
}

TEST(RdHeadTrackerSettings, ParametersNamesDefaultsAndRanges)
{
  HeadTrackerPack::RdHeadTrackerSettings s;
  // Rows follow creation order, so a new parameter belongs at its matching place. Rows are
  // compared by exact name, and some names are sentences rather than the accessor's name. A
  // parameter without a row goes unnoticed here, as no total is checked.
  expectTable({
      {&s.templateSize(), "templateSize", ENUM, 9},
      {&s.headPoseMinimizerType(), "headPoseMinimizerType", ENUM, 0},
      {&s.headPoseMinimizerAlgorithm(), "headPoseMinimizerAlgorithm", ENUM, 0},
      {&s.headPoseMinimizerCostFunction(), "headPoseMinimizerCostFunction", ENUM, 1},
      {&s.headPoseMinimizerCostFunctionThresholdMm(), "headPoseMinimizerCostFunctionThresholdMm",
       FLOAT, 3.5, 1, 20},
      {&s.headPoseMinimizerNumFrames(), "headPoseMinimizerNumFrames", INT, 3, 2, 10},
      {&s.headPoseMinimizerPositionMotionBalance(), "headPoseMinimizerPositionMotionBalance",
       FLOAT, 0.5, 0, 0.99},
      {&s.headPoseMinimizerMotion01Dampening(), "headPoseMinimizerMotion01Dampening", FLOAT, 0.5,
       0.01, 1},
      {&s.maxRotationVelocity(), "maxRotationVelocity", FLOAT, 600, 300, 1200},
      {&s.maxTranslationVelocity(), "maxTranslationVelocity", FLOAT, 2, 1, 5},
      {&s.searchSizeMm(), "searchSizeMm", FLOAT, 40, 8, 100},
      {&s.edgeThreshold(), "edgeThreshold", FLOAT, 0.3, -2, 3},
      {&s.ransacThresholdMm(), "ransacThresholdMm", FLOAT, 7, 2, 40},
      {&s.maxRansacSamples(), "maxRansacSamples", INT, 100, 1, 10000},
      {&s.adaptiveRansac(), "adaptiveRansac", BOOL, 0},
      {&s.ransacConfidenceThreshold(), "ransacConfidenceThreshold", FLOAT, 0.99, 0.9, 1},
      {&s.correlationThreshold(), "correlationThreshold", FLOAT, 0.3, 0, 0.9},
      {&s.maxNumFeatures(), "maxNumFeatures", INT, 50, 20, 150},
      {&s.maxFeatureNormal(), "maxFeatureNormal", FLOAT, 50, 0, 90},
      {&s.minFeatureSeparationMm(), "minFeatureSeparationMm", FLOAT, 2, 1, 20},
      {&s.maxFeatureSeparationMm(), "maxFeatureSeparationMm", FLOAT, 15, 5, 30},
      {&s.minTrackFraction(), "minTrackFraction", FLOAT, 0.1, 0, 1},
      {&s.minTrackFeatures(), "minTrackFeatures", INT, 10, 3, 20},
      {&s.minTrackingFrames(), "minTrackingFrames", INT, 10, 1, 20},
      {&s.trackingConfidenceThreshold(), "trackingConfidenceThreshold", FLOAT, 0.2, 0, 1},
      {&s.blockOnWorkerThread(), "Block on worker thread", BOOL, 0},
      {&s.debugMode(), "debugMode", BOOL, 0},
      {&s.discreteRenderingThreshold(), "Discrete rendering threshold (rms distance b/w poses)",
       FLOAT, 0.005, 0, 0.05},
      {&s.maxTrackingFeaturesCacheSize(), "maxTrackingFeaturesCacheSize", INT, 1, 1, 1000},
      {&s.deterministicMode(), "deterministicMode", BOOL, 1},
      {&s.ompThreadsFeatureLocations(),
       "OpenMP threads for TrackingFeaturesLocator::computeFeatureLocations", INT, 1, 1, 1},
      {&s.ompThreadsFeaturesMotion(),
       "OpenMP threads for TrackingFeaturesLocator::computeFeaturesMotion", INT, 1, 1, 1},
      {&s.ompThreadsCandidateVertices(),
       "OpenMP threads for TrackingFeaturesExtractor::findCandidateVertices", INT, 1, 1, 1},
      {&s.ompThreadsRansacMinimise(), "OpenMP threads for RansacHeadPoseEstimatorV3::minimise",
       INT, 1, 1, 1},
  });
  // Values differ from positions here: entry 1 has the value 13, and the default of 9 in the table
  // means the first entry.
  expectEntries(s.templateSize(), {{"9", 9}, {"13", 13}, {"17", 17}});
  expectEntries(s.headPoseMinimizerType(), {{"CVFP", 0},
                                            {"HEADPOSEMINIMIZER (old)", 1},
                                            {"CONST_ACCELERATION", 2},
                                            {"CONST_LAAV", 3},
                                            {"CONST_POSITION", 4},
                                            {"CONST_VELOCITY", 5}});
  expectEntries(s.headPoseMinimizerAlgorithm(), {{"Levenberg Marquardt (fast)", 0}});
  // The default of 1 in the table therefore selects Huber.
  expectEntries(s.headPoseMinimizerCostFunction(), {{"Least Squares", 0}, {"Huber", 1}});
}

// Minimum and maximum are both 1, so a request for 2 is clamped rather than refused, and set
// returns the value that was kept.
TEST(RdHeadTrackerSettings, OpenMpThreadCountsAdmitOnlyOne)
{
  HeadTrackerPack::RdHeadTrackerSettings s;
  for (Property::ParamInt* count :
       {&s.ompThreadsFeatureLocations(), &s.ompThreadsFeaturesMotion(),
        &s.ompThreadsCandidateVertices(), &s.ompThreadsRansacMinimise()}) {
    SCOPED_TRACE(count->name());
    EXPECT_EQ(count->set(2), 1);
    EXPECT_EQ(count->value(), 1);
  }
}

TEST(SearchStateV2Settings, ParametersNamesDefaultsAndRanges)
{
  HeadTrackerPack::SearchStateV2Settings s;
  // Some defaults sit right on a bound, such as searchSize at its maximum of 1000 and
  // minFeatureSeparation at its minimum of 1; the bounds are inclusive.
  expectTable({
      {&s.distributionChangePeriod(), "distributionChangePeriod", INT, 5, 3, 20},
      {&s.numDivisionsRX(), "numDivisionsRX", INT, 13, 5, 180},
      {&s.numDivisionsRY(), "numDivisionsRY", INT, 13, 5, 180},
      {&s.numDivisionsRZ(), "numDivisionsRZ", INT, 13, 5, 180},
      {&s.numDivisionsTZ(), "numDivisionsTZ", INT, 7, 5, 50},
      {&s.clearVoxelsAfterAutoInit(), "clearVoxelsAfterAutoInit", BOOL, 1},
      {&s.templateSize(), "templateSize", ENUM, 9},
      {&s.searchSize(), "searchSize", INT, 1000, 16, 1000},
      {&s.edgeThreshold(), "edgeThreshold", FLOAT, 0.3, -2, 3},
      {&s.ransacThreshold(), "ransacThreshold", FLOAT, 10, 2, 30},
      {&s.correlationThreshold(), "correlationThreshold", FLOAT, 0.3, 0, 0.9},
      {&s.maxNumFeatures(), "maxNumFeatures", INT, 50, 20, 150},
      {&s.minFeatureSeparation(), "minFeatureSeparation", INT, 1, 1, 20},
      {&s.maxFeatureSeparation(), "maxFeatureSeparation", INT, 5, 1, 20},
      {&s.minFoundFeatures(), "minFoundFeatures", INT, 10, 3, 20},
      {&s.debugMode(), "debugMode", BOOL, 0},
  });
  // Unlike the tracker's list of the same name, this one has no entry for 13.
  expectEntries(s.templateSize(), {{"9", 9}, {"17", 17}});
}

// These settings can also be walked by index, so the order is checked through that access instead
// of through ids.
TEST(AutoInitSettings, ParametersNamesDefaultsAndRangesInRegistrationOrder)
{
  HeadTrackerPack::AutoInitSettings s;
  const std::vector<Row> rows = {
      {&s.searchLevel(), "Search level", ENUM, 1},
      {&s.irCoefficients(), "IR coefficients", QSTRING, 0},
      {&s.visCoefficients(), "VIS coefficients", QSTRING, 0},
      {&s.searchForLips(), "Search for lips", BOOL, 0},
      {&s.searchForEyebrows(), "Search for eyebrows", BOOL, 0},
      {&s.detectGlasses(), "Detect glasses", BOOL, 0},
      {&s.zRange(), "Default Z (m)", FLOAT_RANGE, 0.8, 0.4, 1.5},
      {&s.pitchRange(), "Pitch (deg)", FLOAT_RANGE, 0, -30, 30},
      {&s.yawRange(), "Yaw (deg)", FLOAT_RANGE, 0, -30, 30},
      {&s.rollRange(), "Roll (deg)", FLOAT_RANGE, 0, -30, 30},
      {&s.infraredLight(), "Infrared light", BOOL, 0},
      {&s.minFilterFrames(), "Minimum frames of filtering before result", INT, 2, 1, 30},
      {&s.maxFilterFrames(), "Maximum frames of filtering per result", INT, 10, 1, 30},
      {&s.motionDetection(), "Motion detection", BOOL, 1},
      {&s.strict(), "Strict", BOOL, 0},
      {&s.minPeriodTargetPose(), "Minimum period of detection to accept target pose (seconds)",
       FLOAT, 1, 0, 2},
      {&s.minPeriodNonTargetPose(),
       "Minimum period of detection to accept non-target pose (seconds)", FLOAT, 2, 0, 2},
      {&s.targetPitch(), "Target pitch (deg)", FLOAT, 0, -90, 90},
      {&s.targetYaw(), "Target yaw (deg)", FLOAT, 0, -90, 90},
      {&s.targetRoll(), "Target roll (deg)", FLOAT, 0, -180, 180},
      {&s.pitchTolerance(), "Pitch tolerance (deg)", FLOAT, 30, 0, 90},
      {&s.yawTolerance(), "Yaw tolerance (deg)", FLOAT, 10, 0, 90},
  };
  // Catches a parameter that was added without a row, and keeps the indices below within both
  // lists.
  ASSERT_EQ(s.parameterCount(), static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Compares addresses: the index must lead to the very object the accessor returns, not to an
    // equal one.
    EXPECT_EQ(s.parameter(static_cast<int>(i)), rows[i].parameter) << rows[i].name;
    // The name found by index is checked here and the parameter's own name in expectRow, so the
    // two have to agree.
    EXPECT_EQ(s.parameterName(static_cast<int>(i)), rows[i].name);
    expectRow(rows[i]);
  }
  expectEntries(s.searchLevel(), {{"LEVEL_0", 0}, {"LEVEL_1", 1}});
}

TEST(AutoInitSettings, FloatRangesKeepTheirEndsAndFixedBounds)
{
  HeadTrackerPack::AutoInitSettings s;
  struct Case
  {
    Property::ParamFloatRange* range;
    const char* lowerName;
    const char* upperName;
    // The lowest value the lower end may take and the highest the upper end may take. The limits
    // on the inner sides are not checked.
    float fixedLower, fixedUpper;
  };
  const Case cases[] = {
      {&s.zRange(), "Min Z (m)", "Max Z (m)", 0.01f, 10.0f},
      {&s.pitchRange(), "Min Pitch (deg)", "Max Pitch (deg)", -90.0f, 90.0f},
      {&s.yawRange(), "Min Yaw (deg)", "Max Yaw (deg)", -90.0f, 90.0f},
      {&s.rollRange(), "Min Roll (deg)", "Max Roll (deg)", -180.0f, 180.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range->name());
    EXPECT_EQ(c.range->lower().name(), c.lowerName);
    EXPECT_EQ(c.range->upper().name(), c.upperName);
    EXPECT_EQ(c.range->lower().minimum(), c.fixedLower);
    EXPECT_EQ(c.range->upper().maximum(), c.fixedUpper);
    // The ends move up to the fixed bounds and no further.
    EXPECT_EQ(c.range->lower().set(c.fixedLower - 100), c.fixedLower);
    // For Z, a request for 110 comes back as 10, and one for -99.99 at the lower end as 0.01.
    EXPECT_EQ(c.range->upper().set(c.fixedUpper + 100), c.fixedUpper);
  }
}

// Two rules hold between pairs: the non-target period is never below the target period, and the
// minimum of filter frames never exceeds the maximum. The steps build on each other, so their
// order matters.
TEST(AutoInitSettings, ChangesKeepTheCouplingsAndMarkTheSettingsChanged)
{
  HeadTrackerPack::AutoInitSettings s;
  // A new object counts as changed before anything is set, so the flag has to be cleared before
  // each check that a change raises it.
  EXPECT_TRUE(s.settingsChanged());

  s.setSettingsChanged(false);
  // Lowers the period from 2 to 1, equal to the target period, which is still allowed.
  s.minPeriodNonTargetPose().set(1.0f);
  EXPECT_TRUE(s.settingsChanged());
  // Raising the target period past the other one, from 1 to 1.5, pulls the other up with it.
  s.minPeriodTargetPose().set(1.5f);
  EXPECT_EQ(s.minPeriodNonTargetPose().value(), 1.5f);
  // The reverse does not hold: 0.5 lies below the target period, so the non-target period ends at
  // 1.5 and the target period stays.
  s.minPeriodNonTargetPose().set(0.5f);
  EXPECT_EQ(s.minPeriodNonTargetPose().value(), 1.5f);
  s.minPeriodNonTargetPose().set(1.8f);
  EXPECT_EQ(s.minPeriodNonTargetPose().value(), 1.8f);
  EXPECT_EQ(s.minPeriodTargetPose().value(), 1.5f);

  s.setSettingsChanged(false);
  // The minimum starts at 2, so a maximum of 1 drags it down to 1.
  s.maxFilterFrames().set(1);
  EXPECT_EQ(s.minFilterFrames().value(), 1);
  EXPECT_TRUE(s.settingsChanged());
  // Raising the maximum again does not bring back the earlier minimum of 2.
  s.maxFilterFrames().set(20);
  EXPECT_EQ(s.minFilterFrames().value(), 1);

  // Any parameter, also an end of a range.
  for (auto change : std::initializer_list<void (*)(HeadTrackerPack::AutoInitSettings&)>{
           [](HeadTrackerPack::AutoInitSettings& a) { a.detectGlasses().set(true); },
           [](HeadTrackerPack::AutoInitSettings& a) { a.zRange().upper().set(2.0f); },
           [](HeadTrackerPack::AutoInitSettings& a) {
             a.irCoefficients().set(QStringLiteral("ir"));
           },
           [](HeadTrackerPack::AutoInitSettings& a) { a.searchLevel().set(0); }}) {
    // Cleared on each pass, or the flag left by the previous change would hide one that fails to
    // raise it. Each change sets a value different from the current one; setting an equal value is
    // not covered.
    s.setSettingsChanged(false);
    change(s);
    EXPECT_TRUE(s.settingsChanged());
  }
}

TEST(HeadTrackerV4Settings, GroupsAndSwitches)
{
  HeadTrackerPack::HeadTrackerV4Settings s;
  // Stops the test on a null group, since the groups are dereferenced further down.
  ASSERT_NE(s.rdHeadTrackerSettings(), nullptr);
  ASSERT_NE(s.autoInitSettings(), nullptr);
  ASSERT_NE(s.searchStateV2Settings(), nullptr);
  // Shared handles: the same groups every time.
  EXPECT_EQ(s.rdHeadTrackerSettings(), s.rdHeadTrackerSettings());
  EXPECT_EQ(s.autoInitSettings(), s.autoInitSettings());

  expectTable({
      {&s.emitFactOutputDataPerFrame(), "Emit FactOutputData per frame", BOOL, 1},
      {&s.emitFactOutputDataTextures(), "Emit FactOutputData texture data per frame", BOOL, 0},
      {&s.emitFactOutputDataOnAutoInit(), "Emit FactOutputData on AutoInit", BOOL, 1},
      {&s.autoSaveHeadModel(), "Automatically save HeadModelV1", BOOL, 0},
      {&s.blockOnWorkerThread(), "Block on worker thread", BOOL, 0},
      {&s.workerThreadPriority(), "Worker thread priority", ENUM, 1},
      {&s.storeCurrentTrackingData(), "Store current tracking data", BOOL, 0},
  });
  // The groups come first.
  EXPECT_LT(s.searchStateV2Settings()->debugMode().id(), s.emitFactOutputDataPerFrame().id());
  // The selected name is looked up from the value 1.
  EXPECT_EQ(s.workerThreadPriority().selectedName(), "Low");
  // In rising order of value, as every entry list of the library.
  expectEntries(s.workerThreadPriority(), {{"Idle", 0},
                                           {"Low", 1},
                                           {"Below normal", 2},
                                           {"Normal", 3},
                                           {"Above normal", 4},
                                           {"High", 5},
                                           {"Realtime", 6}});

  // A group outlives the settings while someone holds it.
  std::shared_ptr<HeadTrackerPack::AutoInitSettings> kept;
  {
    // Destroyed at the end of this block, which leaves kept as the remaining handle in the test;
    // the read after it works only if that handle shares ownership of the group.
    HeadTrackerPack::HeadTrackerV4Settings other;
    kept = other.autoInitSettings();
  }
  EXPECT_EQ(kept->searchLevel().value(), 1);
}

} // namespace settings_test
