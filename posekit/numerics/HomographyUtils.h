#pragma once
// Homographies of the older geometry code: the adjustment that makes a
// homography map one point exactly onto another, the template-warping
// homography of a plane seen by a posed camera, the normalised direct linear
// transform (Hartley and Zisserman, "Multiple View Geometry", 2nd ed.,
// algorithm 4.2) and a least-squares affine fit.
//
// Homogeneous 2-D points are (x, y, w); homographies act on column vectors.
// Pure functions on the caller's thread.

#include "posekit/numerics/CameraMatrix.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace ProjGeom {

/// Applies the translation after H that takes H's image of a exactly onto b:
/// rows 0 and 1 of H gain dx and dy times row 2.
/// throws: VectorException (1052) "Feature2D::computeTranslationAdjustedHomography()
/// - Point mapped to infinity" when |H(2,·) (a, 1)| is below the double
/// epsilon; H is then unchanged.
void computeTranslationAdjustedHomography(const ov::vector::dVector2& a,
                                          const ov::vector::dVector2& b, ov::matrix::dMatrix3x3& H);

/// The matrix that the template warping uses as the homography of the plane
/// through `point` with `normal` (both in object coordinates) into the image
/// of `camera`, the object standing at `objectPose` in the camera's world.
/// It is K R, where R is the rotation fitted to [c1 c2 t] of the composite
/// camera-from-plane pose (c1, c2 its first two rotation columns, t its
/// translation); the translation enters only through that fit. This is NOT
/// the plane-induced homography K [c1 c2 t]; the template warping of the
/// mouth and eyebrow trackers is built against this matrix, so it is kept.
/// Reads only the camera's K and world-to-camera pose.
/// throws: VectorException (1052) for a zero normal.
ov::matrix::dMatrix3x3 computePlaneHomography(const ov::projgeom::dEuclidean3D& objectPose,
                                              const ov::projgeom::CameraMatrix& camera,
                                              const ov::vector::dVector3& normal,
                                              const ov::vector::dVector3& point);

/// H2 H1^-1 with Hk = computePlaneHomography(posek, camerak, normal, point).
/// throws: as computePlaneHomography; MatrixException when H1 is singular.
ov::matrix::dMatrix3x3 computePlaneHomographyBetweenPoses(const ov::vector::dVector3& point,
                                                          const ov::vector::dVector3& normal,
                                                          const ov::projgeom::CameraMatrix& camera1,
                                                          const ov::projgeom::CameraMatrix& camera2,
                                                          const ov::projgeom::dEuclidean3D& pose1,
                                                          const ov::projgeom::dEuclidean3D& pose2);

/// H with H points0[i] ~ points1[i] in the least-squares sense, scaled so
/// that H(2,2) = 1: both lists are conditioned by normalizingMatrix, the
/// basic DLT solves the conditioned problem, and the conditioning is undone.
/// throws: MatrixException (1051) with the texts of basicDLT (lengths and
/// counts are checked before anything else), the degenerate-set text for
/// lists that cannot be conditioned, and "ProjGeom::normalizedDLT() -
/// elemenent H22 is zero". H is written only on success.
void normalizedDLT(const std::vector<ov::vector::dVector3>& points0,
                   const std::vector<ov::vector::dVector3>& points1, ov::matrix::dMatrix3x3& H);

/// First half of normalizedDLT: T0, T1 and the DLT Hn of the conditioned
/// lists.
void normalizedDLTPart1(const std::vector<ov::vector::dVector3>& points0,
                        const std::vector<ov::vector::dVector3>& points1,
                        ov::matrix::dMatrix3x3& T0, ov::matrix::dMatrix3x3& T1,
                        ov::matrix::dMatrix3x3& Hn);
/// Second half: H = T1^-1 Hn T0 divided by its H(2,2).
void normalizedDLTPart2(const ov::matrix::dMatrix3x3& T0, const ov::matrix::dMatrix3x3& T1,
                        const ov::matrix::dMatrix3x3& Hn, ov::matrix::dMatrix3x3& H);

/// One row of an affine fit: the x with source[i] . x = target[i][c] in the
/// least-squares sense (QR). False with `out` untouched when the source
/// points do not span the plane (rank of their (x, y, w) rows at most 2 at the
/// relative tolerance 1e-8); false with out = 0 when the solver fails.
/// requires: "source.size() == target.size()", "c < 3".
bool fitAffineRow(const std::vector<ov::vector::dVector3>& source,
                  const std::vector<ov::vector::dVector3>& target, unsigned c,
                  ov::vector::dVector3& out);

/// The affine map [row0; row1; 0 0 1] taking points0 onto points1 by least
/// squares, row by row. True only when both point sets span the plane (the
/// reverse fit from points1 is tried first, so that only invertible maps are
/// accepted) and both forward rows solve; otherwise false and `out` is left
/// untouched.
/// requires: lists of equal length (fitAffineRow's precondition).
bool fitAffine(const std::vector<ov::vector::dVector3>& points0,
               const std::vector<ov::vector::dVector3>& points1, ov::matrix::dMatrix3x3& out);

namespace detail {

/// The DLT of n >= 4 correspondences x[i] <-> xp[i]: the null vector h of the
/// 2n x 9 system, H(i,j) = h(3i + j) / h(8).
/// throws: MatrixException (1051) "ProjGeom::basicDLT() - arguments must have
/// same dimension", "... - Require at least 4 points to compute homography",
/// "... - The set of four points is degenerate" (four points whose null space
/// is not one-dimensional, more points whose null space has several
/// dimensions), "... - null space is empty", "... - element H22 is zero.", and
/// "ProjGeom::basicDLT() - " followed by a matrix or vector error of the null
/// space computation. H is written only on success.
void basicDLT(const std::vector<ov::vector::dVector3>& x,
              const std::vector<ov::vector::dVector3>& xp, ov::matrix::dMatrix3x3& H);

} // namespace detail

} // namespace ProjGeom
