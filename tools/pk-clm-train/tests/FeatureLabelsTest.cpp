#include "FeatureLabels.h"

#include "posekit/facefeatures/EyebrowSearcherV2.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/MouthSearcher.h"
#include "posekit/numerics/Median.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace feature_labels_test {

using namespace posekit::clmtrain;

const posekit::landmarkdata::AnnotationSet& committed()
{
  static const auto set = posekit::landmarkdata::readAnnotationFolder(PK_LANDMARK_ANNOTATIONS);
  return set;
}

TEST(FeatureLabels, SplitTheCommittedLabelsAsTheSplitSays)
{
  for (const FeatureInfo& feature : features()) {
    SCOPED_TRACE(feature.stem);
    const FeatureLabels labels = featureLabels(committed(), feature);
    EXPECT_GT(labels.training.size(), 100u);
    EXPECT_GT(labels.held_out.size(), 100u);
    for (const auto& s : labels.training) {
      EXPECT_FALSE(committed().split.isHeldOut(s.source, s.id)) << s.source << " " << s.id;
      EXPECT_EQ(s.pixels.size(), feature.landmarks.size());
    }
    for (const auto& s : labels.held_out)
      EXPECT_TRUE(committed().split.isHeldOut(s.source, s.id)) << s.source << " " << s.id;
  }
}

double y(const ShapeModelContent& m, std::size_t i) { return m.mean[i][1]; }

// The frames keep the image's orientation: y grows downwards.
TEST(FeatureLabels, TrainedMeansKeepTheImagesOrientation)
{
  const auto& list = features();
  const ShapeModelContent lips = trainFeatureShapeModel(featureLabels(committed(), list[0]), list[0]);
  EXPECT_NEAR(lips.mean[4][0] - lips.mean[0][0], 0.64, 1e-9);
  for (std::size_t i : {1, 2, 3}) {
    EXPECT_LT(y(lips, i), y(lips, 7 + i)) << "outer above inner upper lip at " << i;
    EXPECT_LT(y(lips, 7 + i), 0.0) << i;
  }
  for (std::size_t i : {5, 6, 7})
    EXPECT_GT(y(lips, i), y(lips, 6 + i)) << "outer below inner lower lip at " << i;
  EXPECT_GE(lips.bases.size(), kMinShapeBases);
  EXPECT_LE(lips.bases.size(), 25u);

  for (const FeatureInfo& side : {list[1], list[2]}) {
    SCOPED_TRACE(side.stem);
    const ShapeModelContent brow = trainFeatureShapeModel(featureLabels(committed(), side), side);
    for (std::size_t i : {2, 3, 4})
      EXPECT_LT(y(brow, i), -0.1) << "brow point " << i << " above the eye corners";
    // From the first anchor's side to the second's, as the anchors.
    EXPECT_LT(brow.mean[2][0], brow.mean[3][0]);
    EXPECT_LT(brow.mean[3][0], brow.mean[4][0]);
    EXPECT_GE(brow.bases.size(), kMinShapeBases);
    EXPECT_LE(brow.bases.size(), 7u);
  }
}

