// The per-frame costs of the pyramid's geometric steps on a 640 x 480 GRAY_8U frame, one core.
// Budgets: the 2 x 2 halving and one Gauss 5 x 5 down step each under 0.5 ms; a bilinear
// resize to 427 x 320 (no halving kernel) under 1.5 ms; a whole-frame affine warp with
// linear interpolation under 2 ms.

#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/image/ops/GaussPyramid.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/image/primitives/SimdLevel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

using namespace ov::image;
using ov::matrix::dMatrix3x3;
using ov::vector::iVector2;
namespace geom = ov::image::ops::geom;

Image<GRAY_8U> frame()
{
  Image<GRAY_8U> image(iVector2(640, 480));
  std::uint32_t seed = 12345;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      seed = seed * 1664525u + 1013904223u;
      image.pixelAt(x, y).set(static_cast<std::uint8_t>(seed >> 24));
    }
  return image;
}

// Argument 0 runs the portable paths, 1 the vector ones.
std::unique_ptr<primitives::ForceScalarSimdLevel> levelOf(const benchmark::State& state)
{
  return state.range(0) == 0 ? std::make_unique<primitives::ForceScalarSimdLevel>() : nullptr;
}

void BM_Halving2x2(benchmark::State& state)
{
  const auto level = levelOf(state);
  const Image<GRAY_8U> src = frame();
  Image<GRAY_8U> dst(iVector2(320, 240));
  for (auto _ : state) {
    geom::resize(src, dst, ops::InterpolationMode::linear());
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
}
BENCHMARK(BM_Halving2x2)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GaussDown(benchmark::State& state)
{
  const Image<GRAY_8U> src = frame();
  Image<GRAY_8U> dst(iVector2(320, 240));
  ov::memory::IppWorkBuffer buffer;
  for (auto _ : state) {
    ops::cv::pyramidDownGauss5x5(src, dst, buffer);
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
}
BENCHMARK(BM_GaussDown)->Unit(benchmark::kMicrosecond);

void BM_ResizeLinear(benchmark::State& state)
{
  const Image<GRAY_8U> src = frame();
  Image<GRAY_8U> dst(iVector2(427, 320));
  for (auto _ : state) {
    geom::resize(src, dst, ops::InterpolationMode::linear());
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
}
BENCHMARK(BM_ResizeLinear)->Unit(benchmark::kMicrosecond);

void BM_WarpAffineLinear(benchmark::State& state)
{
  const Image<GRAY_8U> src = frame();
  Image<GRAY_8U> dst(iVector2(640, 480));
  const double a = 0.2;
  const dMatrix3x3 rotation(std::cos(a), -std::sin(a), 60.0, std::sin(a), std::cos(a), -50.0, 0.0,
                            0.0, 1.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        geom::warpAffine(src, rotation, dst, ops::INTERPOLATION_LINEAR));
  }
}
BENCHMARK(BM_WarpAffineLinear)->Unit(benchmark::kMicrosecond);

} // namespace
