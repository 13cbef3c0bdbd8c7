// The face search engine's two settings groups: the switched hints and constraints and
// the records made of them, the version-2 settings with their coupling, and the coefficient
// sets of the installed bundles.

#include "posekit/engines/FaceSearcherProxySettings.h"
#include "posekit/engines/FaceSearcherV2ProxySettings.h"

#include "posekit/engines/tests/facesearch/FaceSearchTestSupport.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

namespace face_searcher_settings_test {

using ov::engine::FaceSearcherProxySettings;
using ov::engine::FaceSearcherV2ProxySettings;
using facesearch_testing::BundleFolder;
using Range = FaceSearcherProxySettings::SwitchedRange;

// The order is fixed as roll, pitch, yaw, distance, face width, because callers index the result
// alongside parallel lists. The pointers lead into the group passed in, so it must outlive them.
std::vector<Range*> ranges(FaceSearcherProxySettings& s)
{
  return {&s.rollDeg(), &s.pitchDeg(), &s.yawDeg(), &s.z(), &s.faceWidthPixels()};
}

TEST(FaceSearcherProxySettings, AFreshGroupHintsAndConstrainsRollAndDistanceOnly)
{
  FaceSearcherProxySettings settings;
  // In the order of ranges(): entries 0 and 3 are roll and distance. Reordering ranges() means
  // reordering this list too.
  const std::vector<bool> switched_on = {true, false, false, true, false};
  const auto all = ranges(settings);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i]->range.value().name());
    EXPECT_EQ(all[i]->hint.value(), switched_on[i]);
    EXPECT_EQ(all[i]->constraints.value(), switched_on[i]);
    // The hint switch governs the value and the constraints switch governs the two bounds. Both
    // switches are equal for each range here, so this test alone can't tell them apart; the next
    // one turns on just one of them.
    EXPECT_EQ(all[i]->range.value().isActive(), switched_on[i]);
    EXPECT_EQ(all[i]->range.lower().isActive(), switched_on[i]);
    EXPECT_EQ(all[i]->range.upper().isActive(), switched_on[i]);
  }
  for (Property::ParameterBase* inactive : std::vector<Property::ParameterBase*>{
           &settings.numFaces(), &settings.hasSunglasses(), &settings.infraredLight(),
           &settings.targetPosePitchTolerance(), &settings.targetPoseYawTolerance(),
           &settings.minPeriodTargetPose(), &settings.minPeriodNonTargetPose()})
    EXPECT_FALSE(inactive->isActive()) << inactive->name();
  EXPECT_EQ(settings.searchLevelValue(), 1);
  // A new group already reports a change, unlike the version-2 group, which starts unchanged.
  EXPECT_TRUE(settings.settingsChanged());

  // The group lists every switch, range and value under its own name, in table order.
  ASSERT_EQ(settings.parameterCount(), 34);
  EXPECT_EQ(settings.parameterName(0), "search_level");
  EXPECT_EQ(settings.parameterName(1), "c_roll_deg_constraints");
  EXPECT_EQ(settings.parameterName(3), "c_roll_deg");
  // Index 33 is the last of the 34, so with the count and index 0 this pins both ends of the
  // table.
  EXPECT_EQ(settings.parameterName(33), "min_period_to_accept_non_target_pose");
}

TEST(FaceSearcherProxySettings, ASwitchMakesItsParametersActiveAndMarksTheGroupChanged)
{
  FaceSearcherProxySettings settings;
  // Without this reset the check for a change below would pass even if the switch marked nothing.
  settings.setSettingsChanged(false);
  settings.yawDeg().constraints.set(true);
  EXPECT_TRUE(settings.yawDeg().range.lower().isActive());
  EXPECT_TRUE(settings.yawDeg().range.upper().isActive());
  // The yaw hint is still off, so the constraints switch must leave the hint's value inactive.
  EXPECT_FALSE(settings.yawDeg().range.value().isActive());
  EXPECT_TRUE(settings.settingsChanged());
  const auto constraints = settings.constraints();
  // Fatal on failure, because the next lines dereference the optional range.
  ASSERT_TRUE(constraints.c_yaw_deg);
  // No bound was set, so switching the constraints on exposes the default range of -30 to 30.
  EXPECT_EQ(constraints.c_yaw_deg->min, -30.0);
  EXPECT_EQ(constraints.c_yaw_deg->max, 30.0);
}

