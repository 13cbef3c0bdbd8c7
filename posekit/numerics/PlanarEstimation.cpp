/*
 * Estimates planar homographies, similarities and affine maps in closed form from corresponding
 * points, and composes and inverts the similarities. Homographies and three-point affine maps go
 * through basis matrices: one set is taken to a shared reference basis and from there to the
 * other. Larger sets are made relative to their centroids, solved by a singular value
 * decomposition, and given a translation that carries one centroid onto the other. Results come
 * back through output references, so callers must test the returned bool before reading them. No
 * state is shared between calls.
 */
#include "posekit/numerics/PlanarEstimation.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/numerics/BlasAdaptor.h"
#include "posekit/numerics/NormalizingTransforms.h"
#include "posekit/numerics/LinearLeastSquares.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/SpatialEstimation.h"
#include "posekit/numerics/detail/Contract.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ov::projgeom {

using ov::matrix::dMatrix;
using ov::matrix::dMatrix2x2;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

dVector3 lifted(const dVector2& p, double z)
{
  return dVector3(p.x(), p.y(), z);
}

// The signed angle from a to b: acos of the clamped normalised dot product,
// negative unless the cross product a.x·b.y − a.y·b.x is positive.
double signedAngle(const dVector2& a, const dVector2& b)
{
  // The dot product gives only the size of the turn, so the cross product supplies its direction:
  // from (1, 0) to (0, 1) it is 1 and the result is +π/2. Opposite vectors have a zero cross
  // product and give −π.
  const double angle = a.angle(b);
  return a.x() * b.y() - a.y() * b.x() > 0.0 ? angle : -angle;
}

bool isDegenerateTriple(const dVector2& a, const dVector2& b, const dVector2& c)
{
  const std::vector<dVector3> triple{lifted(a, 0.0), lifted(b, 0.0), lifted(c, 0.0)};
  return !isSpanningPlaneBases3Points(triple, 1e-8);
}

// Tests all four ways of choosing three points out of four, since a homography needs every triple
// to be free of collinear points. Reads p[0] to p[3], so the caller must check the size first.
bool hasDegenerateTriple(const std::vector<dVector2>& p)
{
  return isDegenerateTriple(p[0], p[1], p[2]) || isDegenerateTriple(p[0], p[1], p[3]) ||
         isDegenerateTriple(p[0], p[2], p[3]) || isDegenerateTriple(p[1], p[2], p[3]);
}

// Turns the matrix exception of a failed inversion into false, which lets the estimators report
// degenerate input through their return value. Other exception types still propagate.
bool invert3x3(const dMatrix3x3& A, dMatrix3x3& B)
{
  try {
    ov::matrix::ops::inverse3x3(A, B);
  } catch (const ov::exception::MatrixException&) {
    return false;
  }
  return true;
}

double det2x2(const dMatrix2x2& m)
{
  return m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1);
}

} // namespace

// The only place that writes the three fields after construction, which keeps the cached cosine
// and sine in step with the angle. The angle is stored as given, without wrapping to one turn.
void Rotation2D::setAngle(double angle)
{
  _angle = angle;
  _cos = std::cos(angle);
  _sin = std::sin(angle);
}

dVector2 Rotation2D::rotate(const dVector2& v) const
{
  if (_angle == 0.0)
    return v;
  return dVector2(v.x() * _cos - v.y() * _sin, v.x() * _sin + v.y() * _cos);
}

void Similarity2D::set(double s, const Rotation2D& r, const dVector2& t)
{
  _s = s;
  // `similarity.set(s, similarity.rotation(), t)` passes the member itself, and the copy is then
  // skipped.
  if (&r != &_r)
    _r = r;
  _t = t;
}

dVector2 Similarity2D::transformPoint(const dVector2& p) const
{
  return _s * _r.rotate(p) + _t;
}

dMatrix3x3 Similarity2D::homogeneousMatrix() const
{
  const double c = _s * _r.cosine();
  const double s = _s * _r.sine();
  return dMatrix3x3(c, -s, _t.x(), s, c, _t.y(), 0.0, 0.0, 1.0);
}

