/*
 * Checks the fit of a mouth shape to point motions over three frames, using synthetic data whose
 * true answer is known. A fixture builds three mouths and head poses, projects the outer lip
 * points to pixels and takes their differences as exact tracks. Its run method passes these to the
 * minimizer, and the tests compare the resulting mouth with the one that produced the tracks.
 * Further tests alter the fixture before the run to reach the fallback, the bounds and the error
 * paths.
 */
#include "posekit/facetrackers/MouthMinimizer.h"

#include "support/DrawnLips.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace mouth_minimizer_test {

using FaceTrackerPack::MouthMinimizer;
using HeadModelPack::MouthV2;
using ov::vector::dVector2;
using ov::vector::dVector3;

// Three frames of a mouth changing at a constant rate: the reference mouth of frame t-1, the
// mouths of t-2 and t one change before and after it, the head moving a little between frames,
// and the exact motions of the outer lip points over both steps.
struct ThreeFrames
{
  // The reference needs at least as many coefficients as the change, because the loop reads both
  // by the same index. With reference 0.2 and change 0.08 the three mouths get 0.12, 0.2 and 0.28,
  // and their offsets are minus, zero and plus the offset change.
  ThreeFrames(const std::vector<double>& reference, const std::vector<double>& change, const dVector2& offset_change)
      : model(posekit::test::syntheticMouthShapeModel()),
        chain(posekit::test::drawnLipsImage(posekit::test::lipHeadPose(), nullptr)->transformChain()),
        minimizer(model)
  {
    poses[0] = posekit::test::lipHeadPose(-0.02, {-0.004, 0.0, 0.0});
    poses[1] = posekit::test::lipHeadPose(0.0, {0.0, 0.0, 0.0});
    poses[2] = posekit::test::lipHeadPose(0.02, {0.004, 0.002, 0.0});
    std::vector<double> minus(change.size()), plus(change.size());
    for (std::size_t k = 0; k < change.size(); ++k) {
      minus[k] = reference[k] - change[k];
      plus[k] = reference[k] + change[k];
    }
    mouths[0] = mouthOf(minus, -offset_change);
    mouths[1] = mouthOf(reference, dVector2(0.0, 0.0));
    mouths[2] = mouthOf(plus, offset_change);
    std::vector<dVector2> p[3];
    for (int f = 0; f < 3; ++f)
      p[f] = pixels(mouths[f], poses[f]);
    // A track is the pixel motion in x and y plus a validity in the third component: 1 marks it as
    // usable, and a later test sets 0 to drop it. Head motion is part of the track because each
    // frame is projected with its own pose.
    for (unsigned i = 0; i < MouthV2::numOuterPoints(); ++i) {
      tracks1.emplace_back(p[1][i][0] - p[0][i][0], p[1][i][1] - p[0][i][1], 1.0);
      tracks2.emplace_back(p[2][i][0] - p[1][i][0], p[2][i][1] - p[1][i][1], 1.0);
    }
  }

  MouthV2 mouthOf(const std::vector<double>& coefficients, const dVector2& offset) const
  {
    MouthV2 mouth = posekit::test::syntheticMouth(coefficients);
    mouth.setHOffset(offset);
    return mouth;
  }

  std::vector<dVector2> pixels(const MouthV2& mouth, const MouthMinimizer::Pose& pose) const
  {
    std::vector<dVector3> h;
    mouth.translatedOuterHShape(h);
    std::vector<dVector2> out;
    for (const dVector3& point : h)
      out.push_back(chain.p_from_w(pose.transformPoint(point)));
    return out;
  }

  // The true mouth of the newest frame goes in as the fitter's estimate, which is what comes back
  // when there are too few tracks. The return value is the remaining error, or kNoFit in that
  // case.
  double run(MouthV2& result, int cost_type = 1)
  {
    return minimizer.computeShape(chain, poses[0], poses[1], poses[2], tracks1, tracks2, mouths[1], mouths[2],
                                  cost_type, 3.0, 15, result);
  }

  // The model must stay declared before the minimizer: members are initialised in declaration
  // order, and the minimizer is built from it.
  std::shared_ptr<const MouthMinimizer::ShapeModel> model;
  ov::image::coords::ImageTransformChain chain;
  MouthMinimizer minimizer;
  MouthMinimizer::Pose poses[3];
  MouthV2 mouths[3];
  std::vector<dVector3> tracks1;
  std::vector<dVector3> tracks2;
};

