// The CPU rendered-model tracker on frames of the synthetic textured head re-rendered at
// known poses: a new tracker's answers, one tracked frame (inliers, RANSAC pose, search
// window, brightness, debug images), a frame without features, the level choice after a
// reset, and the OpenMP settings tied to the process-wide counts.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/foundation/ProfileEventLogger.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/TrackingThreadCounts.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/headtracker/RenderedModelTrackerCPU.h"
#include "posekit/headtracker/tests/FatalErrorTesting.h"
#include "posekit/headtracker/tests/support/ReRenderedSequence.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace rendered_model_tracker_cpu_test {

using namespace HeadTrackerPack;
using headtracker_testing::expectFatal;
using headtracker_testing::reRenderedFrame;
using ov::projgeom::dEuclidean3D;

// Each test builds its own rig, tracks re-rendered frames with a previous and a predicted pose,
// and then reads the results back from the tracker. The settings are shared with the tracker, so
// the normal limits set in the body, after the tracker is made, still reach it. The head model
// goes in last, and a test can call track straight away.
struct TrackerRig
{
  TrackerRig() : settings(std::make_shared<RdHeadTrackerSettings>()), tracker(settings)
  {
    // The synthetic face's normals point into the head, so the normal test would refuse
    // every vertex it checks: the rig lets every normal pass.
    settings->maxFeatureNormal().setRange(0.0f, 180.0f, false);
    // The range is widened first, so that 180 lies inside it when it becomes the value.
    settings->maxFeatureNormal().set(180.0f, true, false);
    tracker.setHeadModel(headmodel_test::texturedSearchHead());
  }
  // Declared before the tracker because members are initialised in this order and the tracker's
  // initialiser reads it.
  std::shared_ptr<RdHeadTrackerSettings> settings;
  RenderedModelTrackerCPU tracker;
};

TEST(RenderedModelTrackerCPU, ANewTrackerHasNoResultsAndNoChain)
{
  TrackerRig s;
  EXPECT_FALSE(s.tracker.usesGpu());
  // 128 is the neutral value, given again later when a frame leaves no inliers.
  EXPECT_EQ(s.tracker.brightness(), 128.0);
  EXPECT_TRUE(s.tracker.debugImages().empty());
  EXPECT_EQ(s.tracker.searchWindowSize(), std::make_pair(0, 0));
  // Without a tracked frame there is no level image to take a chain from, so asking for one is a
  // fatal precondition failure and not an empty answer.
  expectFatal([&] { (void)s.tracker.transformChain(); }, "Precondition failure: _last_frame");
}