Similarity2D compose(const Similarity2D& a, const Similarity2D& b)
{
  // From a(b(p)) = a.s R(a) (b.s R(b) p + b.t) + a.t, the constant part is b's translation sent
  // through a, hence transformPoint.
  return Similarity2D(a.scale() * b.scale(),
                      Rotation2D(a.rotation().angle() + b.rotation().angle()),
                      a.transformPoint(b.translation()));
}

Similarity2D inverse(const Similarity2D& similarity)
{
  const double s = 1.0 / similarity.scale();
  const Rotation2D r(-similarity.rotation().angle());
  return Similarity2D(s, r, -s * r.rotate(similarity.translation()));
}

bool projectiveBasisInv(const std::vector<dVector3>& points, dMatrix3x3& B)
{
  PK_NUM_REQUIRE(points.size() == 4);
  dMatrix3x3 M;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      M(r, c) = points[c][r];
  dMatrix3x3 Minv;
  if (!invert3x3(M, Minv))
    return false;
  // Each homogeneous point is defined only up to a factor. Solving M·lambda = points[3] picks the
  // factors that make the scaled columns add up to the fourth point, so (1, 1, 1) maps onto it
  // while the unit vectors still map onto the first three.
  const dVector3 lambda = Minv * points[3];
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      B(r, c) = lambda[c] * points[c][r];
  return true;
}

bool projectiveBasis(const std::vector<dVector3>& points, dMatrix3x3& B)
{
  dMatrix3x3 inv;
  if (!projectiveBasisInv(points, inv))
    return false;
  return invert3x3(inv, B);
}

bool computeHomography2D4Points(const std::vector<dVector2>& points0,
                                const std::vector<dVector2>& points1, dMatrix3x3& H)
{
  PK_NUM_REQUIRE(points0.size() == 4);
  PK_NUM_REQUIRE(points1.size() == 4);
  // The basis inversion alone would notice only a dependent first triple of points1. If another
  // triple there is collinear, one lambda is zero and B1 is singular without any failure being
  // reported, so all triples are tested beforehand.
  if (hasDegenerateTriple(points0) || hasDegenerateTriple(points1))
    return false;
  std::vector<dVector3> h0, h1;
  for (unsigned i = 0; i < 4; ++i) {
    h0.push_back(lifted(points0[i], 1.0));
    h1.push_back(lifted(points1[i], 1.0));
  }
  dMatrix3x3 B0, B1;
  if (!projectiveBasis(h0, B0) || !projectiveBasisInv(h1, B1))
    return false;
  // B0 takes points0 to the canonical basis and B1 takes that basis to points1. The product keeps
  // whatever overall factor results; H(2, 2) is not normalised to 1.
  H = B1 * B0;
  return true;
}

bool computeSimilarity2D2Points(const std::vector<dVector2>& points0,
                                const std::vector<dVector2>& points1, Similarity2D& similarity)
{
  PK_NUM_REQUIRE(points0.size() == points1.size());
  PK_NUM_REQUIRE(points0.size() == 2);
  const dVector2 u0 = points0[1] - points0[0];
  const dVector2 u1 = points1[1] - points1[0];
  const double l0 = u0.squaredLength();
  const double l1 = u1.squaredLength();
  if (l0 == 0.0 || l1 == 0.0)
    return false;
  const dVector2 m0 = 0.5 * (points0[0] + points0[1]);
  const dVector2 m1 = 0.5 * (points1[0] + points1[1]);
  // Squared lengths are divided before the single square root. For (0, 0), (2, 0) onto (1, 1), (1,
  // 5) this is sqrt(16 / 4) = 2, the angle is +π/2, the midpoints are (1, 0) and (1, 3), and the
  // translation becomes (1, 3) − 2·(0, 1) = (1, 1).
  const double s = std::sqrt(l1 / l0);
  const Rotation2D r(signedAngle(u0, u1));
  similarity.set(s, r, m1 - s * r.rotate(m0));
  return true;
}

