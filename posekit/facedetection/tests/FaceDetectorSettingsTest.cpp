/*
 * Pins down the default values and accepted ranges of FaceDetectorSettings, then how FaceHistory
 * behaves as a ring. The range cases start from default settings, apply a change and compare the
 * text of the failed precondition with the expected one. The history tests push steps made by
 * step(), whose face counts number the steps, so the counts alone show which steps survived a full
 * ring or a smaller capacity.
 */
#include "posekit/facedetection/FaceDetectorSettings.h"

#include "posekit/facedetection/FaceHistory.h"
#include "posekit/facedetection/FaceResult.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace face_detector_settings_test {

using namespace ov_ks_fsv2::facedetector;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;

TEST(FaceDetectorSettingsTest, DefaultsAreTheDetectorsTuning)
{
  const FaceDetectorSettings s;
  EXPECT_EQ(s.epsilon_2d_clustering, 0.01);
  EXPECT_EQ(s.min_raw_responses_per_face, 5u);
  EXPECT_EQ(s.number_of_frames_temporal_filtering, 10u);
  EXPECT_EQ(s.min_number_of_used_frames_temporal_filtering, 2u);
  // Zero stands for no limit on the period, so both parts of the time value have to be zero.
  EXPECT_EQ(s.max_temporal_filtering_period.seconds(), 0);
  EXPECT_EQ(s.max_temporal_filtering_period.microseconds(), 0);
  EXPECT_EQ(s.motion_prediction_factor, 0.25);
  EXPECT_EQ(s.motion_search_factor, 1.5);
  EXPECT_FALSE(s.search_update_motion_detection);
  EXPECT_EQ(s.depth_fit_scale_gap, 1.25);
  EXPECT_EQ(s.finer_detection_levels, 1u);
  EXPECT_NO_THROW(checkFaceDetectorSettings(s));
}

