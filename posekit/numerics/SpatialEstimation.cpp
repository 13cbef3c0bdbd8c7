/*
 * Estimates rotations, rigid motions, similarities and 3D homographies from matched points, and
 * camera poses from three points. The rotation solvers work on centred sets; scale and translation
 * are then derived from the rotation and the two centroids. Three points use a closed-form
 * triangle alignment, larger sets an eigenvector problem. The pose path first reconstructs
 * candidate triangles along the image rays and then fits the model triangle to them rigidly.
 * Degenerate input is mostly reported by a false return, wrong point counts by the requirement
 * checks.
 */
#include "posekit/numerics/SpatialEstimation.h"

#include "posekit/numerics/BlasAdaptor.h"
#include "posekit/numerics/EigenSystem.h"
#include "posekit/numerics/NormalizingTransforms.h"
#include "posekit/numerics/LinearLeastSquares.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/Polynomial.h"
#include "posekit/numerics/detail/Contract.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ov::projgeom {

using ov::matrix::dMatrix;
using ov::matrix::dMatrix3x3;
using ov::matrix::dMatrix4x4;
using ov::vector::dVector;
using ov::vector::dVector3;
using ov::vector::dVector4;
using ov::vector::ops::cross;
using ov::vector::ops::dot;
using ov::vector::ops::unitVector;
using Quaternion = RotationQuaternion<double>;

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

// Normalised with unitVector, then through the checking constructor (unit
// test, w >= 0).
Quaternion quaternionFromComponents(double w, double x, double y, double z)
{
  const dVector4 u = unitVector(dVector4(w, x, y, z));
  return Quaternion(u[0], u[1], u[2], u[3]);
}

// The rotation by angle about the unit axis, as a rotation vector turned into
// a quaternion: the identity for a zero vector, else the half-angle cosine
// and sine, normalised, w >= 0.
Quaternion fromRotationVector(double angle, const dVector3& axis)
{
  // Folding the angle into the vector also handles negative angles: the length stays positive and
  // the axis flips instead.
  const dVector3 rv = angle * axis;
  const double theta = rv.length();
  if (theta == 0.0)
    return Quaternion();
  // Dividing by theta makes s * rv as long as sin(theta / 2). A quarter turn about z has theta
  // 1.5708 and s 0.4502, so the z component becomes 0.7071.
  const double s = std::sin(0.5 * theta) / theta;
  return quaternionFromComponents(std::cos(0.5 * theta), s * rv[0], s * rv[1], s * rv[2]);
}

// The rotation of the centred triangle x onto the centred triangle y: plane
// alignment of the normals, then alignment inside the plane.
Quaternion threePointRotation(const std::vector<dVector3>& x, const std::vector<dVector3>& y)
{
  const double tau = std::sqrt(eps);
  // In a centred triangle two vertices span the plane, so their cross product is its normal.
  // Collinear points would give a zero vector here, hence the spanning tests in the callers.
  const dVector3 z0 = unitVector(cross(x[1], x[0]));
  const dVector3 z1 = unitVector(cross(y[1], y[0]));
  const double c = dot(z0, z1);
  const dVector3 zc = cross(z0, z1);
  const double h = zc.length();
  Quaternion q1;
  // c and h are the cosine and sine of the angle between the normals. The half-angle forms give
  // cos = sqrt((c + 1) / 2) and sin = h / sqrt(2c + 2); perpendicular normals (c = 0, h = 1) yield
  // 0.7071 for both. The test on c keeps the divisor above zero.
  if (h > tau && c > -1.0) {
    const dVector3 a = unitVector(zc);
    const double k = h / std::sqrt(2.0 * c + 2.0);
    q1 = quaternionFromComponents(std::sqrt((c + 1.0) / 2.0), a[0] * k, a[1] * k, a[2] * k);
  } else {
    // For parallel or opposite normals their cross product gives no usable axis. A direction
    // inside the plane serves instead: the angle is then near 0, or near pi, which flips the
    // normal over.
    q1 = fromRotationVector(std::atan2(h, c), unitVector(cross(z0, x[0])));
  }

  // C and S collect the cosine and sine parts of the remaining turn about z1; their ratio fixes
  // the angle that best fits the three vertices together.
  double C = 0.0;
  double S = 0.0;
  for (unsigned i = 0; i < 3; ++i) {
    const dVector3 p = q1.rotate(x[i]);
    C += dot(p, y[i]);
    S += dot(z1, cross(p, y[i]));
  }
  const double norm = std::sqrt(S * S + C * C);
  C /= norm;
  S /= norm;
  Quaternion q2;
  // The same half-angle forms as above, but S is signed, so k carries the direction of the turn.
  // Near 0 or pi the axis z1 is still known and atan2 supplies the angle.
  if (std::fabs(S) > tau && C > -1.0) {
    const double k = S / std::sqrt(2.0 * C + 2.0);
    q2 = quaternionFromComponents(std::sqrt((C + 1.0) / 2.0), z1[0] * k, z1[1] * k, z1[2] * k);
  } else {
    q2 = fromRotationVector(std::atan2(S, C), z1);
  }
  // The in-plane angle was measured on points already turned by q1, so the product has to apply q1
  // first and q2 after it.
  q2.multiply(q1);
  return q2;
}

