#include "posekit/numerics/MonocularPoseEstimator.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/LinearLeastSquares.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/SpatialEstimation.h"
#include "posekit/numerics/detail/Contract.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace ProjGeom {

namespace {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;

dMatrix3x3 identity()
{
  return ov::matrix::ops::identityMatrix<dMatrix3x3>();
}

// The fixed inputs of one orthogonal iteration run: the centred model points,
// the line-of-sight projections V_i and the translation factor
// F = (I - ΣV_i/n)^-1 / n, which gives the best translation t = F·Σ(V_i - I)·R·p_i.
struct LinesOfSight
{
  std::vector<dVector3> points;
  std::vector<dMatrix3x3> V;
  dMatrix3x3 F;
};

// The best translation for rotation R; with centred points Σ(V_i - I)·R·p_i
// equals Σ V_i·R·p_i.
dVector3 bestTranslation(const LinesOfSight& s, const dMatrix3x3& R)
{
  dVector3 sum;
  for (std::size_t i = 0; i < s.points.size(); ++i)
    sum += s.V[i] * (R * s.points[i]);
  return s.F * sum;
}

// Places the model by R and t into Q and returns the object-space error of
// that pose, Σ |(V_i - I)·Q_i|².
double placeAndMeasure(const LinesOfSight& s, const dMatrix3x3& R, const dVector3& t,
                       std::vector<dVector3>& Q)
{
  double error = 0.0;
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    Q[i] = R * s.points[i] + t;
    error += (s.V[i] * Q[i] - Q[i]).squaredLength();
  }
  return error;
}

// One absolute-orientation step: projects the current camera-side points Q
// onto their lines of sight, fits the rotation of the centred model onto them
// (SVD, determinant kept at +1), takes its best translation, and leaves the
// new camera-side points in Q. Returns the object-space error of the result.
double orientationStep(const LinesOfSight& s, std::vector<dVector3>& Q, dMatrix3x3& R, dVector3& t)
{
  const std::size_t n = s.points.size();
  dVector3 mean;
  for (std::size_t i = 0; i < n; ++i) {
    Q[i] = s.V[i] * Q[i];
    mean += Q[i];
  }
  mean /= static_cast<double>(n);

  dMatrix3x3 M;
  for (std::size_t i = 0; i < n; ++i) {
    const dVector3 q = Q[i] - mean;
    const dVector3& p = s.points[i];
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned c = 0; c < 3; ++c)
        M(r, c) += p[r] * q[c];
  }

  dMatrix3x3 U, Vt;
  dVector3 singular;
  ov::linalg::svd(M, U, singular, Vt);
  const dMatrix3x3 V = ov::matrix::ops::transpose(Vt);
  const dMatrix3x3 Ut = ov::matrix::ops::transpose(U);
  dMatrix3x3 D = identity();
  if (ov::matrix::ops::determinant3x3(U * Vt) < 0.0)
    D(2, 2) = -1.0;
  R = V * D * Ut;
  t = bestTranslation(s, R);
  return placeAndMeasure(s, R, t, Q);
}

// NaN or infinite coordinates would only surface deep inside the SVD as an
// illegal LAPACK argument; they are refused here, naming the point.
template <class Point>
void requireFinite(const std::vector<Point>& points, const char* kind, unsigned dimension)
{
  for (std::size_t i = 0; i < points.size(); ++i) {
    bool finite = true;
    for (unsigned k = 0; k < dimension; ++k)
      finite = finite && std::isfinite(points[i][k]);
    if (finite)
      continue;
    std::ostringstream details;
    details << kind << " point " << i << " (";
    for (unsigned k = 0; k < dimension; ++k)
      details << (k > 0 ? ", " : "") << points[i][k];
    details << ')';
    throw Debug::FatalProgramError(
        "Fatal Error", "Point is not finite: ", details.str(),
        Debug::CodeLocation(__LINE__, __FILE__, "ProjGeom::MonocularPoseEstimator::computePose"));
  }
}

} // namespace

