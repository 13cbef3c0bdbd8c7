#pragma once
// Geometry of the output records: small-vector arithmetic in single precision,
// the gaze direction of an eye, the closest approach of two rays (the
// vergence point of the eyes) and the conversions between Euler angles and
// quaternions that keep a head record's two rotation forms in step.
//
// Euler angles (e0, e1, e2) are radians about x, y and z, standing for the
// rotation Rx(e0) · Ry(e1) · Rz(e2). Quaternions are (w, x, y, z), scalar
// first. Gaze rotations are (r0 about x, r1 about y), radians.
//
// Size mismatches throw std::invalid_argument located in eod\utils\geomutils;
// rays without a closest approach in front of both origins throw
// GeomUtilsError. Results are new vectors.
//
// Threading: no state; reentrant.

#include "posekit/outputdata/EODError.h"

#include <vector>

namespace ov::eod::utils {

/// Rays that are parallel or meet behind an origin.
class GeomUtilsError : public EODError
{
public:
  explicit GeomUtilsError(const std::string& message) : EODError(message) {}
  const char* errorName() const noexcept override;
};

/// Sum of a[i]·b[i] over the length of a; 0 for an empty a.
/// requires: b at least as long as a ("vectors of different lengths").
double dotProduct(const std::vector<float>& a, const std::vector<float>& b);
/// √(a·a).
float vectorNorm(const std::vector<float>& a);
/// a·b. requires: equal lengths ("vectors of different lengths").
float strictDotProduct(const std::vector<float>& a, const std::vector<float>& b);
/// The angle between a and b in radians, in [0, π]: the cosine is clamped
/// into [−1, 1] so that rounding cannot make nearly parallel vectors NaN.
/// requires: equal lengths ("vectors of different lengths").
float vectorAngle(const std::vector<float>& a, const std::vector<float>& b);
std::vector<float> scaleVector(float s, const std::vector<float>& a);
std::vector<float> negateVector(const std::vector<float>& a);
/// requires: equal lengths ("vectors of different dimensions").
std::vector<float> addVectors(const std::vector<float>& a, const std::vector<float>& b);
/// a − b. requires: equal lengths ("vectors of different dimensions").
std::vector<float> subtractVectors(const std::vector<float>& a, const std::vector<float>& b);

/// The unit vector (−sin r1 · cos r0, sin r0, −cos r0 · cos r1): along −z for
/// zero angles, towards −x for a positive r1, towards +y for a positive r0.
/// requires: 2 elements ("expected vector of size 2").
std::vector<float> gazeDirection(const std::vector<float>& gaze_rotation);

/// The ray parameters t0, t1 of the closest points p0 + t0·d0 and p1 + t1·d1
/// of the lines through two rays (the 2 × 2 normal equations of the distance).
/// Throws GeomUtilsError "... rays are parallel" when the directions are
/// parallel (no tolerance) and "... rays are diverging" when the closest
/// approach lies behind either origin (t ≤ 0). Sizes as subtractVectors and
/// strictDotProduct require them.
void rayIntersectionPoint(const std::vector<float>& p0, const std::vector<float>& d0,
                          const std::vector<float>& p1, const std::vector<float>& d1, float& t0,
                          float& t1);
/// The two closest points, 3 components each; on any error q0 and q1 are left
/// untouched. requires: 3-element points and directions ("expected 3D rays").
void closestPoints(const std::vector<float>& p0, const std::vector<float>& d0,
                   const std::vector<float>& p1, const std::vector<float>& d1,
                   std::vector<float>& q0, std::vector<float>& q1);
/// The midpoint of the two closest points; errors as closestPoints.
std::vector<float> rayMidpoint(const std::vector<float>& p0, const std::vector<float>& d0,
                               const std::vector<float>& p1, const std::vector<float>& d1);

/// The unit quaternion of the angles, with w ≥ 0.
/// requires: 3 elements ("expected 3D euler_angles").
std::vector<double> eulerToQuaternion(const std::vector<double>& euler_angles);
/// The Euler angles of the rotation matrix of q (not normalised first). When
/// e1 is exactly the double nearest ±π/2 (gimbal lock), e0 is 0 and the whole
/// turn about the pole goes to e2. For unit quaternions the inverse of
/// eulerToQuaternion within e0, e2 ∈ (−π, π], e1 ∈ [−π/2, π/2].
/// requires: 4 elements ("expected q to be a 4 dimensions").
std::vector<double> quaternionToEuler(const std::vector<double>& q);

} // namespace ov::eod::utils
