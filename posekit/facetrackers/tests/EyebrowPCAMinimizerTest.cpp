/*
 * Checks the fit of eyebrow shape parameters to measured points and, optionally, to their motion
 * since the previous state. The measurements are sampled from the same model with known
 * parameters, so a right fit has to find those parameters again. computeResiduals() works on what
 * the last computeShape() call was given, so tests that look at single residuals call
 * computeShape() with dimension 0 first, which sets the data without fitting. The remaining tests
 * cover shapes that cannot be sampled, broken preconditions and bounds the minimiser refuses.
 */
#include "posekit/facetrackers/EyebrowPCAMinimizer.h"
#include "posekit/facetrackers/EyebrowPCAShapeModel.h"
#include "posekit/facetrackers/EyebrowUtilities.h"

#include "FatalTesting.h"
#include "support/DrawnBrows.h"
#include "support/DrawnLips.h"
#include "support/EyebrowModel.h"

#include "posekit/rendering/LinearShapeModel.h"

#include <QtCore/QDataStream>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace eyebrow_pca_minimizer_test {

using FaceTrackerPack::EyebrowPCAMinimizer;
using FaceTrackerPack::EyebrowPCAShapeModel;
using ov::vector::dVector2;
using Bounds = std::vector<std::pair<double, double>>;

/// A model of the synthetic mean with these bases and bounds.
std::shared_ptr<const EyebrowPCAShapeModel> modelWith(const std::vector<std::vector<dVector2>>& bases,
                                                      const Bounds& bounds)
{
  // The model is put together as a byte stream and read back, so the fields must be written in
  // exactly the order in which its stream operator reads them.
  const HeadModelPack::LinearShapeModel<dVector2> shape(posekit::test::syntheticEyebrowMean(), bases);
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << quint32{1};
  const QByteArray shape_bytes = posekit::test::mouthShapeModelFile(shape);
  // Written raw, because streaming the QByteArray itself would put a length in front that the
  // reader does not expect.
  out.writeRawData(shape_bytes.constData(), static_cast<int>(shape_bytes.size()));
  out << 0.0 << 0.95 << -0.25 << 3.5 << 2.5 << 0.15 << 0.26;
  // One pair of bounds for each basis, lower before upper.
  for (const auto& [lower, upper] : bounds)
    out << lower << upper;
  auto model = std::make_shared<EyebrowPCAShapeModel>();
  QDataStream in(bytes);
  in >> *model;
  return model;
}

std::shared_ptr<const EyebrowPCAShapeModel> syntheticModel()
{
  return std::make_shared<EyebrowPCAShapeModel>(posekit::test::syntheticEyebrowModel());
}

/// Positions sampled from the parameters, count per eyebrow.
std::vector<dVector2> positionsOf(const EyebrowPCAShapeModel& model, const std::vector<double>& parameters,
                                  unsigned count = 9)
{
  // Holds the points of both eyebrows. The count reaches the sampling function only through the
  // size of this vector.
  std::vector<dVector2> points(2 * count);
  EXPECT_TRUE(FaceTrackerPack::computeEyebrowsPoints(parameters, model, points));
  return points;
}

