#include "posekit/image/primitives/WindowVarianceSse2.h"

#if defined(__SSE2__)

#include "posekit/image/detail/IntegralRows.h"

#include <emmintrin.h>

#include <cstdint>

namespace ov::image::primitives::sse2 {

namespace {

inline __m128i load(const std::uint32_t* p) noexcept
{
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// float(Q) of four windows by the corner rule, in the reference's order of operations.
inline __m128 squaredSums(const std::uint32_t* qa, const std::uint32_t* qb, std::int32_t w) noexcept
{
  const __m128i q =
      _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(load(qa), load(qb + w)), load(qa + w)), load(qb));
  return _mm_cvtepi32_ps(q);
}

inline __m128d corners(const double* qa, const double* qb, std::int32_t w) noexcept
{
  return _mm_sub_pd(
      _mm_sub_pd(_mm_add_pd(_mm_loadu_pd(qa), _mm_loadu_pd(qb + w)), _mm_loadu_pd(qa + w)),
      _mm_loadu_pd(qb));
}

inline __m128 squaredSums(const double* qa, const double* qb, std::int32_t w) noexcept
{
  const __m128 lo = _mm_cvtpd_ps(corners(qa, qb, w));
  const __m128 hi = _mm_cvtpd_ps(corners(qa + 2, qb + 2, w));
  return _mm_movelh_ps(lo, hi);
}


} // namespace

template <class Sq>
void windowVarianceRow(const std::uint32_t* a, const std::uint32_t* b, const Sq* qa, const Sq* qb,
                       std::int32_t cols, std::int32_t w, float inv, float* dst) noexcept
{
  std::int32_t j = 0;
  // Left corners on a 16-byte boundary, as they are in the aligned rows of owned images
  // from the first window whose left corner column is a multiple of 4.
  for (; j < cols && (reinterpret_cast<std::uintptr_t>(a + j) & 15u) != 0; ++j)
    dst[j] = ov::image::detail::windowVariance(a + j, b + j, qa + j, qb + j, w, inv);
  const __m128 inv_f = _mm_set1_ps(inv);
  const __m128d inv_d = _mm_set1_pd(double(inv));
  for (; j + 4 <= cols; j += 4) {
    const __m128i s = _mm_sub_epi32(
        _mm_sub_epi32(_mm_add_epi32(load(a + j), load(b + j + w)), load(a + j + w)), load(b + j));
    // The product of two floats is exact in double, so rounding it to float gives the
    // single-precision product: the reference's mean.
    const __m128 mean = _mm_mul_ps(_mm_cvtepi32_ps(s), inv_f);
    const __m128 q = squaredSums(qa + j, qb + j, w);
    const __m128d m_lo = _mm_cvtps_pd(mean);
    const __m128d m_hi = _mm_cvtps_pd(_mm_movehl_ps(mean, mean));
    const __m128d q_lo = _mm_mul_pd(_mm_cvtps_pd(q), inv_d);
    const __m128d q_hi = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(q, q)), inv_d);
    const __m128 v_lo = _mm_cvtpd_ps(_mm_sub_pd(q_lo, _mm_mul_pd(m_lo, m_lo)));
    const __m128 v_hi = _mm_cvtpd_ps(_mm_sub_pd(q_hi, _mm_mul_pd(m_hi, m_hi)));
    _mm_storeu_ps(dst + j, _mm_movelh_ps(v_lo, v_hi));
  }
  for (; j < cols; ++j)
    dst[j] = ov::image::detail::windowVariance(a + j, b + j, qa + j, qb + j, w, inv);
}

template void windowVarianceRow(const std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                                const std::uint32_t*, std::int32_t, std::int32_t, float,
                                float*) noexcept;
template void windowVarianceRow(const std::uint32_t*, const std::uint32_t*, const double*,
                                const double*, std::int32_t, std::int32_t, float, float*) noexcept;

} // namespace ov::image::primitives::sse2

#endif
