/*
 * Checks how a five-point eyebrow is fitted to head landmarks, mirrored between the two sides and
 * searched for in an image. A mean shape in PCA coordinates and two landmarks give a similarity,
 * which carries the shape into the head frame, from where a pose and a lens project it to pixels.
 * Points 0 and 1 are the anchors that stay on the landmarks through all of this, while points 2 to
 * 4 may move. The searcher is run without models, with models read from a bundle and with models
 * handed to it directly.
 */
#include "posekit/facefeatures/EyebrowSearcherV2.h"

#include "SearcherTesting.h"

#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <QtCore/QDataStream>
#include <gtest/gtest.h>

namespace eyebrow_searcher_test {

using namespace ov_ks_fsv2::kelp;
using ov::facedetection::test::messageOf;
using ov::facedetection::test::preconditionFailed;
using ov::matrix::dMatrix3x3;
using ov::string::String;
using ov::vector::dVector2;
using ov::vector::dVector3;
using test::readModel;
using test::TestBundles;
using test::WarningLog;

std::vector<dVector2> pcaOf(const std::vector<test::Point2d>& points)
{
  std::vector<dVector2> out;
  for (const auto& p : points)
    out.emplace_back(p[0], p[1]);
  return out;
}

void expectNear(const dVector3& a, const dVector3& b, double tolerance)
{
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_NEAR(a[k], b[k], tolerance) << k;
}

TEST(EyebrowV2, TheSimilarityPutsTheAnchorsOnTheLandmarksAndTheBrowDeeper)
{
  const std::vector<dVector3> landmarks{dVector3(-0.045, 0.03, 0.0), dVector3(-0.015, 0.032, 0.0)};
  const auto pca = pcaOf(test::eyebrowMean(0));
  const dMatrix3x3 m = EyebrowV2::similarity(pca, landmarks);
  const EyebrowV2 brow(pca, m);
  EXPECT_EQ(brow._num_points, 5);
  ASSERT_EQ(brow._h_shape.size(), 5u);
  // Only x and y are compared with the landmarks, because the depth comes from the curve checked
  // below. The landmark at x = -0.045 has z = 0, whereas the curve gives 3.33 * 0.002025 -
  // 0.00424, about 0.0025.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(brow._h_shape[i].x(), landmarks[i].x(), 1e-12);
    EXPECT_NEAR(brow._h_shape[i].y(), landmarks[i].y(), 1e-12);
  }
  // The depth is a parabola in x, and the brow points 2 to 4 lie another 0.007 below it in z. That
  // offset is constant, so it drops out of the slope: the normals follow the derivative 6.66 * x
  // for anchors and brow points alike, for example -0.2997 at x = -0.045.
  for (std::size_t i = 0; i < 5; ++i) {
    const double x = brow._h_shape[i].x();
    EXPECT_NEAR(brow._h_shape[i].z(), 3.33 * x * x - 0.00424 - (i >= 2 ? 0.007 : 0.0), 1e-15);
    EXPECT_NEAR(brow._h_normals[i].x() / -brow._h_normals[i].z(), 6.66 * x, 1e-12);
  }
  // Construction neither projects nor scores the shape, so there are no image points yet and the
  // error is still the largest double.
  EXPECT_TRUE(brow._image_points.empty());
  EXPECT_EQ(brow._error, DBL_MAX);

  // Back into the PCA frame.
  const auto back = EyebrowV2::headToPca(brow._h_shape, m);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(back[i].x(), pca[i].x(), 1e-9);
    EXPECT_NEAR(back[i].y(), pca[i].y(), 1e-9);
  }
  // Two coinciding PCA points span no length from which a scale could be derived, so they are
  // refused.
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>([&] {
              (void)EyebrowV2::similarity({dVector2(1, 1), dVector2(1, 1)}, landmarks);
            }),
            preconditionFailed("delta > 0.0"));
}