TEST(RenderedModelTrackerCPU, OneFrameAtAKnownPoseGivesInliersNearTheTruth)
{
  TrackerRig s;
  // The face is 0.7 m away and turned by 0.05 rad, about 3 degrees.
  const dEuclidean3D truth = headmodel_test::faceOnPose(0.7, 0.05);
  const auto frame = reRenderedFrame(truth);
  // The truth serves as both the previous and the predicted pose, so any error measured below
  // comes from locating the features and not from a bad start.
  s.tracker.track(frame, truth, truth);

  // An assertion that stops the test: with no inliers the loops below would check nothing and the
  // brightness mean would divide by zero.
  ASSERT_GT(s.tracker.numInlierFeatures(), 5u) << s.tracker.numTrackingFeatures() << " located";
  EXPECT_EQ(s.tracker.inlierFeatures().size(), s.tracker.numInlierFeatures());
  for (const auto& f : s.tracker.inlierFeatures())
    EXPECT_TRUE(f.inlier);

  const auto level = s.tracker.lastPyramidLevel();
  ASSERT_TRUE(level);
  const auto level_image = frame->sourceImage().grayImageAtLevel(*level);
  const auto& chain = level_image->transformChain();
  // The tracker's chain is that of the chosen pyramid level and not of the full frame, so located
  // features convert to pixels of level_image.
  EXPECT_EQ(s.tracker.transformChain().u_K_c(), chain.u_K_c());

  const auto ransac = s.tracker.ransacPose();
  ASSERT_TRUE(ransac);
  // The RANSAC pose is in the camera's frame, so the world truth is brought there before the
  // translations are compared, to within 1 cm.
  const dEuclidean3D c_truth = ov::image::coords::worldToCameraPose(chain, truth);
  EXPECT_LT((ransac->translation() - c_truth.translation()).length(), 0.01);

  const double p = HeadPoseMinimizer::pixelScale(
                       chain, ov::image::coords::worldToCameraPose(
                                  chain, RenderedHeadModelTracker::dampVerticalRotation(truth))
                                  .translation()) /
                   1000.0;
  // Dividing by 1000 made p pixels per millimetre, at the damped pose. The window is the search
  // size in pixels plus the template, cut to a whole number: 40 mm at 0.85 pixels per mm with a
  // template of 10 would give 44.
  const int w = static_cast<int>(s.settings->searchSizeMm().value() * p +
                                 s.settings->templateSize().value());
  EXPECT_EQ(s.tracker.searchWindowSize(), std::make_pair(w, w));

  // The brightness: the level image's mean over the inliers' template squares.
  const int tpl = s.settings->templateSize().value();
  // A mask and not a running sum, because the squares of neighbouring inliers may overlap and a
  // shared pixel must count once.
  std::vector<bool> in(static_cast<std::size_t>(level_image->cols() * level_image->rows()));
  for (const auto& f : s.tracker.inlierFeatures()) {
    // Located positions are lens coordinates; the level's chain turns them into pixels.
    const auto c = chain.p_from_l(ov::vector::dVector2(f.located.x(), f.located.y()));
    // The halving is an integer division: a template of 7 centred on 100 covers 97 to 103, one of
    // 10 covers 95 to 104.
    const int x0 = static_cast<int>(std::lround(c.x())) - tpl / 2;
    const int y0 = static_cast<int>(std::lround(c.y())) - tpl / 2;
    // Squares over the border are clipped: with x0 at -3 and a template of 10, columns 0 to 6
    // remain.
    for (int y = std::max(y0, 0); y < std::min(y0 + tpl, level_image->rows()); ++y)
      for (int x = std::max(x0, 0); x < std::min(x0 + tpl, level_image->cols()); ++x)
        in[static_cast<std::size_t>(y * level_image->cols() + x)] = true;
  }
  double sum = 0.0;
  int n = 0;
  for (int y = 0; y < level_image->rows(); ++y)
    for (int x = 0; x < level_image->cols(); ++x)
      if (in[static_cast<std::size_t>(y * level_image->cols() + x)]) {
        sum += level_image->rowPointer(y)[x];
        ++n;
      }
  // A sum of bytes is exact in a double, so the tolerance can be this tight; one pixel more or
  // less in the mask would normally show.
  EXPECT_NEAR(s.tracker.brightness(), sum / n, 1e-9);

  const auto images = s.tracker.debugImages();
  // Together with the three names below, the count rules out any further image.
  EXPECT_EQ(images.size(), 3u);
  for (const char* name : {"Background Estimate", "Depth Buffer", "Rendered Image"}) {
    ASSERT_TRUE(images.count(name)) << name;
    EXPECT_EQ(images.at(name)->size(), level_image->size()) << name;
  }
}

TEST(RenderedModelTrackerCPU, TheSecondFrameMeasuresTheMotionOfTheInliers)
{
  TrackerRig s;
  const dEuclidean3D first = headmodel_test::faceOnPose(0.7);
  // Same rotation, moved by 4 mm sideways, so the expected image motion is one shift along x.
  const dEuclidean3D second(first.rotation(), first.translation() + ov::vector::dVector3(0.004, 0.0, 0.0));
  s.tracker.track(reRenderedFrame(first), first, first);
  for (const auto& f : s.tracker.inlierFeatures())
    EXPECT_EQ(f.motion_score, 0.0f) << "no last frame, no motion";
  const auto frame = reRenderedFrame(second, {.seed = 2});
  // The previous pose is the first frame's truth and the prediction is the second's.
  s.tracker.track(frame, first, second);
  ASSERT_GT(s.tracker.numInlierFeatures(), 5u);
  // The camera looks down the world's -z axis: 4 mm to the world's +x move the face about
  // 600 × 0.004 / 0.7 lens pixels to the image's left.
  std::vector<double> dx, dy;
  // A score of zero marks an inlier without a measured motion; its vector would pull the median
  // towards a wrong value.
  for (const auto& f : s.tracker.inlierFeatures())
    if (f.motion_score > 0.0f) {
      dx.push_back(f.motion.x());
      dy.push_back(f.motion.y());
    }
  ASSERT_GT(dx.size(), 3u);
  // The median keeps a few mismatched features from deciding the result. For an even count this is
  // the upper middle value: of 8 entries, index 4.
  std::nth_element(dx.begin(), dx.begin() + dx.size() / 2, dx.end());
  std::nth_element(dy.begin(), dy.begin() + dy.size() / 2, dy.end());
  // The expected shift is -2.4 / 0.7, about -3.43 pixels, so the median must lie between about
  // -4.03 and -2.83.
  EXPECT_NEAR(dx[dx.size() / 2], -600.0 * 0.004 / 0.7, 0.6);
  EXPECT_NEAR(dy[dy.size() / 2], 0.0, 0.3);
}

