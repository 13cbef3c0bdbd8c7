/*
 * Checks that the pose estimator recovers known rotations and translations from projected points,
 * and that the three-point solver lists the true pose among its candidates. A pose takes a model
 * point p to R * p + t in camera coordinates, and its image point is (x / z, y / z). The tests
 * make images from a known pose and compare the estimate with it, or hand in input that must be
 * refused. An estimator keeps its settings between calls and reports the step count of the last
 * one, so the settings must be made before computePose and the count read after it.
 */
#include "posekit/numerics/MonocularPoseEstimator.h"

#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/RotationQuaternion.h"

#include "LinalgTestSupport.h"
#include "NumericsTestSupport.h"
#include "OlderFailure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace monocular_pose_estimator_test {

using namespace posekit::test;
using ov::matrix::dMatrix3x3;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ProjGeom::MonocularPoseEstimator;
using ProjGeom::RotationAndTranslation;
using Model = std::vector<dVector3>;
using Image = std::vector<dVector2>;

constexpr double deg = M_PI / 180.0;

// Six non-coplanar points of a head-sized model, in metres about its centre.
const Model kHeadModel = {{-0.04, 0.03, 0.01}, {0.04, 0.03, 0.01}, {0.0, 0.0, 0.05},
                          {-0.03, -0.05, 0.0}, {0.03, -0.05, 0.0}, {0.0, 0.08, -0.06}};

// Takes yaw first but passes (pitch, yaw, roll), since the XYZ order puts the angle about x first.
// Angles are in radians, hence the deg factor at the callers.
dMatrix3x3 rotation(double yaw, double pitch, double roll)
{
  return ov::geom::ops::toRotationMatrix(dVector3(pitch, yaw, roll), ov::geom::XYZ);
}

// Moves each point into the camera frame and divides by its depth, like a camera of focal length
// 1. The depth must not be zero: kPoses puts the model at 0.35 m or more along z, while its points
// lie within 0.1 m of its origin.
Image project(const Model& model, const dMatrix3x3& R, const dVector3& t)
{
  Image image;
  for (const dVector3& p : model) {
    const dVector3 c = R * p + t;
    image.emplace_back(c.x() / c.z(), c.y() / c.z());
  }
  return image;
}

double maxDifference(const dMatrix3x3& a, const dMatrix3x3& b)
{
  double d = 0.0;
  for (unsigned k = 0; k < 9; ++k)
    d = std::max(d, std::fabs(a.data()[k] - b.data()[k]));
  return d;
}

// Root-mean-square distance of the pose's projections from the image points.
double reprojectionRms(const Model& model, const Image& image, const dMatrix3x3& R,
                       const dVector3& t)
{
  const Image projected = project(model, R, t);
  double sum = 0.0;
  for (std::size_t i = 0; i < image.size(); ++i)
    sum += (projected[i] - image[i]).squaredLength();
  // The image must hold at least one point, since the sum is divided by its size.
  return std::sqrt(sum / static_cast<double>(image.size()));
}

// Σ of the squared distances of the posed model points from their lines of
// sight: the error that the estimator minimises.
double objectSpaceError(const Model& model, const Image& image, const dMatrix3x3& R,
                        const dVector3& t)
{
  double sum = 0.0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const dVector3 c = R * model[i] + t;
    // An image point (x, y) stands for the ray through (x, y, 1). Once ray has unit length, ray *
    // dot(c, ray) is the foot of the perpendicular from c, and subtracting it leaves the offset of
    // c from the ray.
    dVector3 ray(image[i].x(), image[i].y(), 1.0);
    ray.unify();
    sum += (c - ray * ov::vector::ops::dot(c, ray)).squaredLength();
  }
  return sum;
}

// The angle of the rotation a^T b, the two rotations' difference.
double rotationAngleBetween(const dMatrix3x3& a, const dMatrix3x3& b)
{
  const dMatrix3x3 d = ov::matrix::ops::transpose(a) * b;
  // A rotation by an angle w has the trace 1 + 2 * cos(w). For nearly equal rotations rounding can
  // push c just past 1, where acos returns NaN, hence the clamp.
  const double c = (d(0, 0) + d(1, 1) + d(2, 2) - 1.0) / 2.0;
  return std::acos(std::clamp(c, -1.0, 1.0));
}

