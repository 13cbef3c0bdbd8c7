// Conversions of camera frames (640 x 480) through convertImageBase, with the
// destination reused so that a frame allocates nothing: the camera codes into
// GRAY_8U on every frame, the display paths into BGRA_32U, and one pixel-wise
// and one cast route for comparison. Budget: YUY2, I420 and BGR_24U into
// GRAY_8U under 0.5 ms a frame on one core.

#include "posekit/image/ops/Convert.h"
#include "posekit/image/primitives/SimdLevel.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

namespace {

using namespace ov::image;
using ov::vector::iVector2;

template <ImageCode C> void fill(Image<C>& image)
{
  std::uint32_t seed = 7;
  for (unsigned p = 0; p < image.numPlanes(); ++p) {
    ImagePlane& plane = image.plane(p);
    for (int y = 0; y < plane.rows(); ++y)
      for (int b = 0; b < plane.stepBytes(); ++b) {
        seed = seed * 1664525u + 1013904223u;
        plane.rowPointer(y)[b] = static_cast<unsigned char>(seed >> 24);
      }
  }
}

// range(0) 1 forces the portable kernels.
template <ImageCode S, ImageCode D> void BM_Convert(benchmark::State& state)
{
  std::optional<primitives::ForceScalarSimdLevel> portable;
  if (state.range(0) != 0)
    portable.emplace();
  Image<S> src(iVector2(640, 480));
  fill(src);
  Image<D> dst;
  ops::convert::convertImageBase(src, src.rect(), dst, ops::convert::SCALE);
  for (auto _ : state) {
    ops::convert::convertImageBase(src, src.rect(), dst, ops::convert::SCALE);
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
  state.SetItemsProcessed(state.iterations() * 640 * 480);
}

#define OV_BENCH_CONVERT(S, D)                                                                     \
  BENCHMARK(BM_Convert<S, D>)->ArgName("portable")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)

OV_BENCH_CONVERT(YUY2, GRAY_8U);
OV_BENCH_CONVERT(I420, GRAY_8U);
OV_BENCH_CONVERT(BGR_24U, GRAY_8U);
OV_BENCH_CONVERT(RGB_24U, GRAY_8U);
OV_BENCH_CONVERT(GRAY_8U, BGRA_32U);
OV_BENCH_CONVERT(YUY2, BGRA_32U);
OV_BENCH_CONVERT(I420, BGRA_32U);
OV_BENCH_CONVERT(BGR_24U, BGRA_32U);
OV_BENCH_CONVERT(GRAY_8U, GRAY_32F);
OV_BENCH_CONVERT(GRAY_16U, GRAY_8U);

} // namespace