TEST(FaceSearcherProxySettings, RecordsOnTheDefaultsAndWithEverySwitchOff)
{
  FaceSearcherProxySettings settings;
  const auto defaults = settings.constraints();
  ASSERT_TRUE(defaults.c_roll_deg && defaults.c_z);
  EXPECT_EQ(defaults.c_roll_deg->min, -10.0);
  EXPECT_NEAR(defaults.c_z->max, 1.5, 1e-6);
  EXPECT_FALSE(defaults.c_pitch_deg || defaults.c_yaw_deg || defaults.l_face_width_pixels);
  EXPECT_FALSE(defaults.target_pose_pitch_tolerance_deg || defaults.min_period_to_accept_target_pose);

  const ov::engine::FaceSearchOptions options = settings.searchOptions();
  EXPECT_TRUE(options.detect_glasses && options.define_lip_points && options.define_eyebrow_points);
  EXPECT_EQ(options.max_faces, 10u);

  // Needed because roll and distance start with their hints on. The face count, sunglasses and
  // infrared hints start off, so after this loop no hint may remain.
  for (Range* r : ranges(settings))
    r->hint.set(false);
  const auto hints = settings.hints();
  EXPECT_FALSE(hints.c_roll_deg_hint || hints.c_pitch_deg_hint || hints.c_yaw_deg_hint ||
               hints.c_z_hint || hints.l_face_width_pixels_hint || hints.num_faces_hint ||
               hints.has_sunglasses_hint || hints.infrared_light_hint);
}