// s = Σ y_i·R x_i / Σ ‖x_i‖² over centred sets.
double similarityScale(const Quaternion& q, const std::vector<dVector3>& x,
                       const std::vector<dVector3>& y)
{
  // This is the least-squares scale for a fixed rotation: if y is exactly 2 R x, the result is 2.
  // The divisor is zero when the points of x all coincide, which the callers exclude beforehand.
  double num = 0.0;
  double den = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    num += dot(y[i], q.rotate(x[i]));
    den += x[i].squaredLength();
  }
  return num / den;
}

dMatrix stacked(const std::vector<dVector3>& points)
{
  dMatrix M(static_cast<unsigned>(points.size()), 3);
  for (unsigned i = 0; i < M.rows(); ++i)
    for (unsigned j = 0; j < 3; ++j)
      M(i, j) = points[i][j];
  return M;
}

double largestAbsoluteColumnSum(const dMatrix& M)
{
  double best = 0.0;
  for (unsigned j = 0; j < M.cols(); ++j) {
    double sum = 0.0;
    for (unsigned i = 0; i < M.rows(); ++i)
      sum += std::fabs(M(i, j));
    best = std::max(best, sum);
  }
  return best;
}

} // namespace

bool isSpanningPlaneBases3Points(const std::vector<dVector3>& points, double tolerance)
{
  PK_NUM_REQUIRE(points.size() == 3);
  const dVector3 u = points[1] - points[0];
  const dVector3 v = points[2] - points[0];
  const double lu = u.length();
  const double lv = v.length();
  // Tested first because the lengths become divisors. The tolerance is absolute for the edges, but
  // below it bounds the sine of the angle between them, independent of the triangle's size.
  if (lu < tolerance || lv < tolerance)
    return false;
  return cross(u / lu, v / lv).length() > tolerance;
}

bool isSpanningPlaneBases(const std::vector<dVector3>& points, double tolerance)
{
  PK_NUM_REQUIRE(points.size() >= 3);
  if (points.size() == 3)
    return isSpanningPlaneBases3Points(points, tolerance);
  // With four or more points the position vectors themselves, not centred, must span three
  // directions: points in the plane z = 0 give D[2] = 0 and fail. The comparison needs D in
  // decreasing order.
  dVector D(3);
  ov::linalg::svdEconomy(stacked(points), D);
  return D[2] > tolerance * D[0];
}