TEST(RenderedModelTrackerCPU, TheWorkItsStepsAndWhatTheyCallRunInTheirProfilingRegions)
{
  TrackerRig s;
  const dEuclidean3D first = headmodel_test::faceOnPose(0.7);
  const dEuclidean3D second(first.rotation(), first.translation() + ov::vector::dVector3(0.004, 0.0, 0.0));
  s.tracker.track(reRenderedFrame(first), first, first);
  // The second frame gives the motion step a last frame to compare with.
  s.tracker.track(reRenderedFrame(second, {.seed = 2}), first, second);
  ASSERT_GT(s.tracker.numInlierFeatures(), 5u) << "every step ran";

  std::map<std::string, std::int32_t> ids;
  // The events belong to the whole process, so the map may also hold regions entered by other
  // tests.
  for (const auto* event : ov::debug::profiling::ProfileEventLogger::instance()->events())
    ids[event->name] = event->id.load();
  const std::string work = "zezarededuzuzi!renderedmodeltrackercpu!RenderedModelTrackerCPU::work!";
  // The steps in the order the first frame enters them: each registers its region then.
  std::int32_t previous = 0;
  // The empty step stands for the region of work itself, whose name ends at the last separator.
  for (const char* step : {"", "extract_cached_features", "render_image", "extract_features", "compute_background",
                           "compute_feature_locations", "ransac_pose", "compute_motion"}) {
    const auto it = ids.find(work + step);
    ASSERT_NE(it, ids.end()) << work + step;
    // Just the relative order counts, so ids taken by other regions in between do no harm. With
    // previous starting at 0, the first id must be positive.
    EXPECT_GT(it->second, previous) << work + step;
    previous = it->second;
  }
  // For the callees the region has to exist; its place in the order is not checked.
  for (const char* callee : {"zezarededuzuzi!trackingfeatureslocator!TrackingFeaturesLocator::computeFeatureLocations!",
                             "zezarededuzuzi!trackingfeatureslocator!TrackingFeaturesLocator::computeFeaturesMotion!",
                             "zezarededuzuzi!ransacheadposeestimatorv3.cpp!RansacHeadPoseEstimatorV3::minimise!"})
    EXPECT_TRUE(ids.contains(callee)) << callee;
}

TEST(RenderedModelTrackerCPU, AHeadOutOfViewGivesNoInliersAndTheNeutralBrightness)
{
  TrackerRig s;
  const dEuclidean3D truth = headmodel_test::faceOnPose(0.7);
  // A good frame comes first, so that the checks after the second one show old inliers being
  // dropped.
  s.tracker.track(reRenderedFrame(truth), truth, truth);
  ASSERT_GT(s.tracker.numInlierFeatures(), 0u);

  // The head predicted far to the side of the camera: nothing of it is drawn.
  const dEuclidean3D away(truth.rotation(), truth.translation() + ov::vector::dVector3(3.0, 0.0, 0.0));
  // The image still shows the head at the truth; the poses alone are moved. At 600 × 3 / 0.7 the
  // head would lie about 2570 lens pixels off the axis.
  s.tracker.track(reRenderedFrame(truth), away, away);
  EXPECT_EQ(s.tracker.numInlierFeatures(), 0u);
  EXPECT_TRUE(s.tracker.inlierFeatures().empty());
  EXPECT_EQ(s.tracker.brightness(), 128.0);
}

