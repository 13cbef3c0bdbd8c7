/*
 * Folds a chain's world-to-camera list into one rigid pose, then applies that pose or its inverse
 * to a caller's pose.
 */
#include "posekit/image/ChainPoses.h"

#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/EuclideanTransform3D.h"

namespace ov::image::coords {

using ov::projgeom::dEuclidean3D;

bool chainWorldToCamera(const ImageTransformChain& chain, dEuclidean3D& pose)
{
  const auto members = chain.chainedTransform3D().transforms();
  if (members.empty())
    return false;
  bool first = true;
  for (const CoordTransform3D& member : members) {
    const auto* rigid = dynamic_cast<const EuclideanTransform3D*>(&member);
    if (rigid == nullptr)
      return false;
    // Later members go on the left, since compose applies its argument first: A, B, C become C o B
    // o A. The first member overwrites whatever pose held on entry.
    pose = first ? rigid->pose() : rigid->pose().compose(pose);
    first = false;
  }
  return true;
}

dEuclidean3D worldToCameraPose(const ImageTransformChain& chain, const dEuclidean3D& pose)
{
  dEuclidean3D c;
  return chainWorldToCamera(chain, c) ? c.compose(pose) : pose;
}

dEuclidean3D cameraToWorldPose(const ImageTransformChain& chain, const dEuclidean3D& pose)
{
  dEuclidean3D c;
  return chainWorldToCamera(chain, c) ? c.inverse().compose(pose) : pose;
}

} // namespace ov::image::coords