// Finds the rotation as the eigenvector of a symmetric 4x4 matrix. It does not centre the points,
// so a caller whose sets differ by a translation must do that first, as centredSimilarity does.
bool computeRotationQuaternion(const std::vector<dVector3>& points0,
                               const std::vector<dVector3>& points1, Quaternion& q)
{
  PK_NUM_REQUIRE(points0.size() == points1.size());
  PK_NUM_REQUIRE(points0.size() >= 3);
  const dMatrix X = stacked(points0);
  const dMatrix Y = stacked(points1);
  if (largestAbsoluteColumnSum(X) == 0.0 || largestAbsoluteColumnSum(Y) == 0.0)
    return false;
  dMatrix M(3, 3);
  // M is the 3x3 product of X transposed and Y, so sxy sums the x of the first set times the y of
  // the second. Swapping the operands would yield the inverse rotation.
  ov::blas::detail::gemm(112, 111, 1.0, X, Y, 0.0, M);
  const double sxx = M(0, 0), sxy = M(0, 1), sxz = M(0, 2);
  const double syx = M(1, 0), syy = M(1, 1), syz = M(1, 2);
  const double szx = M(2, 0), szy = M(2, 1), szz = M(2, 2);
  dMatrix N(4, 4);
  // N is built so that q'Nq equals the sum of y_i·R(q) x_i for a unit q. If both sets are the
  // three unit vectors, N is diag(3, -1, -1, -1) and its leading eigenvector (1, 0, 0, 0) is the
  // identity.
  const double n[16] = {sxx + syy + szz, syz - szy,       szx - sxz,       sxy - syx,
                        syz - szy,       sxx - syy - szz, sxy + syx,       szx + sxz,
                        szx - sxz,       sxy + syx,       syy - sxx - szz, szy + syz,
                        sxy - syx,       szx + sxz,       szy + syz,       szz - sxx - syy};
  std::copy_n(n, 16, N.data());
  dVector D(4);
  dMatrix Ut(4, 4);
  ov::linalg::detail::symmetricEigenDestructive(N, D, Ut);
  // Row 0 of Ut is taken as the solution, so the eigen solver must put the largest eigenvalue
  // first.
  q = quaternionFromComponents(Ut(0, 0), Ut(0, 1), Ut(0, 2), Ut(0, 3));
  return true;
}

bool computeRotationQuaternion3Points(const std::vector<dVector3>& points0,
                                      const std::vector<dVector3>& points1, Quaternion& q)
{
  PK_NUM_REQUIRE(points0.size() == 3);
  PK_NUM_REQUIRE(points1.size() == 3);
  const double tau = std::sqrt(eps);
  // The three-point test uses edge vectors, so it can run before the centring. On failure q keeps
  // its old value.
  if (!isSpanningPlaneBases(points0, tau) || !isSpanningPlaneBases(points1, tau))
    return false;
  std::vector<dVector3> x, y;
  detail::centerPoints(points0, x);
  detail::centerPoints(points1, y);
  q = threePointRotation(x, y);
  return true;
}

bool computeEuclidean3D3Points(const std::vector<dVector3>& points0,
                               const std::vector<dVector3>& points1, Euclidean3D<double>& transform)
{
  PK_NUM_REQUIRE(points0.size() == 3);
  PK_NUM_REQUIRE(points1.size() == 3);
  std::vector<dVector3> x, y;
  const dVector3 c0 = detail::centerPoints(points0, x);
  const dVector3 c1 = detail::centerPoints(points1, y);
  Quaternion q;
  if (!computeRotationQuaternion3Points(x, y, q))
    return false;
  // This translation carries centroid to centroid: with no rotation, c0 = (1, 0, 0) and c1 = (3,
  // 0, 0) give t = (2, 0, 0).
  transform = Euclidean3D<double>(q, c1 - q.rotate(c0));
  return true;
}

namespace {

// Centres both sets, takes the rotation of the centred sets from rotationOf
// (false passes through), then s = Σ y_i·R x_i / Σ ‖x_i‖² and t = c1 − s·R·c0.
template <class RotationOf>
bool centredSimilarity(const std::vector<dVector3>& points0, const std::vector<dVector3>& points1,
                       RotationOf rotationOf, Similarity3D& similarity)
{
  std::vector<dVector3> x, y;
  const dVector3 c0 = detail::centerPoints(points0, x);
  const dVector3 c1 = detail::centerPoints(points1, y);
  Quaternion q;
  if (!rotationOf(x, y, q))
    return false;
  // The scale depends on q, and the translation on both, so the order of these steps is fixed.
  const double s = similarityScale(q, x, y);
  similarity = Similarity3D(s, q, c1 - s * q.rotate(c0));
  return true;
}

} // namespace

bool computeSimilarity3D3Points(const std::vector<dVector3>& points0,
                                const std::vector<dVector3>& points1, Similarity3D& similarity)
{
  PK_NUM_REQUIRE(points0.size() == 3);
  PK_NUM_REQUIRE(points1.size() == 3);
  // threePointRotation reports no failure itself and the lambda below returns true, so degenerate
  // triangles must be refused here.
  if (!isSpanningPlaneBases3Points(points0, 1e-8) || !isSpanningPlaneBases3Points(points1, 1e-8))
    return false;
  return centredSimilarity(
      points0, points1,
      [](const std::vector<dVector3>& x, const std::vector<dVector3>& y, Quaternion& q) {
        q = threePointRotation(x, y);
        return true;
      },
      similarity);
}