TEST(RenderedModelTrackerCPU, AfterResetTheLevelIsChosenWithoutHysteresis)
{
  TrackerRig s;
  const auto frame = reRenderedFrame(headmodel_test::faceOnPose(0.7));
  const auto& pyramid = frame->sourceImage();
  // A head of level 1, and a nearer one whose level differs with and without that level
  // as the previous (log2 3 is within 0.6 of 1).
  double far_depth = 1.5;
  // Coming nearer in 5 mm steps enlarges the head until its level reaches 1; the 0.1 m bound ends
  // the search if that never happens.
  while (far_depth > 0.1 &&
         s.tracker.computePyramidLevel(pyramid, headmodel_test::faceOnPose(far_depth)) < 1)
    far_depth -= 0.005;
  const dEuclidean3D first = headmodel_test::faceOnPose(far_depth);
  const int first_level = s.tracker.computePyramidLevel(pyramid, first);
  // The loop stops at any level of 1 or more, or at its bound, so the exact level is checked here.
  ASSERT_EQ(first_level, 1);
  double depth = far_depth;
  // The search goes on to the first depth where level 1 as the previous changes the answer.
  // Elsewhere a tracker with hysteresis and one without would agree, and the test would prove
  // nothing.
  while (depth > 0.1 &&
         s.tracker.computePyramidLevel(pyramid, headmodel_test::faceOnPose(depth), first_level) ==
             s.tracker.computePyramidLevel(pyramid, headmodel_test::faceOnPose(depth)))
    depth -= 0.005;
  // Reaching the bound would mean that no such depth was found.
  ASSERT_GT(depth, 0.1);
  const dEuclidean3D second = headmodel_test::faceOnPose(depth);
  const int fresh = s.tracker.computePyramidLevel(pyramid, second);
  ASSERT_NE(fresh, first_level);

  // One frame serves for every pose here: the level follows from the pose and the pyramid, and the
  // tracked features are not looked at.
  s.tracker.track(frame, first, first);
  EXPECT_EQ(s.tracker.lastPyramidLevel(), first_level);
  s.tracker.track(frame, second, second);
  EXPECT_EQ(s.tracker.lastPyramidLevel(), first_level) << "kept by the hysteresis";

  s.tracker.reset();
  EXPECT_FALSE(s.tracker.lastPyramidLevel());
  EXPECT_TRUE(s.tracker.debugImages().empty());
  EXPECT_EQ(s.tracker.numTrackingFeatures(), 0u);
  EXPECT_EQ(s.tracker.searchWindowSize(), std::make_pair(0, 0));
  // The same frame and poses as before the reset now give the fresh level, so the forgotten level
  // is the sole difference. The head model is not set again.
  s.tracker.track(frame, second, second);
  EXPECT_EQ(s.tracker.lastPyramidLevel(), fresh);
}

TEST(RenderedModelTrackerCPU, TheOpenMpSettingsAreWidenedAndReachTheProcessWideCounts)
{
  struct Tie
  {
    // A pointer to the settings' accessor, so that one loop can run the same checks on every
    // parameter and its count.
    Property::ParamInt& (RdHeadTrackerSettings::*parameter)();
    ov_ks_fsv2::OpenMpThreadCount& count;
  };
  const Tie ties[] = {
      {&RdHeadTrackerSettings::ompThreadsFeatureLocations, omp_threads_feature_locations},
      {&RdHeadTrackerSettings::ompThreadsFeaturesMotion, omp_threads_features_motion},
      {&RdHeadTrackerSettings::ompThreadsCandidateVertices, omp_threads_find_candidate_vertices},
      {&RdHeadTrackerSettings::ompThreadsRansacMinimise, omp_threads_ransac_minimise},
  };
  // This must come before the rigs are made, since their settings are expected to start from the
  // current counts.
  for (const Tie& tie : ties)
    tie.count.setRequested(1);
  TrackerRig first, second;
  for (const Tie& tie : ties) {
    // The outer parentheses are needed: a call binds tighter than the member pointer operator.
    Property::ParamInt& a = ((*first.settings).*tie.parameter)();
    Property::ParamInt& b = ((*second.settings).*tie.parameter)();
    SCOPED_TRACE(a.name());
    EXPECT_EQ(a.value(), 1) << "the current count";
    EXPECT_EQ(a.minimum(), 0);
    EXPECT_GE(a.maximum(), 1);
    a.setValue(0);
    EXPECT_EQ(tie.count.requested(), 0);
    // The maximum is at least 1 and the count was just set to 0, so this write is a visible change
    // made through the other rig.
    b.setValue(a.maximum());
    EXPECT_EQ(tie.count.requested(), a.maximum()) << "any tracker's settings reach the count";
    // The counts outlive the rigs, so they are left at 1 for whatever runs next in the process.
    tie.count.setRequested(1);
  }
}

} // namespace rendered_model_tracker_cpu_test