TEST(EyebrowPCAMinimizer, RecoversTheParametersOfMeasuredPositions)
{
  struct Case
  {
    const char* what;
    unsigned dim;
    std::vector<double> truth;
    std::vector<double> expected;
  };
  // Serves both as the initial and as the previous state.
  const std::vector<double> start{0.0, 0.0, 0.0, 0.0, 0.0};
  const Case cases[] = {
      {"all five", 5, {0.2, -0.1, 0.05, 0.1, -0.05}, {0.2, -0.1, 0.05, 0.1, -0.05}},
      // Only the first is fitted; the others keep their start values whatever the positions say.
      {"one", 1, {0.2, 0.0, 0.0, 0.1, 0.0}, {0.2, 0.0, 0.0, 0.0, 0.0}},
      // A change past a bound stops at it.
      {"beyond the upper bound", 1, {0.9, 0.0, 0.0, 0.0, 0.0}, {0.6, 0.0, 0.0, 0.0, 0.0}},
      {"beyond the lower bound", 1, {-0.9, 0.0, 0.0, 0.0, 0.0}, {-0.6, 0.0, 0.0, 0.0, 0.0}},
  };
  const auto model = syntheticModel();
  for (const Case& c : cases) {
    EyebrowPCAMinimizer minimizer;
    std::vector<double> out;
    // Empty motions leave only the position differences to be fitted, here for 18 points.
    const double rms = minimizer.computeShape(model, c.dim, start, start, positionsOf(*model, c.truth), {}, out);
    ASSERT_EQ(out.size(), 5u) << c.what;
    for (std::size_t k = 0; k < 5; ++k) {
      // Fitted parameters are compared with a tolerance, the others exactly, since the minimiser
      // must hand them back untouched.
      if (k < c.dim)
        EXPECT_NEAR(out[k], c.expected[k], 1e-5) << c.what << " " << k;
      else
        EXPECT_EQ(out[k], c.expected[k]) << c.what << " " << k;
    }
    EXPECT_LT(rms, EyebrowPCAMinimizer::kNoFit) << c.what;
    // Only here can the residual vanish. In the other cases a parameter is held back by its start
    // value or by a bound, so some error remains even at the best fit.
    if (std::string(c.what) == "all five") {
      EXPECT_LT(rms, 1e-6);
    }
  }
}

TEST(EyebrowPCAMinimizer, ResidualsAreHuberRootsOfPositionAndMotionDifferences)
{
  const auto model = syntheticModel();
  const std::vector<double> zero(5, 0.0);
  const std::vector<double> previous{-0.1, 0.0, 0.0, 0.0, 0.0};
  // Three points per eyebrow make 6 points. With x and y for position and for motion that gives 24
  // residuals, positions at 0 to 11 and motions at 12 to 23.
  std::vector<dVector2> positions = positionsOf(*model, zero, 3);
  // Only the first point is moved: 0.05 lies exactly on the Huber threshold and 0.06 beyond it.
  positions[0] = positions[0] + dVector2(0.05, -0.06);
  const std::vector<dVector2> shape = positionsOf(*model, zero, 3);
  const std::vector<dVector2> before = positionsOf(*model, previous, 3);
  std::vector<dVector2> motions(6);
  // These are the motions the model itself predicts between the two states, so their residuals are
  // zero until the last one is changed below.
  for (std::size_t j = 0; j < 6; ++j)
    motions[j] = shape[j] - before[j];
  motions[5] = motions[5] + dVector2(-0.01, 0.2);

  // D = 0 fits nothing: the result is the RMS at the initial parameters.
  EyebrowPCAMinimizer minimizer;
  std::vector<double> out;
  const double rms = minimizer.computeShape(model, 0, zero, previous, positions, motions, out);
  EXPECT_EQ(out, zero);
  std::vector<double> r(24);
  // With no fitted parameters there is nothing to read, so a null pointer is allowed. The initial
  // state kept from the call above is used.
  minimizer.computeResiduals(nullptr, 0, r.data());
  // Half of 0.05 squared is 0.00125, and on the linear branch 0.05 * (0.06 - 0.025) = 0.00175. The
  // root takes the sign of measured minus modelled, hence the minus for y.
  EXPECT_NEAR(r[0], std::sqrt(0.00125), 1e-12); // quadratic branch at exactly the threshold
  EXPECT_NEAR(r[1], -std::sqrt(0.00175), 1e-12); // linear branch
  for (std::size_t i = 2; i < 22; ++i)
    EXPECT_NEAR(r[i], 0.0, 1e-12) << i;
  // Index 22 is the x motion of the last point, 12 + 2 * 5. Its -0.01 is in the quadratic range,
  // while the 0.2 in y is in the linear one.
  EXPECT_NEAR(r[22], -std::sqrt(0.5 * 0.01 * 0.01), 1e-12);
  EXPECT_NEAR(r[23], std::sqrt(0.05 * (0.2 - 0.025)), 1e-12);
  double sum = 0.0;
  for (double v : r)
    sum += v * v;
  // The mean is taken over all 24 residuals, including those that are zero.
  EXPECT_NEAR(rms, std::sqrt(sum / 24.0), 1e-15);
}

