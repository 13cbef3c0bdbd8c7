#pragma once
// The older image utilities beneath the gradient histogram features
// (SIFTFeatureExtractorV2.h) and the eye-closure classifier: separable and
// two-dimensional convolution, an oriented derivative-of-Gaussian kernel,
// border replication, erosion, statistics, 8-bit to float conversion with
// normalisation, gradient magnitude and the 8-bin orientation code. Images
// are GRAY_32F ("float") or GRAY_8U ("8-bit"); every call works on whole
// images.
//
// Failures are the older family (detail/OlderFailures.h): preconditions
// raise Debug::FatalProgramError "Precondition failure: " + the expression, a
// failing primitive "IPP function call failed: " + its status text. Two
// argument checks raise ImageOperationException 1202 instead, as they always
// have: "Invalid src size" and "Invalid kernel size". A result that "takes the
// image's size and chain" is resized to it (keeping its memory when the size
// already matches) and gets a copy of the image's chain; after a failure it
// may be resized and partly written.
//
// Reentrant: each call writes only its result (or its image, for erode3x3).

#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

namespace ov::image::proto {

/// With k kernel taps and s = (k - 1) / 2: the result takes the image's size and chain, and
/// for s <= y <= rows - k + s
///   result(x, y) = sum_{i = 0}^{k - 1} kernel[i] * image(x, y - s + k - 1 - i)
/// (a true convolution: the kernel applied reversed), summed in float from i = 0 on. The first
/// s and the last k - 1 - s rows, which no full placement reaches, are 0.
/// - requires, in this order: "kernel.dim() > 0 && static_cast<int>(image.cols() > 0) &&
///   static_cast<int>(image.rows()) >= kernel.dim()", "&image != &result".
void convolveWithColumn(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                        Image<GRAY_32F>& result);

/// convolveWithColumn along the rows: columns s .. cols - k + s are filtered, the others 0.
/// - requires, in this order: "kernel.dim() > 0 && static_cast<int>(image.rows()) > 0 &&
///   static_cast<int>(image.cols()) >= kernel.dim()", "&image != &result".
void convolveWithRow(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                     Image<GRAY_32F>& result);

/// The result takes the image's size and chain and becomes 0; the valid true convolution of
/// the image with the kernel is written from ((w - 1) / 2, (h - 1) / 2) on, so result pixel
/// (x, y) belongs to image pixel (x, y) and a frame of the kernel's half-widths stays 0.
/// - an image smaller than the kernel in either direction throws ImageOperationException 1202
///   "Invalid src size" before anything is written;
/// - requires: "&image != &result", "&kernel != &result" (the result is zeroed before the
///   inputs are read);
/// - an empty kernel fails with the size status, the result untouched.
void convolveValidPadded(const Image<GRAY_32F>& image, const Image<GRAY_32F>& kernel,
                         Image<GRAY_32F>& result);

/// The kernel becomes size (c, r) with, for column i and row e, x = i - (c - 1) 0.5 and
/// y = e - (r - 1) 0.5, u = x cos(angle) + y sin(angle), v = y cos(angle) - x sin(angle) (cos
/// and sin rounded to float, u and v rounded to float) and
///   K(i, e) = (u / s1^2) exp(-u^2 / (2 s1^2)) exp(-v^2 / (2 s2^2))
/// in double, stored as float; then mirrored about both axes, so that convolveValidPadded with
/// it correlates an image with K: positive where the image grows in direction angle.
/// - a size with a dimension below 1 throws ImageOperationException 1202 "Invalid kernel
///   size", the kernel untouched.
void buildSobelKernel(const ov::vector::iVector2& size, float angle,
                      const ov::vector::fVector2& sigmas, Image<GRAY_32F>& kernel);

/// The interior, from (1, 1) of size (cols - 2, rows - 2), becomes the 3 x 3 minimum of the
/// original values; the outermost rows and columns are read, not written.
/// - an image under 3 x 3 fails with the size status, untouched.
void erode3x3(Image<GRAY_32F>& image);

/// The result becomes (cols + 2 border) x (rows + 2 border): the image at (border, border),
/// its edge pixels repeated outwards (corner pixels in the corners). Its chain is the image's
/// followed by the translation by (border, border), merged into a trailing homography, so
/// result coordinates map back to the image.
/// - requires: "&image != &result";
/// - an image without pixels, or a border that makes the size overflow, fails with the size
///   status.
void copyReplicateBorder(const Image<GRAY_32F>& image, Image<GRAY_32F>& result, unsigned border);

/// The mean and the population standard deviation of the whole image, from exact sums.
/// - an image without pixels fails with the size status.
void meanStdDev(const Image<GRAY_8U>& image, double& mean, double& std_dev);

/// The result takes the image's size and chain and holds its values as floats.
/// - an image without pixels fails with the size status.
void convert(const Image<GRAY_8U>& image, Image<GRAY_32F>& result);

/// convert, then, unless the standard deviation is 0, the result times float(1 / standard
/// deviation) (ops::arithmetic::mulC). The mean is not subtracted; a uniform image gives the
/// unscaled float copy.
void normalizeStdDev(const Image<GRAY_8U>& image, Image<GRAY_32F>& result);

/// result := sqrt(dx^2 + dy^2) in single precision. The result may be dx or dy itself;
/// otherwise it takes dx's size and chain.
/// - requires: "dx.size() == dy.size()";
/// - images without pixels fail with the size status.
void gradientMagnitude(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                       Image<GRAY_32F>& result);

namespace detail {
/// The result takes dx's size and chain and receives each pixel's orientation bin 0 to 7 (bin
/// b the direction at 180 - 45 b degrees from +x towards +y, ties to the larger bin, a zero
/// gradient 3, (+0, -0) 5): primitives/GradientOrientation.h, in SSE2 where the processor has
/// it.
/// - requires: "dx.size() == dy.size()";
/// - images without pixels fail with the size status.
void discretizeGradientOrientationSSE(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                                      Image<GRAY_8U>& result);
} // namespace detail

} // namespace ov::image::proto