TEST(EyebrowV2, EnforceSymmetryMirrorsPartnersAndKeepsTheAnchors)
{
  const auto pose = test::headPose();
  ov::image::coords::ImageTransformChain chain;
  chain.setLensParameters(test::frameLens());
  const std::vector<dVector3> right_anchors{dVector3(-0.05, 0.03, 0), dVector3(-0.015, 0.031, 0)};
  const std::vector<dVector3> left_anchors{dVector3(0.014, 0.029, 0), dVector3(0.052, 0.033, 0)};
  const auto right_pca = pcaOf(test::eyebrowMean(0));
  const auto left_pca = pcaOf(test::eyebrowMean(1));
  EyebrowV2 right(right_pca, EyebrowV2::similarity(right_pca, right_anchors));
  EyebrowV2 left(left_pca, EyebrowV2::similarity(left_pca, left_anchors));
  // enforceSymmetry changes both eyebrows in place, so copies keep the shapes that the expected
  // averages are computed from.
  const EyebrowV2 right_before = right;
  const EyebrowV2 left_before = left;

  EyebrowV2::enforceSymmetry(chain, pose, left, right);
  // The brow points run in opposite directions on the two sides, so partners are i and 6 - i: 2
  // with 4, 3 with 3 and 4 with 2. The new right x is half of right x minus left x, the mean after
  // the left one is mirrored in x = 0. The left point then takes the negated x and the same y and
  // z.
  for (std::size_t i = 2; i < 5; ++i) {
    const std::size_t b = 5 - i + 1;
    EXPECT_NEAR(left._h_shape[b].x(), -right._h_shape[i].x(), 1e-15);
    EXPECT_EQ(left._h_shape[b].y(), right._h_shape[i].y());
    EXPECT_EQ(left._h_shape[b].z(), right._h_shape[i].z());
    EXPECT_NEAR(right._h_shape[i].x(),
                (right_before._h_shape[i].x() - left_before._h_shape[b].x()) / 2, 1e-15);
  }
  // The anchors are compared exactly: they were given as unsymmetric landmarks, -0.05 against
  // 0.052 for the outer ones, and must not be averaged.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(right._h_shape[i], right_before._h_shape[i]);
    EXPECT_EQ(left._h_shape[i], left_before._h_shape[i]);
  }
  // Moving the head points must carry everything derived from them along. The image points equal a
  // fresh projection, the PCA shape maps back onto the head shape, and the normals match those of
  // an eyebrow rebuilt from the PCA shape and its matrix.
  for (const EyebrowV2* brow : {&left, &right}) {
    ASSERT_EQ(brow->_image_points.size(), 5u);
    std::vector<dVector2> projected;
    brow->project(chain, pose, projected);
    EXPECT_EQ(brow->_image_points, projected);
    const auto head = EyebrowV2::pcaToHead(brow->_pca_shape, brow->_pca_to_hxy);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(head[i].x(), brow->_h_shape[i].x(), 1e-12);
      EXPECT_NEAR(head[i].y(), brow->_h_shape[i].y(), 1e-12);
      expectNear(brow->_h_normals[i], EyebrowV2(brow->_pca_shape, brow->_pca_to_hxy)._h_normals[i],
                 1e-9);
    }
  }

  // Only the head shape loses a point here, which is enough to trip the size check, as partners
  // are paired by index.
  EyebrowV2 shorter = left_before;
  shorter._h_shape.pop_back();
  EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>(
                [&] { EyebrowV2::enforceSymmetry(chain, pose, shorter, right); }),
            preconditionFailed("left_eyebrow_h_shape.size() == right_eyebrow_h_shape.size()"));
}

