/*
 * Computes |a - b| for each pixel pair of two grey images. The whole-image form shapes the
 * destination and calls the region form, which checks the regions, finds their first pixels and
 * passes raw pointers and steps to a byte loop. That loop reports trouble as a status, which the
 * region form checks on return.
 */
#include "posekit/facedetection/AbsDiff.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/primitives/PrimitiveStatus.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ov_ks_fsv2::image::ops::arithmetic {

namespace {

using ov::geom::iRect2D;
using ov::image::GRAY_8U;
using ov::image::Image;

/// The pixel work over cols x rows bytes; max - min of two bytes is their distance without a
/// wider type, which the compiler turns into vector byte operations.
int absDiff8u(const std::uint8_t* src0, std::int32_t src0_step, const std::uint8_t* src1,
              std::int32_t src1_step, std::uint8_t* dst, std::int32_t dst_step, std::int32_t cols,
              std::int32_t rows) noexcept
{
  namespace p = ov::image::primitives;
  // The loop is noexcept, so bad arguments come back as a status before any row is touched.
  if (src0 == nullptr || src1 == nullptr || dst == nullptr)
    return p::kStatusNullPointer;
  if (cols <= 0 || rows <= 0)
    return p::kStatusSizeError;
  for (std::int32_t r = 0; r < rows; ++r) {
    // The row is widened before the multiplication, so the offset is computed in ptrdiff_t: on a
    // 64-bit platform row 50000 at a step of 50000 bytes gives 2500000000, beyond 32 bits.
    const std::uint8_t* a = src0 + std::ptrdiff_t{r} * src0_step;
    const std::uint8_t* b = src1 + std::ptrdiff_t{r} * src1_step;
    std::uint8_t* d = dst + std::ptrdiff_t{r} * dst_step;
    // Taking the smaller from the larger keeps the result within 0 to 255: 10 and 250 give 240,
    // where 10 - 250 cast to a byte would give 16. Each pixel is read before its place is written,
    // so dst may be the same region of a source.
    for (std::int32_t c = 0; c < cols; ++c)
      d[c] = static_cast<std::uint8_t>(std::max(a[c], b[c]) - std::min(a[c], b[c]));
  }
  return p::kStatusOk;
}

} // namespace

void absDiff(const Image<GRAY_8U>& src0, const iRect2D& src0_roi, const Image<GRAY_8U>& src1,
             const iRect2D& src1_roi, Image<GRAY_8U>& dst, const iRect2D& dst_roi)
{
  // With both equalities held, the size of dst_roi alone can drive the loop over all three images.
  OV_PRECONDITION(src0_roi.size() == src1_roi.size());
  OV_PRECONDITION(src0_roi.size() == dst_roi.size());
  OV_PRECONDITION(src0.rect().contains(src0_roi));
  OV_PRECONDITION(src1.rect().contains(src1_roi));
  OV_PRECONDITION(dst.rect().contains(dst_roi));
  using ov::image::ippadapters::constIppImagePointer;
  using ov::image::ippadapters::ippImagePointer;
  const std::uint8_t* a = constIppImagePointer<std::uint8_t>(src0, src0_roi);
  const std::uint8_t* b = constIppImagePointer<std::uint8_t>(src1, src1_roi);
  std::uint8_t* d = ippImagePointer<std::uint8_t>(dst, dst_roi);
  // The steps are those of the full images, not of the regions: from a region's first pixel, the
  // next row is one full image row further on.
  OV_IMAGE_CHECK_STATUS(absDiff8u(a, src0.stepBytes(), b, src1.stepBytes(), d, dst.stepBytes(),
                                  dst_roi.cols(), dst_roi.rows()));
}

void absDiff(const Image<GRAY_8U>& src0, const Image<GRAY_8U>& src1, Image<GRAY_8U>& dst)
{
  // Tested before initDestination, so a mismatch is found while dst still has its old shape.
  OV_PRECONDITION(src0.size() == src1.size());
  // Taken before dst changes, since dst may be src0.
  const iRect2D whole = src0.rect();
  ov::image::detail::initDestination(src0.cols(), src0.rows(), src0.transformChain(), dst);
  absDiff(src0, whole, src1, whole, dst, whole);
}

} // namespace ov_ks_fsv2::image::ops::arithmetic