// Angles are in radians, and t is in metres like the model.
struct PoseCase
{
  const char* what;
  double yaw, pitch, roll;
  dVector3 t;
};

const PoseCase kPoses[] = {
    {"facing the camera", 0.0, 0.0, 0.0, {0.0, 0.0, 0.6}},
    {"turned and off centre", 25 * deg, -10 * deg, 5 * deg, {0.08, -0.05, 0.7}},
    {"strong yaw, near", -50 * deg, 15 * deg, -20 * deg, {-0.03, 0.04, 0.35}},
    {"rolled and far", 10 * deg, 30 * deg, 60 * deg, {0.2, 0.1, 1.5}},
};

TEST(MonocularPoseEstimator, DefaultsAndNoCountBeforeTheFirstPose)
{
  MonocularPoseEstimator estimator;
  EXPECT_EQ(estimator.tolerance(), 1e-5);
  EXPECT_EQ(estimator.epsilon(), 1e-8);
  EXPECT_EQ(estimator.maxIterations(), 100);
  EXPECT_EQ(estimator.iterations(), 0);
  estimator.setTolerance(1e-9);
  estimator.setEpsilon(1e-20);
  estimator.setMaxIterations(7);
  EXPECT_EQ(estimator.tolerance(), 1e-9);
  EXPECT_EQ(estimator.epsilon(), 1e-20);
  EXPECT_EQ(estimator.maxIterations(), 7);
}

TEST(MonocularPoseEstimator, ExactProjectionsGiveTheKnownPose)
{
  for (const PoseCase& c : kPoses) {
    SCOPED_TRACE(c.what);
    const dMatrix3x3 R = rotation(c.yaw, c.pitch, c.roll);
    const Image image = project(kHeadModel, R, c.t);

    // The defaults stop once the error is below epsilon (1e-8 m², distances
    // of 0.1 mm from the rays), well before the cap.
    MonocularPoseEstimator estimator;
    RotationAndTranslation pose;
    estimator.computePose(kHeadModel, image, pose);
    // Fewer steps than the cap of 100 means that a stopping rule ended the run, so the bounds
    // below apply to a converged pose.
    EXPECT_LT(estimator.iterations(), 100);
    EXPECT_LE(objectSpaceError(kHeadModel, image, pose.first, pose.second), 1e-8);
    EXPECT_LT(maxDifference(pose.first, R), 5e-3);
    EXPECT_LT(reprojectionRms(kHeadModel, image, pose.first, pose.second), 5e-4);

    // Tight settings run the iteration down to rounding.
    estimator.setTolerance(0.0);
    estimator.setEpsilon(1e-28);
    estimator.setMaxIterations(10000);
    estimator.computePose(kHeadModel, image, pose);
    EXPECT_LT(estimator.iterations(), 10000);
    EXPECT_LT(maxDifference(pose.first, R), 1e-9);
    EXPECT_LT((pose.second - c.t).length(), 1e-9);
    EXPECT_LT(reprojectionRms(kHeadModel, image, pose.first, pose.second), 1e-12);
    // The transpose times the matrix must give the identity, which shows that the estimate is
    // itself orthonormal and not just close to R.
    EXPECT_LT(maxDifference(ov::matrix::ops::transpose(pose.first) * pose.first,
                            ov::matrix::ops::identityMatrix<dMatrix3x3>()),
              1e-14);
  }
}

TEST(MonocularPoseEstimator, ExactInitialRotationEndsAfterOneStep)
{
  const PoseCase& c = kPoses[1];
  const dMatrix3x3 R = rotation(c.yaw, c.pitch, c.roll);
  const Image image = project(kHeadModel, R, c.t);
  MonocularPoseEstimator estimator;
  RotationAndTranslation pose;
  // The optional start is passed by pointer. With the exact R the error is below the default
  // epsilon after the first step, so the count is 1.
  estimator.computePose(kHeadModel, image, pose, &R);
  EXPECT_EQ(estimator.iterations(), 1);
  EXPECT_LT(maxDifference(pose.first, R), 1e-12);
  EXPECT_LT((pose.second - c.t).length(), 1e-12);

  // A rough initial rotation is refined like a cold start.
  const dMatrix3x3 rough = rotation(c.yaw + 8 * deg, c.pitch - 5 * deg, c.roll);
  estimator.setTolerance(0.0);
  estimator.setEpsilon(1e-28);
  estimator.setMaxIterations(10000);
  estimator.computePose(kHeadModel, image, pose, &rough);
  // More than one step shows that the rough start, 8 degrees off in yaw, was not accepted as it
  // stood.
  EXPECT_GT(estimator.iterations(), 1);
  EXPECT_LT(maxDifference(pose.first, R), 1e-9);
  EXPECT_LT((pose.second - c.t).length(), 1e-9);
}

