// The loop of ncc9xN_ssse3, built with -mssse3 and run only where the processor
// has SSSE3 (nccDispatch). It includes no inline code of the library with
// external linkage, so none of its code can stand in for another file's
// baseline code at link time.

#include "posekit/imagetransform/detail/NccMapFrame.h"
#include "posekit/imagetransform/detail/NccMapLoop.h"

#include <tmmintrin.h>

#include <utility>

namespace ov::image::ops::stats::detail {

namespace {

/// p[k] = the products of the two source blocks with vectors (0, k) and (1, k).
template <int... K>
inline void rowProducts(__m128i (&p)[8], __m128i s0, __m128i s1, const __m128i* vectors,
                        std::integer_sequence<int, K...>)
{
  ((p[K] = _mm_add_epi32(_mm_madd_epi16(s0, vectors[K]), _mm_madd_epi16(s1, vectors[8 + K]))), ...);
}

/// Σst of group g: each template row's eight shift products are reduced to one vector per four
/// shifts with horizontal adds as the row is done, so only two accumulators are kept.
struct Ssse3Products
{
  void operator()(const NccMapFrame& f, std::int32_t first_slot, std::int32_t g, __m128i& st_lo,
                  __m128i& st_hi) const
  {
    __m128i acc_lo = _mm_setzero_si128();
    __m128i acc_hi = _mm_setzero_si128();
    std::int32_t slot = first_slot;
    for (std::int32_t r = 0; r < f.rows; ++r) {
      const std::int16_t* ring = ringRow(f, slot) + 8 * g;
      const __m128i* vectors = kernelRow(f, r);
      const __m128i s0 = _mm_load_si128(reinterpret_cast<const __m128i*>(ring));
      const __m128i s1 = _mm_load_si128(reinterpret_cast<const __m128i*>(ring + 8));
      __m128i p[8];
      rowProducts(p, s0, s1, vectors, std::make_integer_sequence<int, 8>());
      acc_lo = _mm_add_epi32(
          acc_lo, _mm_hadd_epi32(_mm_hadd_epi32(p[0], p[1]), _mm_hadd_epi32(p[2], p[3])));
      acc_hi = _mm_add_epi32(
          acc_hi, _mm_hadd_epi32(_mm_hadd_epi32(p[4], p[5]), _mm_hadd_epi32(p[6], p[7])));
      if (++slot == f.ring_slots)
        slot = 0;
    }
    st_lo = acc_lo;
    st_hi = acc_hi;
  }
};

} // namespace

void ncc9xNSsse3Map(const NccMapFrame& frame)
{
  runNccMap(frame, Ssse3Products());
}

} // namespace ov::image::ops::stats::detail
