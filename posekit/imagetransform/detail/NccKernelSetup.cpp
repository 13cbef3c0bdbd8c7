/*
 * Prepares the data around the NCC loops: it shapes a template's kernel image, stores the
 * template's sums, and lays out the buffers a map loop works in. Shaping comes before the kernel
 * lanes are written, finishing after the template pixels are summed, and the map setup then reads
 * the finished kernel. The returned frame borrows its pointers from the source, workspace and
 * result images.
 */
#include "posekit/imagetransform/detail/NccKernelSetup.h"

#include "posekit/image/IppAdapters.h"

#include <algorithm>

namespace ov::image::ops::stats::detail {

using ov::geom::iRect2D;
using ov::vector::iVector2;

namespace {

// Grows image to at least cols x rows; keeps it (and its memory) when it is large enough.
template <ImageCode C> void grow(Image<C>& image, std::int32_t cols, std::int32_t rows)
{
  // Each axis keeps its larger extent: 100 x 4 asked for 50 x 9 becomes 100 x 9.
  if (image.cols() < cols || image.rows() < rows)
    image.resize(iVector2(std::max(image.cols(), cols), std::max(image.rows(), rows)));
}

template <class T> T* rowZero(ImageBase& image)
{
  return reinterpret_cast<T*>(image.rowPointer(0));
}

} // namespace

void shapeNccKernel(const ov::vector::dVector2& offset, const iRect2D& tpl_roi, NccKernel& kernel)
{
  // 64 lanes per block: eight shifts of the template row, eight 16-bit lanes each.
  kernel.kernel_image.resize(iVector2(64 * nccKernelBlocks(tpl_roi.cols()), tpl_roi.rows()));
  kernel.cols = tpl_roi.cols();
  kernel.rows = tpl_roi.rows();
  kernel.offset = offset;
}

int finishNccKernel(std::int64_t sum, std::int64_t sum_squares, NccKernel& kernel)
{
  // Fits 32 bits: the preparation checks limit the area to 65535 pixels, so the sum is at most 255
  // * 65535 = 16711425.
  kernel.sum = static_cast<std::int32_t>(sum);
  kernel.sum_squares = sum_squares;
  const std::int64_t n = std::int64_t{kernel.cols} * kernel.rows;
  return n * sum_squares - sum * sum == 0 ? 2 : 0;
}

NccMapFrame beginNccMap(const Image<GRAY_8U>& src, const iRect2D& src_roi, NccWorkspace& workspace,
                        Image<GRAY_32F>& result_map, bool exact_size, std::int32_t ring_slots)
{
  const NccKernel& kernel = workspace.kernel;
  NccMapFrame f{};
  f.cols = kernel.cols;
  f.rows = kernel.rows;
  f.blocks = nccKernelBlocks(kernel.cols);
  f.n = double(std::int64_t{kernel.cols} * kernel.rows);
  f.sum_t = double(kernel.sum);
  f.var_t = double(std::int64_t{kernel.cols} * kernel.rows * kernel.sum_squares -
                   std::int64_t{kernel.sum} * kernel.sum);

  f.src_cols = src_roi.cols();
  f.map_cols = src_roi.cols() - kernel.cols + 1;
  f.map_rows = src_roi.rows() - kernel.rows + 1;
  // Rounds up to whole groups of eight shifts: 17 map columns give 3 groups and 24 padded columns.
  f.groups = (f.map_cols + 7) / 8;
  f.padded_cols = 8 * f.groups;
  // Enough for the blocks of the last group and for the window sums of every padded column.
  f.ring_lanes = f.padded_cols - 8 + 8 * f.blocks;
  f.ring_slots = ring_slots;

  // Without exact_size the map may stay larger than needed, and only its top-left map_cols x
  // map_rows part belongs to this call.
  if (exact_size)
    result_map.resize(iVector2(f.map_cols, f.map_rows));
  else
    grow(result_map, f.map_cols, f.map_rows);
  grow(workspace.window_sums, f.padded_cols, ring_slots + 1);
  grow(workspace.window_sums_squares, workspace.window_sums.cols(), workspace.window_sums.rows());
  grow(workspace.row_ring, f.ring_lanes, ring_slots);

  // Pointers and steps are taken only after all resizing, which may move the pixels.
  f.src = ippadapters::constIppImagePointer<std::uint8_t>(src, src_roi);
  f.src_step = src.stepBytes();
  f.kernel = reinterpret_cast<const std::int16_t*>(kernel.kernel_image.rowPointer(0));
  f.kernel_step = kernel.kernel_image.stepBytes();
  f.map = rowZero<float>(result_map);
  f.map_step = result_map.stepBytes();
  f.ring = rowZero<std::int16_t>(workspace.row_ring);
  f.ring_step = workspace.row_ring.stepBytes();
  f.sums = rowZero<std::int32_t>(workspace.window_sums);
  f.sums_step = workspace.window_sums.stepBytes();
  f.squares = rowZero<std::uint32_t>(workspace.window_sums_squares);
  f.squares_step = workspace.window_sums_squares.stepBytes();
  return f;
}

} // namespace ov::image::ops::stats::detail
