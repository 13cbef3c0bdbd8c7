#pragma once
// Folder-private: the two-lane SSE2 steps shared by the residual kernels and
// the vectorised head pose minimiser, and the scalar Huber weighting they
// must agree with.

#include <emmintrin.h>

#include <cmath>

namespace HeadTrackerPack::detail {

/// Two projections through the 3 x 4 matrix m (each entry in both lanes):
/// w = ((m8 X + m9 Y) + m10 Z) + m11, u = (((m0 X + m1 Y) + m2 Z) + m3) / w,
/// v likewise.
inline void projectLanes(const __m128d* m, __m128d X, __m128d Y, __m128d Z, __m128d& u, __m128d& v)
{
  const auto row = [&](int o) {
    return _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(m[o], X), _mm_mul_pd(m[o + 1], Y)),
                                 _mm_mul_pd(m[o + 2], Z)),
                      m[o + 3]);
  };
  const __m128d w = row(8);
  u = _mm_div_pd(row(0), w);
  v = _mm_div_pd(row(4), w);
}

/// The whitened residuals (a du + b dv, c dv) of two errors.
inline void whitenLanes(__m128d a, __m128d b, __m128d c, __m128d du, __m128d dv, __m128d& r0,
                        __m128d& r1)
{
  r0 = _mm_add_pd(_mm_mul_pd(a, du), _mm_mul_pd(b, dv));
  r1 = _mm_mul_pd(c, dv);
}

/// sign(r) sqrt(rho(r)), rho(r) = r^2/2 for |r| <= k and k (|r| - k/2) beyond.
inline double huberResidual(double r, double k)
{
  const double a = std::fabs(r);
  const double rho = a <= k ? (r * r) * 0.5 : k * (a - k * 0.5);
  return std::copysign(std::sqrt(rho), r);
}

/// huberResidual of two residuals; both branches computed and blended.
inline __m128d huberResidualLanes(__m128d r, __m128d k)
{
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d a = _mm_andnot_pd(sign, r);
  const __m128d quadratic = _mm_mul_pd(_mm_mul_pd(r, r), _mm_set1_pd(0.5));
  const __m128d linear = _mm_mul_pd(k, _mm_sub_pd(a, _mm_mul_pd(k, _mm_set1_pd(0.5))));
  const __m128d inside = _mm_cmple_pd(a, k);
  const __m128d rho = _mm_or_pd(_mm_and_pd(inside, quadratic), _mm_andnot_pd(inside, linear));
  return _mm_or_pd(_mm_sqrt_pd(rho), _mm_and_pd(sign, r));
}

} // namespace HeadTrackerPack::detail