TEST(FaceSearcherProxySettings, EachSwitchPutsItsValueIntoItsRecord)
{
  using Hints = ov::facesearch::FaceSearcherHints;
  using Constraints = ov::facesearch::FaceSearcherConstraints;
  // One row of the table: change edits a fresh group, then check receives both records made from
  // it and leaves the one it doesn't need unnamed.
  struct Case
  {
    std::string what;
    std::function<void(FaceSearcherProxySettings&)> change;
    // Comparing an optional with a plain value fails when the optional is empty, so such a check
    // proves presence as well. The infrared case relies on this: it expects a hint that is present
    // and false, not a missing one.
    std::function<void(const Hints&, const Constraints&)> check;
  };
  const std::vector<Case> cases = {
      {"pitch hint",
       [](auto& s) {
         s.pitchDeg().hint.set(true);
         s.pitchDeg().range.value().set(12.0f);
       },
       [](const Hints& h, const Constraints&) { EXPECT_EQ(h.c_pitch_deg_hint, 12.0); }},
      {"face width range",
       [](auto& s) {
         s.faceWidthPixels().constraints.set(true);
         // Only the lower bound is changed; the 640 expected for the upper one is its default.
         s.faceWidthPixels().range.lower().set(30.0f);
       },
       [](const Hints&, const Constraints& c) {
         // A fatal failure returns from this lambda only. That is enough to avoid dereferencing an
         // empty range, and the loop still goes on to the next case.
         ASSERT_TRUE(c.l_face_width_pixels);
         EXPECT_EQ(c.l_face_width_pixels->min, 30.0);
         EXPECT_EQ(c.l_face_width_pixels->max, 640.0);
       }},
      {"distance hint", [](auto& s) { s.z().range.value().set(0.75f); },
       [](const Hints& h, const Constraints&) { EXPECT_NEAR(*h.c_z_hint, 0.75, 1e-6); }},
      {"face count",
       [](auto& s) {
         s.numFacesHint().set(true);
         s.numFaces().set(3);
       },
       [](const Hints& h, const Constraints&) { EXPECT_EQ(h.num_faces_hint, 3u); }},
      {"sunglasses",
       [](auto& s) {
         s.hasSunglassesHint().set(true);
         s.hasSunglasses().set(true);
       },
       [](const Hints& h, const Constraints&) { EXPECT_EQ(h.has_sunglasses_hint, true); }},
      {"infrared light", [](auto& s) { s.infraredLightHint().set(true); },
       [](const Hints& h, const Constraints&) { EXPECT_EQ(h.infrared_light_hint, false); }},
      {"tolerances",
       [](auto& s) {
         // Only the switches are set, so the expected 30 and 10 are the default tolerances.
         s.targetPosePitchToleranceConstraints().set(true);
         s.targetPoseYawToleranceConstraints().set(true);
       },
       [](const Hints&, const Constraints& c) {
         EXPECT_EQ(c.target_pose_pitch_tolerance_deg, 30.0);
         EXPECT_EQ(c.target_pose_yaw_tolerance_deg, 10.0);
       }},
      {"periods",
       [](auto& s) {
         s.minPeriodTargetPoseConstraints().set(true);
         s.minPeriodNonTargetPoseConstraints().set(true);
         // Just this period gets a value; the target pose period is expected at its default of 1.
         // 2.5 is exact in binary, so the float converts without error and can be compared for
         // equality.
         s.minPeriodNonTargetPose().set(2.5f);
       },
       [](const Hints&, const Constraints& c) {
         ASSERT_TRUE(c.min_period_to_accept_target_pose && c.min_period_to_accept_non_target_pose);
         EXPECT_EQ(*c.min_period_to_accept_target_pose, ov::timer::PreciseTimeValue(1.0));
         EXPECT_EQ(*c.min_period_to_accept_non_target_pose, ov::timer::PreciseTimeValue(2.5));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new group for each case keeps switches set by one row from leaking into the next.
    FaceSearcherProxySettings settings;
    c.change(settings);
    c.check(settings.hints(), settings.constraints());
  }
}

TEST(FaceSearcherV2ProxySettings, FewerFilteringFramesLowerTheMinimumUsedAndEveryChangeMarksTheGroup)
{
  FaceSearcherV2ProxySettings settings;
  EXPECT_FALSE(settings.settingsChanged());
  // Only the frame count is set, yet the minimum used must follow it down to 1, since no more
  // frames can be used than are filtered.
  settings.framesTemporalFiltering().set(1);
  EXPECT_EQ(settings.minUsedFramesTemporalFiltering().value(), 1);
  EXPECT_TRUE(settings.settingsChanged());

  // Cleared again so that the strict setting has to mark the group by itself.
  settings.setSettingsChanged(false);
  settings.strict().set(true);
  EXPECT_TRUE(settings.settingsChanged());

  // The thread counts run from 0 to the OpenMP run time's maximum.
  for (std::size_t n = 0; n < FaceSearcherV2ProxySettings::kThreadCounts; ++n) {
    EXPECT_EQ(settings.threadCount(n).minimum(), 0);
    // The maximum depends on the machine, so only its lower limit can be checked.
    EXPECT_GE(settings.threadCount(n).maximum(), 1);
    EXPECT_EQ(settings.threadCount(n).value(), 1);
  }
}

TEST(FaceSearcherV2ProxySettings, TheAlgorithmRecordCarriesEverySetting)
{
  FaceSearcherV2ProxySettings settings;
  // 0.02 has no exact float form, so its check allows a tolerance. 0.5, 2.0 and 1.5 are exact and
  // are compared for equality.
  settings.epsilon2dClustering().set(0.02f);
  settings.minRawResponsesPerFace().set(7);
  settings.motionPredictionFactor().set(0.5f);
  settings.motionSearchFactor().set(2.0f);
  settings.searchUpdateMotionDetection().set(false);
  settings.framesTemporalFiltering().set(12);
  // Set after the frame count and below it (3 of 12), so the coupling between the two leaves it as
  // given.
  settings.minUsedFramesTemporalFiltering().set(3);
  settings.maxTemporalFilteringPeriod().set(1.5f);
  settings.disableGpuAcceleration().set(false);
  settings.strict().set(true);
  settings.trackFullFrameRestartInterval().set(9);
  // 0 is allowed and differs from the default of 1, so a default carried into the record would
  // show.
  for (std::size_t n = 0; n < FaceSearcherV2ProxySettings::kThreadCounts; ++n)
    settings.threadCount(n).set(0);

  const auto record = settings.algorithmSettings();
  EXPECT_NEAR(record->epsilon_2d_clustering, 0.02, 1e-6);
  EXPECT_EQ(record->min_raw_responses_per_face, 7);
  EXPECT_EQ(record->motion_prediction_factor, 0.5);
  EXPECT_EQ(record->motion_search_factor, 2.0);
  EXPECT_FALSE(record->search_update_motion_detection);
  EXPECT_EQ(record->number_of_frames_temporal_filtering, 12);
  EXPECT_EQ(record->min_number_of_used_frames_temporal_filtering, 3);
  EXPECT_EQ(record->max_temporal_filtering_period, ov::timer::PreciseTimeValue(1.5));
  EXPECT_FALSE(record->disable_gpu_acceleration);
  EXPECT_TRUE(record->strict);
  EXPECT_EQ(record->track_full_frame_restart_interval, ov::timer::PreciseTimeValue(9.0));
  for (int count : {record->omp_threads_face_detector_search, record->omp_threads_face_detector_search_frames,
                    record->omp_threads_level1_search, record->omp_threads_level1_search_single_frame,
                    record->omp_threads_detect_features, record->omp_threads_pose_shape_optimiser,
                    record->omp_threads_segmentation})
    EXPECT_EQ(count, 0);
}

TEST(FaceSearcherV2ProxySettings, TheCoefficientSetsAreTheLevelZeroVariantsWithDefaultChosen)
{
  // Declared before the settings, whose coefficient sets come from the bundles in this folder; the
  // settings are then also destroyed first.
  BundleFolder folder(facesearch_testing::coefficientTestBundleFolder());
  FaceSearcherV2ProxySettings settings;
  const auto& entries = settings.coefficientSet().entries();
  ASSERT_EQ(entries.size(), 3u);
  const std::vector<std::string> names = {"a", "b", "default"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, names[i]);
    // Values are positions in the name-sorted list, so "default" has value 2.
    EXPECT_EQ(entries[i].value, static_cast<std::int32_t>(i));
  }
  EXPECT_EQ(settings.coefficientSet().selectedName(), "default");
  // Choosing "default" during construction must not count as a change by the user.
  EXPECT_FALSE(settings.settingsChanged());
  const auto selected = settings.selectedCoefficientSet();
  // The default set has a level 0 and a level 1 bundle, which give the two parts of the model
  // selection below.
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].bundleName().toStdString(), "resource_facesearchv2_level0_default");
  EXPECT_EQ(settings.modelSelection().toStdString(),
            "facesearchv2_level0=default;facesearchv2_level1=default");

  // Value 0 is "a", which has a level 0 bundle only, so the selection shrinks to one part with no
  // separator.
  settings.coefficientSet().set(0);
  EXPECT_EQ(settings.modelSelection().toStdString(), "facesearchv2_level0=a");
  EXPECT_TRUE(settings.settingsChanged());
}

TEST(FaceSearcherV2ProxySettings, WithoutLevelZeroBundlesNoCoefficientSetIsChosen)
{
  // Declared before the bundle folder, so the directory is removed only after that object is gone.
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  BundleFolder folder(ov::string::String(empty.path()));
  FaceSearcherV2ProxySettings settings;
  const auto& entries = settings.coefficientSet().entries();
  // With nothing to offer, the list holds one placeholder instead of being empty. Its value of -1
  // can't collide with a real set, as those count from 0.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "<no coefficients found>");
  EXPECT_EQ(entries[0].value, -1);
  EXPECT_EQ(settings.coefficientSet().value(), -1);
  // The placeholder's -1 must yield an empty selection, not be used as an index.
  EXPECT_TRUE(settings.selectedCoefficientSet().empty());
  EXPECT_TRUE(settings.modelSelection().isEmpty());
}

} // namespace face_searcher_settings_test
