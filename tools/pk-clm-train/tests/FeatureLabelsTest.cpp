#include "FeatureLabels.h"

#include "posekit/numerics/Median.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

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

TEST(FeatureLabels, TrainedMeansLieUprightInTheirFrames)
{
  const auto& list = features();
  const ShapeModelContent lips = trainFeatureShapeModel(featureLabels(committed(), list[0]), list[0]);
  EXPECT_NEAR(lips.mean[4][0] - lips.mean[0][0], 0.64, 1e-9);
  for (std::size_t i : {1, 2, 3}) {
    EXPECT_GT(y(lips, i), y(lips, 7 + i)) << "outer above inner upper lip at " << i;
    EXPECT_GT(y(lips, 7 + i), 0.0) << i;
  }
  for (std::size_t i : {5, 6, 7})
    EXPECT_LT(y(lips, i), y(lips, 6 + i)) << "outer below inner lower lip at " << i;
  EXPECT_LE(lips.bases.size(), 25u);

  for (const FeatureInfo& side : {list[1], list[2]}) {
    SCOPED_TRACE(side.stem);
    const ShapeModelContent brow = trainFeatureShapeModel(featureLabels(committed(), side), side);
    for (std::size_t i : {2, 3, 4})
      EXPECT_GT(y(brow, i), 0.1) << "brow point " << i << " above the eye corners";
    EXPECT_LE(brow.bases.size(), 7u);
    EXPECT_GE(brow.bases.size(), 1u);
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
      const PointSet aligned = alignToFrame(mirroredY(s.pixels), feature.frame);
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

} // namespace
