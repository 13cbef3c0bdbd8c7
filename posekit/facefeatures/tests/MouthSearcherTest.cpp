/*
 * Checks the mouth model in three layers: the conversion between the 8-point neutral and the
 * 14-point expression lip layouts, the MouthV2 record that lifts flat lips onto a curved surface
 * in the head frame, and the search that fits them to a frame. The conversion and record tests use
 * small point sets whose results can be worked out by hand. The search test draws lips of known
 * weights into a synthetic frame, lets the searcher fit them and compares the projected outlines
 * in pixels.
 */
#include "posekit/facefeatures/MouthSearcher.h"

#include "SearcherTesting.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/facefeatures/detail/HeadFrameFeature.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <QtCore/QDataStream>
#include <gtest/gtest.h>

#include <string>

namespace mouth_searcher_test {

using namespace ov_ks_fsv2::kelp;
using detail::convertShapeFromExpressionPCAToNeutralPCA;
using detail::convertShapeFromNeutralPCAToExpressionPCA;
using ov::facedetection::test::messageOf;
using ov::facedetection::test::preconditionFailed;
using ov::matrix::dMatrix3x3;
using ov::string::String;
using ov::vector::dVector2;
using ov::vector::dVector3;
using test::readModel;
using test::TestBundles;
using test::WarningLog;

const dMatrix3x3 kIdentity(1, 0, 0, 0, 1, 0, 0, 0, 1);

const String kTestBundleList("facesearchv2_level0=ir;facesearchv2_level1=testclm");

std::vector<dVector2> points2(const std::vector<std::pair<double, double>>& p)
{
  std::vector<dVector2> out;
  for (auto [x, y] : p)
    out.emplace_back(x, y);
  return out;
}

TEST(MouthNeutralShape, NeutralPointsGiveTheExpressionLayoutAndClosedInnerLips)
{
  std::vector<dVector2> neutral;
  for (int k = 0; k < 8; ++k)
    neutral.emplace_back(k, 10.0 * k);
  std::vector<dVector2> expression;
  convertShapeFromNeutralPCAToExpressionPCA(neutral, expression);
  ASSERT_EQ(expression.size(), 14u);
  // Entry i names the neutral point that becomes expression point i. Expression point 1, for
  // example, is neutral point 4, which is (4, 40).
  const int outer[8] = {0, 4, 2, 6, 1, 7, 3, 5};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(expression[i], neutral[outer[i]]) << i;
  // Inner lip points have no neutral counterpart, so both partners of a pair get the middle of two
  // outer points: 8 and 13 are both (4.5, 45), halfway between neutral points 4 and 5.
  const auto mid = [&](int a, int b) { return (neutral[a] + neutral[b]) / 2.0; };
  for (auto [i, a, b] :
       {std::tuple{8, 4, 5}, {13, 4, 5}, {9, 2, 3}, {12, 2, 3}, {10, 6, 7}, {11, 6, 7}})
    EXPECT_EQ(expression[i], mid(a, b)) << i;

  std::vector<dVector2> back;
  convertShapeFromExpressionPCAToNeutralPCA(expression, back);
  EXPECT_EQ(back, neutral);
}

TEST(MouthNeutralShape, AnOpenMouthLosesItsOpeningOnTheRoundTrip)
{
  std::vector<dVector2> open;
  for (const auto& p : test::lipsMean())
    open.emplace_back(p[0], p[1]);
  std::vector<dVector2> neutral;
  std::vector<dVector2> closed;
  convertShapeFromExpressionPCAToNeutralPCA(open, neutral);
  convertShapeFromNeutralPCAToExpressionPCA(neutral, closed);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(closed[i], open[i]);
  // The inner lip is rebuilt from the outer one alone, so 8 and 13, at first 0.06 apart, both
  // become (-0.16, 0), the middle of outer points 1 and 7.
  EXPECT_EQ(closed[8], closed[13]);
  EXPECT_EQ(closed[9], closed[12]);
  EXPECT_EQ(closed[10], closed[11]);
  EXPECT_EQ(closed[9], dVector2(0.0, 0.0)) << "between points 2 and 6";
  EXPECT_FALSE(open[9] == open[12]);
}

TEST(MouthNeutralShape, ShapesOfOtherLengthsAreRefusedBeforeTheOutputChanges)
{
  std::vector<dVector2> out{dVector2(1, 2)};
  for (std::size_t n : {7u, 9u})
    EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>([&] {
                convertShapeFromNeutralPCAToExpressionPCA(std::vector<dVector2>(n), out);
              }),
              preconditionFailed("neutral_pca_shape.size() == 8"));
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>(
                [&] { convertShapeFromExpressionPCAToNeutralPCA(std::vector<dVector2>(13), out); }),
            preconditionFailed("expression_pca_shape.size() == 14"));
  EXPECT_EQ(out.size(), 1u);
}

