// Head poses from landmarks, and the joint fit of poses and shape over several views,
// on synthetic landmarks projected through pinhole and distorted chains.

#include "HeadTrackerTestSupport.h"

#include "posekit/headmodel/PoseEstimation.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace pose_estimation_test {

using namespace PoseEstimationPack;
using ov::image::coords::ImageTransformChain;
using ov::projgeom::dEuclidean3D;
using ov::projgeom::RotationQuaternion;
using ov::vector::dVector2;
using ov::vector::dVector3;

// No distortion, equal focal lengths and the centre at half the image size.
ImageTransformChain pinhole()
{
  return ImageTransformChain(ov::image::coords::LensParameters(600, 600, 320, 240, 0, 0, 640, 480));
}
ImageTransformChain distorted()
{
  // Differs from the pinhole chain in focal length and centre as well as in distortion, so mixing
  // up the chains of two views would change the landmarks.
  return ImageTransformChain(
      ov::image::coords::LensParameters(600, 610, 330, 235, 0, -0.25, 0.08, 0, 0, 0, 640, 480));
}

dEuclidean3D pose(double w, double x, double y, double z, double tx, double ty, double tz)
{
  // The tag has the components scaled to unit length, so callers may give rounded ones: (0.95,
  // 0.1, -0.25, 0.05) has length 0.989.
  return dEuclidean3D(RotationQuaternion<double>(w, x, y, z, ov::projgeom::normalizeComponents),
                      dVector3(tx, ty, tz));
}

// A face-sized, non-planar set of head points (metres).
Points3 headPoints()
{
  // Tests below write the count of ten out as numbers, in weight lists and residual offsets, so
  // adding a point here means changing them.
  return {dVector3(0.045, 0.03, 0.01),   dVector3(0.015, 0.03, 0.02),
          dVector3(-0.015, 0.03, 0.02),  dVector3(-0.045, 0.03, 0.01),
          dVector3(0.025, -0.05, 0.015), dVector3(-0.025, -0.05, 0.015),
          dVector3(0.0, -0.005, 0.05),   dVector3(0.0, -0.075, 0.02),
          dVector3(0.07, 0.0, -0.06),    dVector3(-0.07, 0.0, -0.06)};
}

Points2 project(const Points3& points, const dEuclidean3D& P, const ImageTransformChain& chain)
{
  // Landmarks are exact to rounding, with no noise added, which is why fitted poses can be held to
  // 1e-9.
  Points2 l;
  for (const dVector3& p : points)
    l.push_back(chain.p_from_c(P.transformPoint(p)));
  return l;
}

void expectPose(const dEuclidean3D& a, const dEuclidean3D& b, double tolerance)
{
  // Compares quaternion components, so q and -q count as different though they are the same
  // rotation. The true poses all have positive w, and a fit has to return that sign.
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_NEAR(a.rotation()[i], b.rotation()[i], tolerance) << "rotation " << i;
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(a.translation()[i], b.translation()[i], tolerance) << "translation " << i;
}

TEST(PoseEstimationTest, AKnownPoseIsRecoveredWithAndWithoutDistortion)
{
  const dEuclidean3D truth = pose(0.95, 0.1, -0.25, 0.05, 0.04, -0.03, 0.65);
  for (const ImageTransformChain& chain : {pinhole(), distorted()}) {
    SCOPED_TRACE(chain.hasLensDistortion() ? "distorted" : "pinhole");
    Points2 l = project(headPoints(), truth, chain);
    dEuclidean3D monocular;
    // The pose from this call is held to 1e-4 only; the refined one below must reach 1e-9 on the
    // same landmarks.
    EXPECT_TRUE(computePose(headPoints(), l, chain, monocular, 1e-10, 1e-12, 1000));
    expectPose(monocular, truth, 1e-4);

    dEuclidean3D refined;
    EXPECT_TRUE(computePoseWithRefinement(headPoints(), l, chain, refined));
    expectPose(refined, truth, 1e-9);

    // Missing landmarks are left out; a wild value in their place changes nothing.
    l[2] = missingLandmark();
    // Eight landmarks remain, 16 residuals for 6 unknowns, so the pose is still well determined.
    l[7] = missingLandmark();
    EXPECT_TRUE(computePoseWithRefinement(headPoints(), l, chain, refined));
    expectPose(refined, truth, 1e-9);
  }
}

TEST(PoseEstimationTest, TheRefinedPoseIsReturnedWhenTheStartDoesNotConverge)
{
  const dEuclidean3D truth = pose(0.8, 0.3, -0.45, 0.2, 0.1, 0.05, 0.4);
  const ImageTransformChain chain = distorted();
  const Points2 l = project(headPoints(), truth, chain);
  dEuclidean3D start;
  // Asserted because the test means nothing if this start converges. The head is turned by about
  // 72 degrees, and computePose gives up with these arguments, whereas the refinement must still
  // report success.
  ASSERT_FALSE(computePose(headPoints(), l, chain, start, 1e-5, 1e-8, 4));
  dEuclidean3D refined;
  EXPECT_TRUE(computePoseWithRefinement(headPoints(), l, chain, refined));
  expectPose(refined, truth, 1e-9);
}

