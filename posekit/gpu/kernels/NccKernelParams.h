#pragma once
// The parameter blocks of the NCC kernel's entries (see ImageKernelParams.h).

#include <cstdint>

namespace ov::cuda::kernels {

/// NCC_kernel_multi_region_fixed_size_SRC8UI_TPL8UI_DST32F_2D: one block per
/// feature. The template (tpl_w x tpl_h) is cut around its centre, the search
/// window (search_w x search_h) around its centre, each with its corner at
/// centre - (size - 1) / 2 rounded half to even; every template-sized window of
/// the search window is scored. Per feature: the raw peak (the best window's
/// centre, two floats), the score, the kernel status (2 refined, 1 found, 0
/// not found), and with refinement the offset of the quadratic's stationary
/// point and its six coefficients (peak-relative). Optional outputs (0: none):
/// the template's pixel sum, the refined position, the score.
struct NccMultiParams
{
  std::int32_t src_pitch, src_rows, search_w, search_h;
  std::int32_t tpl_pitch, tpl_rows, tpl_w, tpl_h;
  std::uint64_t search_centres, template_centres, indices;
  std::uint64_t raw_peaks, offsets, scores, coefficients, status;
  std::uint64_t unused_output, template_sums, positions_out, scores_out;
  std::uint64_t src, tpl;
  std::int32_t src_cols, tpl_cols;
};

/// The scores a block of the multi-feature entry can hold.
inline constexpr int kNccSharedBytes = 15000;
inline constexpr int kNccMaxPositions = (kNccSharedBytes - 64) / 4;

/// NCC_kernel_multi_region_fixed_size_SRC8UI_TPL8UI_DST32F: the score of the
/// template rectangle at every window position of the source rectangle, one
/// thread per position; the failure flag becomes -1 for a template without
/// variance.
struct NccMapParams
{
  std::int32_t src_w, src_h, tpl_w, tpl_h;
  std::int32_t src_pitch, tpl_pitch, dst_pitch;
  std::int32_t src_x, src_y, tpl_x, tpl_y;
  std::uint64_t dst, flag, src, tpl;
};

} // namespace ov::cuda::kernels
