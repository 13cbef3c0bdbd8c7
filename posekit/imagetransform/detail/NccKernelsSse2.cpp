// The SSE2 kernel preparations and map kernels, and the entry of the SSSE3 map
// kernel (its loop is in NccKernel9xNSsse3.cpp).

#include "posekit/imagetransform/detail/NccKernelSetup.h"
#include "posekit/imagetransform/detail/NccMapLoop.h"

#include <emmintrin.h>

#include <cstring>
#include <utility>

namespace ov::image::ops::stats {

using ov::geom::iRect2D;
using ov::vector::dVector2;

namespace {

// Sums that pass 2^31 but stay below 2^32 are read as unsigned: 32-bit lanes then hold every
// partial sum of the largest admitted template exactly.
static_assert(std::uint64_t{65535} * 255 * 255 < (std::uint64_t{1} << 32));

/// Template pixels 8·j to 8·j + 7 of row, widened, 0 past cols. Reads only the row's pixels.
inline __m128i templateBlock(const std::uint8_t* row, std::int32_t cols, std::int32_t j)
{
  const std::int32_t first = 8 * j;
  __m128i bytes;
  if (first + 8 <= cols) {
    bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + first));
  } else {
    std::uint8_t tail[8] = {};
    if (first < cols)
      std::memcpy(tail, row + first, std::size_t(cols - first));
    bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tail));
  }
  return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

/// Vector (j, k) from blocks j − 1 and j: lane m is block j's lane m − k for m >= k, block
/// j − 1's lane 8 + m − k below.
template <int K> inline __m128i shifted(__m128i previous, __m128i current)
{
  if constexpr (K == 0)
    return current;
  else
    return _mm_or_si128(_mm_slli_si128(current, 2 * K), _mm_srli_si128(previous, 16 - 2 * K));
}

template <int... K>
inline void storeShifts(__m128i* out, __m128i previous, __m128i current,
                        std::integer_sequence<int, K...>)
{
  ((_mm_store_si128(out + K, shifted<K>(previous, current))), ...);
}

/// Fills the prepared kernel image of kernel with B blocks a row (0: from the width).
template <int FixedBlocks>
int fillKernel(const Image<GRAY_8U>& tpl, const iRect2D& tpl_roi, NccKernel& kernel)
{
  const std::int32_t blocks = FixedBlocks > 0 ? FixedBlocks : nccKernelBlocks(tpl_roi.cols());
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sum = _mm_setzero_si128();
  __m128i sum_squares = _mm_setzero_si128();
  for (std::int32_t r = 0; r < tpl_roi.rows(); ++r) {
    const std::uint8_t* row = tpl.rowPointer(tpl_roi.y() + r) + tpl_roi.x();
    auto* out = reinterpret_cast<__m128i*>(kernel.kernel_image.rowPointer(r));
    __m128i previous = _mm_setzero_si128();
    for (std::int32_t j = 0; j < blocks; ++j) {
      const __m128i current = templateBlock(row, tpl_roi.cols(), j);
      storeShifts(out + 8 * j, previous, current, std::make_integer_sequence<int, 8>());
      sum = _mm_add_epi32(sum, _mm_madd_epi16(current, ones));
      sum_squares = _mm_add_epi32(sum_squares, _mm_madd_epi16(current, current));
      previous = current;
    }
  }
  alignas(16) std::uint32_t s[4];
  alignas(16) std::uint32_t s2[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(s), sum);
  _mm_store_si128(reinterpret_cast<__m128i*>(s2), sum_squares);
  return stats::detail::finishNccKernel(std::int64_t{s[0]} + s[1] + s[2] + s[3],
                                        std::int64_t{s2[0]} + s2[1] + s2[2] + s2[3], kernel);
}

/// acc[k] += the products of s with vectors[k], for the shifts K.
template <int... K>
inline void multiplyAdd(__m128i (&acc)[8], __m128i s, const __m128i* vectors,
                        std::integer_sequence<int, K...>)
{
  ((acc[K] = _mm_add_epi32(acc[K], _mm_madd_epi16(s, vectors[K]))), ...);
}