bool computeSimilarity3D(const std::vector<dVector3>& points0, const std::vector<dVector3>& points1,
                         Similarity3D& similarity)
{
  PK_NUM_REQUIRE(points0.size() == points1.size());
  PK_NUM_REQUIRE(points0.size() >= 3);
  if (points0.size() == 3)
    return computeSimilarity3D3Points(points0, points1, similarity);
  if (!isSpanningPlaneBases(points0, 1e-8) || !isSpanningPlaneBases(points1, 1e-8))
    return false;
  return centredSimilarity(
      points0, points1,
      [](const std::vector<dVector3>& x, const std::vector<dVector3>& y, Quaternion& q) {
        return computeRotationQuaternion(x, y, q);
      },
      similarity);
}

// If xp is proportional to H x, then xp[j] (H x)[k] - xp[k] (H x)[j] is zero for each index pair.
// The six pairs give six rows per point, three of them independent; the columns follow H row by
// row.
void homographyErrorMatrix(const std::vector<dVector3>& points0,
                           const std::vector<dVector3>& points1, dMatrix& A)
{
  PK_NUM_REQUIRE(points0.size() == points1.size());
  const unsigned n = static_cast<unsigned>(points0.size());
  A.resize(6 * n, 16);
  A.fill(0.0);
  static constexpr unsigned pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (unsigned i = 0; i < n; ++i) {
    const dVector3& p = points0[i];
    const dVector3& q = points1[i];
    // Scaling the homogeneous vectors to unit length keeps distant points from dominating the
    // system. The added 1 keeps the divisor at 1 or more.
    const double lp = std::sqrt(p.x() * p.x() + p.y() * p.y() + p.z() * p.z() + 1.0);
    const double lq = std::sqrt(q.x() * q.x() + q.y() * q.y() + q.z() * q.z() + 1.0);
    const std::array<double, 4> x{p.x() / lp, p.y() / lp, p.z() / lp, 1.0 / lp};
    const std::array<double, 4> xp{q.x() / lq, q.y() / lq, q.z() / lq, 1.0 / lq};
    for (unsigned r = 0; r < 6; ++r) {
      const unsigned j = pairs[r][0];
      const unsigned k = pairs[r][1];
      const unsigned row = 6 * i + r;
      for (unsigned c = 0; c < 4; ++c) {
        A(row, 4 * j + c) = -xp[k] * x[c];
        A(row, 4 * k + c) = xp[j] * x[c];
      }
    }
  }
}

bool computeHomography3DDLT(const std::vector<dVector3>& points0,
                            const std::vector<dVector3>& points1, dMatrix4x4& H)
{
  PK_NUM_REQUIRE(points0.size() == points1.size());
  // H has 16 entries but is fixed up to scale, leaving 15 unknowns; five points with three
  // independent equations supply just that many.
  PK_NUM_REQUIRE(points0.size() >= 5);
  dMatrix A;
  homographyErrorMatrix(points0, points1, A);
  dVector D(std::min(A.rows(), 16u));
  dMatrix Vt(16, 16);
  ov::linalg::svdEconomy(A, D, Vt);
  // The last right singular vector minimises |A h| over unit vectors, so H has unit norm and an
  // arbitrary sign. It is written even when the rank test then returns false.
  for (unsigned e = 0; e < 16; ++e)
    H.data()[e] = Vt(15, e);
  unsigned rank = 0;
  for (unsigned i = 0; i < D.size(); ++i)
    if (D[i] > 1e-8 * D[0])
      ++rank;
  // Below rank 15 several different H fit equally well. Noisy data may reach 16, which is accepted
  // too.
  return rank >= 15;
}

bool computeHomography3D(const std::vector<dVector3>& points0, const std::vector<dVector3>& points1,
                         dMatrix4x4& H)
{
  std::vector<dVector3> n0, n1;
  Similarity3D T0, T1;
  if (!detail::normalizePoints(points0, T0, n0) || !detail::normalizePoints(points1, T1, n1))
    return false;
  dMatrix4x4 Hn;
  const bool result = computeHomography3DDLT(n0, n1, Hn);
  // Read from right to left: T0 normalises a source point, Hn maps it, and the inverse of T1
  // returns to target coordinates. H is left alone if normalisation fails, but is assigned when
  // only the rank test does.
  H = T1.inverse().matrix() * Hn * T0.matrix();
  return result;
}

