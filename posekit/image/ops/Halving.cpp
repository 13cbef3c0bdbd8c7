/*
 * Shrinks 8-bit images to half size along one or both axes and decides when a resize may take that
 * path. The three shrink functions demand exact size ratios and 16-byte alignment, then go through
 * the same dispatcher, which selects the primitive by kind. A resize instead asks for the kind
 * first, from its regions and interpolation alone, and may call the dispatcher only when the
 * answer is not kNone.
 */
#include "posekit/image/ops/Halving.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/primitives/Halving.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/image/primitives/SimdLevel.h"

#include <cstdint>

namespace ov::image::ops::geom {

using ov::geom::iRect2D;
using ov::vector::iVector2;

namespace {

void checkAddresses(const std::uint8_t* src_scanline0, std::int32_t src_total_bytes_per_line,
                    const std::uint8_t* dst_scanline0, std::int32_t dst_total_bytes_per_line)
{
  // A start address and a row step that are both multiples of 16 put every row start on a 16-byte
  // boundary, which SSE2 aligned loads and streaming stores require. With a step of 40, the second
  // row would already be off.
  OV_PRECONDITION((reinterpret_cast<uintptr_t>(src_scanline0) % 16 == 0) &&
                  (reinterpret_cast<uintptr_t>(dst_scanline0) % 16 == 0));
  OV_PRECONDITION((src_total_bytes_per_line % 16 == 0) && (dst_total_bytes_per_line % 16 == 0));
}

// 0 equal, 1 halved, 2 doubled, 3 any other ratio.
int halvingKind(std::int32_t src, std::int32_t dst) noexcept
{
  // Equality is tested first so that 0 against 0 counts as kept, although it also satisfies the
  // halving test below.
  if (src == dst)
    return 0;
  // The doubling is done in 64 bits because twice a large 32-bit extent would overflow. 640 onto
  // 320 is a halving, 641 onto 320 is not.
  if (std::int64_t{src} == 2 * std::int64_t{dst})
    return 1;
  if (std::int64_t{dst} == 2 * std::int64_t{src})
    return 2;
  return 3;
}

bool hasSse2()
{
  static const bool sse2 = primitives::hasSimdLevel(primitives::SimdLevel::kSse2);
  return sse2;
}

} // namespace

void shrink_u8_2x2_sse2(const std::uint8_t* src_scanline0, std::int32_t src_total_bytes_per_line,
                        const iVector2& src_size, std::uint8_t* dst_scanline0,
                        std::int32_t dst_total_bytes_per_line, const iVector2& dst_size)
{
  // The ratio has to be settled here, because halve receives only the destination size and takes
  // the source extent as implied by the kind.
  OV_IMAGE_PRECONDITION_TEXT(std::int64_t{src_size[0]} == 2 * std::int64_t{dst_size[0]} &&
                                 std::int64_t{src_size[1]} == 2 * std::int64_t{dst_size[1]} &&
                                 dst_size[0] > 0 && dst_size[1] > 0,
                             "src_size == dst_size * 2 && dst_size[0] > 0 && dst_size[1] > 0");
  checkAddresses(src_scanline0, src_total_bytes_per_line, dst_scanline0, dst_total_bytes_per_line);
  detail::halve(detail::HalvingKind::k2x2, src_scanline0, src_total_bytes_per_line, dst_scanline0,
                dst_total_bytes_per_line, dst_size);
}

void shrink_u8_2x1_sse2(const std::uint8_t* src_scanline0, std::int32_t src_total_bytes_per_line,
                        const iVector2& src_size, std::uint8_t* dst_scanline0,
                        std::int32_t dst_total_bytes_per_line, const iVector2& dst_size)
{
  OV_IMAGE_PRECONDITION_TEXT(std::int64_t{src_size[0]} == 2 * std::int64_t{dst_size[0]} &&
                                 src_size[1] == dst_size[1] && dst_size[0] > 0 && dst_size[1] > 0,
                             "src_size == Size(dst_size[0] * 2, dst_size[1]) && dst_size[0] > 0 "
                             "&& dst_size[1] > 0");
  checkAddresses(src_scanline0, src_total_bytes_per_line, dst_scanline0, dst_total_bytes_per_line);
  detail::halve(detail::HalvingKind::k2x1, src_scanline0, src_total_bytes_per_line, dst_scanline0,
                dst_total_bytes_per_line, dst_size);
}

void shrink_u8_1x2_sse2(const std::uint8_t* src_scanline0, std::int32_t src_total_bytes_per_line,
                        const iVector2& src_size, std::uint8_t* dst_scanline0,
                        std::int32_t dst_total_bytes_per_line, const iVector2& dst_size)
{
  OV_IMAGE_PRECONDITION_TEXT(src_size[0] == dst_size[0] &&
                                 std::int64_t{src_size[1]} == 2 * std::int64_t{dst_size[1]} &&
                                 dst_size[0] > 0 && dst_size[1] > 0,
                             "src_size == Size(dst_size[0], dst_size[1] * 2) && dst_size[0] > 0 "
                             "&& dst_size[1] > 0");
  checkAddresses(src_scanline0, src_total_bytes_per_line, dst_scanline0, dst_total_bytes_per_line);
  detail::halve(detail::HalvingKind::k1x2, src_scanline0, src_total_bytes_per_line, dst_scanline0,
                dst_total_bytes_per_line, dst_size);
}

namespace detail {

HalvingKind optimizedResizeKind(const iRect2D& src_roi, const iRect2D& dst_roi,
                                InterpolationMode interpolation)
{
  if (!hasSse2() || interpolation != InterpolationMode::linear())
    return HalvingKind::kNone;
  // A GRAY_8U pixel is one byte, so x is also the byte offset within a row: a multiple of 16 keeps
  // the alignment of the row start, while x = 8 would lose it.
  if (src_roi.x() % 16 != 0 || dst_roi.x() % 16 != 0)
    return HalvingKind::kNone;
  const int cols = halvingKind(src_roi.cols(), dst_roi.cols());
  const int rows = halvingKind(src_roi.rows(), dst_roi.rows());
  // 640 x 480 onto 320 x 480 gives k2x1, and onto 320 x 240 gives k2x2. Onto 320 x 960 the rows
  // are doubled, so no kernel fits, and an unchanged size also ends in kNone.
  if (cols == 1 && rows == 0)
    return HalvingKind::k2x1;
  if (cols == 0 && rows == 1)
    return HalvingKind::k1x2;
  if (cols == 1 && rows == 1)
    return HalvingKind::k2x2;
  return HalvingKind::kNone;
}

void halve(HalvingKind kind, const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
           std::int32_t dst_step, const iVector2& dst_size)
{
  const primitives::SimdLevel simd = primitives::simdLevel();
  // Starting from the error status makes kNone, which calls no primitive, fail the check at the
  // end instead of passing as a finished halving.
  int status = primitives::kStatusBadArgument;
  switch (kind) {
  case HalvingKind::k2x2:
    status = primitives::halve2x2_8u(src, src_step, dst, dst_step, dst_size[0], dst_size[1], simd);
    break;
  case HalvingKind::k2x1:
    status = primitives::halve2x1_8u(src, src_step, dst, dst_step, dst_size[0], dst_size[1], simd);
    break;
  case HalvingKind::k1x2:
    status = primitives::halve1x2_8u(src, src_step, dst, dst_step, dst_size[0], dst_size[1], simd);
    break;
  case HalvingKind::kNone:
    break;
  }
  OV_IMAGE_CHECK_STATUS(status);
}

} // namespace detail

} // namespace ov::image::ops::geom