TEST(PoseEstimationTest, APoseNeedsThreeLandmarks)
{
  const dEuclidean3D truth = pose(1, 0, 0, 0, 0, 0, 0.6);
  const Points3 h = headPoints();
  Points2 l = project(h, truth, pinhole());
  for (std::size_t i = 3; i < l.size(); ++i)
    l[i] = missingLandmark();
  // Three present: 6 residuals for 6 unknowns. The error borrows the chain.
  const ImageTransformChain chain = pinhole();
  detail::PoseError three(h, l, chain);
  // Filled with -1 so that an entry f leaves unwritten would show. The count covers missing
  // landmarks too, whose residuals must come out as 0.
  std::vector<double> residuals(three.numberOfResiduals(), -1.0);
  std::vector<double> x(6, 0.0);
  detail::poseToParameters(truth, x.data());
  three.f(x.data(), residuals.data());
  for (double r : residuals)
    EXPECT_NEAR(r, 0.0, 1e-9);

  // Two landmarks give 4 residuals for 6 unknowns. The error's constructor and the pose function
  // must both refuse with the same message.
  l[2] = missingLandmark();
  for (const auto& call : {std::function<void()>([&] { detail::PoseError two(h, l, pinhole()); }),
                           std::function<void()>([&] {
                             dEuclidean3D p;
                             computePoseWithRefinement(h, l, pinhole(), p);
                           })}) {
    const auto fatal = headtracking_test::fatalOf(call);
    EXPECT_EQ(fatal.title, "Fatal Error");
    EXPECT_EQ(fatal.message,
              "Precondition failure: numberOfResiduals()-ignores >= numberOfUnknowns()");
  }

  // One landmark fewer than head points. The messages differ by an underscore: computePose checks
  // its own arguments, the error class its members.
  const Points2 shorter(l.begin(), l.end() - 1);
  EXPECT_EQ(headtracking_test::fatalOf([&] {
              dEuclidean3D p;
              computePose(h, shorter, pinhole(), p, 1e-5, 1e-8, 4);
            }).message,
            "Precondition failure: h_points.size() == l_points.size()");
  EXPECT_EQ(headtracking_test::fatalOf([&] { detail::PoseError e(h, shorter, pinhole()); }).message,
            "Precondition failure: _h_points.size() == _l_points.size()");
  EXPECT_EQ(headtracking_test::fatalOf([&] {
              three.convert({1, 2});
            }).message,
            "Precondition failure: params.size() == numberOfUnknowns()");
}

// ---- The joint fit -------------------------------------------------------------

// Ten points, the mean a head, with two smooth modes (a wider face, a longer nose).
ShapeModel shapeModel()
{
  // A coefficient of 1 in the first mode widens x by a tenth, 0.045 to 0.0495. In the second it
  // moves the point at z = 0.05 forward by 0.01, while the maximum keeps the two points behind z =
  // 0 at their depth.
  const Points3 mean = headPoints();
  Points3 wide, nose;
  for (const dVector3& p : mean) {
    wide.push_back(dVector3(0.1 * p.x(), 0.0, 0.0));
    nose.push_back(dVector3(0.0, 0.02 * p.y(), 0.2 * std::max(0.0, p.z())));
  }
  return ShapeModel(mean, {wide, nose});
}

// The lists run in parallel, one entry a view: landmarks, the chain that projected them, the true
// pose, and the disturbed pose a fit starts from.
struct Scene
{
  std::vector<Points2> l_points;
  Chains chains;
  Poses poses;
  Poses starts;
};

Scene scene(unsigned views, const std::vector<double>& coefficients)
{
  // Three poses are listed, so views must not exceed 3.
  const Poses truth = {pose(0.97, 0.02, 0.2, 0.01, 0.02, 0.0, 0.6),
                       pose(0.98, -0.05, -0.18, 0.0, -0.03, 0.01, 0.65),
                       pose(0.96, 0.2, 0.02, -0.03, 0.0, -0.02, 0.55)};
  const ShapeModel model = shapeModel();
  Points3 shape;
  model.computeShape(coefficients, shape);
  Scene s;
  for (unsigned v = 0; v < views; ++v) {
    // Even views are pinhole and odd ones distorted. The chain has to be stored before the
    // landmarks are made, since they are projected through the last one in the list.
    s.chains.push_back(v % 2 ? distorted() : pinhole());
    s.poses.push_back(truth[v]);
    s.l_points.push_back(project(shape, truth[v], s.chains.back()));
    // Starts a few degrees and centimetres off.
    s.starts.push_back(dEuclidean3D(pose(0.999, 0.02, -0.03, 0.01, 0, 0, 0).rotation(),
                                    dVector3(0.01, -0.01, 0.03))
                           .compose(truth[v]));
  }
  return s;
}