namespace {

// One line v = m·u + n substituted into the distance equations of the second
// and third points; its positive roots (u, v) become candidates.
void lineCandidates(double m, double n, double b2, double c2, double cb, double cg,
                    const std::array<dVector3, 3>& u, std::vector<std::array<dVector3, 3>>& out)
{
  const double k = c2 / b2;
  // u and v are the second and third distances divided by the first. Equating the first distance
  // from both side lengths gives 1 + u² - 2u cg = k (1 + v² - 2v cb); inserting the line leaves
  // this quadratic, constant term first.
  ov::numerics::Polynomial quadratic(1.0 - k * (1.0 + n * n - 2.0 * n * cb),
                                     2.0 * m * cb * k - 2.0 * m * n * k - 2.0 * cg,
                                     1.0 - m * m * k);
  // The negated form also rejects a NaN coefficient.
  if (!(std::fabs(quadratic.coeff(2)) > eps))
    return;
  double r0 = 0.0;
  double r1 = 0.0;
  if (quadratic.quadraticRoots(r0, r1) != 2)
    return;
  for (double uu : {r0, r1}) {
    const double vv = m * uu + n;
    if (uu > 0.0 && vv > 0.0) {
      // Recovers the first distance from side c: c2 = 2, uu = 1 and cg = 0 give s0 = 1. Positive
      // ratios keep the points on the forward side of their rays.
      const double s0 = std::sqrt(c2 / (1.0 + uu * uu - 2.0 * uu * cg));
      out.push_back({s0 * u[0], uu * s0 * u[1], vv * s0 * u[2]});
    }
  }
}

// Finsterwalder's solution for one point order.
void solveThreePoints(const std::array<dVector3, 3>& P, const std::array<dVector3, 3>& m,
                      std::vector<std::array<dVector3, 3>>& out)
{
  const double a2 = (P[1] - P[2]).squaredLength();
  const double b2 = (P[0] - P[2]).squaredLength();
  const double c2 = (P[0] - P[1]).squaredLength();
  // Coinciding model points, closer than about 1.5e-8, would make b2 or the side ratios useless as
  // divisors.
  if (a2 < eps || b2 < eps || c2 < eps)
    return;
  const std::array<dVector3, 3> u{m[0] / m[0].length(), m[1] / m[1].length(), m[2] / m[2].length()};
  const double ca = dot(u[1], u[2]);
  const double cb = dot(u[0], u[2]);
  const double cg = dot(u[0], u[1]);
  const double sa2 = 1.0 - ca * ca;
  const double sb2 = 1.0 - cb * cb;
  const double sg2 = 1.0 - cg * cg;
  const double abc = ca * cb * cg - 1.0;

  // G to J are the coefficients, highest power first, of a cubic in lambda. At its roots the
  // combination of the two distance equations degenerates into a pair of lines in (u, v).
  const double G = c2 * (c2 * sb2 - b2 * sg2);
  const double H = b2 * (b2 - a2) * sg2 + c2 * (c2 + 2.0 * a2) * sb2 + 2.0 * b2 * c2 * abc;
  const double I = b2 * (b2 - c2) * sa2 + a2 * (a2 + 2.0 * c2) * sb2 + 2.0 * a2 * b2 * abc;
  const double J = a2 * (a2 * sb2 - b2 * sa2);

  std::vector<double> lambdas;
  // With a vanishing leading coefficient the cubic solver does not apply, so the degree drops to
  // two; if H vanishes as well, this order yields nothing.
  if (std::fabs(G) > eps)
    ov::numerics::Polynomial(J, I, H, G).realCubicRoots(lambdas, 1e-5);
  else if (std::fabs(H) > eps)
    ov::numerics::Polynomial(J, I, H).realQuadraticRoots(lambdas);
  else
    return;

  for (double lambda : lambdas) {
    // A to F describe the conic A u² + 2B uv + C v² + 2D u + 2E v + F = 0. Solving it for v
    // divides by C, hence the skip for a tiny C.
    const double A = 1.0 + lambda;
    const double B = -ca;
    const double C = (b2 - a2 - c2 * lambda) / b2;
    const double D = -cg * lambda;
    const double E = cb * (a2 + c2 * lambda) / b2;
    const double F = ((b2 - c2) * lambda - a2) / b2;
    if (std::fabs(C) < 1e-6)
      continue;
    const double p2 = B * B - A * C;
    const double q2 = E * E - C * F;
    if (p2 <= 0.0 || q2 <= 0.0)
      continue;
    const double R = B * E - C * D;
    // The root of p2 u² + 2R u + q2 is linear in u if p2 q2 = R². This drops roots where the
    // product exceeds R² by more than 1e-6 relative, and also R = 0.
    if ((p2 * q2 - R * R) / (R * R) > 1e-6)
      continue;
    const double p = std::sqrt(p2);
    // Taking q from R keeps its sign: p2 = 4, q2 = 9 and R = -6 give p = 2 and q = -3, matching
    // (2u - 3)².
    const double q = R / p;
    lineCandidates((p - B) / C, (q - E) / C, b2, c2, cb, cg, u, out);
    lineCandidates((-B - p) / C, (-E - q) / C, b2, c2, cb, cg, u, out);
    // One line pair already passes through all common points of the two conics, so further roots
    // would repeat the same solutions.
    return;
  }
}

} // namespace

