/*
 * Computes 3 x 3 plane maps from three kinds of input: an existing homography and one point pair,
 * a plane with a posed camera, or lists of matching points. For point lists, normalizedDLT
 * conditions both lists, basicDLT turns each pair into two linear equations and takes the null
 * vector, and the second half undoes the conditioning. fitAffine instead solves for two rows by
 * least squares, in both directions. No state is shared; the homography functions throw on
 * degenerate input, while the affine fits return false for point sets they cannot use.
 */
#include "posekit/numerics/HomographyUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/numerics/LinearLeastSquares.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/NormalizingMatrixUtils.h"
#include "posekit/numerics/Plane3.h"
#include "posekit/numerics/SingularValueUtilities.h"
#include "posekit/numerics/SpatialEstimation.h"
#include "posekit/numerics/detail/Contract.h"

#include <cmath>
#include <limits>

namespace ProjGeom {

namespace {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector3;

// An absolute threshold for divisors, about 2.2e-16; it does not adapt to the scale of the matrix
// tested.
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kRankTolerance = 1e-8;

// Reported as the function for every dltError, including the count checks that normalizedDLTPart1
// triggers through checkCorrespondences.
constexpr const char* kDltFunction = "ProjGeom::basicDLT";

// For messages assembled at run time. The caller passes its own line, so the location names the
// failed check and not this helper.
[[noreturn]] void dltError(const ov::string::String& message, int line)
{
  throw ov::exception::MatrixException(
      message, ov::exception::SourceLocation(line, ov::string::String(__FILE__),
                                             ov::string::String(kDltFunction)));
}

[[noreturn]] void dltError(const char* message, int line)
{
  ov::numerics::detail::throwMatrixError(message, line, __FILE__, kDltFunction);
}

// The checks of basicDLT that come before any arithmetic; normalizedDLT runs
// them before conditioning so that too few points are reported as such.
void checkCorrespondences(const std::vector<dVector3>& x, const std::vector<dVector3>& xp)
{
  if (x.size() != xp.size())
    dltError("ProjGeom::basicDLT() - arguments must have same dimension", __LINE__);
  if (x.size() < 4)
    dltError("ProjGeom::basicDLT() - Require at least 4 points to compute homography", __LINE__);
}

} // namespace

void computeTranslationAdjustedHomography(const ov::vector::dVector2& a,
                                          const ov::vector::dVector2& b, dMatrix3x3& H)
{
  // w is the third homogeneous coordinate of H's image of a. It is tested before the divisions and
  // before H is written.
  const double w = H(2, 0) * a[0] + H(2, 1) * a[1] + H(2, 2);
  if (std::fabs(w) < kEps)
    ov::numerics::detail::throwVectorError(
        "Feature2D::computeTranslationAdjustedHomography() - Point mapped to infinity", __LINE__,
        __FILE__, "ProjGeom::computeTranslationAdjustedHomography");
  const double u = (H(0, 0) * a[0] + H(0, 1) * a[1] + H(0, 2)) / w;
  const double v = (H(1, 0) * a[0] + H(1, 1) * a[1] + H(1, 2)) / w;
  const double dx = b[0] - u;
  const double dy = b[1] - v;
  // Adding dx times row 2 adds dx * w to the first coordinate of a's image, which is dx after
  // division; row 2 and hence w stay the same. With H the identity, a = (1, 2) and b = (4, 6), dx
  // = 3 and dy = 4, so rows 0 and 1 become (1, 0, 3) and (0, 1, 4).
  for (unsigned j = 0; j < 3; ++j) {
    H(0, j) += dx * H(2, j);
    H(1, j) += dy * H(2, j);
  }
}

dMatrix3x3 computePlaneHomography(const ov::projgeom::dEuclidean3D& objectPose,
                                  const ov::projgeom::CameraMatrix& camera, const dVector3& normal,
                                  const dVector3& point)
{
  const geomLib::Plane3 plane(normal, point);
  const dVector3 u = plane.u() / plane.u().length();
  const dVector3 v = plane.v() / plane.v().length();
  // The columns are the two unit directions and the normal. With point as the origin this
  // describes the plane's frame in object coordinates.
  const dMatrix3x3 axes(u[0], v[0], normal[0], //
                        u[1], v[1], normal[1], //
                        u[2], v[2], normal[2]);
  const ov::projgeom::dEuclidean3D planeFrame(ov::projgeom::ops::toRotationQuaternion(axes), point);
  // compose applies its argument first, so coordinates pass from plane to object, to world, to
  // camera. Changing the order would give a different pose.
  const ov::projgeom::dEuclidean3D composite =
      camera.worldToCamera().compose(objectPose).compose(planeFrame);

  // Kept as the template warping expects it: the rotation nearest to
  // [c1 c2 t], not the plane-induced K [c1 c2 t] itself.
  const dMatrix3x3 C = composite.rotation().rotationMatrix();
  const dVector3& t = composite.translation();
  // A point (a, b, 0) of the plane frame lands at a * c1 + b * c2 + t, so the third rotation
  // column drops out and t takes its place.
  const dMatrix3x3 G(C(0, 0), C(0, 1), t[0], //
                     C(1, 0), C(1, 1), t[1], //
                     C(2, 0), C(2, 1), t[2]);
  const dMatrix3x3 fitted = ov::projgeom::ops::toRotationQuaternion(G).rotationMatrix();
  return camera.K() * fitted;
}

dMatrix3x3 computePlaneHomographyBetweenPoses(const dVector3& point, const dVector3& normal,
                                              const ov::projgeom::CameraMatrix& camera1,
                                              const ov::projgeom::CameraMatrix& camera2,
                                              const ov::projgeom::dEuclidean3D& pose1,
                                              const ov::projgeom::dEuclidean3D& pose2)
{
  // Both calls get the same normal and point and so start from the same plane frame. That lets
  // H1's inverse lead back to the coordinates that H2 expects.
  const dMatrix3x3 H1 = computePlaneHomography(pose1, camera1, normal, point);
  const dMatrix3x3 H2 = computePlaneHomography(pose2, camera2, normal, point);
  dMatrix3x3 H1inverse;
  ov::matrix::ops::inverse3x3(H1, H1inverse);
  return H2 * H1inverse;
}

namespace detail {

void basicDLT(const std::vector<dVector3>& x, const std::vector<dVector3>& xp, dMatrix3x3& H)
{
  checkCorrespondences(x, xp);
  const unsigned n = static_cast<unsigned>(x.size());

  // Each pair gives two rows, from the condition that q and H p are parallel; a third such
  // equation would depend on these two when q[2] is not zero. Four pairs give 8 equations for 9
  // unknowns, leaving the free scale of H.
  ov::matrix::dMatrix A(2 * n, 9);
  for (unsigned i = 0; i < n; ++i) {
    const dVector3& p = x[i];
    const dVector3& q = xp[i];
    // For p = (1, 2, 1) and q = (3, 4, 1) the even row is 0 0 0 -1 -2 -1 4 8 4 and the odd row 1 2
    // 1 0 0 0 -3 -6 -3.
    double* even = A[2 * i];
    double* odd = A[2 * i + 1];
    for (unsigned j = 0; j < 3; ++j) {
      even[j] = 0.0;
      even[3 + j] = -q[2] * p[j];
      even[6 + j] = q[1] * p[j];
      odd[j] = q[2] * p[j];
      odd[3 + j] = 0.0;
      odd[6 + j] = -q[0] * p[j];
    }
  }

  std::vector<ov::vector::dVector> basis;
  int k = 0;
  // Matrix and vector errors both leave as a MatrixException, so callers have one type to catch
  // for a failed solve.
  try {
    k = LinalgPack::nullSpace(A, 1, basis);
  } catch (const ov::exception::MatrixException& e) {
    dltError(ov::string::String("ProjGeom::basicDLT() - ") + e.message(), __LINE__);
  } catch (const ov::exception::VectorException& e) {
    dltError(ov::string::String("ProjGeom::basicDLT() - ") + e.message(), __LINE__);
  }
  // Four exact correspondences in general position leave exactly one null
  // vector; more leave at most one (none when they are noisy).
  if ((n == 4 && k != 1) || (n > 4 && k > 1))
    dltError("ProjGeom::basicDLT() - The set of four points is degenerate", __LINE__);
  // With more than four points k = 0 passes the check above, so basis is tested on its own before
  // front() is used.
  if (basis.empty())
    dltError("ProjGeom::basicDLT() - null space is empty", __LINE__);
  const ov::vector::dVector& h = basis.front();
  // The null vector is known only up to scale, and dividing by h[8] fixes it. A homography that
  // sends the origin to infinity has h[8] = 0 and cannot be written in this form.
  if (std::fabs(h[8]) < kEps)
    dltError("ProjGeom::basicDLT() - element H22 is zero.", __LINE__);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      H(i, j) = h[3 * i + j] / h[8];
}

} // namespace detail

void normalizedDLTPart1(const std::vector<dVector3>& points0, const std::vector<dVector3>& points1,
                        dMatrix3x3& T0, dMatrix3x3& T1, dMatrix3x3& Hn)
{
  checkCorrespondences(points0, points1);
  // Each list gets its own matrix, as the two may differ in position and scale; both are needed
  // later to undo the conditioning.
  const dMatrix3x3 t0 = NormalizingMatrixUtils::normalizingMatrix(points0);
  const dMatrix3x3 t1 = NormalizingMatrixUtils::normalizingMatrix(points1);
  std::vector<dVector3> normalized0(points0.size());
  std::vector<dVector3> normalized1(points1.size());
  NormalizingMatrixUtils::normalize(t0, points0, normalized0);
  NormalizingMatrixUtils::normalize(t1, points1, normalized1);
  detail::basicDLT(normalized0, normalized1, Hn);
  // Assigned after basicDLT has returned, so a throw leaves the caller's T0 and T1 as they were.
  T0 = t0;
  T1 = t1;
}

void normalizedDLTPart2(const dMatrix3x3& T0, const dMatrix3x3& T1, const dMatrix3x3& Hn,
                        dMatrix3x3& H)
{
  dMatrix3x3 T1inverse;
  ov::matrix::ops::inverse3x3(T1, T1inverse);
  // Hn takes T0 p to T1 q, so q ~ T1^-1 Hn T0 p. The product is built in a local, which leaves H
  // untouched on failure and lets H be the same object as an input.
  dMatrix3x3 result = T1inverse * Hn * T0;
  const double h22 = result(2, 2);
  if (std::fabs(h22) < kEps)
    ov::numerics::detail::throwMatrixError("ProjGeom::normalizedDLT() - elemenent H22 is zero",
                                           __LINE__, __FILE__, "ProjGeom::normalizedDLTPart2");
  // h22 is a copy, so the divisor stays fixed while result(2, 2) itself is divided to 1.
  for (double& e : result)
    e /= h22;
  H = result;
}

void normalizedDLT(const std::vector<dVector3>& points0, const std::vector<dVector3>& points1,
                   dMatrix3x3& H)
{
  dMatrix3x3 T0, T1, Hn;
  normalizedDLTPart1(points0, points1, T0, T1, Hn);
  normalizedDLTPart2(T0, T1, Hn, H);
}

bool fitAffineRow(const std::vector<dVector3>& source, const std::vector<dVector3>& target,
                  unsigned c, dVector3& out)
{
  DEBUG_PRECONDITION(source.size() == target.size());
  DEBUG_PRECONDITION(c < 3);
  const unsigned n = static_cast<unsigned>(source.size());
  ov::matrix::dMatrix A(n, 3);
  ov::vector::dVector b(n);
  // Coordinates are used as stored, without division by w; the target's own w is not read.
  for (unsigned i = 0; i < n; ++i) {
    for (unsigned j = 0; j < 3; ++j)
      A(i, j) = source[i][j];
    b[i] = target[i][c];
  }
  // Fewer than three points, or points on one line, cannot reach rank 3. For (0, 0, 1), (1, 1, 1),
  // (2, 2, 1) the last row is twice the second minus the first, so the rank is 2.
  if (LinalgPack::rank(A, kRankTolerance) <= 2)
    return false;
  ov::vector::dVector x(3);
  if (!ov::linalg::detail::solveLinearLeastSquares(A, b, x, 0)) {
    out = dVector3(0.0, 0.0, 0.0);
    return false;
  }
  out = dVector3(x[0], x[1], x[2]);
  return true;
}

bool fitAffine(const std::vector<dVector3>& points0, const std::vector<dVector3>& points1,
               dMatrix3x3& out)
{
  // The reverse rows are fitted only to make sure that points1 spans the
  // plane too, so that the map accepted is invertible; they are discarded.
  dVector3 row0, row1;
  // row0 and row1 are only scratch here. Both forward fits below must overwrite them before they
  // are used.
  if (!fitAffineRow(points1, points0, 0, row0) || !fitAffineRow(points1, points0, 1, row1))
    return false;
  if (!fitAffineRow(points0, points1, 0, row0) || !fitAffineRow(points0, points1, 1, row1))
    return false;
  // Reached only when all four fits succeeded. For (0, 0, 1), (1, 0, 1), (0, 1, 1) going to (2, 3,
  // 1), (3, 3, 1), (2, 4, 1) the rows are (1, 0, 2) and (0, 1, 3), a pure translation.
  out = dMatrix3x3(row0[0], row0[1], row0[2], //
                   row1[0], row1[1], row1[2], //
                   0.0, 0.0, 1.0);
  return true;
}

} // namespace ProjGeom
