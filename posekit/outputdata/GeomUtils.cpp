/*
 * Provides vector, ray and rotation arithmetic for the output records. The float vector functions
 * build on one another, with dot products summed in double and then rounded. Ray work runs from
 * rayMidpoint through closestPoints to rayIntersectionPoint, which solves for both ray parameters
 * and rejects parallel or diverging rays. The Euler and quaternion conversions work in double and
 * rely on the same rotation order, so changing it in one requires the matching change in the
 * other.
 */
#include "posekit/outputdata/GeomUtils.h"

#include "posekit/outputdata/detail/ArgumentCheck.h"

#include <algorithm>
#include <cmath>

namespace ov::eod::utils {

namespace {

constexpr const char* kGeomUtilsSource = "eod\\utils\\geomutils";
// The double nearest π/2: quaternionToEuler compares e1 with it exactly.
constexpr double kHalfPi = 1.5707963267948966;

// Hamilton product, scalar first.
void multiply(const double a[4], const double b[4], double out[4])
{
  // out must not be the same array as a or b, because later lines still read elements that earlier
  // ones would have overwritten.
  out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
  out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
  out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

} // namespace

const char* GeomUtilsError::errorName() const noexcept
{
  return "GeomUtilsError";
}

double dotProduct(const std::vector<float>& a, const std::vector<float>& b)
{
  // The loop runs over a, so extra elements of a longer b are ignored.
  OV_EOD_REQUIRE(b.size() >= a.size(), kGeomUtilsSource, "vectors of different lengths");
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return sum;
}

float vectorNorm(const std::vector<float>& a)
{
  return static_cast<float>(std::sqrt(dotProduct(a, a)));
}

float strictDotProduct(const std::vector<float>& a, const std::vector<float>& b)
{
  OV_EOD_REQUIRE(a.size() == b.size(), kGeomUtilsSource, "vectors of different lengths");
  return static_cast<float>(dotProduct(a, b));
}

float vectorAngle(const std::vector<float>& a, const std::vector<float>& b)
{
  const float dot = strictDotProduct(a, b);
  const float norms = vectorNorm(b) * vectorNorm(a);
  const float cosine = dot / norms;
  return std::acos(std::clamp(cosine, -1.0f, 1.0f));
}

std::vector<float> scaleVector(float s, const std::vector<float>& a)
{
  std::vector<float> result(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    result[i] = s * a[i];
  return result;
}

std::vector<float> negateVector(const std::vector<float>& a)
{
  return scaleVector(-1.0f, a);
}

std::vector<float> addVectors(const std::vector<float>& a, const std::vector<float>& b)
{
  OV_EOD_REQUIRE(a.size() == b.size(), kGeomUtilsSource, "vectors of different dimensions");
  std::vector<float> result(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    result[i] = a[i] + b[i];
  return result;
}

std::vector<float> subtractVectors(const std::vector<float>& a, const std::vector<float>& b)
{
  // The length check and its message come from addVectors.
  return addVectors(a, negateVector(b));
}

std::vector<float> gazeDirection(const std::vector<float>& gaze_rotation)
{
  OV_EOD_REQUIRE(gaze_rotation.size() == 2, kGeomUtilsSource, "expected vector of size 2");
  const float r0 = gaze_rotation[0];
  const float r1 = gaze_rotation[1];
  // Already of length 1: the x and z squares sum to cos² r0, and y adds sin² r0. For r0 = 0 and r1
  // = π/2 the result is (-1, 0, 0) up to rounding.
  return {-std::sin(r1) * std::cos(r0), std::sin(r0), -std::cos(r0) * std::cos(r1)};
}

void rayIntersectionPoint(const std::vector<float>& p0, const std::vector<float>& d0,
                          const std::vector<float>& p1, const std::vector<float>& d1, float& t0,
                          float& t1)
{
  // Example: p0 = (-1, 0, 0), d0 = (1, 0, -1), p1 = (1, 0, 0), d1 = (-1, 0, -1) give a = c = 2, b
  // = 0, d = -2, e = 2 and den = 4. Both parameters become 1, and the rays meet at (0, 0, -1).
  const std::vector<float> w = subtractVectors(p0, p1);
  const float a = strictDotProduct(d0, d0);
  const float b = strictDotProduct(d0, d1);
  const float c = strictDotProduct(d1, d1);
  const float d = strictDotProduct(d0, w);
  const float e = strictDotProduct(d1, w);
  const float den = a * c - b * b;
  // In exact arithmetic den is never negative and is 0 for parallel or zero directions; the
  // comparison also catches a value rounded below 0.
  if (den <= 0)
    throw GeomUtilsError("ov::eod::utils::rayIntersectionPoint : rays are parallel");
  const float s0 = (b * e - c * d) / den;
  const float s1 = (a * e - b * d) / den;
  if (s0 <= 0 || s1 <= 0)
    throw GeomUtilsError("ov::eod::utils::rayIntersectionPoint : rays are diverging");
  // Set after both checks, so a throw leaves the caller's values alone.
  t0 = s0;
  t1 = s1;
}

void closestPoints(const std::vector<float>& p0, const std::vector<float>& d0,
                   const std::vector<float>& p1, const std::vector<float>& d1,
                   std::vector<float>& q0, std::vector<float>& q1)
{
  // The ray functions accept any one length; the points below have three
  // components, so shorter rays would be read past their end.
  OV_EOD_REQUIRE(p0.size() == 3 && d0.size() == 3 && p1.size() == 3 && d1.size() == 3,
                 kGeomUtilsSource, "expected 3D rays");
  float t0 = 0;
  float t1 = 0;
  // Must precede the assignments to q0 and q1, which would otherwise be lost when this throws.
  rayIntersectionPoint(p0, d0, p1, d1, t0, t1);
  q0.assign(3, 0.0f);
  q1.assign(3, 0.0f);
  for (std::size_t i = 0; i < 3; ++i) {
    q0[i] = p0[i] + d0[i] * t0;
    q1[i] = p1[i] + d1[i] * t1;
  }
}

std::vector<float> rayMidpoint(const std::vector<float>& p0, const std::vector<float>& d0,
                               const std::vector<float>& p1, const std::vector<float>& d1)
{
  std::vector<float> q0;
  std::vector<float> q1;
  closestPoints(p0, d0, p1, d1, q0, q1);
  // Rays that pass without touching get the point halfway along the shortest segment between them.
  return scaleVector(0.5f, addVectors(q0, q1));
}

std::vector<double> eulerToQuaternion(const std::vector<double>& euler_angles)
{
  OV_EOD_REQUIRE(euler_angles.size() == 3, kGeomUtilsSource, "expected 3D euler_angles");
  const double h0 = euler_angles[0] / 2;
  const double h1 = euler_angles[1] / 2;
  const double h2 = euler_angles[2] / 2;
  const double qx[4] = {std::cos(h0), std::sin(h0), 0, 0};
  const double qy[4] = {std::cos(h1), 0, std::sin(h1), 0};
  const double qz[4] = {std::cos(h2), 0, 0, std::sin(h2)};
  double qxy[4];
  double q[4];
  // Quaternion products do not commute: multiplying x, y, z from left to right gives the matrix
  // order Rx · Ry · Rz that quaternionToEuler takes apart.
  multiply(qx, qy, qxy);
  multiply(qxy, qz, q);
  double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // q and -q are the same rotation, so a negative divisor normalises and makes w positive at once.
  // Angles (3π/2, 0, 0) give about (-0.707, 0.707, 0, 0), returned as (0.707, -0.707, 0, 0).
  if (q[0] < 0)
    length = -length;
  return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

std::vector<double> quaternionToEuler(const std::vector<double>& q)
{
  OV_EOD_REQUIRE(q.size() == 4, kGeomUtilsSource, "expected q to be a 4 dimensions");
  const double w = q[0];
  const double x = q[1];
  const double y = q[2];
  const double z = q[3];
  // Matrix entries by row and column. A q of another length scales them all by its square, which
  // cancels inside atan2.
  const double r00 = w * w + x * x - y * y - z * z;
  const double r01 = 2 * (x * y - w * z);
  const double r02 = 2 * (x * z + w * y);
  const double r12 = 2 * (y * z - w * x);
  const double r22 = w * w - x * x - y * y + z * z;
  const double r20 = 2 * (x * z - w * y);
  const double r21 = 2 * (y * z + w * x);

  // For a unit q, r02 is sin e1 and the root is |cos e1|, which confines e1 to [-π/2, π/2].
  const double e1 = std::atan2(r02, std::sqrt(r01 * r01 + r00 * r00));
  // At this pole the x and z turns share one axis and only their sum is defined: (0.2, π/2, 0.3)
  // comes back as (0, π/2, 0.5).
  if (e1 == kHalfPi)
    return {0, e1, std::atan2(r21, -r20)};
  // At the opposite pole the difference e2 - e0 is what remains.
  if (e1 == -kHalfPi)
    return {0, e1, std::atan2(-r21, r20)};
  // Both pairs carry the common factor cos e1, positive here, so it does not affect the angles.
  return {std::atan2(-r12, r22), e1, std::atan2(-r01, r00)};
}

} // namespace ov::eod::utils
