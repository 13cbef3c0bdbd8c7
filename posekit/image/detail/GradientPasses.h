#pragma once
// Private to posekit/image: the pixel passes that both generations of the
// gradient features share (the padded valid convolution, the gradient
// magnitude, the orientation bins and the mirrored derivative kernels). They
// check nothing that their callers check in their own families; each returns
// the first non-zero primitive status, or 0, and raises nothing itself.

#include "posekit/image/Image.h"
#include "posekit/image/primitives/Mirror.h"

#include <cstdint>

namespace ov::image::detail {

/// dst takes src's size and chain and becomes 0; the valid convolution of src with kernel
/// (primitives/LinearFilters.h, convValid32f) is written from ((kw - 1) / 2, (kh - 1) / 2) on,
/// so that dst pixel (x, y) belongs to src pixel (x, y). kStatusSizeError, with dst untouched,
/// for an empty kernel or one larger than src in either direction.
/// - requires (unchecked): &src != &dst, &kernel != &dst.
int convolveValidPadded(const Image<GRAY_32F>& src, const Image<GRAY_32F>& kernel,
                        Image<GRAY_32F>& dst);

/// dst := sqrt(dx^2 + dy^2) in single precision; dst takes dx's size and chain unless it is dx
/// or dy. kStatusSizeError for images without pixels.
/// - requires (unchecked): dx.size() == dy.size().
int gradientMagnitude(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy, Image<GRAY_32F>& dst);

/// bins takes dx's size and chain and receives the orientation bin of every pixel
/// (primitives/GradientOrientation.h), at the SIMD level of primitives::simdLevel().
/// - requires (unchecked): dx.size() == dy.size().
int gradientOrientationBins(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                            Image<GRAY_8U>& bins);

/// The bins of rows first .. end - 1 only, into a bins image that already has dx's size.
/// kStatusSizeError for an empty band.
int gradientOrientationBinRows(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                               Image<GRAY_8U>& bins, std::int32_t first, std::int32_t end);

/// kernel resized to size, K(j, i) := value(j, i) for column j and row i, then mirrored about
/// both axes, so that a true convolution with it correlates an image with K.
/// - requires (unchecked): both dimensions of size positive.
template <class Value>
int makeMirroredKernel(const ov::vector::iVector2& size, Image<GRAY_32F>& kernel, Value value)
{
  kernel.resize(size);
  for (std::int32_t i = 0; i < size[1]; ++i) {
    auto* row = reinterpret_cast<float*>(kernel.rowPointer(i));
    for (std::int32_t j = 0; j < size[0]; ++j)
      row[j] = value(j, i);
  }
  return primitives::mirrorBothAxesInPlace32f(reinterpret_cast<float*>(kernel.rowPointer(0)),
                                              kernel.stepBytes(), size[0], size[1]);
}

} // namespace ov::image::detail
