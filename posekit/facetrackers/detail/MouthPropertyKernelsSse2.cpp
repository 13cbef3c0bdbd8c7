/*
 * Adds one image row to the partial sums four columns at a time, with comparison masks in place of
 * branches. The head goes through addColumn straight into the sums, the body works on register
 * copies of them, and the tail goes through addColumn again, so the load and the store must stand
 * between these stages. Float addition depends on order, so regrouping the terms can change the
 * last bits of a result.
 */
#include "posekit/facetrackers/detail/MouthPropertyKernels.h"

#include <emmintrin.h>

namespace FaceTrackerPack::detail {

namespace {

/// a x² + b x + c as the scalar form evaluates it: ((a x) x + b x) + c.
inline __m128 evaluate(const Parabola& q, __m128 x)
{
  const __m128 ax = _mm_mul_ps(_mm_set1_ps(q.a), x);
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, x), _mm_mul_ps(_mm_set1_ps(q.b), x)), _mm_set1_ps(q.c));
}

} // namespace

void accumulateRowSse2(const float* b, const float* g, int x0, int cols, float y,
                       const RowParabolas& p, PartialSums& sums)
{
  const int head = headColumns(b, cols);
  const int body_end = head + (cols - head) / 4 * 4;
  for (int i = 0; i < head; ++i)
    addColumn(b[i], g[i], static_cast<float>(x0 + i), y, p, 0, sums);

  __m128 acc[6];
  // The head loop has already written to lane 0; copies taken before it would overwrite those
  // columns at the store.
  for (unsigned q = 0; q < 6; ++q)
    acc[q] = _mm_loadu_ps(sums.lanes[q].data());
  const __m128 vy = _mm_set1_ps(y);
  const __m128 one = _mm_set1_ps(1.0f);
  for (int i = head; i < body_end; i += 4) {
    const float base = static_cast<float>(x0 + i);
    // _mm_set_ps lists the highest lane first, so lane 0 holds base and lane 3 holds base + 3.
    const __m128 x = _mm_add_ps(_mm_set1_ps(base), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
    // The columns as floats exactly as the scalar form converts x0 + i + k (exact below 2^24).
    const __m128 in_a = _mm_and_ps(_mm_cmplt_ps(evaluate(p.upper_wide, x), vy),
                                   _mm_cmplt_ps(vy, evaluate(p.lower_wide, x)));
    const __m128 in_b = _mm_and_ps(_mm_cmplt_ps(evaluate(p.upper_narrow, x), vy),
                                   _mm_cmplt_ps(vy, evaluate(p.lower_narrow, x)));
    const __m128 bv = _mm_loadu_ps(b + i);
    // The head was chosen for b alone; g may be aligned differently, so this load has to accept
    // any address.
    const __m128 gv = _mm_loadu_ps(g + i);
    // Each mask lane is all ones or all zeros, so the AND yields the value itself or +0.0, as the
    // scalar choice does.
    acc[0] = _mm_add_ps(acc[0], _mm_and_ps(in_a, bv));
    acc[1] = _mm_add_ps(acc[1], _mm_and_ps(in_b, bv));
    acc[2] = _mm_add_ps(acc[2], _mm_and_ps(in_a, gv));
    acc[3] = _mm_add_ps(acc[3], _mm_and_ps(in_b, gv));
    acc[4] = _mm_add_ps(acc[4], _mm_and_ps(in_a, one));
    acc[5] = _mm_add_ps(acc[5], _mm_and_ps(in_b, one));
  }
  for (unsigned q = 0; q < 6; ++q)
    _mm_storeu_ps(sums.lanes[q].data(), acc[q]);

  for (int i = body_end; i < cols; ++i)
    addColumn(b[i], g[i], static_cast<float>(x0 + i), y, p, 0, sums);
}

} // namespace FaceTrackerPack::detail