TEST(MouthV2, DefaultRecord)
{
  const MouthV2 mouth;
  EXPECT_EQ(mouth._pca_to_hxy,
            dMatrix3x3(-0.079, 0.0007, 0.0006, -0.0007, -0.079, -0.066, 0, 0, 1));
  EXPECT_TRUE(mouth._coefficients.empty());
  EXPECT_TRUE(mouth._pca_shape.empty());
  EXPECT_TRUE(mouth._h_shape.empty());
  EXPECT_TRUE(mouth._h_normals.empty());
  // DBL_MAX stands for a mouth that no search has scored. Building a mouth from a shape leaves it
  // so too; a search that runs replaces it.
  EXPECT_EQ(mouth._error, DBL_MAX);
  EXPECT_EQ(mouth._image_offset, dVector2(0, 0));
}

// Lips cannot pass through each other, so when one lower inner point rises above its upper
// partner, pca_shape_2_h_shape joins the partners of all three pairs and not just the crossed one.
// The expected midpoints are taken in the head frame, depth included.
TEST(MouthV2, ACrossingAtAnyInnerPairClosesAllThreeAtTheirMidpoints)
{
  const MouthSurface surface;
  // An open mouth: the upper inner lip 8, 9, 10 above the lower 13, 12, 11.
  const std::vector<dVector2> open_pca = points2({{-3, 0},
                                                  {-2, 1},
                                                  {0, 1},
                                                  {2, 1},
                                                  {3, 0},
                                                  {2, -1},
                                                  {0, -1},
                                                  {-2, -1},
                                                  {-2, 0.3},
                                                  {0, 0.4},
                                                  {2, 0.3},
                                                  {2, -0.3},
                                                  {0, -0.4},
                                                  {-2, -0.3}});
  std::vector<dVector3> open;
  MouthV2::pca_shape_2_h_shape(open_pca, kIdentity, surface, open);
  ASSERT_EQ(open.size(), 14u);
  EXPECT_FALSE(open[9] == open[12]) << "an open mouth is kept";

  // Pairs (upper, lower): (8, 13), (9, 12), (10, 11); each crossing in turn.
  for (auto [upper, lower] : {std::pair{8, 13}, {9, 12}, {10, 11}}) {
    auto pca = open_pca;
    // Lifts the lower point 0.1 above its partner and keeps its x. For 8 and 13 the heights become
    // 0.3 and 0.4, so both must end at 0.35, while the two uncrossed pairs close at 0.
    pca[static_cast<std::size_t>(lower)] = dVector2(pca[lower].x(), pca[upper].y() + 0.1);
    std::vector<dVector3> h;
    MouthV2::pca_shape_2_h_shape(pca, kIdentity, surface, h);
    for (auto [u, l] : {std::pair{8, 13}, {9, 12}, {10, 11}}) {
      std::vector<dVector3> before;
      for (const dVector2& p : pca) {
        // The depth is a parabola in x, tilted in y by the tangent and shifted by an offset. At x
        // = -2 the parabola alone gives 25 × 4 = 100. Partners share their x, so their midpoint
        // lies on the surface as well.
        const double z = 25.0 * p.x() * p.x() - 0.035587 - p.y() / surface.tangent;
        before.emplace_back(p.x(), p.y(), z);
      }
      const dVector3 mid = (before[u] + before[l]) / 2.0;
      EXPECT_NEAR(h[u].y(), mid.y(), 1e-12) << upper << ": " << u;
      EXPECT_NEAR(h[l].z(), mid.z(), 1e-12) << upper << ": " << l;
      EXPECT_EQ(h[u], h[l]);
    }
  }
  std::vector<dVector3> h;
  EXPECT_NE(messageOf<ov::debug::detail::CheckconditionException>([&] {
              MouthV2::pca_shape_2_h_shape(std::vector<dVector2>(13), kIdentity, surface, h);
            }),
            "");
}

