/*
 * Stores pose limits and answers two independent tests on a head pose. facingCamera compares the
 * directions of two axes and ignores position, while isInsideViewVolume follows one head point
 * through world and camera coordinates to a pixel. The setters replace the defaults, and later
 * tests use the new values.
 */
#include "posekit/headmodel/PoseLimits.h"

#include "posekit/foundation/PreconditionText.h"
#include "posekit/image/ImageTransformChain.h"

#include <cmath>

namespace HeadTrackerPack {

using ov::vector::dVector3;

PoseLimits::PoseLimits()
    : _min_position(-100.0, -100.0, 0.0), _max_position(100.0, 100.0, 100.0),
      _min_rotation(-M_PI, -M_PI / 2.0, -5.0 * M_PI / 6.0),
      _max_rotation(M_PI / 2.0, 5.0 * M_PI / 6.0, 2.0 * M_PI / 3.0), _c_near_z(0.0),
      _c_far_z(100.0), _cos_max_angle(std::cos(M_PI / 2.0))
{
}

void PoseLimits::setPositionLimits(const dVector3& minimum, const dVector3& maximum)
{
  _min_position = minimum;
  _max_position = maximum;
}

void PoseLimits::setRotationLimits(const dVector3& minimum, const dVector3& maximum)
{
  _min_rotation = minimum;
  _max_rotation = maximum;
}

void PoseLimits::setNearAndFarClipPlanes(double c_near_z, double c_far_z)
{
  OV_PRECONDITION_TEXT(c_near_z >= 0 && c_near_z < c_far_z, "c_near_z >= 0 && c_near_z < c_far_z");
  _c_near_z = c_near_z;
  _c_far_z = c_far_z;
}

void PoseLimits::setMaxAngleHeadCamZAxes(double angle)
{
  OV_PRECONDITION_TEXT(angle > 0 && angle <= M_PI, "angle > 0 && angle <= M_PI");
  // The cosine falls as the angle grows, so a wider limit stores a smaller number. An angle of
  // pi/3 stores 0.5: a head axis 45 degrees off gives 0.707 and passes, one 90 degrees off gives 0
  // and fails.
  _cos_max_angle = std::cos(angle);
}

bool PoseLimits::facingCamera(const ov::image::coords::ImageTransformChain& chain,
                              const ov::projgeom::dEuclidean3D& w_RT_h) const
{
  const dVector3 z(0.0, 0.0, 1.0);
  const dVector3 head_axis = w_RT_h.rotation().rotate(z);
  // The camera's axis as a direction: the world point of the camera point
  // (0, 0, 1) is no direction once the camera sits away from the world origin.
  const dVector3 camera_axis = chain.w_dir_c(z);
  return ov::vector::ops::dot(camera_axis, head_axis) > _cos_max_angle;
}

bool PoseLimits::isInsideViewVolume(const ov::image::coords::ImageTransformChain& chain,
                                    const ov::projgeom::dEuclidean3D& w_RT_h,
                                    const dVector3& h_point,
                                    const ov::vector::iVector2& imageSize) const
{
  const dVector3 c_point = chain.c_from_w(w_RT_h.transformPoint(h_point));
  // The near plane cannot be negative, so a point with negative depth is turned away here, before
  // it is projected.
  if (c_point.z() > _c_far_z || c_point.z() < _c_near_z)
    return false;
  const ov::vector::dVector2 pixel = chain.p_from_c(c_point);
  // Bounds are the first and last pixel centres: for 640 columns x = 639.0 passes and 639.5 fails.
  return pixel.x() >= 0.0 && pixel.x() <= imageSize.x() - 1 && pixel.y() >= 0.0 &&
         pixel.y() <= imageSize.y() - 1;
}

} // namespace HeadTrackerPack