TEST(FaceDetectorSettingsTest, ChecksAcceptTheBoundsAndRefuseBeyondThem)
{
  struct Case
  {
    std::function<void(FaceDetectorSettings&)> change;
    const char* failure; ///< nullptr: accepted
  };
  // Each change is applied to defaults, so a check relating two fields sees the default of the
  // other one: with 10 frames, a minimum of 10 used frames passes and 11 fails.
  const std::vector<Case> cases = {
      {[](auto& s) { s.epsilon_2d_clustering = 0.0; }, "settings.epsilon_2d_clustering > 0"},
      {[](auto& s) { s.min_raw_responses_per_face = 0; },
       "settings.min_raw_responses_per_face > 0"},
      {[](auto& s) { s.number_of_frames_temporal_filtering = 0; },
       "settings.number_of_frames_temporal_filtering > 0"},
      {[](auto& s) { s.min_number_of_used_frames_temporal_filtering = 10; }, nullptr},
      {[](auto& s) { s.min_number_of_used_frames_temporal_filtering = 11; },
       "settings.min_number_of_used_frames_temporal_filtering <= "
       "settings.number_of_frames_temporal_filtering"},
      {[](auto& s) { s.max_temporal_filtering_period = -0.000001; },
       "settings.max_temporal_filtering_period >= 0"},
      {[](auto& s) { s.motion_prediction_factor = 0.0; }, nullptr},
      {[](auto& s) { s.motion_prediction_factor = 1.0; }, nullptr},
      {[](auto& s) { s.motion_prediction_factor = -0.01; },
       "settings.motion_prediction_factor >= 0"},
      {[](auto& s) { s.motion_prediction_factor = 1.01; },
       "settings.motion_prediction_factor <= 1"},
      {[](auto& s) { s.motion_search_factor = 1.0; }, nullptr},
      {[](auto& s) { s.motion_search_factor = 0.99; }, "settings.motion_search_factor >= 1"},
      {[](auto& s) { s.depth_fit_scale_gap = 0.0; }, nullptr},
      {[](auto& s) { s.depth_fit_scale_gap = 1.001; }, nullptr},
      {[](auto& s) { s.depth_fit_scale_gap = 1.0; },
       "settings.depth_fit_scale_gap == 0 || settings.depth_fit_scale_gap > 1"},
      {[](auto& s) { s.depth_fit_scale_gap = -1.25; },
       "settings.depth_fit_scale_gap == 0 || settings.depth_fit_scale_gap > 1"},
      // The first failing check in the order given is the one reported.
      {[](auto& s) {
         // Both fields are out of range here, and the later field is set first, so the reported
         // text depends on the order of the checks and not on the order of the assignments.
         s.motion_search_factor = 0.0;
         s.min_raw_responses_per_face = 0;
       },
       "settings.min_raw_responses_per_face > 0"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Fresh settings for every case keep one change from leaking into the next.
    FaceDetectorSettings s;
    cases[i].change(s);
    if (cases[i].failure == nullptr)
      EXPECT_NO_THROW(checkFaceDetectorSettings(s)) << "case " << i;
    else
      EXPECT_EQ(preconditionOf([&] { checkFaceDetectorSettings(s); }),
                preconditionFailed(cases[i].failure))
          << "case " << i;
  }
}

// A step whose results carry the face counts given.
std::vector<FaceResult> step(std::vector<std::uint32_t> face_counts)
{
  std::vector<FaceResult> results;
  for (const std::uint32_t c : face_counts) {
    FaceResult r;
    r.face_count = c;
    // The depth follows the face count, so a pose that got separated from its count would show up:
    // count 3 lies at 0.1 * 3.
    r.pose = ov::projgeom::dEuclidean3D(ov::projgeom::dRotationQuaternion(),
                                        ov::vector::dVector3(0.0, 0.0, 0.1 * c));
    results.push_back(r);
  }
  return results;
}

TEST(FaceHistoryTest, AFullRingKeepsTheNewestSteps)
{
  FaceHistory history;
  EXPECT_EQ(history.capacity(), 10u);
  // Twelve steps go into ten places, so steps 1 and 2 fall out and index i holds step i + 3. The
  // second face carries 100 + s, which makes it i + 103 at the same index.
  for (std::uint32_t s = 1; s <= 12; ++s)
    pushFaceHistory(step({s, 100 + s}), history);
  ASSERT_EQ(history.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(history[i].size(), 2u);
    EXPECT_EQ(history[i][0].face_count, i + 3) << "oldest first: steps 3 to 12";
    EXPECT_EQ(history[i][1].face_count, i + 103);
    // An exact comparison holds because step() forms the same product of 0.1 and the count as a
    // double.
    EXPECT_EQ(history[i][0].pose.translation().z(), 0.1 * static_cast<double>(i + 3));
  }

  // A step without faces still takes a place.
  pushFaceHistory({}, history);
  EXPECT_EQ(history.size(), 10u);
  // The empty step pushed out step 3, so step 4 is now the oldest and index 9 holds the empty one.
  EXPECT_EQ(history[0][0].face_count, 4u);
  EXPECT_TRUE(history[9].empty());

  // Shrinking keeps the newest.
  history.setCapacity(3);
  ASSERT_EQ(history.size(), 3u);
  // Before shrinking the ring held steps 4 to 12 and the empty step; its last three places are 11,
  // 12 and the empty one.
  EXPECT_EQ(history[0][0].face_count, 11u);
  EXPECT_EQ(history[1][0].face_count, 12u);
  EXPECT_TRUE(history[2].empty());
}

TEST(FaceHistoryTest, ARingOfNoCapacityKeepsNothing)
{
  // With capacity 0 neither a step with a face nor an empty one may be stored, so a push must cope
  // with a ring that has no oldest entry to replace.
  FaceHistory history(0);
  pushFaceHistory(step({1}), history);
  pushFaceHistory({}, history);
  EXPECT_TRUE(history.empty());
}

} // namespace face_detector_settings_test
