// The ovCoord and ovFaceTex functions: a camera-frame point to a pixel through a
// lens, a head-frame point to the camera frame through a head pose, both at
// once, and face-texture coordinates to texture pixels.
//
// Pure computations: no interface lock, nothing shared, any thread.

#include "posekit/api/ApiCamera.h"
#include "posekit/api/ApiCoordinates.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/RotationOrder.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <cmath>

namespace ov::miravue {

ov::projgeom::Euclidean3D<double> headPose(const ovEngineHeadPoseData& head_pose)
{
  const ovCoord3f& r = head_pose.head_rot;
  const ovCoord3f& t = head_pose.head_pos;
  return ov::projgeom::Euclidean3D<double>(
      ov::projgeom::ops::toRotationQuaternion(ov::vector::dVector3(r.x, r.y, r.z), ov::geom::XYZ),
      ov::vector::dVector3(t.x, t.y, t.z));
}

namespace {

ovReturnCode checkLens(const ApiSite& site, const ovCameraLensParams& lens)
{
  if (isValidLensParams(lens))
    return OV_API_RC_OK;
  site.warn("ovCameraLensParams argument is not valid for projection.");
  return OV_API_RC_INVALID_ARGUMENT;
}

/// Whole pixels of the texture: scale * coordinate + origin in single precision, truncated
/// toward zero.
ovCoord2f texturePixel(const ovFaceTexture& texture, const ovCoord2f& coordinate)
{
  const float x = texture.scale.x * coordinate.x + texture.origin.x;
  const float y = texture.scale.y * coordinate.y + texture.origin.y;
  // A whole number as an integer has it: adding 0 turns the -0 of a small negative value into 0.
  return {std::trunc(x) + 0.0f, std::trunc(y) + 0.0f};
}

} // namespace

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

ovReturnCode ovCoordWorldToPixel(const ovCameraLensParams* lens_params, const ovCoord3f* world_point, ovCoord2f* pixel)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointers(site, {lens_params, world_point, pixel}))
      return rc;
    if (ovReturnCode rc = checkLens(site, *lens_params))
      return rc;
    // The lens alone: no pose, no scaling to another image size. k3 and k4 are refused here.
    const ov::image::coords::ImageTransformChain chain(toLensParameters(*lens_params));
    if (world_point->z == 0.0f) {
      site.warn("World point with zero depth cannot be projected.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    const ov::vector::dVector2 p = chain.p_from_w(ov::vector::dVector3(world_point->x, world_point->y, world_point->z));
    *pixel = {static_cast<float>(p[0]), static_cast<float>(p[1])};
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCoordFaceToWorld(const ovEngineHeadPoseData* head_pose, const ovCoord3f* face_point,
                                ovCoord3f* world_point)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointers(site, {head_pose, face_point, world_point}))
      return rc;
    const ov::vector::dVector3 w =
        headPose(*head_pose).transformPoint(ov::vector::dVector3(face_point->x, face_point->y, face_point->z));
    *world_point = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
    return OV_API_RC_OK;
  });
}

ovReturnCode ovCoordFaceToPixel(const ovEngineHeadPoseData* head_pose, const ovCameraLensParams* lens_params,
                                const ovCoord3f* face_point, ovCoord2f* pixel)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointers(site, {head_pose, lens_params, face_point, pixel}))
      return rc;
    if (ovReturnCode rc = checkLens(site, *lens_params))
      return rc;
    ovCoord3f world{};
    if (ovReturnCode rc = ovCoordFaceToWorld(head_pose, face_point, &world))
      return rc;
    return ovCoordWorldToPixel(lens_params, &world, pixel);
  });
}

ovReturnCode ovFaceTexCoordToPixel(const ovFaceTexture* face_texture, const ovCoord2f* texture_coord, ovCoord2f* pixel)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointers(site, {face_texture, texture_coord, pixel}))
      return rc;
    *pixel = texturePixel(*face_texture, *texture_coord);
    return OV_API_RC_OK;
  });
}

ovReturnCode ovFaceTexMaskIndexToPixel(const ovFaceTexture* face_texture, int32_t mask_landmark_index, ovCoord2f* pixel)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointers(site, {pixel, face_texture}))
      return rc;
    if (mask_landmark_index < 0 || mask_landmark_index >= face_texture->num_mask_landmarks) {
      site.note("Invalid parameter value: mask_landmark_index out of range.");
      return OV_API_RC_INVALID_ARGUMENT;
    }
    // A texture that claims landmarks but has no array of them is not read.
    if (ovReturnCode rc = checkPointer(site, face_texture->mask_landmarks))
      return rc;
    *pixel = texturePixel(*face_texture, face_texture->mask_landmarks[mask_landmark_index].texture_coord);
    return OV_API_RC_OK;
  });
}

} // extern "C"
