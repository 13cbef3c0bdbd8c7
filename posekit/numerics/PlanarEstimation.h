// Closed-form estimators of plane-to-plane maps from point correspondences:
// the homography of four points by projective bases, the 2-D similarity from
// two points or by least squares (Umeyama), and the 2-D affine map from three
// points or by total least squares.
//
// All estimators are pure functions of source points (points0) and target
// points (points1) in corresponding order. They return false for degenerate
// input (the output is then unspecified); wrong sizes are precondition
// failures. Reentrant.
#pragma once

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace ov::projgeom {

// A plane rotation by angle θ (radians) with its cached cosine and sine.
class Rotation2D
{
public:
  Rotation2D() = default;
  explicit Rotation2D(double angle) { setAngle(angle); }
  void setAngle(double angle);
  double angle() const { return _angle; }
  double cosine() const { return _cos; }
  double sine() const { return _sin; }
  // (x cos θ − y sin θ, x sin θ + y cos θ); unchanged when θ is exactly 0.
  ov::vector::dVector2 rotate(const ov::vector::dVector2& v) const;

private:
  double _angle = 0.0;
  double _cos = 1.0;
  double _sin = 0.0;
};

// p ↦ s·R(θ)·p + t.
class Similarity2D
{
public:
  Similarity2D() = default;
  Similarity2D(double s, const Rotation2D& r, const ov::vector::dVector2& t) { set(s, r, t); }
  void set(double s, const Rotation2D& r, const ov::vector::dVector2& t);
  double scale() const { return _s; }
  const Rotation2D& rotation() const { return _r; }
  const ov::vector::dVector2& translation() const { return _t; }
  ov::vector::dVector2 transformPoint(const ov::vector::dVector2& p) const;
  // [[s cos θ, −s sin θ, tx], [s sin θ, s cos θ, ty], [0, 0, 1]].
  ov::matrix::dMatrix3x3 homogeneousMatrix() const;

private:
  double _s = 1.0;
  Rotation2D _r;
  ov::vector::dVector2 _t;
};

// a ∘ b, b applied first: scale a.s · b.s, angle a.θ + b.θ, translation a.s R(a.θ) b.t + a.t.
Similarity2D compose(const Similarity2D& a, const Similarity2D& b);
// (1 / s, −θ, −(1 / s) R(−θ) t); a scale of 0 gives non-finite values.
Similarity2D inverse(const Similarity2D& similarity);

// B maps the canonical projective basis (1,0,0), (0,1,0), (0,0,1), (1,1,1)
// onto the four homogeneous points. False when the first three are dependent.
// requires: "points.size() == 4".
bool projectiveBasisInv(const std::vector<ov::vector::dVector3>& points, ov::matrix::dMatrix3x3& B);
// The inverse of projectiveBasisInv: maps the points onto the canonical basis.
bool projectiveBasis(const std::vector<ov::vector::dVector3>& points, ov::matrix::dMatrix3x3& B);

// H with H·points0[i] ∝ points1[i]; false when a triple of either set is
// degenerate (tolerance 1e-8). requires: four points in each set.
bool computeHomography2D4Points(const std::vector<ov::vector::dVector2>& points0,
                                const std::vector<ov::vector::dVector2>& points1,
                                ov::matrix::dMatrix3x3& H);

// The exact similarity of two pairs; false when a pair's points coincide.
// requires: "points0.size() == points1.size()", "points0.size() == 2".
bool computeSimilarity2D2Points(const std::vector<ov::vector::dVector2>& points0,
                                const std::vector<ov::vector::dVector2>& points1,
                                Similarity2D& similarity);
// Two pairs exactly, more by least squares (never a reflection).
// requires: "points0.size() == points1.size()", "points0.size() >= 2".
bool computeSimilarity2D(const std::vector<ov::vector::dVector2>& points0,
                         const std::vector<ov::vector::dVector2>& points1,
                         Similarity2D& similarity);

// The 2x3 affine map [a00 a01 a02; a10 a11 a12] from three pairs exactly, from
// more by the total least-squares fit (geometric error in both sets); false
// for degenerate sets, including a singular system in the least-squares fit.
// requires: "points0.size() == points1.size()", "points0.size() >= 3".
bool computeAffine2D(const std::vector<ov::vector::dVector2>& points0,
                     const std::vector<ov::vector::dVector2>& points1, ov::matrix::dMatrix& A);

namespace detail {

// The least-squares similarity of 2-D point sets (Umeyama's method): scale,
// proper rotation (determinant +1, never a reflection) and both centroids.
// False when a set has no spread (mean squared norm below ε) or both singular
// values of the cross-covariance are below ε.
bool computeAbsoluteOrientationND(const std::vector<ov::vector::dVector2>& points0,
                                  const std::vector<ov::vector::dVector2>& points1, double& scale,
                                  ov::matrix::dMatrix2x2& R, ov::vector::dVector2& centroid0,
                                  ov::vector::dVector2& centroid1);
// The same estimate (the similarity estimators' entry point).
bool computeSimilarityND(const std::vector<ov::vector::dVector2>& points0,
                         const std::vector<ov::vector::dVector2>& points1, double& scale,
                         ov::matrix::dMatrix2x2& R, ov::vector::dVector2& centroid0,
                         ov::vector::dVector2& centroid1);

// The 3x3 matrix whose columns are the points as (x, y, 1); false when
// |det| < ε. requires: "points.size() == 3".
bool affineBasisInv(const std::vector<ov::vector::dVector2>& points, ov::matrix::dMatrix3x3& M);
// Its inverse.
bool affineBasis(const std::vector<ov::vector::dVector2>& points, ov::matrix::dMatrix3x3& M);

} // namespace detail

} // namespace ov::projgeom
