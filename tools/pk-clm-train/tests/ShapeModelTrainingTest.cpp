#include "ShapeModelTraining.h"

#include "posekit/facefeatures/LinearShapeModel.h"

#include <QtCore/QDataStream>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>

namespace shape_model_training_test {

using namespace posekit::clmtrain;

// A lips-like mean in the lips frame (y down, as in the image) and two modes that leave the
// corners (0 and 4) where they are, so that the alignment does not mix them.
PointSet trueMean()
{
  return {{-0.32, 0.0}, {-0.16, -0.1}, {0.0, -0.12}, {0.16, -0.1}, {0.32, 0.0},
          {0.16, 0.1},  {0.0, 0.12},   {-0.16, 0.1}, {-0.16, -0.03}, {0.0, -0.04},
          {0.16, -0.03}, {0.16, 0.03}, {0.0, 0.04},  {-0.16, 0.03}};
}

// Mode 0 opens the mouth (y away from the middle), mode 1 lifts the upper lip; each is made
// unit as a vector of 28 numbers.
std::vector<PointSet> trueModes()
{
  PointSet open(14, {0.0, 0.0});
  PointSet lift(14, {0.0, 0.0});
  for (std::size_t i : {1, 2, 3, 8, 9, 10})
    open[i][1] = 1.0, lift[i][1] = 1.0;
  for (std::size_t i : {5, 6, 7, 11, 12, 13})
    open[i][1] = -1.0;
  std::vector<PointSet> modes{open, lift};
  // Gram-Schmidt, then unit length.
  auto dot = [](const PointSet& a, const PointSet& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      s += a[i][0] * b[i][0] + a[i][1] * b[i][1];
    return s;
  };
  const double along = dot(modes[1], modes[0]) / dot(modes[0], modes[0]);
  for (std::size_t i = 0; i < 14; ++i)
    modes[1][i][1] -= along * modes[0][i][1];
  for (PointSet& m : modes) {
    const double norm = std::sqrt(dot(m, m));
    for (PointD& p : m)
      p = {p[0] / norm, p[1] / norm};
  }
  return modes;
}

// Label-like sets: mean + modes with deviations 0.1 and 0.05, a little noise, then a random
// similarity into pixels.
std::vector<PointSet> labelledSets(std::size_t count, unsigned seed)
{
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> angle(-0.4, 0.4), scale(40.0, 160.0), shift(50.0, 500.0);
  const auto modes = trueModes();
  std::vector<PointSet> sets;
  for (std::size_t n = 0; n < count; ++n) {
    PointSet shape = trueMean();
    const double w0 = 0.1 * normal(rng);
    const double w1 = 0.05 * normal(rng);
    for (std::size_t i = 0; i < shape.size(); ++i)
      for (int k = 0; k < 2; ++k)
        shape[i][static_cast<std::size_t>(k)] += w0 * modes[0][i][static_cast<std::size_t>(k)] +
                                                 w1 * modes[1][i][static_cast<std::size_t>(k)] +
                                                 0.0005 * normal(rng);
    const std::complex<double> s = std::polar(scale(rng), angle(rng));
    const std::complex<double> t(shift(rng), shift(rng));
    PointSet pixels;
    for (const PointD& p : shape) {
      const std::complex<double> q = s * std::complex<double>(p[0], p[1]) + t;
      pixels.push_back({q.real(), q.imag()});
    }
    sets.push_back(pixels);
  }
  return sets;
}

double dot(const PointSet& a, const PointSet& b)
{
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    s += a[i][0] * b[i][0] + a[i][1] * b[i][1];
  return s;
}

TEST(ShapeModelTraining, RecoversTheMeanTheModesAndTheirVariancesFromPixelLabels)
{
  const ShapeModelContent model =
      trainShapeModel(labelledSets(400, 3), lipsFrame(), ShapeTrainingParams{});
  const PointSet mean = trueMean();
  ASSERT_EQ(model.mean.size(), mean.size());
  for (std::size_t i = 0; i < mean.size(); ++i) {
    EXPECT_NEAR(model.mean[i][0], mean[i][0], 2e-3) << i;
    EXPECT_NEAR(model.mean[i][1], mean[i][1], 2e-2) << i;
  }
  // The corners sit exactly on the frame's anchors: the mean lips are 0.64 wide.
  EXPECT_NEAR(model.mean[0][0], -0.32, 1e-12);
  EXPECT_NEAR(model.mean[4][0], 0.32, 1e-12);

  // The noise holds far less than 2 % of the variance: two bases.
  ASSERT_EQ(model.bases.size(), 2u);
  ASSERT_EQ(model.variances.size(), 2u);
  const auto modes = trueModes();
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(dot(model.bases[k], model.bases[k]), 1.0, 1e-9) << k;
    EXPECT_GT(std::fabs(dot(model.bases[k], modes[k])), 0.99) << k;
  }
  EXPECT_NEAR(dot(model.bases[0], model.bases[1]), 0.0, 1e-9);
  EXPECT_NEAR(model.variances[0], 0.01, 0.002);
  EXPECT_NEAR(model.variances[1], 0.0025, 0.0005);
}