TEST(MonocularPoseEstimator, IterationCap)
{
  const PoseCase& c = kPoses[2];
  const Image image = project(kHeadModel, rotation(c.yaw, c.pitch, c.roll), c.t);
  MonocularPoseEstimator estimator;
  // With both limits at 0 the error does not meet a stopping rule within these few steps, so the
  // cap decides the count.
  estimator.setEpsilon(0.0);
  estimator.setTolerance(0.0);
  RotationAndTranslation pose;
  // Without an initial rotation the first two steps always run.
  for (const std::int32_t cap : {1, 2, 5}) {
    SCOPED_TRACE(cap);
    estimator.setMaxIterations(cap);
    estimator.computePose(kHeadModel, image, pose);
    // Caps of 1 and 2 both give 2 steps, and 5 gives 5.
    EXPECT_EQ(estimator.iterations(), std::max(cap, 2));
  }
  // With one, the first step is the only one that always runs.
  const dMatrix3x3 start = rotation(0.0, 0.0, 0.0);
  for (const std::int32_t cap : {0, 1, 4}) {
    SCOPED_TRACE(cap);
    estimator.setMaxIterations(cap);
    estimator.computePose(kHeadModel, image, pose, &start);
    // Caps of 0 and 1 both give 1 step, and 4 gives 4.
    EXPECT_EQ(estimator.iterations(), std::max(cap, 1));
  }
}

TEST(MonocularPoseEstimator, NoisyProjectionsGiveAClosePose)
{
  // Twenty points on a head-sized ellipsoid, seen at 0.6 m with noise of
  // 1e-3 (about half a pixel at a 600-pixel focal length).
  Random rnd(2024);
  Model model;
  for (int i = 0; i < 20; ++i) {
    // unify turns d into a direction of length 1, so the three factors in the next step are the
    // half-axes of the ellipsoid.
    dVector3 d(rnd(), rnd(), rnd());
    d.unify();
    model.emplace_back(0.08 * d.x(), 0.11 * d.y(), 0.09 * d.z());
  }
  const dMatrix3x3 R = rotation(20 * deg, -8 * deg, 4 * deg);
  const dVector3 t(0.04, -0.02, 0.6);
  Image image = project(model, R, t);
  // Noise of sigma in both x and y gives a root-mean-square error of about sqrt(2) * sigma, or
  // 1.4e-3, so the bound of 2 * sigma below leaves some room without accepting a poor fit.
  const double sigma = 1e-3;
  for (dVector2& x : image)
    x += dVector2(rnd.normal(sigma), rnd.normal(sigma));

  MonocularPoseEstimator estimator;
  RotationAndTranslation pose;
  estimator.computePose(model, image, pose);
  EXPECT_LT(estimator.iterations(), 100);
  // The fit explains the image down to its noise, and the pose is within a
  // degree and a centimetre (mostly depth) of the truth.
  EXPECT_LT(reprojectionRms(model, image, pose.first, pose.second), 2.0 * sigma);
  EXPECT_LT(rotationAngleBetween(pose.first, R), 1.0 * deg);
  EXPECT_LT((pose.second - t).length(), 0.01);
}

TEST(MonocularPoseEstimator, RigidTransformForm)
{
  const PoseCase& c = kPoses[3];
  const dMatrix3x3 R = rotation(c.yaw, c.pitch, c.roll);
  const Image image = project(kHeadModel, R, c.t);
  MonocularPoseEstimator estimator;
  estimator.setTolerance(0.0);
  estimator.setEpsilon(1e-28);
  estimator.setMaxIterations(10000);
  // A dEuclidean3D as output selects the overload that gives a quaternion and a translation
  // instead of a matrix and a translation.
  dEuclidean3D pose;
  estimator.computePose(kHeadModel, image, pose);
  const auto truth = ov::projgeom::ops::toRotationQuaternion(R);
  // q and -q are the same rotation, so comparing components needs both to have the same sign; the
  // check on w below pins the non-negative one.
  for (unsigned k = 0; k < 4; ++k)
    EXPECT_NEAR(pose.rotation()[k], truth[k], 1e-9) << k;
  EXPECT_GE(pose.rotation().w(), 0.0);
  EXPECT_LT((pose.translation() - c.t).length(), 1e-9);
  for (const dVector3& p : kHeadModel)
    EXPECT_LT((pose.transformPoint(p) - (R * p + c.t)).length(), 1e-9);
}