bool reconstructThreePoints(const std::vector<dVector3>& model_points,
                            const std::vector<dVector3>& image_points,
                            std::vector<std::vector<dVector3>>& candidates)
{
  PK_NUM_REQUIRE(model_points.size() == 3);
  PK_NUM_REQUIRE(image_points.size() == 3);
  for (unsigned i = 0; i < 3; ++i)
    PK_NUM_REQUIRE(image_points[i].z() == 1);
  candidates.clear();
  // An order that runs into a vanishing divisor or a rejected root may work when the points are
  // renumbered. The first order with solutions ends the search, giving at most four candidates:
  // two lines with two roots.
  for (const std::array<std::int32_t, 3>& order : kThreePointPermutations) {
    const std::array<dVector3, 3> P{model_points[order[0]], model_points[order[1]],
                                    model_points[order[2]]};
    const std::array<dVector3, 3> m{image_points[order[0]], image_points[order[1]],
                                    image_points[order[2]]};
    std::vector<std::array<dVector3, 3>> found;
    solveThreePoints(P, m, found);
    if (!found.empty()) {
      for (const auto& f : found) {
        std::vector<dVector3> inCallerOrder(3);
        for (unsigned i = 0; i < 3; ++i)
          inCallerOrder[order[i]] = f[i];
        candidates.push_back(std::move(inCallerOrder));
      }
      return true;
    }
  }
  return false;
}

bool computeEuclidean3DFromThreePoints(const std::vector<dVector3>& model_points,
                                       const std::vector<dVector3>& image_points,
                                       std::vector<Euclidean3D<double>>& poses)
{
  poses.clear();
  std::vector<std::vector<dVector3>> candidates;
  // The return value can be ignored: without candidates the loop does not run and poses stays
  // empty.
  reconstructThreePoints(model_points, image_points, candidates);
  for (const auto& candidate : candidates) {
    Euclidean3D<double> pose;
    if (computeEuclidean3D3Points(model_points, candidate, pose))
      poses.push_back(pose);
  }
  return !poses.empty();
}

namespace ops {

namespace detail {

// A rotation matrix sends the unit vectors to its columns, so aligning these two triangles
// recovers it. Orthonormality of M is not tested; just columns that fail to span a plane give
// false.
bool toRotationQuaternionHorn3Points(const dMatrix3x3& M, Quaternion& q)
{
  const std::vector<dVector3> basis{dVector3(1.0, 0.0, 0.0), dVector3(0.0, 1.0, 0.0),
                                    dVector3(0.0, 0.0, 1.0)};
  const std::vector<dVector3> columns{dVector3(M(0, 0), M(1, 0), M(2, 0)),
                                      dVector3(M(0, 1), M(1, 1), M(2, 1)),
                                      dVector3(M(0, 2), M(1, 2), M(2, 2))};
  return computeRotationQuaternion3Points(basis, columns, q);
}

} // namespace detail

Quaternion toRotationQuaternion(const dMatrix3x3& M)
{
  // Returns the exact identity for matrices within rounding of it, without running the triangle
  // alignment.
  if (ov::matrix::ops::isIdentity3x3(M, 2.0 * eps))
    return Quaternion();
  Quaternion q;
  const bool ok = detail::toRotationQuaternionHorn3Points(M, q);
  PK_NUM_CHECK(ok);
  return q;
}

} // namespace ops

} // namespace ov::projgeom