void MonocularPoseEstimator::computePose(const std::vector<dVector3>& input_model_points,
                                         const std::vector<dVector2>& image_points,
                                         RotationAndTranslation& pose,
                                         const dMatrix3x3* initial_rotation)
{
  DEBUG_PRECONDITION(input_model_points.size() == image_points.size());
  DEBUG_PRECONDITION(input_model_points.size() >= 3);
  requireFinite(input_model_points, "model", 3);
  requireFinite(image_points, "image", 2);

  const std::size_t n = input_model_points.size();
  const double count = static_cast<double>(n);

  LinesOfSight s;
  dVector3 centroid;
  for (const dVector3& p : input_model_points)
    centroid += p;
  centroid /= count;
  s.points.reserve(n);
  for (const dVector3& p : input_model_points)
    s.points.push_back(p - centroid);

  std::vector<dVector3> Q;
  Q.reserve(n);
  s.V.reserve(n);
  dMatrix3x3 sumV;
  for (const dVector2& x : image_points) {
    const dVector3 v(x[0], x[1], 1.0);
    const double vv = ov::vector::ops::dot(v, v);
    dMatrix3x3 Vi;
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned c = 0; c < 3; ++c)
        Vi(r, c) = v[r] * v[c] / vv;
    sumV += Vi;
    s.V.push_back(Vi);
    Q.push_back(v);
  }

  dMatrix3x3 A = identity();
  for (unsigned k = 0; k < 9; ++k)
    A.data()[k] -= sumV.data()[k] / count;
  // With one line of sight for every point, A has a null direction along it;
  // rounding leaves a determinant of a few ulps instead of 0, whose inverse
  // would be noise. Such input is refused like an exactly singular one.
  if (std::fabs(ov::matrix::ops::determinant3x3(A)) <=
      64.0 * std::numeric_limits<double>::epsilon())
    ov::numerics::detail::throwMatrixError(
        "Matrix3x3::inverseInto() - matrix is singular and cannot be inverted", __LINE__, __FILE__,
        "ProjGeom::MonocularPoseEstimator::computePose");
  ov::matrix::ops::inverse3x3(A, s.F);
  for (unsigned k = 0; k < 9; ++k)
    s.F.data()[k] /= count;

  dMatrix3x3 R;
  dVector3 t;
  double oldError = 0.0;
  std::int32_t steps = 0;
  if (initial_rotation == nullptr) {
    oldError = orientationStep(s, Q, R, t);
    steps = 1;
  } else {
    R = *initial_rotation;
    t = bestTranslation(s, R);
    oldError = placeAndMeasure(s, R, t, Q);
  }

  double newError = orientationStep(s, Q, R, t);
  ++steps;
  // A zero old error makes the relative change infinite (or NaN when the new
  // one is zero too, which ends the loop as it should).
  while (std::fabs((oldError - newError) / oldError) > _tolerance && newError > _epsilon) {
    if (steps >= _maxIterations)
      break;
    oldError = newError;
    newError = orientationStep(s, Q, R, t);
    ++steps;
  }
  _iterations = steps;

  pose.first = R;
  pose.second = t - R * centroid;
}

void MonocularPoseEstimator::computePose(const std::vector<dVector3>& input_model_points,
                                         const std::vector<dVector2>& image_points,
                                         ov::projgeom::Euclidean3D<double>& pose,
                                         const dMatrix3x3* initial_rotation)
{
  RotationAndTranslation rt(identity(), dVector3());
  computePose(input_model_points, image_points, rt, initial_rotation);
  pose = ov::projgeom::Euclidean3D<double>(ov::projgeom::ops::toRotationQuaternion(rt.first),
                                           rt.second);
}

void computePosesFromThreePoints(const std::vector<dVector3>& model_points,
                                 const std::vector<dVector2>& image_points,
                                 std::vector<ov::projgeom::Euclidean3D<double>>& poses)
{
  poses.clear();
  std::vector<dVector3> rays;
  rays.reserve(image_points.size());
  for (const dVector2& x : image_points)
    rays.emplace_back(x[0], x[1], 1.0);
  std::vector<ov::projgeom::Euclidean3D<double>> candidates;
  if (!ov::projgeom::computeEuclidean3DFromThreePoints(model_points, rays, candidates))
    return;
  for (const auto& candidate : candidates)
    poses.emplace_back(
        ov::projgeom::ops::toRotationQuaternion(candidate.rotation().rotationMatrix()),
        candidate.translation());
}

} // namespace ProjGeom
