/*
 * Computes a moving maximum over 8-bit images and convolves float and 8-bit images with a
 * one-dimensional kernel along rows or columns. The public row and column functions check kernel
 * length and aliasing, then hand a matching primitive to one shared template, which sizes the
 * destination, filters the reachable band and zeroes both margins. The template returns a status:
 * the public functions check it, the detail variants pass it on. The maximum bypasses the template
 * and works on the caller's regions.
 */
#include "posekit/image/ops/Filter.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/detail/ZeroBlock.h"
#include "posekit/image/primitives/LinearFilters.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/RankFilters.h"

#include <cstdint>

namespace ov::image::ops::filter {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;

namespace {

template <class T>
using LinearFilter = int (*)(const T*, std::int32_t, T*, std::int32_t, std::int32_t, std::int32_t,
                             const float*, std::int32_t, std::int32_t);

// The band that full placements of an n-tap kernel reach along an axis of length extent,
// from f = (n - 1) / 2 on; the rest of the axis is zeroed. along_rows: the kernel runs along
// each row (filterRow).
template <class T>
int separable(const ImageBase& image, const ov::vector::fVector& kernel, ImageBase& dst,
              bool along_rows, LinearFilter<T> filter)
{
  image::detail::initDestination(image.cols(), image.rows(), image.transformChain(), dst);
  const auto n = static_cast<std::int32_t>(kernel.size());
  // With n = 0 the band would come out as extent + 1, longer than the image, so this returns
  // before a region is formed.
  if (n < 1)
    return primitives::kStatusBadArgument;
  const std::int32_t f = (n - 1) / 2;
  const std::int32_t extent = along_rows ? image.cols() : image.rows();
  // For n = 4 on 10 columns, f = 1, band = 7 and tail = 2: column 1 is filtered from source
  // columns 0 to 3 and column 7 from 6 to 9, while columns 0, 8 and 9 are zeroed.
  const std::int32_t band = extent - n + 1;
  const iRect2D region =
      along_rows ? iRect2D(f, 0, band, image.rows()) : iRect2D(0, f, image.cols(), band);
  // Both pointers start at the same region, so output and source positions coincide. The last
  // argument is the anchor: kernel[0] weights the pixel n - f - 1 places after the output
  // position.
  if (const int status = filter(constIppImagePointer<T>(image, region), image.stepBytes(),
                                ippImagePointer<T>(dst, region), dst.stepBytes(), region.cols(),
                                region.rows(), kernel.data(), n, n - f - 1);
      status != primitives::kStatusOk)
    return status;
  // Fresh destination memory is uninitialised: give the margins a defined value.
  const std::int32_t tail = n - 1 - f;
  // f, band and tail add up to the extent, so margins and band meet without gap or overlap. An
  // even n makes tail one larger than f.
  const iRect2D margins[2] = {along_rows ? iRect2D(0, 0, f, dst.rows())
                                         : iRect2D(0, 0, dst.cols(), f),
                              along_rows ? iRect2D(dst.cols() - tail, 0, tail, dst.rows())
                                         : iRect2D(0, dst.rows() - tail, dst.cols(), tail)};
  for (const iRect2D& margin : margins)
    if (const int status = image::detail::zeroBlock<T>(dst, margin);
        status != primitives::kStatusOk)
      return status;
  return primitives::kStatusOk;
}

} // namespace

void filterMax(const Image<GRAY_8U>& src, const iRect2D& src_roi,
               const ov::vector::iVector2& mask_size, const ov::vector::iVector2& anchor,
               Image<GRAY_8U>& dst, const iRect2D& dst_roi)
{
  // For src_roi at (4, 4) of 10 x 10, a 3 x 3 mask and anchor (1, 1), rect is at (3, 3) of 12 x
  // 12: the first output column reads columns 3 to 5, the last 12 to 14.
  const iRect2D rect(src_roi.x() - anchor.x(), src_roi.y() - anchor.y(),
                     src_roi.cols() + mask_size.x() - 1, src_roi.rows() + mask_size.y() - 1);
  OV_PRECONDITION(rect.isInside(src.rect()));
  // Not implied by the check on rect: an anchor outside the mask can shift rect into the image
  // while src_roi lies beyond it.
  OV_PRECONDITION(src_roi.isInside(src.rect()));
  OV_PRECONDITION(dst_roi.isInside(dst.rect()));
  OV_PRECONDITION(src_roi.size() == dst_roi.size());
  OV_IMAGE_CHECK_STATUS(
      primitives::filterMax8u(constIppImagePointer<std::uint8_t>(src, rect), src.stepBytes(),
                              ippImagePointer<std::uint8_t>(dst, dst_roi), dst.stepBytes(),
                              dst_roi.cols(), dst_roi.rows(), mask_size.x(), mask_size.y()));
}

void filterRow(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
               Image<GRAY_32F>& dst)
{
  // Keeps band at 1 or more in separable; a kernel as long as the row leaves just column f
  // filtered.
  OV_IMAGE_PRECONDITION_TEXT(std::int64_t{image.cols()} >= std::int64_t{kernel.size()},
                             "image.cols() >= kernel.size()");
  OV_PRECONDITION(&image != &dst);
  OV_IMAGE_CHECK_STATUS(separable<float>(image, kernel, dst, true, &primitives::filterRow32f));
}

void filterRow(const Image<GRAY_8U>& image, const ov::vector::fVector& kernel, Image<GRAY_8U>& dst)
{
  OV_IMAGE_PRECONDITION_TEXT(std::int64_t{image.cols()} >= std::int64_t{kernel.size()},
                             "image.cols() >= kernel.size()");
  OV_PRECONDITION(&image != &dst);
  OV_IMAGE_CHECK_STATUS(
      separable<std::uint8_t>(image, kernel, dst, true, &primitives::filterRow32f8u));
}

void filterColumn(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                  Image<GRAY_32F>& dst)
{
  OV_IMAGE_PRECONDITION_TEXT(std::int64_t{image.rows()} >= std::int64_t{kernel.size()},
                             "image.rows() >= kernel.size()");
  OV_PRECONDITION(&image != &dst);
  OV_IMAGE_CHECK_STATUS(separable<float>(image, kernel, dst, false, &primitives::filterColumn32f));
}

void filterColumn(const Image<GRAY_8U>& image, const ov::vector::fVector& kernel,
                  Image<GRAY_8U>& dst)
{
  OV_IMAGE_PRECONDITION_TEXT(std::int64_t{image.rows()} >= std::int64_t{kernel.size()},
                             "image.rows() >= kernel.size()");
  OV_PRECONDITION(&image != &dst);
  OV_IMAGE_CHECK_STATUS(
      separable<std::uint8_t>(image, kernel, dst, false, &primitives::filterColumn32f8u));
}

namespace detail {

// Runs the same template and primitive as the float filterRow, so successful calls give identical
// pixels.
int filterRowBand(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                  Image<GRAY_32F>& dst)
{
  return separable<float>(image, kernel, dst, true, &primitives::filterRow32f);
}

int filterColumnBand(const Image<GRAY_32F>& image, const ov::vector::fVector& kernel,
                     Image<GRAY_32F>& dst)
{
  return separable<float>(image, kernel, dst, false, &primitives::filterColumn32f);
}

} // namespace detail

} // namespace ov::image::ops::filter
