#pragma once
// Rigid poses carried between the world and the camera frame through an
// image's transform chain, whose world-to-camera list holds, as a rule, one
// rigid transform (the face searcher moves head poses with these).
//
// A o B is the rigid transform that applies B first (Euclidean3D::compose).
// Reentrant.

#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"

namespace ov::image::coords {

/// pose := the composition of the chain's world-to-camera list (first member first); false
/// when the list is empty or a member is not an EuclideanTransform3D (pose then holds a
/// partial result, which callers ignore).
bool chainWorldToCamera(const ImageTransformChain& chain, ov::projgeom::dEuclidean3D& pose);

/// C o pose with C the chain's world-to-camera pose; pose unchanged when there is none.
ov::projgeom::dEuclidean3D worldToCameraPose(const ImageTransformChain& chain,
                                             const ov::projgeom::dEuclidean3D& pose);

/// C^-1 o pose; pose unchanged when the chain has no world-to-camera pose.
ov::projgeom::dEuclidean3D cameraToWorldPose(const ImageTransformChain& chain,
                                             const ov::projgeom::dEuclidean3D& pose);

} // namespace ov::image::coords
