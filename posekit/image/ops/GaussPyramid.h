#pragma once
// The Gauss 5 x 5 pyramid steps of the image pyramid: a whole image halved
// (down) or doubled (up) through the filter of primitives/GaussPyramid.h, for
// GRAY_8U, GRAY_8S, GRAY_32F, RGB_24U and BGR_24U.
//
// The destination must already have the step's size. Its chain becomes the
// source's with diag(0.5, 0.5, 1) (down) or diag(2, 2, 1) (up) appended, merged
// into a trailing homography: destination pixel (x, y) of a down step stands for
// source pixel (2x, 2y), and source pixel (x, y) of an up step lands on (2x, 2y);
// neither has the half-pixel offset of a resize. The chain is recorded after the
// pixels, then image event 5 is raised with interpolation 5 and the two images'
// sizes.
//
// The row buffers come from the caller's work buffer, which grows to the largest
// size asked for and is otherwise reused. Reentrant with one buffer per thread.

#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageBase.h"
#include "posekit/numerics/Vector.h"

namespace ov::memory {
class IppWorkBuffer;
}

namespace ov::image::ops::cv {

/// (c k, r k).
ov::vector::iVector2 scaleSize2i(const ov::vector::iVector2& size, int k);
/// ((cols + 1) / 2, (rows + 1) / 2): an odd extent gives the larger half.
ov::vector::iVector2 pyramidDownSize(const ov::vector::iVector2& size);
/// (2 cols, 2 rows).
ov::vector::iVector2 pyramidUpSize(const ov::vector::iVector2& size);

/// The homography a step appends to the chain: diag(0.5, 0.5, 1) down, diag(2, 2, 1) up.
coords::HomographyTransform pyramidGauss5x5Homography(bool down);

/// - requires, in this order: "source_image_base.imageCode() == dest_image_base.imageCode()",
///   "dest_image_base.size() == pyramidDownSize(source_image_base.size())";
/// - another code throws ImageException 1201 "pyramidDownGaussian not implemented for that
///   imagecode"; an empty source ImageOperationException 1202; std::bad_alloc when the
///   buffer cannot grow. Every failure comes before any pixel or the chain changes.
void pyramidDownGauss5x5(const ImageBase& source_image_base, ImageBase& dest_image_base,
                         ov::memory::IppWorkBuffer& buffer);

/// - requires, in this order: "source_image_base.imageCode() == dest_image_base.imageCode()",
///   "dest_image_base.size() == pyramidUpSize(source_image_base.size())";
/// - another code throws ImageException 1201 "pyramidUpGaussian not implemented for that
///   imagecode"; otherwise as pyramidDownGauss5x5.
void pyramidUpGauss5x5(const ImageBase& source_image_base, ImageBase& dest_image_base,
                       ov::memory::IppWorkBuffer& buffer);

} // namespace ov::image::ops::cv
