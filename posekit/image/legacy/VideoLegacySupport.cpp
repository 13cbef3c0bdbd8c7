/*
 * Answers the older pose code's questions from a transform chain. u_P_w walks the chain's parts
 * itself and checks the class of the projection and of the 3-D members, while the other functions
 * pass the chain on to the pose helpers of ov::image::coords.
 */
#include "posekit/image/legacy/VideoLegacySupport.h"

#include "posekit/image/ChainPoses.h"
#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/detail/TransformErrors.h"

namespace VideoLegacySupport {

using ov::projgeom::dEuclidean3D;

namespace {

[[noreturn]] void throwTransform(const char* message)
{
  ov::image::coords::detail::throwTransformError(message, OV_SOURCE_LOCATION());
}

} // namespace

ov::projgeom::CameraMatrix u_P_w(const ov::image::coords::ImageTransformChain& chain)
{
  const auto* projection = chain.projectionTransform();
  if (projection == nullptr)
    throwTransform("ImageTransformChain does not contain a projection transform");
  // K exists on the linear projection class alone, so a projection of another class cannot be used
  // here.
  const auto* linear =
      dynamic_cast<const ov::image::coords::LinearProjectionTransform*>(projection);
  if (linear == nullptr)
    throwTransform("ImageTransformChain contains unexpected projection transform");
  // e1 o e2 o ... o en: each member composed on the right, so the last acts on a point first.
  dEuclidean3D pose;
  for (const ov::image::coords::CoordTransform3D& member :
       chain.chainedTransform3D().transforms()) {
    const auto* rigid = dynamic_cast<const ov::image::coords::EuclideanTransform3D*>(&member);
    if (rigid == nullptr)
      throwTransform("ImageTransformChain contains unexpected 3D transform");
    // The side matters because rigid motions do not commute: for members e1 and e2 the pose
    // becomes e1 o e2, so a point x goes to e1(e2(x)).
    pose = pose.compose(rigid->pose());
  }
  return ov::projgeom::CameraMatrix(linear->K(), pose.rotation().rotationMatrix(),
                                    pose.translation());
}

bool extractWorldToCameraTransform(const ov::image::coords::ImageTransformChain& chain,
                                   dEuclidean3D& pose)
{
  // The result must be tested, since pose may hold a partial composition when it is false.
  return ov::image::coords::chainWorldToCamera(chain, pose);
}

void applyWorldToCameraTransform(const ov::image::coords::ImageTransformChain& chain,
                                 dEuclidean3D& out, const dEuclidean3D& in)
{
  // The new pose is worked out before out is assigned, so out and in may be the same object.
  out = ov::image::coords::worldToCameraPose(chain, in);
}

void applyCameraToWorldTransform(const ov::image::coords::ImageTransformChain& chain,
                                 dEuclidean3D& out, const dEuclidean3D& in)
{
  out = ov::image::coords::cameraToWorldPose(chain, in);
}

} // namespace VideoLegacySupport