TEST(ShapeModelTraining, KeepsTheBasesAllowedAndAllOfThemForAFullShare)
{
  const auto sets = labelledSets(100, 5);
  EXPECT_EQ(trainShapeModel(sets, lipsFrame(), {0.98, 1}).bases.size(), 1u);
  // Two bases hold 98 %; a floor of four keeps two more.
  EXPECT_EQ(trainShapeModel(sets, lipsFrame(), {0.98, 25}).bases.size(), 2u);
  EXPECT_EQ(trainShapeModel(sets, lipsFrame(), {0.98, 25, 4}).bases.size(), 4u);
  // Every direction but the four the alignment fixes holds variance.
  const ShapeModelContent all = trainShapeModel(sets, lipsFrame(), {1.0, 25});
  EXPECT_EQ(all.bases.size(), 24u);
  for (std::size_t k = 1; k < all.variances.size(); ++k)
    EXPECT_LE(all.variances[k], all.variances[k - 1]);
}

TEST(ShapeModelTraining, WritesAStreamTheSearchersShapeModelReaderTakes)
{
  const ShapeModelContent model =
      trainShapeModel(labelledSets(60, 7), eyebrowFrame(), ShapeTrainingParams{1.0, 3});
  QDataStream in(model.stream());
  in.setVersion(QDataStream::Qt_4_5);
  ov_ks_fsv2::kelp::LinearShapeModel2Dd read;
  ov_ks_fsv2::kelp::load(in, read);
  ASSERT_EQ(read.numberOfBases(), model.bases.size());
  ASSERT_EQ(read.mean().size(), model.mean.size());
  for (std::size_t i = 0; i < model.mean.size(); ++i) {
    EXPECT_EQ(read.mean()[i].x(), model.mean[i][0]);
    EXPECT_EQ(read.mean()[i].y(), model.mean[i][1]);
    EXPECT_EQ(read.bases().back()[i].y(), model.bases.back()[i][1]);
  }
  EXPECT_EQ(read.variances(), model.variances);
  // The eyebrow frame's anchors.
  EXPECT_NEAR(read.mean()[0].x(), -0.5, 1e-12);
  EXPECT_NEAR(read.mean()[1].x(), 0.5, 1e-12);
}

TEST(ShapeModelTraining, RefusesSetsItCannotAlign)
{
  const PointSet good = trueMean();
  PointSet shut = good;
  shut[4] = shut[0];
  struct Case
  {
    const char* name;
    std::vector<PointSet> sets;
    AnchorFrame frame;
  };
  const std::vector<Case> cases{
      {"one set", {good}, lipsFrame()},
      {"sets of differing sizes", {good, PointSet(good.begin(), good.end() - 1)}, lipsFrame()},
      {"coinciding anchors", {good, shut}, lipsFrame()},
      {"an anchor outside the set", {PointSet(3, {0.0, 0.0}), PointSet(3, {1.0, 0.0})},
       lipsFrame()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(trainShapeModel(c.sets, c.frame, ShapeTrainingParams{}), TrainingError);
  }
}

} // namespace shape_model_training_test