TEST(MouthV2, CornersLieOnTheLandmarksAtTheirDepthAndNormalsFaceTheCamera)
{
  std::vector<dVector3> landmarks(6, dVector3(0, 0, 0));
  landmarks[4] = dVector3(-0.026, -0.041, 0.012);
  landmarks[5] = dVector3(0.026, -0.041, 0.012);
  std::vector<dVector2> pca;
  for (const auto& p : test::lipsMean())
    pca.emplace_back(p[0], p[1]);
  dMatrix3x3 matrix;
  MouthSurface surface;
  MouthV2::computeTransform_pca_2_hxy(pca, landmarks, matrix, surface);
  EXPECT_DOUBLE_EQ(surface.tangent, 2.7474774194546216);
  const MouthV2 mouth({0.5}, pca, matrix, surface);
  ASSERT_EQ(mouth._h_shape.size(), 14u);
  // Shape points 0 and 4 are the lip corners. The parabola gives them 25 × 0.026² = 0.0169 and the
  // tilt 0.041 / 2.7475 = 0.0149, so a depth of 0.012 needs an offset near 0.0198, not the
  // 0.035587 of the test above. The surface must therefore be fitted to the landmarks along with
  // the matrix.
  for (auto [point, landmark] : {std::pair{0, 4}, {4, 5}}) {
    EXPECT_NEAR(mouth._h_shape[point].x(), landmarks[landmark].x(), 1e-12);
    EXPECT_NEAR(mouth._h_shape[point].y(), landmarks[landmark].y(), 1e-12);
    EXPECT_NEAR(mouth._h_shape[point].z(), 0.012, 1e-12);
  }
  EXPECT_EQ(mouth._error, DBL_MAX);
  ASSERT_EQ(mouth._h_normals.size(), 14u);
  for (std::size_t i = 0; i < 14; ++i) {
    const dVector3& n = mouth._h_normals[i];
    EXPECT_NEAR(n.length(), 1.0, 1e-12);
    // The parabola 25x² has the slope 50x, and the normal leans sideways by that ratio: 1.3 at the
    // corner x = 0.026.
    EXPECT_NEAR(n.x() / -n.z(), 50.0 * mouth._h_shape[i].x(), 1e-9);
  }
  // Point 2 lies at head x = 0, where the normal formula divided by zero.
  EXPECT_EQ(detail::parabolaNormal(0.0, 50.0), dVector3(0, 0, -1));
  EXPECT_LT(detail::parabolaNormal(-0.01, 50.0).x(), 0.0);

  std::vector<dVector3> too_few(5);
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>(
                [&] { MouthV2::computeTransform_pca_2_hxy(pca, too_few, matrix, surface); }),
            preconditionFailed("landmarks.size() >= 6"));
}

TEST(MouthSearcher, WithoutResourcesItWarnsOnceAndLeavesTheMouthAlone)
{
  const TestBundles bundles;
  // The warning comes from the constructor, so the level and the log have to be in place before
  // the searcher is made.
  const ov::debug::log::testing::ScopedLoggingLevel level(1);
  WarningLog log;
  const MouthSearcher searcher(String("facesearchv2_level1=absent"));
  EXPECT_FALSE(searcher.enabled());
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].first, "ov_ks_fsv2::kelp::MouthSearcher::MouthSearcher");
  EXPECT_EQ(log.entries[0].second, "Mouth searching disabled - no resources could be loaded");

  ov::image::ImagePyramid pyramid;
  MouthV2 mouth;
  searcher.search(pyramid, test::headPose(), {}, mouth);
  EXPECT_TRUE(mouth._h_shape.empty());
  EXPECT_EQ(mouth._error, DBL_MAX);
  EXPECT_EQ(log.entries.size(), 1u);

  const ov::debug::log::testing::ScopedLoggingLevel quiet(0);
  const MouthSearcher silent(String("facesearchv2_level1=absent"));
  EXPECT_EQ(log.entries.size(), 1u);
}