/// Σst of group g: block j of every window row times vector (j, k), added up per shift k.
/// Width 8 skips vector (1, 0), which is all zeros. The shifts are unrolled so that the eight
/// accumulators stay in registers.
template <int FixedBlocks, bool Width8> struct Sse2Products
{
  void operator()(const stats::detail::NccMapFrame& f, std::int32_t first_slot, std::int32_t g,
                  __m128i& st_lo, __m128i& st_hi) const
  {
    const std::int32_t blocks = FixedBlocks > 0 ? FixedBlocks : f.blocks;
    __m128i acc[8];
    for (__m128i& a : acc)
      a = _mm_setzero_si128();
    std::int32_t slot = first_slot;
    for (std::int32_t r = 0; r < f.rows; ++r) {
      const auto* ring = reinterpret_cast<const __m128i*>(stats::detail::ringRow(f, slot) + 8 * g);
      const __m128i* vectors = stats::detail::kernelRow(f, r);
      if constexpr (Width8) {
        multiplyAdd(acc, _mm_load_si128(ring), vectors, std::make_integer_sequence<int, 8>());
        multiplyAdd(acc, _mm_load_si128(ring + 1), vectors + 8,
                    std::integer_sequence<int, 1, 2, 3, 4, 5, 6, 7>());
      } else {
        for (std::int32_t j = 0; j < blocks; ++j)
          multiplyAdd(acc, _mm_load_si128(ring + j), vectors + 8 * j,
                      std::make_integer_sequence<int, 8>());
      }
      if (++slot == f.ring_slots)
        slot = 0;
    }
    st_lo = stats::detail::sumLanes(acc[0], acc[1], acc[2], acc[3]);
    st_hi = stats::detail::sumLanes(acc[4], acc[5], acc[6], acc[7]);
  }
};

} // namespace

// clang-format off
int nccKernel8xN_sse2(const Image<GRAY_8U>& tpl, const dVector2& offset, const iRect2D& tpl_roi,
                      NccKernel& kernel)
{
  OV_PRECONDITION(tpl_roi.cols()==8);
  PK_NCC_KERNEL_PRECONDITIONS(tpl, offset, tpl_roi, kernel);
  return fillKernel<2>(tpl, tpl_roi, kernel);
}

int nccKernel9xN_sse2(const Image<GRAY_8U>& tpl, const dVector2& offset, const iRect2D& tpl_roi,
                      NccKernel& kernel)
{
  OV_PRECONDITION(tpl_roi.cols()==9);
  PK_NCC_KERNEL_PRECONDITIONS(tpl, offset, tpl_roi, kernel);
  return fillKernel<2>(tpl, tpl_roi, kernel);
}
// clang-format on

int nccKernelMxN_sse2(const Image<GRAY_8U>& tpl, const dVector2& offset, const iRect2D& tpl_roi,
                      NccKernel& kernel)
{
  PK_NCC_KERNEL_PRECONDITIONS(tpl, offset, tpl_roi, kernel);
  return fillKernel<0>(tpl, tpl_roi, kernel);
}

void ncc8xN_sse2(const Image<GRAY_8U>& src, const iRect2D& src_roi, NccWorkspace& workspace,
                 Image<GRAY_32F>& result_map, bool exact_size)
{
  PK_NCC_MAP_PRECONDITIONS(src, src_roi, workspace);
  OV_PRECONDITION(workspace.kernel.cols == 8);
  const auto frame = stats::detail::beginNccMap(src, src_roi, workspace, result_map, exact_size,
                                                workspace.kernel.rows);
  stats::detail::runNccMap(frame, Sse2Products<2, true>());
}

void ncc9xN_sse2(const Image<GRAY_8U>& src, const iRect2D& src_roi, NccWorkspace& workspace,
                 Image<GRAY_32F>& result_map, bool exact_size)
{
  PK_NCC_MAP_PRECONDITIONS(src, src_roi, workspace);
  OV_PRECONDITION(workspace.kernel.cols == 9);
  const auto frame = stats::detail::beginNccMap(src, src_roi, workspace, result_map, exact_size,
                                                workspace.kernel.rows);
  stats::detail::runNccMap(frame, Sse2Products<2, false>());
}

void nccMxN_sse2(const Image<GRAY_8U>& src, const iRect2D& src_roi, NccWorkspace& workspace,
                 Image<GRAY_32F>& result_map, bool exact_size)
{
  PK_NCC_MAP_PRECONDITIONS(src, src_roi, workspace);
  const auto frame = stats::detail::beginNccMap(src, src_roi, workspace, result_map, exact_size,
                                                workspace.kernel.rows);
  stats::detail::runNccMap(frame, Sse2Products<0, false>());
}

void ncc9xN_ssse3(const Image<GRAY_8U>& src, const iRect2D& src_roi, NccWorkspace& workspace,
                  Image<GRAY_32F>& result_map, bool exact_size)
{
  PK_NCC_MAP_PRECONDITIONS(src, src_roi, workspace);
  OV_PRECONDITION(workspace.kernel.cols == 9);
  const auto frame = stats::detail::beginNccMap(src, src_roi, workspace, result_map, exact_size,
                                                workspace.kernel.rows + 1);
  stats::detail::ncc9xNSsse3Map(frame);
}

} // namespace ov::image::ops::stats