TEST(MonocularPoseEstimator, RefusedInput)
{
  MonocularPoseEstimator estimator;
  RotationAndTranslation pose;
  // Three points are the fewest that computePose accepts, so a model of two is the nearest refused
  // size.
  const Model three(kHeadModel.begin(), kHeadModel.begin() + 3);
  const Image image = project(three, rotation(0, 0, 0), dVector3(0, 0, 1));

  struct Case
  {
    const char* what;
    Model model;
    Image image;
    const char* expression;
  };
  // The second case breaks both rules, with 2 model points against 3 image points, and must name
  // the size mismatch; this fixes the order of the checks.
  const Case cases[] = {
      {"two points", Model(three.begin(), three.begin() + 2),
       Image(image.begin(), image.begin() + 2), "input_model_points.size() >= 3"},
      {"more image points (sizes checked first)", Model(three.begin(), three.begin() + 2), image,
       "input_model_points.size() == image_points.size()"},
      {"no points", Model(), Image(), "input_model_points.size() >= 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OlderFailure f = olderFailureOf([&] { estimator.computePose(c.model, c.image, pose); });
    EXPECT_EQ(f.title, "Fatal Error");
    EXPECT_EQ(f.message, std::string("Precondition failure: ") + c.expression);
    EXPECT_EQ(f.details, c.expression);
  }
  try {
    estimator.computePose(Model(), Image(), pose);
    ADD_FAILURE() << "nothing thrown";
  } catch (const Debug::FatalProgramError& e) {
    // front() needs a non-empty trace, so this assertion must come first.
    ASSERT_FALSE(e.trace().empty());
    EXPECT_EQ(e.trace().front().function(), "ProjGeom::MonocularPoseEstimator::computePose");
  }

  // A NaN or infinite coordinate is refused before any arithmetic, naming the
  // first such point (model points first).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Image good = project(kHeadModel, rotation(0, 0, 0), dVector3(0, 0, 1));
  // An index of 99 lies past the six points and means that this kind of point stays finite; the
  // guards in the loop then skip the replacement.
  struct NonFinite
  {
    const char* what;
    std::size_t modelPoint, imagePoint;
    dVector3 modelValue;
    dVector2 imageValue;
    const char* details;
  };
  // details names the kind of point, its index and its coordinates. In the third case model point
  // 5 is named although image point 0 has the lower index.
  const NonFinite nonFinite[] = {
      {"NaN model coordinate", 2, 99, {0.0, nan, 0.05}, {}, "model point 2 (0, nan, 0.05)"},
      {"infinite image coordinate", 99, 4, {}, {inf, 0.1}, "image point 4 (inf, 0.1)"},
      {"both: the model point is named", 5, 0, {-inf, 0, 0}, {0, nan}, "model point 5 (-inf, 0, 0)"},
      // The last coordinate of each kind is checked too.
      {"NaN model z", 3, 99, {0.01, 0.02, nan}, {}, "model point 3 (0.01, 0.02, nan)"},
      {"infinite image y", 99, 1, {}, {0.1, -inf}, "image point 1 (0.1, -inf)"},
  };
  for (const NonFinite& c : nonFinite) {
    SCOPED_TRACE(c.what);
    Model model = kHeadModel;
    Image image = good;
    if (c.modelPoint < model.size())
      model[c.modelPoint] = c.modelValue;
    if (c.imagePoint < image.size())
      image[c.imagePoint] = c.imageValue;
    const dMatrix3x3 identity = rotation(0, 0, 0);
    // The check must act both with and without an initial rotation. The cast gives nullptr the
    // pointer type, because the braced list needs one common element type.
    for (const dMatrix3x3* initial : {static_cast<const dMatrix3x3*>(nullptr), &identity}) {
      const OlderFailure f = olderFailureOf([&] { estimator.computePose(model, image, pose, initial); });
      EXPECT_EQ(f.title, "Fatal Error");
      EXPECT_EQ(f.message, "Point is not finite: ");
      EXPECT_EQ(f.details, c.details);
    }
  }

  // One line of sight for every point cannot fix a translation, whether the
  // ray is the optical axis (exactly singular) or any other (up to rounding).
  for (const dVector2& x : {dVector2(0.0, 0.0), dVector2(0.1, -0.3), dVector2(0.37, 0.0123)}) {
    SCOPED_TRACE(x.x());
    // Sliding the model along the shared ray leaves the distances from it unchanged, so t has no
    // unique best value. The call must then fail with the matrix error of a singular inverse and
    // not return a pose.
    const Image oneRay(6, x);
    const Failure f = failureOf([&] { estimator.computePose(kHeadModel, oneRay, pose); });
    EXPECT_EQ(f.code, 1051);
    EXPECT_EQ(f.message,
              "Matrix error: Matrix3x3::inverseInto() - matrix is singular and cannot be inverted");
  }
}

TEST(PosesFromThreePoints, TheTruePoseIsAmongTheCandidates)
{
  // Three points can allow up to four poses with the same image, so the true one is looked for in
  // the list instead of being expected as the single result.
  const Model model = {{-0.04, 0.03, 0.01}, {0.04, 0.03, 0.01}, {0.0, -0.05, 0.03}};
  for (const PoseCase& c : kPoses) {
    SCOPED_TRACE(c.what);
    const dMatrix3x3 R = rotation(c.yaw, c.pitch, c.roll);
    const Image image = project(model, R, c.t);
    // Two entries are put in beforehand, so leftovers from before the call would reach the checks
    // in the loop below.
    std::vector<dEuclidean3D> poses(2);
    ProjGeom::computePosesFromThreePoints(model, image, poses);
    ASSERT_FALSE(poses.empty());
    ASSERT_LE(poses.size(), 4u);
    double best = 1e9;
    for (const dEuclidean3D& e : poses) {
      EXPECT_GE(e.rotation().w(), 0.0);
      const dMatrix3x3 Re = e.rotation().rotationMatrix();
      // Every candidate puts each model point on its ray, in front of the camera.
      EXPECT_LT(reprojectionRms(model, image, Re, e.translation()), 1e-9);
      for (const dVector3& p : model)
        EXPECT_GT(e.transformPoint(p).z(), 0.0);
      // A candidate is rated by the worse of its rotation and translation differences, so one pose
      // must match in both; separate minima could combine two different candidates.
      best = std::min(best, std::max(maxDifference(Re, R), (e.translation() - c.t).length()));
    }
    EXPECT_LT(best, 1e-9);
  }
}

TEST(PosesFromThreePoints, DegenerateAndWrongSizedInput)
{
  const Image image = {{0.0, 0.0}, {0.1, 0.0}, {0.0, 0.1}};
  std::vector<dEuclidean3D> poses(3);
  // Points on one line leave the turn about that line open, so no finite list of poses can
  // describe the solutions. The three old entries must be removed as well.
  const Model collinear = {{0.0, 0.0, 0.0}, {0.05, 0.0, 0.0}, {0.1, 0.0, 0.0}};
  ProjGeom::computePosesFromThreePoints(collinear, image, poses);
  EXPECT_TRUE(poses.empty());
  const Model coincident = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.1, 0.0, 0.0}};
  // An entry is put back so that the empty result shows that this call cleared the list itself.
  poses.resize(1);
  ProjGeom::computePosesFromThreePoints(coincident, image, poses);
  EXPECT_TRUE(poses.empty());

  // Exactly three points of each kind are required. Here the image has three and the model is too
  // long; further down the model has three and the image is too short, so each call reaches its
  // own check.
  const Model four = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  EXPECT_EQ(failureOf([&] { ProjGeom::computePosesFromThreePoints(four, image, poses); }).message,
            preconditionText("model_points.size() == 3"));
  const Image two(image.begin(), image.begin() + 2);
  EXPECT_EQ(
      failureOf([&] { ProjGeom::computePosesFromThreePoints(collinear, two, poses); }).message,
      preconditionText("image_points.size() == 3"));
}

} // namespace monocular_pose_estimator_test