// The searchers carry a mean shape onto the head by the similarity that takes its anchors
// onto the head landmarks, a half turn about the view: the upper lip must then come out
// above the mouth corners and the brows above the eyes, and the two mean brows placed on
// their eyes must be close to mirror images under the symmetry step's pairing (brow point i
// of the right eyebrow with point 6 - i of the left).
TEST(FeatureLabels, MeanShapesPlacedOnTheHeadModelStandUpright)
{
  const auto& list = features();
  const ov_ks_fsv2::kelp::HeadModelMesh head;
  const std::vector<ov::vector::dVector3> landmarks = head.hLandmarks({0, 1, 2, 3, 4, 5, 6, 7});
  const auto pca = [](const ShapeModelContent& m) {
    std::vector<ov::vector::dVector2> points;
    for (const PointD& p : m.mean)
      points.emplace_back(p[0], p[1]);
    return points;
  };

  const ShapeModelContent lips = trainFeatureShapeModel(featureLabels(committed(), list[0]), list[0]);
  const ov_ks_fsv2::kelp::MouthV2 mouth = [&] {
    ov::matrix::dMatrix3x3 matrix;
    ov_ks_fsv2::kelp::MouthSurface surface;
    ov_ks_fsv2::kelp::MouthV2::computeTransform_pca_2_hxy(pca(lips), landmarks, matrix, surface);
    return ov_ks_fsv2::kelp::MouthV2({}, pca(lips), matrix, surface);
  }();
  const double corner_y = (landmarks[4].y() + landmarks[5].y()) / 2.0;
  for (std::size_t i : {1, 2, 3})
    EXPECT_GT(mouth._h_shape[i].y(), corner_y + 0.002) << "upper lip point " << i;
  for (std::size_t i : {5, 6, 7})
    EXPECT_LT(mouth._h_shape[i].y(), corner_y - 0.002) << "lower lip point " << i;
  // The head model's own upper and lower lip, for scale.
  EXPECT_NEAR(mouth._h_shape[2].y(), head.hLandmarks({101}).front().y(), 0.004);
  EXPECT_NEAR(mouth._h_shape[6].y(), head.hLandmarks({104}).front().y(), 0.004);

  std::vector<ov_ks_fsv2::kelp::EyebrowV2> brows;
  for (const FeatureInfo& side : {list[1], list[2]}) {
    SCOPED_TRACE(side.stem);
    const ShapeModelContent brow = trainFeatureShapeModel(featureLabels(committed(), side), side);
    const std::vector<ov::vector::dVector3> corners =
        head.hLandmarks({side.landmarks[0], side.landmarks[1]});
    brows.emplace_back(pca(brow), ov_ks_fsv2::kelp::EyebrowV2::similarity(pca(brow), corners));
    for (std::size_t i : {2, 3, 4}) {
      EXPECT_GT(brows.back()._h_shape[i].y(), corners[0].y() + 0.01) << "brow point " << i;
      // Near the head model's own brow point of that id.
      const auto own = head.hLandmarks({side.landmarks[i]}).front();
      EXPECT_LT((brows.back()._h_shape[i] - own).length(), 0.01) << side.landmarks[i];
    }
  }
  // The brow ends lie about 4 cm apart across a brow, so a pairing the wrong way round is
  // far beyond these bounds; the person's brows are not quite mirror images.
  for (std::size_t i : {2, 3, 4}) {
    const ov::vector::dVector3& right = brows[0]._h_shape[i];
    const ov::vector::dVector3& left = brows[1]._h_shape[6 - i];
    EXPECT_NEAR(right.x(), -left.x(), 0.008) << i;
    EXPECT_NEAR(right.y(), left.y(), 0.008) << i;
  }
}

// The bases learnt on the training images explain the held-out images: the part of an
// aligned held-out set that the bases leave is, by median, well below its distance from
// the mean.
TEST(FeatureLabels, ShapeBasesExplainTheHeldOutLabels)
{
  for (const FeatureInfo& feature : features()) {
    SCOPED_TRACE(feature.stem);
    const FeatureLabels labels = featureLabels(committed(), feature);
    const ShapeModelContent model = trainFeatureShapeModel(labels, feature);
    std::vector<double> from_mean;
    std::vector<double> left;
    for (const auto& s : labels.held_out) {
      const PointSet aligned = alignToFrame(s.pixels, feature.frame);
      std::vector<double> d;
      for (std::size_t i = 0; i < aligned.size(); ++i)
        d.insert(d.end(), {aligned[i][0] - model.mean[i][0], aligned[i][1] - model.mean[i][1]});
      double sq = 0;
      for (double v : d)
        sq += v * v;
      from_mean.push_back(std::sqrt(sq));
      for (const PointSet& basis : model.bases) {
        double w = 0;
        for (std::size_t i = 0; i < basis.size(); ++i)
          w += basis[i][0] * d[2 * i] + basis[i][1] * d[2 * i + 1];
        for (std::size_t i = 0; i < basis.size(); ++i) {
          d[2 * i] -= w * basis[i][0];
          d[2 * i + 1] -= w * basis[i][1];
        }
      }
      sq = 0;
      for (double v : d)
        sq += v * v;
      left.push_back(std::sqrt(sq));
    }
    const double median_from_mean = StatsPack::Detail::scalarMedian(from_mean);
    const double median_left = StatsPack::Detail::scalarMedian(left);
    std::printf("%s: held-out median distance from the mean %.4f, left by the bases %.4f\n",
                feature.stem, median_from_mean, median_left);
    EXPECT_LT(median_left, 0.6 * median_from_mean);
  }
}

} // namespace feature_labels_test
