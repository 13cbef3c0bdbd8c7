#pragma once
// HeadTrackerPack::PoseLimits: where a tracked head may be. Limits on
// position and rotation, the near and far planes in camera coordinates, and
// the largest angle between the head's z axis and the camera's z axis, with
// the two tests the search and the tracker reject poses by: whether the head
// faces the camera closely enough, and whether a head point lies inside the
// camera's view volume and image. Lengths in metres, angles in radians.
//
// The position and rotation limits are carried along for the code that uses
// them; neither test reads them, and the convention of the three rotation
// angles is that code's.
//
// A plain value, copied as a whole; no lock.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

namespace ov::image::coords {
class ImageTransformChain;
}

namespace HeadTrackerPack {

class PoseLimits
{
public:
  /// Position (-100, -100, 0) to (100, 100, 100); rotation (-pi, -pi/2,
  /// -5pi/6) to (pi/2, 5pi/6, 2pi/3); near plane 0, far plane 100; largest
  /// head-to-camera angle pi/2.
  PoseLimits();

  void setPositionLimits(const ov::vector::dVector3& minimum, const ov::vector::dVector3& maximum);
  void setRotationLimits(const ov::vector::dVector3& minimum, const ov::vector::dVector3& maximum);
  /// - requires: "c_near_z >= 0 && c_near_z < c_far_z" (false for NaN too);
  ///   a refusal changes nothing.
  void setNearAndFarClipPlanes(double c_near_z, double c_far_z);
  /// Stores cos(angle): pi stores -1, which every head axis passes but the
  /// one exactly opposite to the camera's.
  /// - requires: "angle > 0 && angle <= M_PI" (false for NaN too); a refusal
  ///   changes nothing.
  void setMaxAngleHeadCamZAxes(double angle);

  /// Whether the head's z axis (w_RT_h's rotation of (0, 0, 1)) makes an angle
  /// below the largest with the camera's z axis in world coordinates: their
  /// dot product is strictly above the stored cosine.
  bool facingCamera(const ov::image::coords::ImageTransformChain& chain,
                    const ov::projgeom::dEuclidean3D& w_RT_h) const;
  /// Whether the head point h_point (head coordinates), placed by w_RT_h
  /// (rotation, then translation) and taken into the camera by the chain,
  /// lies between the near and far planes (both included) and projects to a
  /// pixel p with 0 <= p.x <= columns - 1 and 0 <= p.y <= rows - 1.
  /// - imageSize: columns, then rows.
  /// - throws: the chain's transform errors (a chain without a projection).
  bool isInsideViewVolume(const ov::image::coords::ImageTransformChain& chain,
                          const ov::projgeom::dEuclidean3D& w_RT_h,
                          const ov::vector::dVector3& h_point,
                          const ov::vector::iVector2& imageSize) const;

  const ov::vector::dVector3& minPosition() const { return _min_position; }
  const ov::vector::dVector3& maxPosition() const { return _max_position; }
  const ov::vector::dVector3& minRotation() const { return _min_rotation; }
  const ov::vector::dVector3& maxRotation() const { return _max_rotation; }
  double nearClipPlane() const { return _c_near_z; }
  double farClipPlane() const { return _c_far_z; }
  /// The cosine of the largest head-to-camera angle.
  double cosMaxAngleHeadCamZAxes() const { return _cos_max_angle; }

private:
  ov::vector::dVector3 _min_position;
  ov::vector::dVector3 _max_position;
  ov::vector::dVector3 _min_rotation;
  ov::vector::dVector3 _max_rotation;
  double _c_near_z;
  double _c_far_z;
  double _cos_max_angle;
};

} // namespace HeadTrackerPack
