// The four-lane path of the cascade evaluator: four horizontally adjacent
// windows per group, in SSE2 intrinsics (the x86-64 baseline). The scan is
// that of detail/CascadeLaneScan.h; every lane performs exactly the
// single-precision operations of the scalar twin, in the same order.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/learning/detail/CascadeScan.h"
#include "posekit/learning/detail/StageSumRecorder.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "posekit/learning/detail/CascadeLaneScan.h"

namespace ov::learning::cascade {

namespace {

// The SSE2 vectors of the lane scan.
struct Sse2
{
  static constexpr int kLanes = 4;
  using F = __m128;
  using I = __m128i;
  using M = __m128;

  static I load(const std::int32_t* p) noexcept
  {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static F loadF(const float* p) noexcept { return _mm_loadu_ps(p); }
  static void storeF(float* p, F v) noexcept { _mm_storeu_ps(p, v); }
  static I add(I a, I b) noexcept { return _mm_add_epi32(a, b); }
  static I sub(I a, I b) noexcept { return _mm_sub_epi32(a, b); }
  template <int k> static I shl(I a) noexcept { return _mm_slli_epi32(a, k); }
  static F cvt(I a) noexcept { return _mm_cvtepi32_ps(a); }
  static I cvtt(F a) noexcept { return _mm_cvttps_epi32(a); }
  static F addF(F a, F b) noexcept { return _mm_add_ps(a, b); }
  static F subF(F a, F b) noexcept { return _mm_sub_ps(a, b); }
  static F mulF(F a, F b) noexcept { return _mm_mul_ps(a, b); }
  static F divF(F a, F b) noexcept { return _mm_div_ps(a, b); }
  static F sqrtF(F a) noexcept { return _mm_sqrt_ps(a); }
  static F minF(F a, F b) noexcept { return _mm_min_ps(a, b); }
  static F maxF(F a, F b) noexcept { return _mm_max_ps(a, b); }
  static F xorF(F a, F b) noexcept { return _mm_xor_ps(a, b); }
  static F zeroF() noexcept { return _mm_setzero_ps(); }
  static F set1F(float v) noexcept { return _mm_set1_ps(v); }
  static M lt(F a, F b) noexcept { return _mm_cmplt_ps(a, b); }
  static M le(F a, F b) noexcept { return _mm_cmple_ps(a, b); }
  static F blend(M m, F a, F b) noexcept
  {
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
  }
  // Without a blend instruction: b with the bits in which a differs from it where m holds.
  static F choose(M m, F, F b, F difference) noexcept
  {
    return _mm_xor_ps(b, _mm_and_ps(m, difference));
  }
  static unsigned bits(M m) noexcept { return static_cast<unsigned>(_mm_movemask_ps(m)); }
  static F labels(const float* table, I index) noexcept
  {
    alignas(16) std::int32_t k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), index);
    return _mm_setr_ps(table[k[0]], table[k[1]], table[k[2]], table[k[3]]);
  }
};

} // namespace

namespace detail {

void scanFourLanes(const CascadeScan& scan, const std::vector<CascadeStageView>& stages,
                   StageSumRecorder* recorder)
{
  OV_PRECONDITION(scan.windows.cols() % 4 == 0);
  scanLanes<Sse2>(scan, stages, recorder);
}

} // namespace detail

} // namespace ov::learning::cascade
