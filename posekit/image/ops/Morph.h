#pragma once
// Erosion of float images: the 3 x 3 minimum, in place, with the outermost
// rows and columns kept. No image event is raised. Reentrant: each call writes
// only its image.

#include "posekit/image/Image.h"

namespace ov::image::ops::morph {

/// Each pixel of the region from (1, 1) of size (cols - 2, rows - 2) becomes the minimum of its
/// 3 x 3 neighbourhood as it was before the call; the outermost rows and columns keep their
/// values.
/// - an image of fewer than 3 columns or rows has no such region: ImageOperationException
///   1202 with the size-error text, before any pixel is touched.
void erode3x3(Image<GRAY_32F>& image);

namespace detail {
/// The pixel work of erode3x3 without raising: kStatusSizeError, before any pixel is touched,
/// for an image of fewer than 3 columns or rows; otherwise the primitive's status.
int erode3x3(Image<GRAY_32F>& image);
} // namespace detail

} // namespace ov::image::ops::morph