// The square of the robust value is the Huber loss, with the sign of the residual kept. Up to the
// threshold this gives r / sqrt(2); beyond it, sqrt(k * (|r| - k / 2)). For r = 5 and k = 3 that
// is sqrt(3 * 3.5) = 3.240. At r = 3 both branches give sqrt(4.5) = 2.121, so there is no jump.
TEST(MouthMinimizer, RobustValuesFollowTheHuberLoss)
{
  struct Case
  {
    double r, expected;
  };
  const Case cases[] = {
      {0.0, 0.0},  {3.0, 3.0 / std::sqrt(2.0)}, {-3.0, -3.0 / std::sqrt(2.0)}, {5.0, std::sqrt(3.0 * 3.5)},
      {-5.0, -std::sqrt(3.0 * 3.5)}, {1.0, std::sqrt(0.5)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(MouthMinimizer::robust(c.r, 3.0), c.expected, 1e-12) << c.r;
  EXPECT_NEAR(MouthMinimizer::robust(3.0, 3.0), 2.121, 1e-3);
  EXPECT_NEAR(MouthMinimizer::robust(5.0, 3.0), 3.240, 1e-3);
}

TEST(MouthMinimizer, RecoversAConstantChangeOverThreeFrames)
{
  ThreeFrames frames({0.2, 0.05, -0.05}, {0.08, -0.04, 0.03}, dVector2(0.002, -0.003));
  MouthV2 result;
  const double rms = frames.run(result);
  EXPECT_LT(rms, 0.05);
  // The counts in these tests fit four residuals per newer track and two per older one: 8 * 4 + 8
  // * 2 = 48, 32 without the older tracks, and 20 for five newer ones.
  EXPECT_EQ(frames.minimizer.residualCount(), 48);
  ASSERT_EQ(result.coefficients().size(), 3u);
  const std::vector<double>& truth = frames.mouths[2].coefficients();
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(result.coefficients()[k], truth[k], 1e-3) << k;
  EXPECT_NEAR(result.hOffset()[0], 0.002, 1e-5);
  EXPECT_NEAR(result.hOffset()[1], -0.003, 1e-5);
  // Comparing pixels as well catches errors in shape and offset that would cancel in neither check
  // alone but still move a point on screen.
  const auto fitted = frames.pixels(result, frames.poses[2]);
  const auto drawn = frames.pixels(frames.mouths[2], frames.poses[2]);
  for (std::size_t i = 0; i < fitted.size(); ++i)
    EXPECT_LT((fitted[i] - drawn[i]).length(), 0.05) << "point " << i;
}

// Older tracks may be missing altogether, and the newer ones alone then still give a fit. With too
// few usable tracks the estimate is handed back unchanged, score included, and the return value is
// the largest double.
TEST(MouthMinimizer, TrackCountsDecideBetweenFitAndTheFittersMouth)
{
  {
    ThreeFrames frames({0.2, 0.0, 0.0}, {0.05, 0.0, 0.0}, dVector2(0.0, 0.0));
    frames.tracks1.clear();
    MouthV2 result;
    EXPECT_NE(frames.run(result), MouthMinimizer::kNoFit);
    EXPECT_EQ(frames.minimizer.residualCount(), 32);
    EXPECT_TRUE(frames.minimizer.featureTracks1().empty());
    EXPECT_EQ(frames.minimizer.featureTracks2().size(), 8u);
    EXPECT_NEAR(result.coefficients()[0], 0.25, 1e-3);
  }
  {
    // Five usable newer tracks and no older ones: 20 residuals, too few to fit.
    ThreeFrames frames({0.2, 0.0, 0.0}, {0.05, 0.0, 0.0}, dVector2(0.0, 0.0));
    frames.tracks1.clear();
    for (int i : {1, 3, 6})
      frames.tracks2[static_cast<std::size_t>(i)][2] = 0.0;
    MouthV2 estimate = frames.mouths[2];
    estimate.setScore(12.5);
    MouthV2 result;
    EXPECT_EQ(frames.minimizer.computeShape(frames.chain, frames.poses[0], frames.poses[1], frames.poses[2],
                                            frames.tracks1, frames.tracks2, frames.mouths[1], estimate, 1, 3.0, 15,
                                            result),
              1.7976931348623157e308);
    EXPECT_EQ(frames.minimizer.residualCount(), 20);
    EXPECT_EQ(result.hShape(), estimate.hShape());
    EXPECT_EQ(result.score(), 12.5);
    const auto& records = frames.minimizer.featureTracks2();
    ASSERT_EQ(records.size(), 5u);
    // Tracks 1, 3 and 6 are dropped, which leaves 0, 2, 4, 5 and 7. Records are packed, so the
    // original point number has to be read from index and not from the position.
    EXPECT_EQ(records[1].index, 2);
    EXPECT_EQ(records[1].validity, 1.0f);
  }
}

// The tracks are made from mouths beyond the bounds, so the data pull the fit past them. The
// second fixture changes only the y offset, to reach its lower bound of -0.02.
TEST(MouthMinimizer, ChangesPastTheBoundsStopAtThem)
{
  // The first coefficient would reach 0.95 and the x offset 0.02; they stop at 0.8 and 0.01.
  ThreeFrames frames({0.7, 0.0, 0.0}, {0.25, 0.0, 0.0}, dVector2(0.02, 0.0));
  MouthV2 result;
  frames.run(result);
  EXPECT_NEAR(result.coefficients()[0], 0.8, 1e-9);
  EXPECT_EQ(result.hOffset()[0], 0.01);
  EXPECT_NEAR(result.hOffset()[1], 0.0, 1e-5);

  ThreeFrames low({0.2, 0.0, 0.0}, {0.0, 0.0, 0.0}, dVector2(0.0, -0.03));
  low.run(result);
  EXPECT_EQ(result.hOffset()[1], -0.02);
}

// Different failures, from a broken precondition to a vector subscript error, must reach the
// caller as one error type with the original text as its message. An exception of another type is
// not caught here and fails the test. The cost type is passed separately because it is an argument
// of run and not part of the fixture.
TEST(MouthMinimizer, EveryFailureInsideComesOutAsItsError)
{
  struct Case
  {
    const char* what;
    std::function<void(ThreeFrames&, int&)> setup;
    std::string text;
  };
  const Case cases[] = {
      {"three older tracks", [](ThreeFrames& f, int&) { f.tracks1.resize(3); },
       "Precondition failure: feature_tracks1.size() == MouthV2::numOuterPoints() || feature_tracks1.empty()"},
      {"seven newer tracks", [](ThreeFrames& f, int&) { f.tracks2.resize(7); },
       "Precondition failure: feature_tracks2.size() == MouthV2::numOuterPoints()"},
      {"cost type 0", [](ThreeFrames&, int& type) { type = 0; }, "Condition failure: false"},
      {"cost type 2", [](ThreeFrames&, int& type) { type = 2; }, "Unknown cost function type: 2"},
      {"previous mouth without points", [](ThreeFrames& f, int&) { f.mouths[1] = MouthV2(); },
       "invalid vector<T> subscript"},
  };
  for (const Case& c : cases) {
    ThreeFrames frames({0.2, 0.0, 0.0}, {0.05, 0.0, 0.0}, dVector2(0.0, 0.0));
    int type = 1;
    c.setup(frames, type);
    MouthV2 result;
    try {
      frames.run(result, type);
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const Debug::Error<MouthMinimizer>& e) {
      EXPECT_EQ(e.title(), "MouthMinimizer") << c.what;
      EXPECT_EQ(e.message(), c.text) << c.what;
    }
  }
}

// Called directly, buildMouth raises the plain FatalProgramError; the error type of the class seen
// in the test above belongs to computeShape. Here three coefficients meet one difference.
TEST(MouthMinimizer, BuildMouthRequiresMatchingCoefficientCounts)
{
  ThreeFrames frames({0.2, 0.0, 0.0}, {0.0, 0.0, 0.0}, dVector2(0.0, 0.0));
  MouthV2 mouth = frames.mouths[1];
  try {
    frames.minimizer.buildMouth({0.1, 0.0, 0.0}, dVector2(0, 0), {0.1}, dVector2(0, 0), mouth);
    ADD_FAILURE() << "nothing thrown";
  } catch (const Debug::FatalProgramError& e) {
    EXPECT_EQ(e.message(), "Precondition failure: pca_coeffs.size() == pca_coeffs_diff.size()");
  }
}

} // namespace mouth_minimizer_test
