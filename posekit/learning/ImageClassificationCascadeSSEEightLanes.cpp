// The eight-lane path of the cascade evaluator: eight horizontally adjacent
// windows per group, in AVX2 intrinsics, for processors that have them (the
// caller checks). The scan is that of detail/CascadeLaneScan.h; only AVX2 is
// enabled here, never fused multiply-add, so no product and sum are ever
// contracted and the bits stay the twin's.
//
// The target is set after the library's and the standard headers, so that
// only the functions of this file and of the lane scan are compiled for AVX2;
// inline functions of the other headers keep the baseline and may be shared
// with the rest of the program.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/learning/detail/CascadeScan.h"
#include "posekit/learning/detail/StageSumRecorder.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "posekit/foundation/detail/Avx2RegionBegin.h"

#include "posekit/learning/detail/CascadeLaneScan.h"

namespace ov::learning::cascade {

namespace {

// The AVX2 vectors of the lane scan.
struct Avx2
{
  static constexpr int kLanes = 8;
  using F = __m256;
  using I = __m256i;
  using M = __m256;

  static I load(const std::int32_t* p) noexcept
  {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static F loadF(const float* p) noexcept { return _mm256_loadu_ps(p); }
  static void storeF(float* p, F v) noexcept { _mm256_storeu_ps(p, v); }
  static I add(I a, I b) noexcept { return _mm256_add_epi32(a, b); }
  static I sub(I a, I b) noexcept { return _mm256_sub_epi32(a, b); }
  template <int k> static I shl(I a) noexcept { return _mm256_slli_epi32(a, k); }
  static F cvt(I a) noexcept { return _mm256_cvtepi32_ps(a); }
  static I cvtt(F a) noexcept { return _mm256_cvttps_epi32(a); }
  static F addF(F a, F b) noexcept { return _mm256_add_ps(a, b); }
  static F subF(F a, F b) noexcept { return _mm256_sub_ps(a, b); }
  static F mulF(F a, F b) noexcept { return _mm256_mul_ps(a, b); }
  static F divF(F a, F b) noexcept { return _mm256_div_ps(a, b); }
  static F sqrtF(F a) noexcept { return _mm256_sqrt_ps(a); }
  static F minF(F a, F b) noexcept { return _mm256_min_ps(a, b); }
  static F maxF(F a, F b) noexcept { return _mm256_max_ps(a, b); }
  static F xorF(F a, F b) noexcept { return _mm256_xor_ps(a, b); }
  static F zeroF() noexcept { return _mm256_setzero_ps(); }
  static F set1F(float v) noexcept { return _mm256_set1_ps(v); }
  static M lt(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
  static M le(F a, F b) noexcept { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
  static F choose(M m, F a, F b, F) noexcept { return _mm256_blendv_ps(b, a, m); }
  static F blend(M m, F a, F b) noexcept
  {
    return _mm256_or_ps(_mm256_and_ps(m, a), _mm256_andnot_ps(m, b));
  }
  static unsigned bits(M m) noexcept { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
  static F labels(const float* table, I index) noexcept
  {
    return _mm256_i32gather_ps(table, index, 4);
  }
};

} // namespace

namespace detail {

void scanEightLanes(const CascadeScan& scan, const std::vector<CascadeStageView>& stages,
                    StageSumRecorder* recorder)
{
  OV_PRECONDITION(scan.windows.cols() % 8 == 0);
  scanLanes<Avx2>(scan, stages, recorder);
}

} // namespace detail

} // namespace ov::learning::cascade

#include "posekit/foundation/detail/Avx2RegionEnd.h"
