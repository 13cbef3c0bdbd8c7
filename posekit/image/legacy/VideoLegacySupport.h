#pragma once
// What the older head pose code takes from an image's transform chain: the
// 3 x 4 projection from world to undistorted image coordinates, and the
// chain's world-to-camera pose applied to head poses. Reentrant.

#include "posekit/numerics/CameraMatrix.h"
#include "posekit/numerics/Euclidean3D.h"

namespace ov::image::coords {
class ImageTransformChain;
}

namespace VideoLegacySupport {

/// K [R | t]: K of the chain's LinearProjectionTransform, (R, t) the chain's 3-D list
/// composed as e1 o e2 o ... o en (the last member applied to a point first, unlike
/// extractWorldToCameraTransform; the head pose minimiser is written against this order).
/// - throws TransformException 1203 "ImageTransformChain does not contain a projection
///   transform", "ImageTransformChain contains unexpected projection transform" (not a
///   LinearProjectionTransform) or "ImageTransformChain contains unexpected 3D transform" (a
///   member that is not an EuclideanTransform3D).
ov::projgeom::CameraMatrix u_P_w(const ov::image::coords::ImageTransformChain& chain);

/// pose := the 3-D list composed with its first member applied first; false, pose holding
/// what was composed, when the list is empty or a member is not an EuclideanTransform3D.
bool extractWorldToCameraTransform(const ov::image::coords::ImageTransformChain& chain,
                                   ov::projgeom::dEuclidean3D& pose);

/// out := C o in, C the chain's world-to-camera pose; out := in when it has none.
void applyWorldToCameraTransform(const ov::image::coords::ImageTransformChain& chain,
                                 ov::projgeom::dEuclidean3D& out,
                                 const ov::projgeom::dEuclidean3D& in);

/// out := C^-1 o in; out := in when the chain has no world-to-camera pose.
void applyCameraToWorldTransform(const ov::image::coords::ImageTransformChain& chain,
                                 ov::projgeom::dEuclidean3D& out,
                                 const ov::projgeom::dEuclidean3D& in);

} // namespace VideoLegacySupport
