#pragma once
// The kernels behind nccMatch and nccCorrelationMap: the preparations that turn
// a template rectangle into an NccKernel, the map kernels that compute the NCC
// of a kernel at every position of a source rectangle, and the dispatch between
// them by template width and processor.
//
// Kernel image (GRAY_16S, one row per template row): the template row is spread
// over B = (cols + 14) / 8 blocks of eight 16-bit lanes, B being the number of
// 8-pixel source blocks a window of cols pixels starting at lane 0 to 7 of a
// block can touch (2 for widths 8 and 9). For block j and shift k (0 to 7) there
// is one vector whose lane m holds template pixel 8·j + m − k when that lies in
// the row, else 0; vectors are stored block by block, shifts 0 to 7 within a
// block, so the image is 64·B columns wide. Multiplying source block j of a group
// of eight output columns with vector (j, k) and adding over the blocks gives the
// template product of output column k of the group: no unaligned shuffling in
// the inner loop.
//
// Map kernels: each source row is widened into a ring of 16-bit rows and window
// summed once, when it enters the window; running totals follow the window, so
// Σs and Σs² cost O(1) per value. Products are 16-bit multiply-adds into 32-bit
// lanes, eight output columns at a time. Every sum is exact: a sum of at most
// 65 535 products of 8-bit values stays below 2^32, so the 32-bit lanes, read as
// unsigned, never wrap. Every kernel gives exactly the scalar twin's values.
//
// Workspace images only grow (result_map also shrinks to W x H when an exact size
// is asked for), so a warm workspace allocates nothing. Reentrant, one call per
// workspace at a time.

#include "posekit/imagetransform/NccMatch.h"

namespace ov::image::ops::stats {

/// Number of 8-lane blocks of a kernel row for a template cols wide.
constexpr std::int32_t nccKernelBlocks(std::int32_t cols) noexcept
{
  return (cols + 14) / 8;
}

// Preparations. Each sets kernel's image, cols, rows, sum, sum_squares and offset and returns
// 0, or 2 when the template is flat (n·Σt² − (Σt)² == 0). They check, in this order: their
// width ("tpl_roi.cols()==8" or "tpl_roi.cols()==9"; none for the general one),
// "!tpl_roi.isEmpty()", "tpl_roi.isInside(tpl.rect())", then, once the kernel image is sized,
// "tpl_area<(2<<15)".
int nccKernel8xN_sse2(const Image<GRAY_8U>& tpl, const ov::vector::dVector2& offset,
                      const ov::geom::iRect2D& tpl_roi, NccKernel& kernel);
int nccKernel9xN_sse2(const Image<GRAY_8U>& tpl, const ov::vector::dVector2& offset,
                      const ov::geom::iRect2D& tpl_roi, NccKernel& kernel);
int nccKernelMxN_sse2(const Image<GRAY_8U>& tpl, const ov::vector::dVector2& offset,
                      const ov::geom::iRect2D& tpl_roi, NccKernel& kernel);
/// The scalar twin of the preparations: the same kernel, lane by lane.
int nccKernelMxN_scalar(const Image<GRAY_8U>& tpl, const ov::vector::dVector2& offset,
                        const ov::geom::iRect2D& tpl_roi, NccKernel& kernel);

// Map kernels: the NCC map of workspace.kernel over src_roi into result_map, W x H values,
// W = src_roi.cols() − kernel cols + 1, H likewise. result_map is resized to exactly W x H when
// exact_size is set or when it is narrower or lower; the workspace's other images grow when
// they are too small. They check "src_roi.isInside(src.rect())", then that the kernel fits
// the rectangle and, for the fixed-width ones, its width.
void ncc8xN_sse2(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
                 NccWorkspace& workspace, Image<GRAY_32F>& result_map, bool exact_size);
void ncc9xN_sse2(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
                 NccWorkspace& workspace, Image<GRAY_32F>& result_map, bool exact_size);
void nccMxN_sse2(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
                 NccWorkspace& workspace, Image<GRAY_32F>& result_map, bool exact_size);
/// Reduces each template row's products with horizontal adds as it goes; its ring holds one
/// row more. Needs SSSE3.
void ncc9xN_ssse3(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
                  NccWorkspace& workspace, Image<GRAY_32F>& result_map, bool exact_size);
/// The scalar twin: every window summed directly in 64 bits, for any width. The reference of
/// the vector kernels, and the kernel of processors without SSE2.
void nccMxN_scalar(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
                   NccWorkspace& workspace, Image<GRAY_32F>& result_map, bool exact_size);

using NccKernelPreparation = int (*)(const Image<GRAY_8U>&, const ov::vector::dVector2&,
                                     const ov::geom::iRect2D&, NccKernel&);
using NccMapKernel = void (*)(const Image<GRAY_8U>&, const ov::geom::iRect2D&, NccWorkspace&,
                              Image<GRAY_32F>&, bool);

/// The preparation for a template cols wide: with SSE2 the 8- or 9-wide one or the general
/// one, without it the scalar twin.
NccKernelPreparation selectNccKernelPreparation(std::int32_t cols, bool has_sse2) noexcept;
/// The map kernel for a kernel cols wide: ncc9xN_ssse3 for width 9 with SSSE3; else with SSE2
/// the 8- or 9-wide one or the general one; without SSE2 the scalar twin.
NccMapKernel selectNccMapKernel(std::int32_t cols, bool has_sse2, bool has_ssse3) noexcept;

/// Prepares kernel with the preparation for tpl_roi's width, asking the processor description
/// on every call. Returns 0 or 2.
int nccKernelDispatch(const Image<GRAY_8U>& tpl, const ov::vector::dVector2& offset,
                      const ov::geom::iRect2D& tpl_roi, NccKernel& kernel);
/// Runs the map kernel for workspace.kernel's width; the processor is asked once per process.
void nccDispatch(const Image<GRAY_8U>& src, const ov::geom::iRect2D& src_roi,
                 NccWorkspace& workspace, Image<GRAY_32F>& result_map, bool exact_size);

namespace detail {
/// nccMatch with a chosen map kernel (null: nccDispatch), for the benchmarks of each kernel.
int nccMatchWith(NccMapKernel map_kernel, const Image<GRAY_8U>& source,
                 const ov::vector::iVector2& search_size, const Image<GRAY_8U>& tpl,
                 const ov::vector::iVector2& template_size,
                 const ov::vector::dVector2& search_centre,
                 const ov::vector::dVector2& template_centre, NccMatchResult& result, bool refine,
                 const std::shared_ptr<NccWorkspace>& workspace);
} // namespace detail

} // namespace ov::image::ops::stats