TEST(MouthSearcher, ReadsTheLipsModelsOfTheSelectedBundle)
{
  const TestBundles bundles;
  const MouthSearcher searcher(kTestBundleList);
  ASSERT_TRUE(searcher.enabled());
  const std::vector<double> c = searcher.startShapeWeights();
  ASSERT_EQ(c.size(), 4u);
  // With the variances of the lips model, weight 0 is -0.55 times √0.0422 ≈ 0.2054 and weight 2 is
  // 0.3 times √0.0016 = 0.04. The first expected value is rounded to four places, hence its wider
  // tolerance.
  EXPECT_NEAR(c[0], -0.1130, 5e-5);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_NEAR(c[2], 0.012, 1e-12);
  EXPECT_EQ(c[3], 0.0);
}

// Members are initialised in declaration order and the searcher is built from the CLM and the
// shape model, so it must stay below them. It shares the shape model with projected(), so both
// turn weights into the same lips.
class MouthSearchTest : public ::testing::Test
{
protected:
  test::SyntheticClm clm = test::lipsClm();
  test::ShapeModelLayout shape_layout = test::lipsShapeModel();
  std::shared_ptr<LinearShapeModel2Dd> shape_model =
      readModel<LinearShapeModel2Dd>(shape_layout.stream());
  MouthSearcher searcher{readModel<LinearShapeTextureModel>(test::writeClm(clm)), shape_model};
  std::vector<dVector3> landmarks = [] {
    std::vector<dVector3> l(8, dVector3(0, 0, 0));
    l[4] = dVector3(-0.025, -0.04, 0.01);
    l[5] = dVector3(0.025, -0.04, 0.01);
    return l;
  }();
  ov::image::ImagePyramid pyramid;
  ov::image::coords::ImageTransformChain chain;

  /// The image points of the mouth of shape weights c.
  std::vector<dVector2> projected(const std::vector<double>& c) const
  {
    // The weights give the flat lips, the landmarks give the matrix and the surface, and pose and
    // lens take the result to pixels. The corners are tied to the landmarks, so other weights
    // change only the lips between them.
    std::vector<dVector2> pca;
    shape_model->computeShape(c, pca);
    dMatrix3x3 m;
    MouthSurface s;
    MouthV2::computeTransform_pca_2_hxy(pca, landmarks, m, s);
    std::vector<dVector2> points;
    MouthV2(c, pca, m, s).project(chain, test::headPose(), points);
    return points;
  }
};

TEST_F(MouthSearchTest, TheFittedMouthCoversTheLipsInTheFrameBetterThanTheStart)
{
  // projected() goes through this chain, so the lens must be set before its first call. The frame
  // gets the same lens, or drawn and projected pixels would disagree.
  chain.setLensParameters(test::frameLens());
  // The lips in the frame: the mouth of these weights, drawn with the CLM's mean patches.
  const std::vector<dVector2> lips = projected({-0.05, 0.03, 0.03});
  std::vector<dVector2> outer;
  convertShapeFromExpressionPCAToNeutralPCA(lips, outer);
  std::vector<std::array<double, 2>> drawn;
  for (const dVector2& p : outer)
    drawn.push_back({p.x(), p.y()});
  auto frame = test::drawFeature(clm, clm.texture_mean, 320, 240, drawn);
  frame->setLensParameters(test::frameLens());
  pyramid.setSourceImage(frame);

  const auto outerError = [&](const std::vector<dVector2>& points) {
    double sum = 0;
    for (int i = 0; i < 8; ++i)
      sum += (points[static_cast<std::size_t>(i)] - lips[static_cast<std::size_t>(i)]).length();
    return sum / 8.0;
  };
  const double start_error = outerError(projected(searcher.startShapeWeights()));
  // The start has to be clearly wrong, or the improvement asked for at the end would mean little.
  // From 2 pixels the fit must get below 1.7.
  ASSERT_GT(start_error, 1.5);

  MouthV2 mouth;
  searcher.search(pyramid, test::headPose(), landmarks, mouth);
  EXPECT_EQ(mouth._coefficients.size(), 3u);
  // The search sets this to zero although the fit need only beat the start, so it does not measure
  // the distance that remains.
  EXPECT_EQ(mouth._error, 0.0);
  ASSERT_EQ(mouth._h_shape.size(), 14u);
  EXPECT_NEAR(mouth._h_shape[0].x(), -0.025, 1e-12);
  EXPECT_NEAR(mouth._h_shape[4].y(), -0.04, 1e-12);
  std::vector<dVector2> found;
  mouth.project(chain, test::headPose(), found);
  EXPECT_LT(outerError(found), 0.85 * start_error);
}

} // namespace mouth_searcher_test
