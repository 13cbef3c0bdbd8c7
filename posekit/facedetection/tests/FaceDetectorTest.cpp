// The level-0 face detector's construction from its model bundle, its disabled
// form, its settings and their effect on the caches, reset and face counts.

#include "posekit/facedetection/FaceDetector.h"

#include "posekit/facedetection/MotionDetectorV1.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/FaceDetectorTestAccess.h"
#include "posekit/facedetection/tests/support/Level0ModelStreams.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/LogRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <functional>
#include <string>
#include <vector>

namespace face_detector_test {

using namespace ov_ks_fsv2::facedetector;
using namespace ov::facedetection::test;
using ov::string::String;
using ov::timer::PreciseTimeValue;
using ov_ks_fsv2::motiondetector::MotionDetectorV1;
using Access = FaceDetectorTestAccess;

// Tests look for this text in the recorded log, both to find it for a detector without its model
// and to make sure it is absent otherwise.
constexpr const char* kDisabledWarning =
    "Face searching level 0 disabled - no resources could be loaded";

// Sets nothing but the time, which is enough for tests that look at the times kept in the cache.
FrameResult frameResultAt(double seconds)
{
  FrameResult frame_result;
  frame_result.time = PreciseTimeValue(seconds);
  return frame_result;
}

/// Ten cached frames at 1 to 10 s and ten history steps, step i holding face count i.
void fillCaches(FaceDetector& detector)
{
  // Ten entries fill both containers exactly under the default frame count. The loop number serves
  // as the time in seconds and as the face count, so the same expected list, such as 8, 9, 10,
  // fits both after a resize. The entries go in through the test access, without running a search.
  for (int i = 1; i <= 10; ++i) {
    Access::frameResultCache(detector).insert(PreciseTimeValue(double(i)), frameResultAt(i));
    FaceResult face;
    face.face_count = static_cast<std::uint32_t>(i);
    pushFaceHistory({face}, Access::faceResultHistory(detector));
  }
}

// Lists the cached times in the cache's own iteration order, which the tests expect to run from
// oldest to newest.
std::vector<double> cachedSeconds(FaceDetector& detector)
{
  std::vector<double> seconds;
  for (const auto& entry : Access::frameResultCache(detector))
    seconds.push_back(entry.first.toSeconds());
  return seconds;
}

// Gives one number per history step, oldest first. A step without faces is reported as 0, which
// also avoids reading the first element of an empty step.
std::vector<std::uint32_t> historyFaceCounts(FaceDetector& detector)
{
  std::vector<std::uint32_t> counts;
  const FaceHistory& history = Access::faceResultHistory(detector);
  for (std::size_t i = 0; i < history.size(); ++i)
    counts.push_back(history[i].empty() ? 0u : history[i][0].face_count);
  return counts;
}

TEST(FaceDetector, WithoutItsBundleItIsDisabledButKeepsSettingsAndCounts)
{
  const DetectorTestBundleFolder folder;
  // A variant that is not installed, and one that tries to leave the registry's folder.
  for (const char* bundle_list :
       {kMissingBundleList, "facesearchv2_level0=../detector-test-bundles/synthetic"}) {
    SCOPED_TRACE(bundle_list);
    // The recorder has to exist before the detector, since the warning is given during
    // construction. Level 1 is high enough to let it through; the end of this test shows that
    // level 0 is not.
    const posekit::test::LogRecorder log(1);
    // The braces matter: with parentheses this line would declare a function taking a String named
    // bundle_list instead of constructing a detector.
    FaceDetector detector{String(bundle_list)};
    const auto warnings = log.containing(kDisabledWarning);
    // Stops the test unless there is exactly one warning, because its first entry is read next.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, 1);
    EXPECT_EQ(warnings[0].function, "ov_ks_fsv2::facedetector::FaceDetector::FaceDetector");
    EXPECT_FALSE(Access::enabled(detector));

    // A disabled detector still reports the default settings, a face count of 0 and no constraints
    // or hints.
    const FaceDetector::Settings& s = detector.settings();
    EXPECT_EQ(s.epsilon_2d_clustering, 0.01);
    EXPECT_EQ(s.min_raw_responses_per_face, 5u);
    EXPECT_EQ(s.number_of_frames_temporal_filtering, 10u);
    EXPECT_EQ(s.min_number_of_used_frames_temporal_filtering, 2u);
    EXPECT_EQ(s.max_temporal_filtering_period, PreciseTimeValue());
    EXPECT_EQ(s.motion_prediction_factor, 0.25);
    EXPECT_EQ(s.motion_search_factor, 1.5);
    EXPECT_FALSE(s.search_update_motion_detection);
    EXPECT_EQ(detector.currentFaceCount(), 0u);
    EXPECT_FALSE(detector.constraints().c_roll_deg);
    EXPECT_FALSE(detector.hints().c_z_hint);

    // Searches refuse at once and leave the state as it was.
    FaceDetector::SearchState state;
    // The state is given recognisable content, a face of count 7 and one frame, so that a refused
    // search that cleared or replaced it would be noticed.
    state.face_results.resize(1);
    state.face_results[0].face_count = 7;
    state.frame_results = {frameResultAt(1.0)};
    EXPECT_FALSE(detector.search({}, state));
    EXPECT_FALSE(detector.update({}, state));
    ASSERT_EQ(state.face_results.size(), 1u);
    EXPECT_EQ(state.face_results[0].face_count, 7u);
    ASSERT_EQ(state.frame_results.size(), 1u);
    EXPECT_TRUE(Access::frameResultCache(detector).empty());

    FaceDetector::Settings changed;
    // Four frames still cover the default minimum of 2 used frames, so the precondition between
    // the two fields holds.
    changed.number_of_frames_temporal_filtering = 4;
    detector.setSettings(changed);
    EXPECT_EQ(detector.settings().number_of_frames_temporal_filtering, 4u);
    ov::facesearch::FaceSearcherConstraints constraints;
    constraints.c_z = ov::facesearch::dRange{0.3, 0.9};
    detector.setConstraints(constraints);
    EXPECT_TRUE(detector.constraints().c_z);
    ov::facesearch::FaceSearcherHints hints;
    hints.c_z_hint = 0.5;
    detector.setHints(hints);
    EXPECT_EQ(detector.hints().c_z_hint, 0.5);
    // Raises the count from 0, which is allowed because a count may stay or grow but not fall.
    detector.setCurrentFaceCount(3);
    EXPECT_EQ(detector.currentFaceCount(), 3u);
  }

  // The warning is a warning: at logging level 0 it is not given.
  const posekit::test::LogRecorder quiet(0);
  const FaceDetector detector{String(kMissingBundleList)};
  EXPECT_TRUE(quiet.containing(kDisabledWarning).empty());
}

TEST(FaceDetector, TakesOverTheModelOfItsBundle)
{
  const DetectorTestBundleFolder folder;
  const posekit::test::LogRecorder log(1);
  const FaceDetector detector{String(kSyntheticBundleList)};
  EXPECT_TRUE(log.containing(kDisabledWarning).empty());
  // The checks below read the model, so the test ends here if the detector came up disabled.
  ASSERT_TRUE(Access::enabled(detector));

  // Expected values are taken from the synthetic layout where possible, so a change to the layout
  // does not need to be repeated here.
  const Level0ModelLayout model = syntheticLevel0Model();
  EXPECT_EQ(Access::rollStepDeg(detector), model.roll_step_deg);
  EXPECT_EQ(Access::depthFactor(detector), model.depth_ratio);
  const auto& data = Access::cascade(detector).data();
  EXPECT_EQ(data.stages.size(), model.cascade.stages.size());
  EXPECT_EQ(data.window_size, ov::vector::iVector2(9, 9));
  EXPECT_EQ(data.object_size, ov::vector::dVector2(0.12, 0.1));

  // The window of raw results and motion models: the orientation stored with w < 0 becomes
  // its canonical form, the same rotation.
  const DetectionWindow& window = detector.detectionWindow();
  EXPECT_EQ(window.window_size, ov::vector::iVector2(9, 9));
  EXPECT_EQ(window.anchor, ov::vector::dVector2(0.5, 0.4));
  // A rotation by an angle about x has the quaternion (cos(angle / 2), sin(angle / 2), 0, 0). For
  // -15 degrees the half angle is -7.5 degrees, giving w of about 0.9914 and x of about -0.1305.
  // The stored form has both signs flipped and means the same rotation, so these signs show that
  // it was made canonical.
  const double half = -15.0 * std::numbers::pi / 180.0 / 2.0;
  EXPECT_NEAR(window.reference_rotation.w(), std::cos(half), 1e-15);
  EXPECT_NEAR(window.reference_rotation.x(), std::sin(half), 1e-15);
  EXPECT_EQ(window.reference_rotation.y(), 0.0);
  EXPECT_EQ(window.reference_rotation.z(), 0.0);

  // The motion detector caches the detector's frames and patches of the window's size; the
  // rest of its settings stay its own.
  FaceDetector& mutable_detector = const_cast<FaceDetector&>(detector);
  const MotionDetectorV1::Settings motion = Access::motionDetector(mutable_detector).settings();
  // Default motion settings serve as the yardstick for the fields that the detector must leave
  // alone.
  const MotionDetectorV1::Settings defaults;
  // The frame counts 10 and 2 are the detector's own defaults for temporal filtering, and the
  // patch size below is the window of the cascade.
  EXPECT_EQ(motion.max_number_of_cached_frames, 10u);
  EXPECT_EQ(motion.min_number_of_used_frames, 2u);
  EXPECT_EQ(motion.min_patch_size, ov::vector::iVector2(9, 9));
  EXPECT_EQ(motion.min_frame_difference_period, defaults.min_frame_difference_period);
  EXPECT_EQ(motion.difference_threshold, defaults.difference_threshold);
  EXPECT_EQ(motion.merge_area_ratio, defaults.merge_area_ratio);
}

TEST(FaceDetector, ADamagedModelFailsTheConstruction)
{
  const DetectorTestBundleFolder folder;
  // A bundle that is present but cut short throws, unlike a missing one, which yields a disabled
  // detector with a warning. Constructing inside the lambda lets messageOf catch the exception and
  // return its text.
  EXPECT_EQ(messageOf<ov::exception::LoadException>(
                [] { const FaceDetector detector{String(kTruncatedBundleList)}; }),
            "File load failed: QDataStreamStatus : ReadPastEnd");
}

// Every refusal comes before any change, also of a frame count given in the same settings.
TEST(FaceDetector, RefusedSettingsChangeNothing)
{
  const DetectorTestBundleFolder folder;
  FaceDetector detector{String(kSyntheticBundleList)};
  fillCaches(detector);
  // Taken before any refused call, as the reference for the motion detector's settings in every
  // case below.
  const MotionDetectorV1::Settings motion = Access::motionDetector(detector).settings();

  // These changes are applied on top of the settings prepared in the loop, where the frame count
  // is 3. That is why a minimum of 4 used frames is already refused here, although the default of
  // 10 frames would allow it.
  const std::vector<std::pair<std::function<void(FaceDetector::Settings&)>, const char*>> cases = {
      {[](auto& s) { s.epsilon_2d_clustering = 0.0; }, "settings.epsilon_2d_clustering > 0"},
      {[](auto& s) { s.min_raw_responses_per_face = 0; },
       "settings.min_raw_responses_per_face > 0"},
      {[](auto& s) { s.number_of_frames_temporal_filtering = 0; },
       "settings.number_of_frames_temporal_filtering > 0"},
      {[](auto& s) { s.min_number_of_used_frames_temporal_filtering = 4; },
       "settings.min_number_of_used_frames_temporal_filtering <= "
       "settings.number_of_frames_temporal_filtering"},
      {[](auto& s) { s.max_temporal_filtering_period = -0.5; },
       "settings.max_temporal_filtering_period >= 0"},
      {[](auto& s) { s.motion_prediction_factor = -0.1; },
       "settings.motion_prediction_factor >= 0"},
      {[](auto& s) { s.motion_prediction_factor = 1.1; }, "settings.motion_prediction_factor <= 1"},
      {[](auto& s) { s.motion_search_factor = 0.9; }, "settings.motion_search_factor >= 1"},
  };
  for (const auto& [change, failure] : cases) {
    SCOPED_TRACE(failure);
    FaceDetector::Settings s;
    // These three values are valid and differ from the defaults, and a case may overwrite one of
    // them. If they took effect before the checks ran, the caches would shrink from ten entries to
    // three, a period limit would appear and the search factor would become 2, each of which is
    // tested below.
    s.number_of_frames_temporal_filtering = 3;
    s.max_temporal_filtering_period = 2.0;
    s.motion_search_factor = 2.0;
    change(s);
    EXPECT_EQ(preconditionOf([&] { detector.setSettings(s); }), preconditionFailed(failure));
    EXPECT_EQ(detector.settings().number_of_frames_temporal_filtering, 10u);
    EXPECT_EQ(detector.settings().motion_search_factor, 1.5);
    EXPECT_EQ(Access::frameResultCache(detector).size(), 10u);
    // A limit here would mean that the period of 2 s had reached the cache although the settings
    // were refused.
    EXPECT_FALSE(Access::frameResultCache(detector).key_difference_limit());
    EXPECT_EQ(Access::faceResultHistory(detector).size(), 10u);
    EXPECT_TRUE(Access::motionDetector(detector).settings() == motion);
  }

  // The bounds themselves are taken.
  FaceDetector::Settings bounds;
  // The minimum may equal the frame count, which is 10 by default.
  bounds.min_number_of_used_frames_temporal_filtering = 10;
  bounds.motion_prediction_factor = 0.0;
  bounds.motion_search_factor = 1.0;
  detector.setSettings(bounds);
  // Moves the prediction factor from its lower to its upper bound and leaves the other bounds in
  // place, so both ends of its range are accepted.
  bounds.motion_prediction_factor = 1.0;
  detector.setSettings(bounds);
  EXPECT_EQ(detector.settings().motion_prediction_factor, 1.0);
  EXPECT_EQ(detector.settings().motion_search_factor, 1.0);
}

TEST(FaceDetector, ANewFrameCountResizesTheCachesKeepingTheNewest)
{
  const DetectorTestBundleFolder folder;
  FaceDetector detector{String(kSyntheticBundleList)};
  fillCaches(detector);

  // Only the minimum of used frames changes: the motion detector keeps its settings.
  const MotionDetectorV1::Settings before = Access::motionDetector(detector).settings();
  // Apart from the next line these are the defaults already in force, so the minimum of used
  // frames is the one difference.
  FaceDetector::Settings s;
  s.min_number_of_used_frames_temporal_filtering = 5;
  detector.setSettings(s);
  // The detector's own minimum becomes 5 while the motion detector stays as it was: a change of
  // the minimum alone is not passed on.
  EXPECT_TRUE(Access::motionDetector(detector).settings() == before);
  EXPECT_EQ(Access::frameResultCache(detector).capacity(), 10u);
  EXPECT_EQ(detector.settings().min_number_of_used_frames_temporal_filtering, 5u);

  // Now the frame count changes too, and the minimum has to come down from 5 with it, since it may
  // not exceed the frame count.
  s.number_of_frames_temporal_filtering = 3;
  s.min_number_of_used_frames_temporal_filtering = 3;
  detector.setSettings(s);
  // Of ten frames and ten steps the three newest remain, in order.
  EXPECT_EQ(cachedSeconds(detector), (std::vector<double>{8, 9, 10}));
  EXPECT_EQ(historyFaceCounts(detector), (std::vector<std::uint32_t>{8, 9, 10}));
  EXPECT_EQ(Access::faceResultHistory(detector).capacity(), 3u);
  const MotionDetectorV1::Settings motion = Access::motionDetector(detector).settings();
  EXPECT_EQ(motion.max_number_of_cached_frames, 3u);
  // With a new frame count the motion detector receives the minimum as well, so it goes straight
  // to 3. The patch size taken from the model has to survive this update.
  EXPECT_EQ(motion.min_number_of_used_frames, 3u);
  EXPECT_EQ(motion.min_patch_size, ov::vector::iVector2(9, 9));
}

TEST(FaceDetector, ThePeriodLimitsTheCacheUntilItIsZeroAgain)
{
  const DetectorTestBundleFolder folder;
  FaceDetector detector{String(kSyntheticBundleList)};
  fillCaches(detector);

  FaceDetector::Settings s;
  // The limit counts back from the newest frame at 10 s: the frame at 7 s is 3 s away and stays,
  // the one at 6 s is 4 s away and goes.
  s.max_temporal_filtering_period = 3.5;
  detector.setSettings(s);
  EXPECT_EQ(cachedSeconds(detector), (std::vector<double>{7, 8, 9, 10}));

  // A zero period removes the limit, but frames dropped under the old limit do not come back.
  s.max_temporal_filtering_period = PreciseTimeValue();
  detector.setSettings(s);
  EXPECT_FALSE(Access::frameResultCache(detector).key_difference_limit());
  EXPECT_EQ(cachedSeconds(detector), (std::vector<double>{7, 8, 9, 10}));
  // This frame is 10 s newer than the last one. Under the former limit of 3.5 s it would have
  // pushed out all four older frames, so their presence shows that the limit is really gone.
  Access::frameResultCache(detector).insert(PreciseTimeValue(20.0), frameResultAt(20));
  EXPECT_EQ(cachedSeconds(detector), (std::vector<double>{7, 8, 9, 10, 20}));
}

TEST(FaceDetector, ResetEmptiesTheCachesAndKeepsCountAndPyramids)
{
  const DetectorTestBundleFolder folder;
  FaceDetector detector{String(kSyntheticBundleList)};
  FaceDetector::Settings s;
  // Thirty seconds is more than the 9 s that the cached frames span, so the limit drops none of
  // them and is there to show that reset() keeps it.
  s.max_temporal_filtering_period = 30.0;
  detector.setSettings(s);
  fillCaches(detector);
  detector.setCurrentFaceCount(5);
  // Three pyramids are reserved so that their number can be compared after the reset.
  reservePyramids(3, Access::pyramids(detector));

  detector.reset();
  EXPECT_TRUE(Access::frameResultCache(detector).empty());
  EXPECT_TRUE(Access::frameResultCache(detector).key_difference_limit());
  EXPECT_TRUE(Access::faceResultHistory(detector).empty());
  // The count outlives a reset, so faces found afterwards do not start again from numbers already
  // given out.
  EXPECT_EQ(detector.currentFaceCount(), 5u);
  EXPECT_EQ(Access::pyramids(detector).size(), 3u);

  // Face counts only grow.
  EXPECT_EQ(preconditionOf([&] { detector.setCurrentFaceCount(4); }),
            preconditionFailed("current_face_count >= _current_face_count"));
  // The refused call must not have stored the smaller count.
  EXPECT_EQ(detector.currentFaceCount(), 5u);
  // Setting the same count again is accepted, as the precondition is >= and not >.
  detector.setCurrentFaceCount(5);
  EXPECT_EQ(detector.currentFaceCount(), 5u);
}

} // namespace face_detector_test
