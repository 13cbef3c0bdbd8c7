/*
 * Window sums and variances come here from running sums instead of from a visit to the window's
 * pixels. sqrIntegral writes a sum and a squared-sum image with one extra row and column, and
 * these two are the inputs both variance overloads expect, through the shared varianceImage.
 * integral writes sums without that border; sumIntegral reads four corners of either kind. The
 * code around the primitives checks arguments, sizes destinations and picks the primitive for the
 * pixel types, so the checks have to stay ahead of the pointer arithmetic.
 */
#include "posekit/image/ops/Integral.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/primitives/CopySet.h"
#include "posekit/image/primitives/Integral.h"
#include "posekit/image/primitives/WindowVariance.h"

#include <cstdint>

namespace ov::image::ops::integral {

using ov::geom::iRect2D;
using ov::image::ippadapters::constIppImagePointer;
using ov::image::ippadapters::ippImagePointer;
using ov::string::String;
using ov::vector::iVector2;

namespace {

// Shared body of both variance overloads, where Sq is the pixel type of the squared integral and
// must match its image code, since the rows are reinterpreted as Sq.
template <class Sq>
void varianceImage(const ImageBase& integral_image, const ImageBase& integral_image_squared,
                   const iRect2D& roi, const iVector2& size, Image<GRAY_32F>& dst)
{
  OV_IMAGE_PRECONDITION_TEXT(integral_image.size() == integral_image_squared.size(),
                             "integral_image.size()==integral_image_squared.size()");
  // A window at x reads corner columns x - 1 and x + size[0] - 1, so the region starts one pixel
  // before roi. For roi (1, 1, 4, 3) and a 3 x 3 window this is (0, 0, 7, 6): the last window
  // starts at column 4 and its right corner is column 6, the last one in the region.
  const iRect2D access_roi(roi.x() - 1, roi.y() - 1, roi.cols() + size[0], roi.rows() + size[1]);
  OV_PRECONDITION(integral_image.rect().contains(access_roi));
  // A window of no pixels has no variance, and a negative one would read left of access_roi.
  OV_PRECONDITION(size[0] > 0 && size[1] > 0);
  dst.resize(iVector2(roi.cols() + 1, roi.rows() + 1));
  // The windows write every other pixel, so only row 0 and column 0 are zeroed, not the whole
  // image; the fill event still reports the whole image, as a fill with 0 would.
  const std::uint8_t zero[sizeof(float)] = {};
  OV_IMAGE_CHECK_STATUS(
      primitives::fillRows(zero, sizeof(float), dst.rowPointer(0), dst.stepBytes(), dst.cols(), 1));
  // Column 0 pixel by pixel: a fill call per one-pixel row costs more than the store.
  for (std::int32_t y = 1; y < dst.rows(); ++y)
    reinterpret_cast<float*>(dst.rowPointer(y))[0] = 0.0f;
  image::detail::notifyImageSet(dst, dst.cols(), dst.rows());
  // An empty roi has no windows, but dst has already been resized and its border zeroed, so the
  // caller still gets a defined image.
  if (roi.isEmpty())
    return;
  // Both pointers address the corner up and left of the first window, not roi's own first pixel;
  // the primitive is given the count of windows and the window size separately.
  const auto* sum = constIppImagePointer<std::int32_t>(integral_image, access_roi);
  const auto* sq = constIppImagePointer<Sq>(integral_image_squared, access_roi);
  // Output starts at (1, 1), past the zeroed row and column, so the window at roi's first pixel
  // lands there.
  float* out = ippImagePointer<float>(dst, iRect2D(1, 1, roi.cols(), roi.rows()));
  // The element size tells the two instantiations apart: 4 bytes is the std::int32_t squared
  // integral, 8 bytes the double one.
  if constexpr (sizeof(Sq) == 4)
    OV_IMAGE_CHECK_STATUS(primitives::windowVariance32s32s(
        sum, integral_image.stepBytes(), sq, integral_image_squared.stepBytes(), roi.cols(),
        roi.rows(), size[0], size[1], out, dst.stepBytes(), primitives::simdLevel()));
  else
    OV_IMAGE_CHECK_STATUS(primitives::windowVariance32s64f(
        sum, integral_image.stepBytes(), sq, integral_image_squared.stepBytes(), roi.cols(),
        roi.rows(), size[0], size[1], out, dst.stepBytes(), primitives::simdLevel()));
}

// Returns the stored bit pattern as unsigned, because unsigned arithmetic wraps by definition
// while signed overflow is undefined. The position is not checked here; sumIntegral does that
// first.
std::uint32_t at(const Image<GRAY_32S>& im, std::int32_t x, std::int32_t y)
{
  return static_cast<std::uint32_t>(reinterpret_cast<const std::int32_t*>(im.rowPointer(y))[x]);
}

} // namespace

void sqrIntegral(const ImageBase& src, ImageBase& integral_image, ImageBase& integral_image_squared)
{
  if (src.imageCode() != GRAY_8U)
    throw ov::exception::ImageException(String("integral image not implemented for that imagecode"),
                                        OV_SOURCE_LOCATION());
  const ImageCode ic = integral_image.imageCode();
  const ImageCode qc = integral_image_squared.imageCode();
  // A GRAY_32F sum passes only with GRAY_64F squares, which is why the dispatch below can test ic
  // alone for that case.
  const bool supported =
      (ic == GRAY_32S && (qc == GRAY_32S || qc == GRAY_64F)) || (ic == GRAY_32F && qc == GRAY_64F);
  if (!supported)
    throw ov::exception::ImageException(
        String("squared integral image not implemented for that imagecode"), OV_SOURCE_LOCATION());

  coords::ImageTransformChain chain(src.transformChain());
  chain.appendTransform(
      coords::HomographyTransform(ov::vector::dVector2(1.0, 1.0), ov::vector::dVector2(1.0, 1.0)),
      true);
  image::detail::initDestination(src.cols() + 1, src.rows() + 1, chain, integral_image);
  image::detail::initDestination(src.cols() + 1, src.rows() + 1, chain, integral_image_squared);

  const auto* s = constIppImagePointer<std::uint8_t>(src, src.rect());
  const std::int32_t cols = src.cols();
  const std::int32_t rows = src.rows();
  // Taken after initDestination, as the size is not settled before. It serves both destinations
  // because they were given equal dimensions.
  const iRect2D whole = integral_image.rect();
  if (ic == GRAY_32F) {
    int bytes = 0;
    // The float variant needs work memory that depends on the source width, so its size is queried
    // before the buffer is made; the two integer-sum variants take none.
    OV_IMAGE_CHECK_STATUS(primitives::sqrIntegral8u32f64fBufferSize(cols, bytes));
    ov::memory::IppWorkBuffer buffer(static_cast<unsigned>(bytes));
    OV_IMAGE_CHECK_STATUS(primitives::sqrIntegral8u32f64f(
        s, src.stepBytes(), ippImagePointer<float>(integral_image, whole),
        integral_image.stepBytes(), ippImagePointer<double>(integral_image_squared, whole),
        integral_image_squared.stepBytes(), cols, rows, buffer.data));
  } else if (qc == GRAY_64F) {
    OV_IMAGE_CHECK_STATUS(primitives::sqrIntegral8u32s64f(
        s, src.stepBytes(), ippImagePointer<std::int32_t>(integral_image, whole),
        integral_image.stepBytes(), ippImagePointer<double>(integral_image_squared, whole),
        integral_image_squared.stepBytes(), cols, rows, primitives::simdLevel()));
  } else {
    // What remains is GRAY_32S for both images, the pair whose squared sums can wrap.
    OV_IMAGE_CHECK_STATUS(primitives::sqrIntegral8u32s32s(
        s, src.stepBytes(), ippImagePointer<std::int32_t>(integral_image, whole),
        integral_image.stepBytes(), ippImagePointer<std::int32_t>(integral_image_squared, whole),
        integral_image_squared.stepBytes(), cols, rows, primitives::simdLevel()));
  }
}

void integral(const Image<GRAY_8U>& src, Image<GRAY_32S>& dst)
{
  // Sizing comes before the empty test so that an empty source also replaces whatever size and
  // chain dst had.
  image::detail::initDestination(src.cols(), src.rows(), src.transformChain(), dst);
  if (src.rect().isEmpty())
    return;
  OV_IMAGE_CHECK_STATUS(primitives::integral8u32s(
      constIppImagePointer<std::uint8_t>(src, src.rect()), src.stepBytes(),
      ippImagePointer<std::int32_t>(dst, dst.rect()), dst.stepBytes(), src.cols(), src.rows()));
}

// On an inclusive integral r is given in source coordinates, so source row 0 and column 0 cannot
// be part of it; on a bordered one source pixel (0, 0) is asked for as (1, 1).
int sumIntegral(const Image<GRAY_32S>& im, const iRect2D& r)
{
  OV_PRECONDITION(im.rect().contains(r));
  OV_PRECONDITION(r.x() > 0);
  OV_PRECONDITION(r.y() > 0);
  // The corners are the last pixel inside r and the pixel just before its first. For r = (2, 3, 4,
  // 5) they are x0 = 1, y0 = 2, x1 = 5, y1 = 7. The checks for positive x and y keep x0 and y0
  // from becoming -1.
  const std::int32_t x0 = r.x() - 1;
  const std::int32_t y0 = r.y() - 1;
  const std::int32_t x1 = r.x() + r.cols() - 1;
  const std::int32_t y1 = r.y() + r.rows() - 1;
  // Wrapped corners still cancel: true sums 4294967306 and 4294967290 are stored as 10 and -6, and
  // their unsigned difference is 16, as it should be. The cast back to signed comes last, after
  // the wrapping is done.
  return static_cast<std::int32_t>(at(im, x0, y0) + at(im, x1, y1) - at(im, x1, y0) -
                                   at(im, x0, y1));
}

// The limit allows windows of up to 32768 pixels: 256 x 128 passes, 182 x 181 = 32942 does not. At
// 32768 pixels of value 255 the squared sum is 2130739200, still below 2^31.
void variance(const Image<GRAY_32S>& integral_image, const Image<GRAY_32S>& integral_image_squared,
              const iRect2D& roi, const iVector2& size, Image<GRAY_32F>& dst)
{
  // In double, so that no product overflows.
  OV_IMAGE_PRECONDITION_TEXT(double(size[0]) * double(size[1]) * 256.0 * 256.0 <= 2147483648.0,
                             "size[0]*size[1]*256*256<=pow(2.0,31.0)");
  varianceImage<std::int32_t>(integral_image, integral_image_squared, roi, size, dst);
}

// Needs no area limit on the squares, since they are held in double and do not wrap at 32 bits.
void variance(const Image<GRAY_32S>& integral_image, const Image<GRAY_64F>& integral_image_squared,
              const iRect2D& roi, const iVector2& size, Image<GRAY_32F>& dst)
{
  varianceImage<double>(integral_image, integral_image_squared, roi, size, dst);
}

} // namespace ov::image::ops::integral
