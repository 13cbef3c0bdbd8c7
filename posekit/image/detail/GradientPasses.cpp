/*
 * Sizes each destination image, turns images into pointers and byte steps for the primitives, and
 * hands the primitive's status back. A padded convolution keeps its source's size, so two
 * derivatives of one image can go straight into the magnitude and bin passes, which take their
 * extent from dx. The whole-image bin pass sizes bins and then runs the band pass over every row.
 */
#include "posekit/image/detail/GradientPasses.h"

#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/ZeroBlock.h"
#include "posekit/image/primitives/Arithmetic.h"
#include "posekit/image/primitives/GradientOrientation.h"
#include "posekit/image/primitives/LinearFilters.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

namespace ov::image::detail {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;

int convolveValidPadded(const Image<GRAY_32F>& src, const Image<GRAY_32F>& kernel,
                        Image<GRAY_32F>& dst)
{
  const std::int32_t kw = kernel.cols();
  const std::int32_t kh = kernel.rows();
  if (kw <= 0 || kh <= 0 || kw > src.cols() || kh > src.rows())
    return primitives::kStatusSizeError;
  initDestination(src.cols(), src.rows(), src.transformChain(), dst);
  // The convolution writes only the valid rectangle, so the border around it keeps these zeros.
  if (const int status = zeroBlock<float>(dst, dst.rect()); status != primitives::kStatusOk)
    return status;
  // A 5 x 3 kernel on a 10 x 8 image gives origin (2, 1) and size 6 x 6. An even width is
  // lopsided: 4 on 10 columns fills columns 1 to 7, leaving one free at the left and two at the
  // right.
  const iRect2D valid((kw - 1) / 2, (kh - 1) / 2, src.cols() - kw + 1, src.rows() - kh + 1);
  return primitives::convValid32f(
      constIppImagePointer<float>(src, src.rect()), src.stepBytes(), src.cols(), src.rows(),
      constIppImagePointer<float>(kernel, kernel.rect()), kernel.stepBytes(), kw, kh,
      ippImagePointer<float>(dst, valid), dst.stepBytes());
}

int gradientMagnitude(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy, Image<GRAY_32F>& dst)
{
  // When dst is also an operand it still holds input pixels, so it is not initialised again.
  if (&dst != &dx && &dst != &dy)
    initDestination(dx.cols(), dx.rows(), dx.transformChain(), dst);
  if (dx.rect().isEmpty())
    return primitives::kStatusSizeError;
  return primitives::magnitude32f(constIppImagePointer<float>(dx, dx.rect()), dx.stepBytes(),
                                  constIppImagePointer<float>(dy, dy.rect()), dy.stepBytes(),
                                  ippImagePointer<float>(dst, dst.rect()), dst.stepBytes(),
                                  dx.cols(), dx.rows());
}

int gradientOrientationBins(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                            Image<GRAY_8U>& bins)
{
  initDestination(dx.cols(), dx.rows(), dx.transformChain(), bins);
  return gradientOrientationBinRows(dx, dy, bins, 0, dx.rows());
}

int gradientOrientationBinRows(const Image<GRAY_32F>& dx, const Image<GRAY_32F>& dy,
                               Image<GRAY_8U>& bins, std::int32_t first, std::int32_t end)
{
  // The end is exclusive: first 2 and end 5 cover rows 2, 3 and 4.
  const iRect2D band(0, first, dx.cols(), end - first);
  if (band.isEmpty())
    return primitives::kStatusSizeError;
  return primitives::gradientOrientationBins32f8u(
      constIppImagePointer<float>(dx, band), dx.stepBytes(), constIppImagePointer<float>(dy, band),
      dy.stepBytes(), ippImagePointer<std::uint8_t>(bins, band), bins.stepBytes(), band.cols(),
      band.rows(), primitives::simdLevel());
}

} // namespace ov::image::detail
