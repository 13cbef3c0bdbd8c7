#pragma once
// The gradient operations of the oriented-gradient features (OvHogFeature.h):
// derivative-of-Gaussian kernels, the valid convolution padded back to the
// source size, the gradient magnitude and the 8-bin orientation code. Images
// are GRAY_32F, the bins GRAY_8U.
//
// Checks are preconditions (ContractCheck.h); a failing primitive throws
// ImageOperationException 1202 with its status text, the destination already
// resized. No image event is raised beyond the destination's resize.
// Reentrant: each call writes only its destination.

#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

namespace ov::image::ops::create {

/// kernel becomes kernel_size (kw, kh) with, for column j and row i, ex = j - (kw - 1) / 2 and
/// ey = i - (kh - 1) / 2 (halves kept), u = ex cos theta + ey sin theta, v = ey cos theta - ex
/// sin theta and
///   K(j, i) = (2u / (2 su^2)) exp(-u^2 / (2 su^2)) exp(-v^2 / (2 sv^2)),
/// in double and stored as float: the derivative of a Gaussian along direction theta (radians,
/// from +x towards +y), su = sigma[0] wide along it and sv = sigma[1] across. The kernel is
/// then mirrored about both axes, so that convolveValidPadded with it correlates an image with
/// K: the result is positive where the image grows in direction theta.
/// - requires, in this order: "kernel_size[0] > 0", "kernel_size[1] > 0".
void sobelKernel(const ov::vector::iVector2& kernel_size, double theta,
                 const ov::vector::dVector2& sigma, Image<GRAY_32F>& kernel);

} // namespace ov::image::ops::create

namespace ov::image::ops::filter {

/// dst takes src's size and chain and becomes 0; the (cols - kw + 1) x (rows - kh + 1) valid
/// true convolution of src with kernel (summed in float in a fixed order,
/// primitives/LinearFilters.h) is written from ((kw - 1) / 2, (kh - 1) / 2) on, so dst pixel
/// (x, y) belongs to src pixel (x, y) and a frame of the kernel's half-widths stays 0.
/// - requires, in this order: "src.cols() >= kernel.cols()", "src.rows() >= kernel.rows()",
///   "&src != &dst", "&kernel != &dst" (dst is zeroed before the inputs are read);
/// - an empty kernel throws ImageOperationException 1202 (size error), dst untouched.
void convolveValidPadded(const Image<GRAY_32F>& src, const Image<GRAY_32F>& kernel,
                         Image<GRAY_32F>& dst);

} // namespace ov::image::ops::filter

namespace ov::image::ops::arithmetic {

/// magnitude := sqrt(dx^2 + dy^2) per pixel in single precision. magnitude may be dx or dy
/// itself (computed in place); otherwise it takes dx's size and chain.
/// - requires: "dx.size() == dy.size()"; when magnitude is dx or dy, "&dx != &dy";
/// - images without pixels throw ImageOperationException 1202 (size error).
void gradientMagnitude(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                       Image<GRAY_32F>& magnitude);

} // namespace ov::image::ops::arithmetic

namespace ov::image::ops::ovhog {

/// bins takes dx's size and chain and receives each pixel's orientation bin 0 to 7 (bin b the
/// direction at 180 - 45 b degrees from +x towards +y; ties to the larger bin; a zero gradient
/// gives 3): primitives/GradientOrientation.h, in SSE2 where the processor has it.
/// - requires: "dx.size() == dy.size()";
/// - images without pixels throw ImageOperationException 1202 (size error).
void discretizeGradientOrientation(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                                   Image<GRAY_8U>& bins);

namespace detail {
/// What discretizeGradientOrientation forwards to.
void discretizeGradientOrientationSSE(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                                      Image<GRAY_8U>& bins);
} // namespace detail

} // namespace ov::image::ops::ovhog
