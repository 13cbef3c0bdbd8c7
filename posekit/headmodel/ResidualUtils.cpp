/*
 * Projects head points and forms their whitened residuals two points at a time with SSE2
 * instructions. Each public function first checks its arrays and stride, then loops over the rows.
 * The four residual functions share one template kernel, whose two compile-time switches turn on
 * the motion difference and the Huber scaling, so plain and robust forms cannot drift apart. The
 * data flows from projection to error, optional scaling, whitening and interleaved storage. No
 * state survives a call.
 */
#include "posekit/headmodel/ResidualUtils.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/detail/ResidualLanes.h"

#include <emmintrin.h>

#include <cstdint>

namespace HeadTrackerPack::ResidualUtils {

namespace {

// The kernels use aligned loads and stores, which may fault on an address that is not a multiple
// of 16, so the pointers are tested before any lane is read.
bool aligned16(const double* p) noexcept
{
  return reinterpret_cast<std::uintptr_t>(p) % 16 == 0;
}

// The checks keep the conditions' traditional texts, which name the old
// 32-bit cast; the test itself is done on the full pointer.
#define PK_RESIDUAL_REQUIRE_ALIGNED(name)                                                          \
  (aligned16(name) ? void(0)                                                                       \
                   : ::Debug::Private::raiseContractFailure(                                       \
                         "Precondition failure: ", "reinterpret_cast<int>(" #name ")%16==0",       \
                         DEBUG_CODE_LOCATION))

// The whitened residuals of two points, stored interleaved.
inline void storeWhitened(const double* mu, int stride, int j, __m128d du, __m128d dv, double* r)
{
  __m128d r0, r1;
  detail::whitenLanes(_mm_load_pd(mu + 2 * stride + j), _mm_load_pd(mu + 3 * stride + j),
                      _mm_load_pd(mu + 4 * stride + j), du, dv, r0, r1);
  // r0 holds the first residual of points j and j + 1, r1 the second. Unpacking the low and then
  // the high lanes puts each point's two residuals side by side: for j = 2, point 2 goes to r[4],
  // r[5] and point 3 to r[6], r[7].
  _mm_store_pd(r + 2 * j, _mm_unpacklo_pd(r0, r1));
  _mm_store_pd(r + 2 * j + 2, _mm_unpackhi_pd(r0, r1));
}

// s of the Huber weighting per lane, both branches computed and blended.
inline __m128d huberScale(__m128d du, __m128d dv, __m128d k, __m128d k2, __m128d halfK,
                          __m128d sqrtHalf)
{
  const __m128d e2 = _mm_add_pd(_mm_mul_pd(du, du), _mm_mul_pd(dv, dv));
  // For k = 2 and an error of (3, 4), e2 is 25 and s² = 2 · (5 − 1) / 25 = 0.32, so the scaled
  // error has squared length 8, which is k(|e| − k/2). At e2 = k² this branch gives s² = 0.5, the
  // same as the other, so the weighting has no jump.
  const __m128d beyond =
      _mm_sqrt_pd(_mm_div_pd(_mm_mul_pd(k, _mm_sub_pd(_mm_sqrt_pd(e2), halfK)), e2));
  // A zero error divides by zero above, but k² < 0 is false, so the mask drops that lane's result
  // and takes sqrt(0.5). The blend must stay bitwise: multiplying by a 0 or 1 weight would let a
  // NaN through.
  const __m128d mask = _mm_cmplt_pd(k2, e2);
  return _mm_or_pd(_mm_and_pd(mask, beyond), _mm_andnot_pd(mask, sqrtHalf));
}


// One residual kernel: the error is the measurement less the projection (or
// less the predicted displacement, for motion), optionally Huber-scaled, then
// whitened.
template <bool motion, bool huber>
void residualKernel(const double* pu, const double* mu, int stride, int n, double k, double* r)
{
  const __m128d kk = _mm_set1_pd(k), k2 = _mm_set1_pd(k * k), halfK = _mm_set1_pd(k / 2);
  const __m128d sqrtHalf = _mm_sqrt_pd(_mm_set1_pd(0.5));
  // An odd n runs one element past the last point: n = 5 takes j = 0, 2, 4, reads element 5 of the
  // rows and writes 12 values to r. As stride is even and n <= stride, that element still lies
  // inside its row.
  for (int j = 0; j < n; j += 2) {
    __m128d pu_ = _mm_load_pd(pu + j);
    __m128d pv_ = _mm_load_pd(pu + stride + j);
    if constexpr (motion) {
      // Subtracting the older pose's rows turns the projection into a predicted displacement, so
      // mu must then hold a measured displacement too.
      pu_ = _mm_sub_pd(pu_, _mm_load_pd(pu + 2 * stride + j));
      pv_ = _mm_sub_pd(pv_, _mm_load_pd(pu + 3 * stride + j));
    }
    __m128d du = _mm_sub_pd(_mm_load_pd(mu + j), pu_);
    __m128d dv = _mm_sub_pd(_mm_load_pd(mu + stride + j), pv_);
    if constexpr (huber) {
      // One s multiplies both components, so scaling shortens the error without turning it. It has
      // to come before whitening, because the threshold k is compared with the unwhitened error
      // length.
      const __m128d s = huberScale(du, dv, kk, k2, halfK, sqrtHalf);
      du = _mm_mul_pd(s, du);
      dv = _mm_mul_pd(s, dv);
    }
    storeWhitened(mu, stride, j, du, dv, r);
  }
}

} // namespace

// The precondition texts are the conditions as they have always been worded.
#define PK_RESIDUAL_REQUIRE_TEXT(condition, text)                                                  \
  ((condition) ? void(0)                                                                           \
               : ::Debug::Private::raiseContractFailure("Precondition failure: ", text,            \
                                                        DEBUG_CODE_LOCATION))
#define PK_RESIDUAL_CHECKS()                                                                       \
  PK_RESIDUAL_REQUIRE_ALIGNED(pu);                                                                 \
  PK_RESIDUAL_REQUIRE_ALIGNED(mu);                                                                 \
  PK_RESIDUAL_REQUIRE_ALIGNED(r);                                                                  \
  PK_RESIDUAL_REQUIRE_STRIDE()
// A stride of 16 doubles is 128 bytes, so an aligned first row makes each following row aligned as
// well, and only the base pointers need a test.
#define PK_RESIDUAL_REQUIRE_STRIDE()                                                               \
  PK_RESIDUAL_REQUIRE_TEXT(stride % 16 == 0, "stride%16==0");                                      \
  PK_RESIDUAL_REQUIRE_TEXT(n <= stride, "n<=stride")

void computeProjections(const double* P, const double* x, int stride, int n, double* u)
{
  // P has no alignment check because its elements are read one by one and copied into both lanes.
  PK_RESIDUAL_REQUIRE_ALIGNED(x);
  PK_RESIDUAL_REQUIRE_ALIGNED(u);
  PK_RESIDUAL_REQUIRE_STRIDE();
  __m128d m[12];
  for (int i = 0; i < 12; ++i)
    m[i] = _mm_set1_pd(P[i]);
  for (int j = 0; j < n; j += 2) {
    __m128d pu_, pv_;
    detail::projectLanes(m, _mm_load_pd(x + j), _mm_load_pd(x + stride + j),
                         _mm_load_pd(x + 2 * stride + j), pu_, pv_);
    _mm_store_pd(u + j, pu_);
    _mm_store_pd(u + stride + j, pv_);
  }
}

void computeResiduals(const double* pu, const double* mu, int stride, int n, double* r)
{
  PK_RESIDUAL_CHECKS();
  // The k passed here is never used, since the kernel reads its threshold only when huber is true.
  residualKernel<false, false>(pu, mu, stride, n, 0.0, r);
}

void computeMotionResiduals(const double* pu, const double* mu, int stride, int n, double* r)
{
  PK_RESIDUAL_CHECKS();
  residualKernel<true, false>(pu, mu, stride, n, 0.0, r);
}

void computeResidualsHuber(const double* pu, const double* mu, int stride, int n, double k,
                           double* r)
{
  PK_RESIDUAL_CHECKS();
  residualKernel<false, true>(pu, mu, stride, n, k, r);
}

void computeMotionResidualsHuber(const double* pu, const double* mu, int stride, int n,
                                 double k, double* r)
{
  PK_RESIDUAL_CHECKS();
  residualKernel<true, true>(pu, mu, stride, n, k, r);
}

#undef PK_RESIDUAL_CHECKS
#undef PK_RESIDUAL_REQUIRE_STRIDE
#undef PK_RESIDUAL_REQUIRE_TEXT
#undef PK_RESIDUAL_REQUIRE_ALIGNED

} // namespace HeadTrackerPack::ResidualUtils
