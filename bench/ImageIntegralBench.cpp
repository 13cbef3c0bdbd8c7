// The per-frame costs of the detection cascades' normalisation on a 640 x 480
// search image: the integral and squared integral (each code pair, and each SIMD
// level of the primitives), the variance image of 24 x 24 windows, and a 9 x 9
// level-normalised cross-correlation over a 40 x 40 region as the trackers run it.
// Budget: integral and squared integral together under 1 ms a frame on one core.

#include "posekit/image/ops/Integral.h"
#include "posekit/image/ops/Stats.h"
#include "posekit/image/primitives/Integral.h"
#include "posekit/image/primitives/WindowVariance.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::iVector2;
namespace primitives = ov::image::primitives;

// Measures integral images, the window variance derived from them and a small template
// correlation, all on repeatable noise. Two of the steps are timed twice: through the image
// operations, which take the destination images themselves, and through the bare primitives, which
// need buffers sized beforehand and an explicit SIMD level. The variance benchmarks build their
// integrals before the loop, so only the variance is timed. The noise generator restarts from the
// same seed on each call and takes the top byte, since the low bits of such a generator repeat
// quickly.
Image<GRAY_8U> searchImage(int cols = 640, int rows = 480)
{
  Image<GRAY_8U> image(iVector2(cols, rows));
  std::uint32_t seed = 12345;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      seed = seed * 1664525u + 1013904223u;
      image.pixelAt(x, y).set(static_cast<std::uint8_t>(seed >> 24));
    }
  return image;
}

template <ImageCode I, ImageCode Q> void BM_SqrIntegral(benchmark::State& state)
{
  const Image<GRAY_8U> src = searchImage();
  Image<I> sum;
  Image<Q> sq;
  for (auto _ : state) {
    ops::integral::sqrIntegral(src, sum, sq);
    benchmark::DoNotOptimize(sum.rowPointer(0));
    benchmark::DoNotOptimize(sq.rowPointer(0));
  }
  state.SetItemsProcessed(state.iterations() * src.cols() * src.rows());
}
BENCHMARK(BM_SqrIntegral<GRAY_32S, GRAY_64F>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqrIntegral<GRAY_32S, GRAY_32S>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqrIntegral<GRAY_32F, GRAY_64F>)->Unit(benchmark::kMicrosecond);

// Argument 0 selects the scalar code; any other value selects SSE2.
primitives::SimdLevel levelOf(const benchmark::State& state)
{
  return state.range(0) == 0 ? primitives::SimdLevel::kScalar : primitives::SimdLevel::kSse2;
}

// The primitives alone at each level (argument: 0 scalar, 1 SSE2).
template <ImageCode Q> void BM_SqrIntegralKernel(benchmark::State& state)
{
  const primitives::SimdLevel simd = levelOf(state);
  // A level the processor lacks is reported as an error and the benchmark returns before the
  // kernel is called with it.
  if (!primitives::hasSimdLevel(simd)) {
    state.SkipWithError("level not available");
    return;
  }
  const Image<GRAY_8U> src = searchImage();
  // Integral images have one more column and row than the source, so that a window touching the
  // top or left edge can use the same four-corner difference: 640 x 480 needs 641 x 481.
  Image<GRAY_32S> sum(iVector2(641, 481));
  Image<Q> sq(iVector2(641, 481));
  auto* s = reinterpret_cast<std::int32_t*>(sum.rowPointer(0));
  for (auto _ : state) {
    // The two kernels take different pointer types for the squares, so the choice is made at
    // compile time from Q. Anything other than GRAY_64F goes to the 32-bit kernel.
    if constexpr (Q == GRAY_64F)
      primitives::sqrIntegral8u32s64f(src.rowPointer(0), src.stepBytes(), s, sum.stepBytes(),
                                      reinterpret_cast<double*>(sq.rowPointer(0)), sq.stepBytes(),
                                      640, 480, simd);
    else
      primitives::sqrIntegral8u32s32s(src.rowPointer(0), src.stepBytes(), s, sum.stepBytes(),
                                      reinterpret_cast<std::int32_t*>(sq.rowPointer(0)),
                                      sq.stepBytes(), 640, 480, simd);
    benchmark::DoNotOptimize(sq.rowPointer(0));
  }
}
BENCHMARK(BM_SqrIntegralKernel<GRAY_64F>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqrIntegralKernel<GRAY_32S>)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The squares of a whole bright frame can sum to 640 x 480 x 255², about 2.0e10, which is beyond
// 32 bits, while one 24 x 24 window reaches at most 37,454,400. Corner differences taken modulo
// 2^32 therefore still determine a window's sum in the GRAY_32S case.
template <ImageCode Q> void BM_Variance24(benchmark::State& state)
{
  const Image<GRAY_8U> src = searchImage();
  Image<GRAY_32S> sum;
  Image<Q> sq;
  ops::integral::sqrIntegral(src, sum, sq);
  Image<GRAY_32F> dst;
  // A 640-pixel row has 640 - 24 + 1 = 617 window positions, which equals the integral's 641
  // columns less 24; the rows give 481 - 24 = 457 likewise.
  const iRect2D roi(1, 1, sum.cols() - 24, sum.rows() - 24);
  for (auto _ : state) {
    ops::integral::variance(sum, sq, roi, iVector2(24, 24), dst);
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
  state.SetItemsProcessed(state.iterations() * roi.area());
}
BENCHMARK(BM_Variance24<GRAY_64F>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Variance24<GRAY_32S>)->Unit(benchmark::kMicrosecond);

void BM_VarianceKernel24(benchmark::State& state)
{
  const primitives::SimdLevel simd = levelOf(state);
  if (!primitives::hasSimdLevel(simd)) {
    state.SkipWithError("level not available");
    return;
  }
  const Image<GRAY_8U> src = searchImage();
  Image<GRAY_32S> sum;
  Image<GRAY_64F> sq;
  ops::integral::sqrIntegral(src, sum, sq);
  // The kernel writes 616 x 456 values starting at column 1 of row 1, so the last one lands at
  // (616, 456), the final pixel of this image. A smaller destination would be overrun.
  Image<GRAY_32F> dst(iVector2(617, 457));
  for (auto _ : state) {
    primitives::windowVariance32s64f(
        reinterpret_cast<const std::int32_t*>(sum.rowPointer(0)), sum.stepBytes(),
        reinterpret_cast<const double*>(sq.rowPointer(0)), sq.stepBytes(), 616, 456, 24, 24,
        reinterpret_cast<float*>(dst.rowPointer(1)) + 1, dst.stepBytes(), simd);
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
}
BENCHMARK(BM_VarianceKernel24)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CrossCorr9x9In40x40(benchmark::State& state)
{
  const Image<GRAY_8U> src = searchImage(80, 60);
  const Image<GRAY_8U> tpl = searchImage(9, 9);
  Image<GRAY_32F> dst;
  for (auto _ : state) {
    // A 9 x 9 template fits wholly inside a 40 x 40 region at 32 x 32 positions, since 40 - 9 + 1
    // = 32.
    ops::stats::crossCorrValidNormLevel(src, iRect2D(17, 9, 40, 40), tpl, tpl.rect(), dst);
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
}
BENCHMARK(BM_CrossCorr9x9In40x40)->Unit(benchmark::kMicrosecond);

} // namespace