TEST(EyebrowSearcherV2, WithoutResourcesItWarnsAndLeavesADefaultEyebrowAlone)
{
  const TestBundles bundles;
  const ov::debug::log::testing::ScopedLoggingLevel level(1);
  // The recorder has to exist before the searcher, since the warning is issued during
  // construction.
  WarningLog log;
  const EyebrowSearcherV2 searcher(1, String("facesearchv2_level1=absent"));
  EXPECT_FALSE(searcher.enabled());
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].first, "ov_ks_fsv2::kelp::EyebrowSearcherV2::EyebrowSearcherV2");
  EXPECT_EQ(log.entries[0].second, "Eyebrow searching disabled - no resources could be loaded");

  // The pyramid has no source image and the landmark list is empty, so a disabled searcher has to
  // return before using either.
  ov::image::ImagePyramid pyramid;
  EyebrowV2 eyebrow;
  searcher.search(pyramid, test::headPose(), {}, eyebrow);
  EXPECT_EQ(eyebrow._pca_to_hxy, EyebrowV2()._pca_to_hxy);
  EXPECT_TRUE(eyebrow._h_shape.empty());
  EXPECT_TRUE(eyebrow._image_points.empty());
  EXPECT_EQ(eyebrow._error, DBL_MAX);
}

// The side ids 0 and 7 show that the left models are not tied to the id 1: the searcher made with
// 7 must hold the mean shape of side 1.
TEST(EyebrowSearcherV2, EachSideReadsItsOwnModelsFromOneBundle)
{
  const TestBundles bundles;
  const String list("facesearchv2_level1=testclm");
  const EyebrowSearcherV2 right(0, list);
  const EyebrowSearcherV2 left(7, list);
  ASSERT_TRUE(right.enabled());
  ASSERT_TRUE(left.enabled());
  for (auto [searcher, side] : {std::pair{&right, 0}, {&left, 1}}) {
    const auto expected = test::eyebrowMean(side);
    const auto& mean = searcher->shapeModel()->mean();
    ASSERT_EQ(mean.size(), expected.size());
    for (std::size_t i = 0; i < mean.size(); ++i)
      EXPECT_EQ(mean[i], dVector2(expected[i][0], expected[i][1])) << side << ": " << i;
  }
}

TEST(EyebrowSearcherV2, SearchKeepsTheAnchorsAndReportsTheClmPoints)
{
  const test::SyntheticClm clm = test::eyebrowClm(0);
  const auto shape_model = readModel<LinearShapeModel2Dd>(test::eyebrowShapeModel(0).stream());
  const EyebrowSearcherV2 searcher(readModel<LinearShapeTextureModel>(test::writeClm(clm)),
                                   shape_model);
  const std::vector<dVector3> landmarks{dVector3(-0.05, 0.03, 0.0), dVector3(-0.015, 0.031, 0.0)};
  ov::image::coords::ImageTransformChain chain;
  chain.setLensParameters(test::frameLens());

  // The brow drawn at the mean eyebrow's projection, two pixels lower.
  const auto pca = pcaOf(test::eyebrowMean(0));
  std::vector<dVector2> projected;
  EyebrowV2(pca, EyebrowV2::similarity(pca, landmarks)).project(chain, test::headPose(), projected);
  std::vector<std::array<double, 2>> drawn;
  for (const dVector2& p : projected)
    drawn.push_back({p.x(), p.y() + 2.0});
  auto frame = test::drawFeature(clm, clm.texture_mean, 320, 240, drawn);
  // The frame carries the same lens as the chain, so the points projected above and those found by
  // the search are in the same pixel coordinates.
  frame->setLensParameters(test::frameLens());
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(frame);

  EyebrowV2 eyebrow;
  searcher.search(pyramid, test::headPose(), landmarks, eyebrow);
  // The search must replace the initial DBL_MAX, here by exactly 0.
  EXPECT_EQ(eyebrow._error, 0.0);
  ASSERT_EQ(eyebrow._h_shape.size(), 5u);
  ASSERT_EQ(eyebrow._image_points.size(), 5u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(eyebrow._h_shape[i].x(), landmarks[i].x(), 1e-12);
    EXPECT_NEAR(eyebrow._h_shape[i].y(), landmarks[i].y(), 1e-12);
  }
  // The CLM's points moved towards the drawn brow.
  double before = 0;
  double after = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const dVector2 d(drawn[i][0], drawn[i][1]);
    before += (projected[i] - d).length();
    after += (eyebrow._image_points[i] - d).length();
  }
  EXPECT_LT(after, 0.75 * before);
}

} // namespace eyebrow_searcher_test