namespace detail {

bool computeAbsoluteOrientationND(const std::vector<dVector2>& points0,
                                  const std::vector<dVector2>& points1, double& scale,
                                  dMatrix2x2& R, dVector2& centroid0, dVector2& centroid1)
{
  std::vector<dVector2> x, y;
  centroid0 = centerPoints(points0, x);
  centroid1 = centerPoints(points1, y);
  // The count comes from the source set and also indexes y, so both sets must have the same size;
  // computeSimilarity2D checks this before calling.
  const unsigned n = static_cast<unsigned>(x.size());
  double sigma0 = 0.0;
  double sigma1 = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    sigma0 += x[i].squaredLength();
    sigma1 += y[i].squaredLength();
  }
  sigma0 /= n;
  sigma1 /= n;
  if (sigma0 < eps || sigma1 < eps)
    return false;

  dMatrix X(n, 2), Y(n, 2);
  for (unsigned i = 0; i < n; ++i) {
    X(i, 0) = x[i].x();
    X(i, 1) = x[i].y();
    Y(i, 0) = y[i].x();
    Y(i, 1) = y[i].y();
  }
  dMatrix2x2 sigma;
  // Forms the 2x2 cross-covariance Yᵀ X / n, target coordinates along the rows and source
  // coordinates along the columns. This order makes U·Vt below rotate source onto target rather
  // than the reverse.
  ov::blas::detail::gemm(112, 111, 1.0 / n, Y, X, 0.0, sigma);
  dMatrix2x2 U, Vt;
  dVector2 D;
  ov::linalg::svd(sigma, U, D, Vt);
  // One vanishing singular value is accepted, because collinear points still fix a plane rotation;
  // only when both vanish is there no direction to align.
  if (D[0] < eps && D[1] < eps)
    return false;
  // U·Vt is a reflection when the determinants differ in sign. Negating the second singular
  // direction, the one with the smaller singular value, restores determinant +1 at the least cost
  // in fit.
  const double sLast = det2x2(U) * det2x2(Vt) < 0.0 ? -1.0 : 1.0;
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned j = 0; j < 2; ++j)
      R(i, j) = U(i, 0) * Vt(0, j) + sLast * U(i, 1) * Vt(1, j);
  // The sign must match the one used in R: singular values 3 and 1 give a numerator of 4 without
  // the flip and 2 with it.
  scale = (D[0] + sLast * D[1]) / sigma0;
  return true;
}

bool computeSimilarityND(const std::vector<dVector2>& points0, const std::vector<dVector2>& points1,
                         double& scale, dMatrix2x2& R, dVector2& centroid0, dVector2& centroid1)
{
  return computeAbsoluteOrientationND(points0, points1, scale, R, centroid0, centroid1);
}

bool affineBasisInv(const std::vector<dVector2>& points, dMatrix3x3& M)
{
  PK_NUM_REQUIRE(points.size() == 3);
  for (unsigned c = 0; c < 3; ++c) {
    M(0, c) = points[c].x();
    M(1, c) = points[c].y();
    M(2, c) = 1.0;
  }
  // This determinant is twice the signed area of the triangle: (0, 0), (1, 0), (0, 1) gives 1 and
  // collinear points give 0. M is already filled when the test fails.
  const double det = M(0, 0) * (M(1, 1) * M(2, 2) - M(1, 2) * M(2, 1)) -
                     M(0, 1) * (M(1, 0) * M(2, 2) - M(1, 2) * M(2, 0)) +
                     M(0, 2) * (M(1, 0) * M(2, 1) - M(1, 1) * M(2, 0));
  return std::fabs(det) >= eps;
}

bool affineBasis(const std::vector<dVector2>& points, dMatrix3x3& M)
{
  dMatrix3x3 inv;
  if (!affineBasisInv(points, inv))
    return false;
  return invert3x3(inv, M);
}

} // namespace detail

