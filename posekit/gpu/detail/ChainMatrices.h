#pragma once
// Private to the GPU layer: an image transform chain's mappings as the float
// matrices the kernels take (row-major): the distortion and 2D-list
// homographies (3 x 3), K (3 x 3) and world-to-camera [R | t] (3 x 4).

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"

namespace ov::image::coords {
class ImageTransformChain;
}

namespace ov::cuda::detail {

/// The distortion's homography (identity without one). Throws TransformException
/// "ImageTransformChain::chainedTransform2D contains unexpected transform" when
/// the distortion is no homography.
void distortionRows(const ov::image::coords::ImageTransformChain& chain, float (&out)[9]);
/// The 2D list's forward homography (its last member applied last; identity
/// when empty); throws as distortionRows for a member that is no homography.
void list2dRows(const ov::image::coords::ImageTransformChain& chain, float (&out)[9]);
void cameraRows(const ov::image::coords::ImageTransformChain& chain, float (&out)[9]);
/// The chain's world-to-camera mapping, from the images of the origin and the unit points.
void worldToCameraRows(const ov::image::coords::ImageTransformChain& chain, float (&out)[12]);
/// A pose as [R | t].
void poseRows(const ov::projgeom::dEuclidean3D& pose, float (&out)[12]);

} // namespace ov::cuda::detail
