// The pose searcher: its acceptance tests, the steps without a hypothesis or without a
// frame rate, and whole steps on frames rendered from the synthetic textured head.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/headmodel/DiscretizedPoseMatrix.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadPoseEvaluator.h"
#include "posekit/headmodel/SearchStateV2Settings.h"
#include "posekit/headmodel/SearcherV2.h"
#include "posekit/headmodel/tests/support/SearchScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace searcher_v2_gl_test {

using namespace HeadTrackerPack;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

// Exercises the pose searcher from its single acceptance test up to whole search steps. A step
// draws a hypothesis from the pose matrix, has the evaluator refine it on the frame, and accepts
// or refuses the result. The early tests cut this path short with an empty matrix or no frame
// rate, and read the outcome from the log and the matrix's hypothesis count. The Scene tests run
// the full path on a rendered frame whose true pose is known.
const char* const kNoHypothesis = "WARNING: Pose out of bounds when trying to generate head pose "
                                  "hypothesis. Are the camera lens parameters correct?";

std::size_t countOf(const testing_support::LogCapture& log, const std::string& text)
{
  // Held in a local so that begin and end belong to the same list.
  const auto lines = log.lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

TEST(SearcherV2, ARefinedPoseNeedsMoreInliersThanTheLeastAFacingHeadAndADepthInsideTheRange)
{
  SearcherV2 searcher;
  searcher.settings()->minFoundFeatures().setValue(10);
  const auto chain = headmodel_test::searchFrameChain(640, 480);
  // The search camera looks down the world's −z axis: a head turned half about y faces it.
  const dEuclidean3D::Quaternion facing(0.0, 0.0, 1.0, 0.0), away;
  // Every refused row breaks one condition of the accepted row (11, facing, 0.5). Both limits are
  // strict: 10 inliers fail when the minimum is 10, and depths of exactly 0.2 and 4.5 fail while
  // 0.2000001 and 4.4999999 pass.
  struct Case
  {
    unsigned inliers;
    dEuclidean3D::Quaternion rotation;
    double depth;
    bool accepted;
  } cases[] = {
      {11, facing, 0.5, true},        {10, facing, 0.5, false},      {11, away, 0.5, false},
      {11, facing, 0.2, false},       {11, facing, 4.5, false},      {11, facing, 0.2000001, true},
      {11, facing, 4.4999999, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(searcher.accepts(c.inliers, dEuclidean3D(c.rotation, dVector3(0.0, 0.0, c.depth)), chain),
              c.accepted)
        << c.inliers << " inliers at " << c.depth;
}

TEST(SearcherV2, AnEmptyMatrixFailsEveryStepUntilAPoseIsAdded)
{
  SearcherV2 searcher;
  const auto head = headmodel_test::texturedSearchHead();
  searcher.setHeadModel(head);
  const auto frame = headmodel_test::renderedSearchFrame(head, headmodel_test::faceOnPose(0.55));
  const testing_support::LogCapture log;
  dEuclidean3D out;
  EXPECT_FALSE(searcher.search(frame, 30.0, out));
  // The second step must fail and warn as the first did, giving two lines; this warning is not
  // limited to one.
  EXPECT_FALSE(searcher.search(frame, 30.0, out));
  EXPECT_EQ(countOf(log, kNoHypothesis), 2u);

  searcher.addPose(headmodel_test::faceOnPose(0.7, 0.6));
  // The result is ignored because the added pose is far from the true one. What matters is that a
  // hypothesis was drawn and the warning count stayed at two.
  searcher.search(frame, 30.0, out);
  EXPECT_EQ(searcher.poseMatrix().hypothesisCount(), 1);
  EXPECT_EQ(countOf(log, kNoHypothesis), 2u);
}

TEST(SearcherV2, WithoutAFrameRateTheSearchWaitsAndWarnsOnce)
{
  SearcherV2 searcher;
  searcher.addPose(headmodel_test::faceOnPose(0.55));
  const testing_support::LogCapture log;
  dEuclidean3D out;
  // The null frame shows that the rate is checked before the frame is used. Three refused calls
  // must leave one warning and, although a pose is available, no hypothesis drawn.
  for (double rate : {0.0, -1.0, 0.0})
    EXPECT_FALSE(searcher.search(nullptr, rate, out)) << rate;
  EXPECT_EQ(searcher.poseMatrix().hypothesisCount(), 0) << "nothing drawn";
  EXPECT_EQ(countOf(log, "No frame rate yet"), 1u);
}

TEST(SearcherV2, TheSettingsAreSharedWithTheMatrixAndTheEvaluator)
{
  SearcherV2 searcher;
  // These compare pointers: matrix and evaluator must hold the searcher's own settings object, so
  // that a later change reaches them, and setSettings must replace it in both.
  EXPECT_EQ(searcher.poseMatrix().settings(), searcher.settings());
  auto settings = std::make_shared<SearchStateV2Settings>();
  searcher.setSettings(settings);
  EXPECT_EQ(searcher.settings(), settings);
  EXPECT_EQ(searcher.poseMatrix().settings(), settings);
  EXPECT_EQ(searcher.evaluator().settings(), settings);
}

struct Scene
{
  Scene()
  {
    searcher.setHeadModel(head);
    // The synthetic face lies towards the head's +z, so a head facing the camera points its
    // z axis against the camera's: only the exactly opposite axis is refused.
    PoseLimits limits = searcher.poseLimits();
    // The limits are edited in a local copy, so they take effect only once handed back through
    // setPoseLimits.
    limits.setMaxAngleHeadCamZAxes(M_PI);
    searcher.setPoseLimits(limits);
  }

  SearcherV2 searcher;
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> head = headmodel_test::texturedSearchHead();
  dEuclidean3D truth = headmodel_test::faceOnPose(0.6, 0.1);
  // Must stay below head and truth, since its initialiser renders the one at the other.
  std::shared_ptr<CameraPack::VideoFrame> frame = headmodel_test::renderedSearchFrame(head, truth);
};

TEST(SearcherV2Scene, AStepFromTheTruePoseFindsTheHead)
{
  Scene s;
  EXPECT_EQ(s.searcher.headModel(), s.head);
  // Starting from the exact pose makes the first hypothesis a good one, so a single step has to
  // succeed.
  s.searcher.initialiseFromPose(s.truth);
  dEuclidean3D out;
  ASSERT_TRUE(s.searcher.search(s.frame, 30.0, out));
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(out.translation()[i], s.truth.translation()[i], 0.02) << i;
  EXPECT_EQ(s.searcher.renderedImage().size(), ov::vector::iVector2(160, 120));
}

TEST(SearcherV2Scene, ARejectedStepLeavesThePoseAsPassed)
{
  Scene s;
  // The only pose in the matrix is far from the true one, so the step has a hypothesis to try but
  // should end in refusal.
  s.searcher.addPose(headmodel_test::faceOnPose(0.3, -0.9));
  // Three different non-zero coordinates make any write to the output visible.
  const dEuclidean3D passed(dEuclidean3D::Quaternion(), dVector3(0.1, 0.2, 0.3));
  dEuclidean3D out = passed;
  EXPECT_FALSE(s.searcher.search(s.frame, 30.0, out));
  EXPECT_EQ(s.searcher.poseMatrix().hypothesisCount(), 1) << "the far-off pose was tried";
  EXPECT_EQ(out.translation(), passed.translation());
  EXPECT_EQ(out.rotation().w(), 1.0);
}

} // namespace searcher_v2_gl_test
