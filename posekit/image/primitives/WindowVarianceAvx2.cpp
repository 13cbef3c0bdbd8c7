#include "posekit/image/primitives/WindowVarianceAvx2.h"

#if defined(__x86_64__) || defined(__i386__)

#include "posekit/image/detail/IntegralRows.h"

#include <immintrin.h>

#include <cstdint>

// Only the functions below are compiled for AVX2 (never FMA: no product and sum may be
// contracted); the headers above keep the baseline.
#include "posekit/foundation/detail/Avx2RegionBegin.h"

namespace ov::image::primitives::avx2 {

namespace {

inline __m256i load(const std::uint32_t* p) noexcept
{
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// float(Q) of eight windows by the corner rule, in the reference's order of operations.
inline __m256 squaredSums(const std::uint32_t* qa, const std::uint32_t* qb, std::int32_t w) noexcept
{
  const __m256i q = _mm256_sub_epi32(
      _mm256_sub_epi32(_mm256_add_epi32(load(qa), load(qb + w)), load(qa + w)), load(qb));
  return _mm256_cvtepi32_ps(q);
}

inline __m128 corners(const double* qa, const double* qb, std::int32_t w) noexcept
{
  return _mm256_cvtpd_ps(
      _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_loadu_pd(qa), _mm256_loadu_pd(qb + w)),
                                  _mm256_loadu_pd(qa + w)),
                    _mm256_loadu_pd(qb)));
}

inline __m256 squaredSums(const double* qa, const double* qb, std::int32_t w) noexcept
{
  return _mm256_insertf128_ps(_mm256_castps128_ps256(corners(qa, qb, w)),
                              corners(qa + 4, qb + 4, w), 1);
}

// The variance of four windows from their means and squared sums in float: the products of
// float operands are exact in double, and the difference is rounded once to float.
inline __m128 varianceOf(__m128 mean, __m128 q, __m256d inv) noexcept
{
  const __m256d m = _mm256_cvtps_pd(mean);
  return _mm256_cvtpd_ps(
      _mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(q), inv), _mm256_mul_pd(m, m)));
}

} // namespace

template <class Sq>
void windowVarianceRow(const std::uint32_t* a, const std::uint32_t* b, const Sq* qa, const Sq* qb,
                       std::int32_t cols, std::int32_t w, float inv, float* dst) noexcept
{
  const __m256 inv_f = _mm256_set1_ps(inv);
  const __m256d inv_d = _mm256_set1_pd(double(inv));
  std::int32_t j = 0;
  for (; j + 8 <= cols; j += 8) {
    const __m256i s = _mm256_sub_epi32(
        _mm256_sub_epi32(_mm256_add_epi32(load(a + j), load(b + j + w)), load(a + j + w)),
        load(b + j));
    // The product of two floats is exact in double, so rounding it to float gives the
    // single-precision product: the reference's mean.
    const __m256 mean = _mm256_mul_ps(_mm256_cvtepi32_ps(s), inv_f);
    const __m256 q = squaredSums(qa + j, qb + j, w);
    const __m128 low = varianceOf(_mm256_castps256_ps128(mean), _mm256_castps256_ps128(q), inv_d);
    const __m128 high =
        varianceOf(_mm256_extractf128_ps(mean, 1), _mm256_extractf128_ps(q, 1), inv_d);
    _mm256_storeu_ps(dst + j, _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1));
  }
  for (; j < cols; ++j)
    dst[j] = ov::image::detail::windowVariance(a + j, b + j, qa + j, qb + j, w, inv);
}

template void windowVarianceRow(const std::uint32_t*, const std::uint32_t*, const std::uint32_t*,
                                const std::uint32_t*, std::int32_t, std::int32_t, float,
                                float*) noexcept;
template void windowVarianceRow(const std::uint32_t*, const std::uint32_t*, const double*,
                                const double*, std::int32_t, std::int32_t, float, float*) noexcept;

} // namespace ov::image::primitives::avx2

#include "posekit/foundation/detail/Avx2RegionEnd.h"

#endif
