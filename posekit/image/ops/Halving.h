#pragma once
// The 8-bit halving kernels of the image pyramid and the decision of the GRAY_8U resize to
// use them (Resize.h). Each destination pixel is the floor of the mean of its 2 x 2, 2 x 1
// or 1 x 2 source block (primitives/Halving.h); only the destination region's bytes are
// written. Reentrant.

#include "posekit/image/ops/Interpolation.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>

namespace ov::image::ops::geom {

/// Halves both axes: the source region is twice the destination's size.
/// - requires, in this order: "src_size == dst_size * 2 && dst_size[0] > 0 && dst_size[1] > 0";
///   "(reinterpret_cast<uintptr_t>(src_scanline0) % 16 == 0) &&
///   (reinterpret_cast<uintptr_t>(dst_scanline0) % 16 == 0)";
///   "(src_total_bytes_per_line % 16 == 0) && (dst_total_bytes_per_line % 16 == 0)";
///   all before anything is written.
void shrink_u8_2x2_sse2(const std::uint8_t* src_scanline0, std::int32_t src_total_bytes_per_line,
                        const ov::vector::iVector2& src_size, std::uint8_t* dst_scanline0,
                        std::int32_t dst_total_bytes_per_line,
                        const ov::vector::iVector2& dst_size);
/// Halves the columns. - requires: "src_size == Size(dst_size[0] * 2, dst_size[1]) &&
/// dst_size[0] > 0 && dst_size[1] > 0", then the address and step rules of shrink_u8_2x2_sse2.
void shrink_u8_2x1_sse2(const std::uint8_t* src_scanline0, std::int32_t src_total_bytes_per_line,
                        const ov::vector::iVector2& src_size, std::uint8_t* dst_scanline0,
                        std::int32_t dst_total_bytes_per_line,
                        const ov::vector::iVector2& dst_size);
/// Halves the rows. - requires: "src_size == Size(dst_size[0], dst_size[1] * 2) &&
/// dst_size[0] > 0 && dst_size[1] > 0", then the address and step rules of shrink_u8_2x2_sse2.
void shrink_u8_1x2_sse2(const std::uint8_t* src_scanline0, std::int32_t src_total_bytes_per_line,
                        const ov::vector::iVector2& src_size, std::uint8_t* dst_scanline0,
                        std::int32_t dst_total_bytes_per_line,
                        const ov::vector::iVector2& dst_size);

namespace detail {

enum class HalvingKind { kNone, k2x1, k1x2, k2x2 };

/// Whether the GRAY_8U resize of src_roi onto dst_roi halves through a kernel: on a processor
/// with SSE2 (asked once), with linear interpolation, both regions' x a multiple of 16, and
/// each axis kept or exactly halved (2x1 the columns, 1x2 the rows, 2x2 both). It depends on
/// the regions alone, never on memory, so the chain of a resize is known beforehand.
HalvingKind optimizedResizeKind(const ov::geom::iRect2D& src_roi, const ov::geom::iRect2D& dst_roi,
                                InterpolationMode interpolation);

/// The kernel of kind (not kNone) on any memory: aligned rows take the aligned loads and
/// streaming stores of the shrink functions, others the same arithmetic unaligned.
void halve(HalvingKind kind, const std::uint8_t* src, std::int32_t src_step, std::uint8_t* dst,
           std::int32_t dst_step, const ov::vector::iVector2& dst_size);

} // namespace detail

} // namespace ov::image::ops::geom
