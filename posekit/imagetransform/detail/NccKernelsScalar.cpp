// The scalar twins of the kernels: the kernel layout written lane by lane, and
// the map with every window summed directly in 64 bits. They share only the
// checks, the workspace sizing and the NCC formula with the vector kernels, so
// they serve as their reference.

#include "posekit/imagetransform/detail/NccKernelSetup.h"
#include "posekit/imagetransform/detail/NccValue.h"

namespace ov::image::ops::stats {

using ov::geom::iRect2D;
using ov::vector::dVector2;

int nccKernelMxN_scalar(const Image<GRAY_8U>& tpl, const dVector2& offset, const iRect2D& tpl_roi,
                        NccKernel& kernel)
{
  PK_NCC_KERNEL_PRECONDITIONS(tpl, offset, tpl_roi, kernel);
  const std::int32_t cols = tpl_roi.cols();
  const std::int32_t blocks = nccKernelBlocks(cols);
  std::int64_t sum = 0;
  std::int64_t sum_squares = 0;
  for (std::int32_t r = 0; r < tpl_roi.rows(); ++r) {
    const std::uint8_t* row = tpl.rowPointer(tpl_roi.y() + r) + tpl_roi.x();
    auto* out = reinterpret_cast<std::int16_t*>(kernel.kernel_image.rowPointer(r));
    for (std::int32_t j = 0; j < blocks; ++j)
      for (std::int32_t k = 0; k < 8; ++k)
        for (std::int32_t m = 0; m < 8; ++m) {
          const std::int32_t p = 8 * j + m - k;
          out[64 * j + 8 * k + m] = p >= 0 && p < cols ? row[p] : 0;
        }
    for (std::int32_t x = 0; x < cols; ++x) {
      sum += row[x];
      sum_squares += std::int64_t{row[x]} * row[x];
    }
  }
  return stats::detail::finishNccKernel(sum, sum_squares, kernel);
}

void nccMxN_scalar(const Image<GRAY_8U>& src, const iRect2D& src_roi, NccWorkspace& workspace,
                   Image<GRAY_32F>& result_map, bool exact_size)
{
  PK_NCC_MAP_PRECONDITIONS(src, src_roi, workspace);
  const NccKernel& kernel = workspace.kernel;
  // Sized like the vector kernels' images, so that the workspace behaves the same; the ring
  // and sums themselves are not used.
  const auto f =
      stats::detail::beginNccMap(src, src_roi, workspace, result_map, exact_size, kernel.rows);
  const std::int64_t n = std::int64_t{kernel.cols} * kernel.rows;
  // Template pixel p of a row is lane p % 8 of vector (p / 8, 0).
  auto templatePixel = [&](std::int32_t r, std::int32_t p) -> std::int64_t {
    const auto* row = reinterpret_cast<const std::int16_t*>(kernel.kernel_image.rowPointer(r));
    return row[64 * (p / 8) + p % 8];
  };
  for (std::int32_t v = 0; v < f.map_rows; ++v) {
    float* out = reinterpret_cast<float*>(result_map.rowPointer(v));
    for (std::int32_t u = 0; u < f.map_cols; ++u) {
      std::int64_t s = 0;
      std::int64_t s2 = 0;
      std::int64_t st = 0;
      for (std::int32_t r = 0; r < kernel.rows; ++r) {
        const std::uint8_t* row = src.rowPointer(src_roi.y() + v + r) + src_roi.x() + u;
        for (std::int32_t c = 0; c < kernel.cols; ++c) {
          const std::int64_t p = row[c];
          s += p;
          s2 += p * p;
          st += p * templatePixel(r, c);
        }
      }
      out[u] = stats::detail::nccValue(n, s, s2, st, kernel.sum, f.var_t);
    }
  }
}

} // namespace ov::image::ops::stats