TEST(PoseEstimationTest, TheJointFitReturnsTheGeneratingShapeAndPoses)
{
  const std::vector<double> truth = {0.6, -0.4};
  for (unsigned views : {2u, 3u}) {
    SCOPED_TRACE(views);
    const Scene s = scene(views, truth);
    // Two views give 40 landmark residuals and 30 prior ones for 14 unknowns: six a pose and two
    // coefficients. The prior pulls the shape towards the mean, so its weight is kept at 1e-7 and
    // the coefficients get a wider tolerance than the poses.
    const std::vector<double> weights(10, 1.0);
    Poses poses;
    std::vector<double> coefficients;
    EXPECT_TRUE(computePosesAndShapeApriori(shapeModel(), s.l_points, s.chains, s.starts,
                                            {0.0, 0.0}, 1e-7, weights, poses, coefficients));
    ASSERT_EQ(poses.size(), views);
    ASSERT_EQ(coefficients.size(), 2u);
    EXPECT_NEAR(coefficients[0], truth[0], 1e-3);
    EXPECT_NEAR(coefficients[1], truth[1], 1e-3);
    for (unsigned v = 0; v < views; ++v)
      expectPose(poses[v], s.poses[v], 1e-5);
  }
}

TEST(PoseEstimationTest, ThePriorWeightOfOneViewIsXqOverP)
{
  const Scene s = scene(1, {0.0, 0.0});
  const ShapeModel model = shapeModel();
  double p2 = 0.0, q2 = 0.0;
  // The head's origin in the image: transforming zero leaves just the translation. Here q is the
  // root of the summed squared pixel distances from it, p the same for the mean points in metres,
  // so q / p scales metres to pixels. The starting poses are used, not the true ones.
  const dVector2 o = s.chains[0].p_from_c(s.starts[0].translation());
  for (const dVector3& M : model.mean()) {
    p2 += M.x() * M.x() + M.y() * M.y() + M.z() * M.z();
    const dVector2 d = s.chains[0].p_from_c(s.starts[0].transformPoint(M)) - o;
    q2 += d.x() * d.x() + d.y() * d.y();
  }
  EXPECT_NEAR(detail::aprioriPriorWeight(model, s.chains, s.starts, 0.3),
              0.3 * std::sqrt(q2) / std::sqrt(p2), 1e-9);
  // Two views weigh twice, each with its own spread.
  const Scene two = scene(2, {0.0, 0.0});
  // Number of views times the mean of their spreads over p. For two views this comes to l0 + l1,
  // so the prior grows along with the landmark residuals.
  const double l2 = detail::aprioriPriorWeight(model, two.chains, two.starts, 0.3);
  const double l0 = detail::aprioriPriorWeight(model, {two.chains[0]}, {two.starts[0]}, 0.3);
  const double l1 = detail::aprioriPriorWeight(model, {two.chains[1]}, {two.starts[1]}, 0.3);
  EXPECT_NEAR(l2, 2.0 * (l0 + l1) / 2.0, 1e-9); // the same p for both views
}

TEST(PoseEstimationTest, WithoutCoefficientsOnlyThePosesMove)
{
  const Scene s = scene(2, {0.0, 0.0}); // landmarks of the mean shape
  const std::vector<double> weights(10, 1.0);
  Poses poses;
  // A leftover value that the fit must clear, since no coefficients are asked for.
  std::vector<double> coefficients = {7.0};
  EXPECT_TRUE(computePosesAndShapeApriori(shapeModel(), s.l_points, s.chains, s.starts, {}, 0.5,
                                          weights, poses, coefficients));
  EXPECT_TRUE(coefficients.empty());
  for (unsigned v = 0; v < 2; ++v)
    expectPose(poses[v], s.poses[v], 1e-9);

  const ShapeModel model = shapeModel();
  detail::AprioriPosesAndShapeError error(0, model, s.l_points, s.chains, 0.5, weights);
  EXPECT_EQ(error.numberOfUnknowns(), 12u);
  // Each point has two pixel residuals in each of the two views and three prior ones: 10 * 7 = 70.
  // The first 40 are the landmarks'; the prior's start at 40 and are 0 when no coefficient can
  // move the shape.
  EXPECT_EQ(error.numberOfResiduals(), 10u * (2 * 2 + 3));
  std::vector<double> x(12), r(error.numberOfResiduals(), -1.0);
  detail::poseToParameters(s.starts[0], x.data());
  detail::poseToParameters(s.starts[1], x.data() + 6);
  error.f(x.data(), r.data());
  for (std::size_t i = 40; i < r.size(); ++i)
    EXPECT_EQ(r[i], 0.0) << i;
}

