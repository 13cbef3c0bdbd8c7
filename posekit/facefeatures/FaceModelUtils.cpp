/*
 * Builds the coordinate frames that relate a head model and its image to the face's landmarks. One
 * function derives a rigid model-to-face transform from six 3D landmarks. The others work in the
 * image: a line fitted through the four eye-corner pixels gives the face's in-plane angle, and the
 * normalised transform inverts that frame and adds a scale taken from the projected eye distance.
 * The overload without pixels projects the corners itself and passes them on to the other.
 */
#include "posekit/facefeatures/FaceModelUtils.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/HomogeneousCoordinates.h"
#include "posekit/numerics/LinearLeastSquares.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <cmath>

namespace ov_ks_fsv2::facemodel::facemodelutils {

// Built on the first call and kept until the program ends, so the returned reference can be held.
const ov::projgeom::Euclidean3D<double>& referencePointAdjustmentRotation()
{
  static const ov::projgeom::Euclidean3D<double> rotation(
      ov::projgeom::ops::toRotationQuaternion(ov::vector::dVector3(-0.19198621771937624, 0, 0),
                                              ov::geom::RotationOrder::XYZ),
      ov::vector::dVector3(0, 0, 0));
  return rotation;
}

void computeReferencePointsAdjustmentTransform(
    const std::vector<ov::vector::dVector3>& h_ref_points,
    ov::projgeom::Euclidean3D<double>& transform)
{
  using ov::vector::dVector3;
  OV_PRECONDITION(h_ref_points.size() >= 6);
  const std::vector<dVector3>& h = h_ref_points;
  const dVector3 m01 = 0.5 * (h[0] + h[1]);
  const dVector3 m23 = 0.5 * (h[2] + h[3]);
  const dVector3 c = 0.5 * (m01 + m23);
  const dVector3 m45 = 0.5 * (h[4] + h[5]);
  dVector3 x = m01 - m23;
  x.unify();
  // Only a first guess at y, as the mouth need not lie squarely below the eyes. Crossing it with x
  // gives z, and z with x gives the true y. With x = (1, 0, 0) and y_up = (-0.16, 0.99, 0), z
  // becomes (0, 0, 1) and y (0, 1, 0).
  dVector3 y_up = c - m45;
  y_up.unify();
  dVector3 z = ov::vector::ops::cross(x, y_up);
  z.unify();
  dVector3 y = ov::vector::ops::cross(z, x);
  y.unify();
  // The axes are the columns, so F maps face coordinates to model coordinates; the inverse taken
  // at the end gives the model-to-face direction and sends c to the origin.
  const ov::matrix::dMatrix3x3 R(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
  ov::projgeom::Euclidean3D<double> F(R, c);
  // The face frame leans back by 11° about its x axis.
  ov::projgeom::RotationQuaternion<double> q = F.rotation();
  q.multiply(referencePointAdjustmentRotation().rotation());
  transform = ov::projgeom::Euclidean3D<double>(q, c).inverse();
}

void computeFaceCoordinatesTransform(const ov::vector::dVector2& centre,
                                     const std::vector<ov::vector::dVector2>& l_ref_points,
                                     ov::projgeom::Euclidean2D& transform)
{
  OV_PRECONDITION(l_ref_points.size() >= 4);
  // Each row times the line (l0, l1, l2) is that point's algebraic distance from it. The
  // constraint forces the line through the centre.
  ov::matrix::FixedMatrix<double, 4, 3> A;
  for (unsigned i = 0; i < 4; ++i) {
    A(i, 0) = l_ref_points[i].x();
    A(i, 1) = l_ref_points[i].y();
    A(i, 2) = 1.0;
  }
  ov::vector::dVector3 l;
  // The solver's verdict is not needed: a failed fit leaves a line that gives angle 0 below.
  (void)ov::linalg::solveHLLSWithHomogeneousConstraints(
      A, ov::vector::dVector3(centre.x(), centre.y(), 1.0), l);
  const ov::vector::dVector2& p3 = l_ref_points[3];
  const ov::vector::dVector3 line(l[0], l[1], l[2]);
  // The normal to the line through p3; its cross product with the line is the foot of p3. For the
  // line (0, 1, -50) and p3 = (70, 50) the foot is (70, 50), and a centre of (100, 50) gives the
  // angle π. Flipping the line's sign flips both factors, so p3 alone decides the direction.
  const ov::vector::dVector3 perpendicular(-l[1], l[0], l[1] * p3.x() - l[0] * p3.y());
  const ov::vector::dVector3 foot = ov::vector::ops::cross(line, perpendicular);
  double theta = 0.0;
  if (!ov::projgeom::isInfinitePoint(foot)) {
    const ov::vector::dVector2 f = ov::projgeom::dehomogenise(foot);
    theta = std::atan2(f.y() - centre.y(), f.x() - centre.x());
  }
  transform = ov::projgeom::Euclidean2D(ov::projgeom::Rotation2D(theta), centre);
}

void computeNormalisedFaceCoordinatesTransform(
    const std::vector<ov::vector::dVector3>& h_ref_points,
    const ov::projgeom::Euclidean3D<double>& c_Rt_h,
    const ov::image::coords::ImageTransformChain& chain, ov::projgeom::Similarity2D& transform)
{
  OV_PRECONDITION(h_ref_points.size() >= 4);
  std::vector<ov::vector::dVector2> l;
  l.reserve(4);
  for (unsigned i = 0; i < 4; ++i)
    l.push_back(chain.p_from_c(c_Rt_h.transformPoint(h_ref_points[i])));
  computeNormalisedFaceCoordinatesTransform(h_ref_points, l, c_Rt_h, chain, transform);
}

void computeNormalisedFaceCoordinatesTransform(
    const std::vector<ov::vector::dVector3>& h_ref_points,
    const std::vector<ov::vector::dVector2>& l_ref_points,
    const ov::projgeom::Euclidean3D<double>& c_Rt_h,
    const ov::image::coords::ImageTransformChain& chain, ov::projgeom::Similarity2D& transform)
{
  using ov::vector::dVector2;
  OV_PRECONDITION(h_ref_points.size() >= 4);
  OV_PRECONDITION(l_ref_points.size() >= 4);
  const std::vector<dVector2>& l = l_ref_points;
  const dVector2 o = 0.25 * (l[0] + l[1] + l[2] + l[3]);
  ov::projgeom::Euclidean2D E;
  computeFaceCoordinatesTransform(o, l, E);

  // The head's rotation is left out so that turning the head, which foreshortens the eye distance,
  // does not change the scale; only its position does.
  const ov::projgeom::Euclidean3D<double> P0(ov::projgeom::RotationQuaternion<double>(),
                                             c_Rt_h.translation());
  const dVector2 a = chain.p_from_c(P0.transformPoint(0.5 * (h_ref_points[0] + h_ref_points[1])));
  const dVector2 b = chain.p_from_c(P0.transformPoint(0.5 * (h_ref_points[2] + h_ref_points[3])));
  // Eye centres 80 pixels apart give s = 0.0008 units per pixel.
  const double s = 0.064 / (a - b).length();
  const ov::projgeom::Rotation2D back(-E.angle());
  // Inverts E and scales: the translation cancels the rotated, scaled o, so the eye centre maps to
  // (0, 0).
  transform = ov::projgeom::Similarity2D(s, back, -s * back.rotate(o));
}

} // namespace ov_ks_fsv2::facemodel::facemodelutils
