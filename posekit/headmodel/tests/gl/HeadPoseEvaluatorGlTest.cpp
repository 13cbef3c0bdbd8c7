// The head pose evaluator on frames rendered from the synthetic textured head: the true
// pose is found again with many inliers, a far-off one is not; the level choice and cache
// follow the frame; nothing visible means no estimate.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadPoseEvaluator.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/headmodel/tests/support/SearchScene.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/rendering/Renderer_OpenGL_1_1.h"

#include <gtest/gtest.h>

#include <cmath>

namespace head_pose_evaluator_gl_test {

using namespace HeadTrackerPack;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

// Runs the head pose evaluator on frames rendered from the same textured head that it searches
// for. The fixture joins settings, renderer and head model, and run() passes a frame's source
// image and a pose guess to the evaluator, which reports a refined pose and an inlier count. Tests
// compare that pose with the one the frame was rendered at, then look at the pyramid level, cache
// and feature lists the evaluation left behind.
struct Evaluation
{
  Evaluation()
  {
    evaluator.setRenderer(std::make_shared<RenderPack::Renderer_OpenGL_1_1>());
    evaluator.setHeadModel(head);
  }

  bool run(const std::shared_ptr<CameraPack::VideoFrame>& frame, const dEuclidean3D& hypothesis)
  {
    return evaluator.evaluateHeadPoseHypothesis(frame->sourceImage(), hypothesis, refined, inliers);
  }

  // Declared before the evaluator because members are initialised in this order and the evaluator
  // takes the settings in its initialiser.
  std::shared_ptr<SearchStateV2Settings> settings = std::make_shared<SearchStateV2Settings>();
  HeadPoseEvaluator evaluator{settings};
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> head = headmodel_test::texturedSearchHead();
  // The pose and the inlier count start at values no evaluation here should give, so a test can
  // tell a written result from an untouched one.
  dEuclidean3D refined{dEuclidean3D::Quaternion(), dVector3(9, 9, 9)};
  unsigned inliers = 99;
};

TEST(HeadPoseEvaluatorGl, TheTruePoseIsFoundAgainAndAFarOffOneIsNot)
{
  Evaluation e;
  const dEuclidean3D truth = headmodel_test::faceOnPose(0.6, 0.1);
  const auto frame = headmodel_test::renderedSearchFrame(e.head, truth);

  ASSERT_TRUE(e.run(frame, truth));
  EXPECT_EQ(e.evaluator.currentLevel(), 2u) << "the face is about 40 pixels wide at level 2";
  EXPECT_GT(e.inliers, static_cast<unsigned>(e.settings->minFoundFeatures().value()));
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(e.refined.translation()[i], truth.translation()[i], 0.02) << i;
  // A quaternion and its negative are the same rotation, hence the absolute value. More than 0.99
  // means within about 16 degrees of no rotation.
  EXPECT_GT(std::fabs(e.refined.rotation().w()), 0.99);
  EXPECT_FALSE(e.evaluator.features().empty());
  EXPECT_EQ(e.evaluator.cacheItem().rendered.size(), ov::vector::iVector2(160, 120));

  const dEuclidean3D far_off = headmodel_test::faceOnPose(1.6, -0.9);
  // A fresh evaluator keeps the first run's cache and results out of this one.
  Evaluation other;
  const bool found = other.run(frame, far_off);
  // An estimate may still come back from a wrong pose. It counts as not found when its inliers do
  // not exceed the minimum, the same strict test the searcher applies.
  EXPECT_TRUE(!found || other.inliers <= static_cast<unsigned>(other.settings->minFoundFeatures().value()))
      << other.inliers << " inliers";
}

TEST(HeadPoseEvaluatorGl, TheLevelsAndTheCacheFollowTheFrameSize)
{
  Evaluation e;
  const dEuclidean3D pose = headmodel_test::faceOnPose(0.55);
  e.run(headmodel_test::renderedSearchFrame(e.head, pose, 320, 240), pose);
  EXPECT_EQ(e.evaluator.lastLevel(), 1u);
  EXPECT_EQ(e.evaluator.cacheSize(), 2u);
  // The same evaluator now gets a frame twice as large, so its cache must grow from levels 0 to 1
  // to levels 0 to 2, one item per level.
  e.run(headmodel_test::renderedSearchFrame(e.head, pose, 640, 480), pose);
  EXPECT_EQ(e.evaluator.lastLevel(), 2u);
  EXPECT_EQ(e.evaluator.cacheSize(), 3u);

  // Close to the camera the face spans more than 60 pixels at every level.
  const auto frame = headmodel_test::renderedSearchFrame(e.head, pose);
  EXPECT_EQ(e.evaluator.choosePyramidLevel(frame->sourceImage(), headmodel_test::faceOnPose(0.15)), 2u);
  // At 0.6 the face is about 40 pixels wide at level 2. At 3.0 it is five times smaller, about 8
  // pixels there and 32 at level 0, so the finest level is chosen.
  EXPECT_EQ(e.evaluator.choosePyramidLevel(frame->sourceImage(), headmodel_test::faceOnPose(3.0)), 0u);
}

TEST(HeadPoseEvaluatorGl, WithNothingVisibleThereAreNoFeaturesAndNoEstimate)
{
  Evaluation e;
  const auto frame = headmodel_test::renderedSearchFrame(e.head, headmodel_test::faceOnPose(0.55));
  dEuclidean3D aside = headmodel_test::faceOnPose(0.55);
  // Keeps rotation and depth but moves the head 3.0 sideways, well outside the image. The run must
  // reset the inlier count to 0 yet leave the refined pose alone.
  aside = dEuclidean3D(aside.rotation(), dVector3(3.0, 0.0, 0.55));
  EXPECT_FALSE(e.run(frame, aside));
  EXPECT_TRUE(e.evaluator.visibleVertices().empty());
  EXPECT_TRUE(e.evaluator.features().empty());
  EXPECT_EQ(e.inliers, 0u);
  EXPECT_EQ(e.refined.translation(), dVector3(9, 9, 9)) << "the refined pose stays as passed";
}

} // namespace head_pose_evaluator_gl_test