TEST(EyebrowPCAMinimizer, ShapesThatCannotBeSampledGiveLargeResiduals)
{
  // A basis that moves the middle control points in x: far enough, they leave the x order.
  std::vector<dVector2> sideways(6, dVector2(0.0, 0.0));
  // Two entries of root one half give the basis unit length. They point in opposite directions, so
  // both eyebrows are distorted at once.
  sideways[1] = dVector2(std::sqrt(0.5), 0.0);
  sideways[4] = dVector2(-std::sqrt(0.5), 0.0);
  const auto model = modelWith({sideways}, {{-2.0, 2.0}});
  EyebrowPCAMinimizer minimizer;
  std::vector<double> out;
  const std::vector<double> start{0.0};
  // Needed before computeResiduals(), which has no model or positions of its own. Four points per
  // eyebrow without motions make the 16 residuals below.
  minimizer.computeShape(model, 0, start, start, positionsOf(*model, start, 4), {}, out);
  std::vector<double> r(16, 0.0);
  // Well within the bounds of -2 to 2, so it is the order of the control points and not a bound
  // that makes this shape unusable. The middle points move by about 0.35.
  const double out_of_order = 0.5;
  minimizer.computeResiduals(&out_of_order, 1, r.data());
  // Each residual is set to the same 1.0, which makes such a shape a bad choice for the minimiser
  // without stopping the fit.
  for (double v : r)
    EXPECT_EQ(v, 1.0);
  // The fit from inside the order stays there.
  const double rms = minimizer.computeShape(model, 1, start, start, positionsOf(*model, {0.1}, 4), {}, out);
  EXPECT_NEAR(out[0], 0.1, 1e-5);
  EXPECT_LT(rms, 1e-6);
}

TEST(EyebrowPCAMinimizer, PreconditionsAreFatalAndMinimiserErrorsAreWrapped)
{
  const auto model = syntheticModel();
  const std::vector<double> five(5, 0.0);
  const std::vector<double> two(2, 0.0);
  const auto positions = positionsOf(*model, five, 3);
  struct Case
  {
    const char* what;
    std::vector<double> initial, previous;
    std::vector<dVector2> positions, motions;
    const char* message;
  };
  // Five parameters are requested in each case, so states of two values are too short. Positions
  // must number at least three, and motions are either absent or as many as the positions.
  const Case cases[] = {
      {"short initial", two, five, positions, {}, "Precondition failure: initial_state.size()>=minimization_state_dim"},
      {"short previous", five, two, positions, {}, "Precondition failure: prev_state.size()>=minimization_state_dim"},
      {"two positions", five, five, {positions[0], positions[1]}, {},
       "Precondition failure: positions.size()>2 && (motions.empty() || motions.size()==positions.size())"},
      {"motions of another length", five, five, positions, {dVector2(0, 0)},
       "Precondition failure: positions.size()>2 && (motions.empty() || motions.size()==positions.size())"},
  };
  for (const Case& c : cases) {
    EyebrowPCAMinimizer minimizer;
    std::vector<double> out;
    EXPECT_EQ(posekit::test::fatalOf([&] {
                minimizer.computeShape(model, 5, c.initial, c.previous, c.positions, c.motions, out);
              }).message,
              c.message)
        << c.what;
  }

  // Bounds the trust region refuses (lower above upper) come out as the minimiser's own error.
  const auto crossed = modelWith({posekit::test::syntheticEyebrowBases()[0]}, {{0.5, -0.5}});
  EyebrowPCAMinimizer minimizer;
  std::vector<double> out;
  // This error is thrown as an exception of the minimiser's own type, so it is caught directly and
  // not through fatalOf().
  try {
    minimizer.computeShape(crossed, 1, {0.0}, {0.0}, positions, {}, out);
    FAIL() << "nothing thrown";
  } catch (const Debug::Error<EyebrowPCAMinimizer>& error) {
    EXPECT_EQ(error.title(), "EyebrowPCAMinimizer");
    EXPECT_EQ(error.message(), "Trust Region returns ");
  }
}

} // namespace eyebrow_pca_minimizer_test