TEST(PoseEstimationTest, ResidualsAreWeightedAndThePriorCountsInItsOrder)
{
  const Scene s = scene(1, {0.0, 0.0});
  std::vector<double> weights(10, 1.0);
  // One weight differs from the rest, so a weight left out or applied to the wrong point shows up.
  weights[3] = 2.0;
  const ShapeModel model = shapeModel();
  detail::AprioriPosesAndShapeError error(2, model, s.l_points, s.chains, 0.5, weights);
  std::vector<double> x(8), r(error.numberOfResiduals());
  detail::poseToParameters(s.poses[0], x.data());
  // The coefficients follow the six pose parameters. The prior measures how far each point has
  // moved from the mean, not the coefficient itself: for point 3 in x, 0.5 * 2 * 0.1 * -0.045 =
  // -0.0045, stored from index 20 on.
  x[6] = 1.0; // one unit of the first mode
  error.f(x.data(), r.data());
  Points3 shape;
  model.computeShape(std::vector<double>{1.0}, shape);
  for (unsigned j = 0; j < 10; ++j) {
    const dVector2 p = s.chains[0].p_from_c(s.poses[0].transformPoint(shape[j]));
    EXPECT_NEAR(r[2 * j], weights[j] * (p.x() - s.l_points[0][j].x()), 1e-9);
    EXPECT_NEAR(r[2 * j + 1], weights[j] * (p.y() - s.l_points[0][j].y()), 1e-9);
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(r[20 + 3 * j + k], 0.5 * weights[j] * model.bases()[0][j][k], 1e-15);
  }
}

TEST(PoseEstimationTest, TheJointFitsPreconditionsFailInTheirOrder)
{
  const Scene s = scene(2, {0.0, 0.0});
  const ShapeModel model = shapeModel();
  const std::vector<double> weights(10, 1.0);
  Poses poses;
  std::vector<double> c;
  auto fit = [&](const std::vector<Points2>& l, const Chains& chains, const Poses& starts,
                 const std::vector<double>& w) {
    return headtracking_test::fatalOf([&] {
             computePosesAndShapeApriori(model, l, chains, starts, {0.0}, 0.1, w, poses, c);
           })
        .message;
  };
  // Both lists are too short in the first call, so its message shows that the chains are checked
  // before the starts.
  const Chains one_chain = {s.chains[0]};
  const Poses one_start = {s.starts[0]};
  EXPECT_EQ(fit(s.l_points, one_chain, one_start, weights),
            "Precondition failure: l_points.size() == transforms.size()");
  EXPECT_EQ(fit(s.l_points, s.chains, one_start, weights),
            "Precondition failure: l_points.size() == initial_c_Rt_hs.size()");
  // Three empty lists agree in size and pass the first two checks, so the failure comes from the
  // error class.
  EXPECT_EQ(fit({}, {}, {}, weights), "Precondition failure: !_l_points.empty()");
  // This also makes the views unequal, but the comparison with the model comes first and is the
  // one reported.
  std::vector<Points2> short_first = s.l_points;
  short_first[0].pop_back();
  EXPECT_EQ(fit(short_first, s.chains, s.starts, weights),
            "Precondition failure: _h_shape_model.numPoints() == _l_points[0].size()");
  EXPECT_EQ(fit(s.l_points, s.chains, s.starts, std::vector<double>(9, 1.0)),
            "Precondition failure: _h_shape_model.numPoints() == _point_importance_weight.size()");
  std::vector<Points2> short_second = s.l_points;
  short_second[1].pop_back();
  EXPECT_EQ(fit(short_second, s.chains, s.starts, weights),
            "Precondition failure: _l_points[v].size() == _l_points[0].size()");
  // Built directly, because computePosesAndShapeApriori compares these sizes itself and would fail
  // earlier with its own message.
  EXPECT_EQ(headtracking_test::fatalOf([&] {
              detail::AprioriPosesAndShapeError e(0, model, s.l_points, {s.chains[0]}, 1.0,
                                                  weights);
            }).message,
            "Precondition failure: _l_points.size() == _transforms.size()");
  // Two poses and one coefficient make 13 unknowns, so 12 parameters are one too few.
  detail::AprioriPosesAndShapeError e(1, model, s.l_points, s.chains, 1.0, weights);
  EXPECT_EQ(
      headtracking_test::fatalOf([&] { e.convert(std::vector<double>(12), poses, c); }).message,
      "Precondition failure: params.size() == numberOfUnknowns()");
}

} // namespace pose_estimation_test