bool computeSimilarity2D(const std::vector<dVector2>& points0, const std::vector<dVector2>& points1,
                         Similarity2D& similarity)
{
  PK_NUM_REQUIRE(points0.size() == points1.size());
  PK_NUM_REQUIRE(points0.size() >= 2);
  if (points0.size() == 2)
    return computeSimilarity2D2Points(points0, points1, similarity);
  double s = 0.0;
  dMatrix2x2 R;
  dVector2 c0, c1;
  if (!detail::computeSimilarityND(points0, points1, s, R, c0, c1))
    return false;
  // R is a proper rotation, so its first column is (cos θ, sin θ) and atan2 recovers the angle in
  // the right quadrant.
  const Rotation2D r(std::atan2(R(1, 0), R(0, 0)));
  similarity.set(s, r, c1 - s * r.rotate(c0));
  return true;
}

namespace {

bool affineFromThreePoints(const std::vector<dVector2>& points0,
                           const std::vector<dVector2>& points1, dMatrix& A)
{
  dMatrix3x3 M0, M1, M0inv;
  // The target triangle is tested too, so a map that would flatten the plane onto a line is
  // rejected although M1 is never inverted.
  if (!detail::affineBasisInv(points0, M0) || !detail::affineBasisInv(points1, M1))
    return false;
  if (!invert3x3(M0, M0inv))
    return false;
  const dMatrix3x3 full = M1 * M0inv;
  A.resize(2, 3);
  // Both basis matrices have a last row of ones, so the last row of the product is (0, 0, 1) up to
  // rounding. Dividing by its corner entry removes a rounding error in the scale.
  for (unsigned r = 0; r < 2; ++r)
    for (unsigned c = 0; c < 3; ++c)
      A(r, c) = full(r, c) / full(2, 2);
  return true;
}

bool affineLeastSquares(const std::vector<dVector2>& points0, const std::vector<dVector2>& points1,
                        dMatrix& A)
{
  std::vector<dVector2> x, y;
  const dVector2 c0 = detail::centerPoints(points0, x);
  const dVector2 c1 = detail::centerPoints(points1, y);
  const unsigned n = static_cast<unsigned>(x.size());
  // Each row joins a centred source point with its centred target. An exact linear map y = L x
  // confines the rows to a two-dimensional subspace of R⁴, and the two leading right singular
  // vectors span the best such subspace for noisy points.
  dMatrix Z(n, 4);
  for (unsigned i = 0; i < n; ++i) {
    Z(i, 0) = x[i].x();
    Z(i, 1) = x[i].y();
    Z(i, 2) = y[i].x();
    Z(i, 3) = y[i].y();
  }
  ov::vector::dVector D(std::min(n, 4u));
  dMatrix Vt(4, 4);
  ov::linalg::svdEconomy(Z, D, Vt);
  // B holds the source halves and C the target halves of the two leading right singular vectors,
  // one vector per column, so L·B = C. For y = 2x, B = I/√5 and C = 2I/√5 are one valid pair,
  // giving L = 2I.
  const dMatrix2x2 B(Vt(0, 0), Vt(1, 0), Vt(0, 1), Vt(1, 1));
  const dMatrix2x2 C(Vt(0, 2), Vt(1, 2), Vt(0, 3), Vt(1, 3));
  // A source set without spread in some direction leaves B singular: report
  // it as a degenerate configuration rather than fail inside the inverse.
  if (std::fabs(det2x2(B)) < eps)
    return false;
  dMatrix2x2 Binv;
  ov::matrix::ops::inverse2x2(B, Binv);
  const dMatrix2x2 L = C * Binv;
  const dVector2 t = c1 - L * c0;
  A.resize(2, 3);
  for (unsigned r = 0; r < 2; ++r) {
    A(r, 0) = L(r, 0);
    A(r, 1) = L(r, 1);
    A(r, 2) = t[r];
  }
  return true;
}

} // namespace

bool computeAffine2D(const std::vector<dVector2>& points0, const std::vector<dVector2>& points1,
                     dMatrix& A)
{
  PK_NUM_REQUIRE(points0.size() == points1.size());
  PK_NUM_REQUIRE(points0.size() >= 3);
  if (points0.size() == 3)
    return affineFromThreePoints(points0, points1, A);
  return affineLeastSquares(points0, points1, A);
}

} // namespace ov::projgeom
