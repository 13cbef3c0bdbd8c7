// Closed-form estimators of 3-D transforms from point correspondences and the
// three-point pose: Horn's quaternion rotation for any number of points, an
// exact two-step rotation for three points, rigid transforms, 3-D
// similarities, 3-D homographies by the direct linear transform, and all
// rigid poses of a three-point model seen along three image rays
// (Finsterwalder's method). Also the conversion of a rotation matrix into a
// rotation quaternion, which rests on the three-point rotation.
//
// Estimators look for T with T(points0[i]) ≈ points1[i]. They return false
// (or an empty list) for degenerate input, leaving the output unspecified
// unless stated; wrong sizes are precondition failures. Reentrant.
#pragma once

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/numerics/Similarity3D.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ov::projgeom {

// Three points span a plane: neither b nor c within tolerance of a, and the
// unit directions from a to them not parallel (cross product longer than the
// tolerance). requires: "points.size() == 3".
bool isSpanningPlaneBases3Points(const std::vector<ov::vector::dVector3>& points, double tolerance);
// For three points as above; for more, the smallest singular value of the
// (uncentred) points exceeds tolerance times the largest.
// requires: "points.size() >= 3".
bool isSpanningPlaneBases(const std::vector<ov::vector::dVector3>& points, double tolerance);

// The rotation minimising Σ‖y_i − R(q)·x_i‖² about the origin (Horn). False
// when either set is all zeros.
// requires: "points0.size() == points1.size()", "points0.size() >= 3".
bool computeRotationQuaternion(const std::vector<ov::vector::dVector3>& points0,
                               const std::vector<ov::vector::dVector3>& points1,
                               RotationQuaternion<double>& q);
// The rotation of the centred triangle of points0 onto that of points1 (plane
// alignment, then in-plane alignment). False when a set does not span a plane.
// requires: "points0.size() == 3", "points1.size() == 3".
bool computeRotationQuaternion3Points(const std::vector<ov::vector::dVector3>& points0,
                                      const std::vector<ov::vector::dVector3>& points1,
                                      RotationQuaternion<double>& q);
// The rigid transform y = R(q)·x + t of three pairs.
// requires: "points0.size() == 3", "points1.size() == 3".
bool computeEuclidean3D3Points(const std::vector<ov::vector::dVector3>& points0,
                               const std::vector<ov::vector::dVector3>& points1,
                               Euclidean3D<double>& transform);
// The similarity y = s·R(q)·x + t; three pairs go to the three-point form.
// requires: "points0.size() == points1.size()", "points0.size() >= 3".
bool computeSimilarity3D(const std::vector<ov::vector::dVector3>& points0,
                         const std::vector<ov::vector::dVector3>& points1,
                         Similarity3D& similarity);
// requires: "points0.size() == 3", "points1.size() == 3".
bool computeSimilarity3D3Points(const std::vector<ov::vector::dVector3>& points0,
                                const std::vector<ov::vector::dVector3>& points1,
                                Similarity3D& similarity);

// The 6n x 16 design matrix of the 3-D homography (points scaled to unit
// homogeneous length). requires: "points0.size() == points1.size()".
void homographyErrorMatrix(const std::vector<ov::vector::dVector3>& points0,
                           const std::vector<ov::vector::dVector3>& points1,
                           ov::matrix::dMatrix& A);
// The 4x4 homography of the points, unnormalised; written in every case, true
// when the design matrix has rank >= 15 (relative threshold 1e-8).
// requires: "points0.size() == points1.size()", "points0.size() >= 5".
bool computeHomography3DDLT(const std::vector<ov::vector::dVector3>& points0,
                            const std::vector<ov::vector::dVector3>& points1,
                            ov::matrix::dMatrix4x4& H);
// The same on isotropically normalised points, denormalised. False, with H
// untouched, when a set cannot be normalised.
bool computeHomography3D(const std::vector<ov::vector::dVector3>& points0,
                         const std::vector<ov::vector::dVector3>& points1,
                         ov::matrix::dMatrix4x4& H);

// The six orderings of three points in lexicographic order: the order in
// which reconstructThreePoints tries the correspondences.
inline constexpr std::array<std::array<std::int32_t, 3>, 6> kThreePointPermutations{
    {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};

// Candidate camera-frame positions of three model points seen along three
// image rays (x, y, 1); at most four, each in the caller's point order,
// from the first ordering of kThreePointPermutations that gives any.
// Clears candidates; true when at least one was found.
// requires: "model_points.size() == 3", "image_points.size() == 3",
// "image_points[i].z() == 1".
bool reconstructThreePoints(const std::vector<ov::vector::dVector3>& model_points,
                            const std::vector<ov::vector::dVector3>& image_points,
                            std::vector<std::vector<ov::vector::dVector3>>& candidates);
// The poses mapping the model points onto the candidates of
// reconstructThreePoints. Clears poses; true when one was found.
bool computeEuclidean3DFromThreePoints(const std::vector<ov::vector::dVector3>& model_points,
                                       const std::vector<ov::vector::dVector3>& image_points,
                                       std::vector<Euclidean3D<double>>& poses);

namespace ops {

// The quaternion of a rotation matrix: exactly the identity when M is within
// 2ε of it, otherwise the three-point rotation of the unit vectors onto M's
// columns. M is not checked for orthonormality.
// throws: the check-condition "ok" when the estimate fails.
RotationQuaternion<double> toRotationQuaternion(const ov::matrix::dMatrix3x3& M);

namespace detail {
bool toRotationQuaternionHorn3Points(const ov::matrix::dMatrix3x3& M,
                                     RotationQuaternion<double>& q);
} // namespace detail

} // namespace ops

} // namespace ov::projgeom
