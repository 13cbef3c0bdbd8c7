// Template matching by normalised cross-correlation on a 640 x 480 frame: one
// tracked feature (a 9 x 9 template in a 32 x 32 search window, refined, with a
// warm workspace; budget 20 µs) and a whole correlation map (budget 8 ms), for
// each map kernel. The 8-wide kernel takes an 8 x 9 template.

#include "posekit/foundation/CpuInfo.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/MinMax.h"
#include "posekit/imagetransform/NccKernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

using namespace ov::image;
using namespace ov::image::ops::stats;
using ov::geom::iRect2D;
using ov::vector::dVector2;
using ov::vector::iVector2;

// A camera-like frame: smooth structure plus a little noise, so that the peak is a real one.
const Image<GRAY_8U>& frame()
{
  static const std::unique_ptr<Image<GRAY_8U>> image = [] {
    ov::initializeFoundation();
    auto f = std::make_unique<Image<GRAY_8U>>(iVector2(640, 480));
    std::uint32_t seed = 99;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const double v = 128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) +
                         40 * std::sin((x + y) * 0.23) + double((seed >> 24) % 16);
        f->rowPointer(y)[x] = static_cast<std::uint8_t>(v);
      }
    return f;
  }();
  return *image;
}

bool usable(benchmark::State& state, NccMapKernel kernel)
{
  if (kernel == &ncc9xN_ssse3 &&
      !ov::platform::cpuInfo()->hasFeature(ov::platform::CpuInfo::SSSE3)) {
    state.SkipWithError("the processor has no SSSE3");
    return false;
  }
  return true;
}

// A feature of the frame, cols x 9 pixels.
std::unique_ptr<Image<GRAY_8U>> feature(int cols)
{
  auto tpl = std::make_unique<Image<GRAY_8U>>();
  ops::create::copy(frame(), iRect2D(300, 220, cols, 9), *tpl);
  return tpl;
}

void BM_NccMatch(benchmark::State& state, NccMapKernel kernel, int cols)
{
  if (!usable(state, kernel))
    return;
  const Image<GRAY_8U>& src = frame();
  const auto tpl = feature(cols);
  const iVector2 size(cols, 9);
  const dVector2 tpl_centre((cols - 1) / 2.0, 4.0);
  const auto ws = makeNccWorkspace();
  NccMatchResult result;
  // Centres that move the search window around the feature, as a tracker's prediction does.
  const dVector2 centres[] = {{305, 223}, {301, 226}, {308, 221}, {303, 225}};
  std::size_t i = 0;
  for (auto _ : state) {
    const int status = ops::stats::detail::nccMatchWith(
        kernel, src, iVector2(32, 32), *tpl, size, centres[i++ % 4], tpl_centre, result, true, ws);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(result.position);
  }
}
BENCHMARK_CAPTURE(BM_NccMatch, ncc8xN_sse2, &ncc8xN_sse2, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NccMatch, ncc9xN_sse2, &ncc9xN_sse2, 9)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NccMatch, ncc9xN_ssse3, &ncc9xN_ssse3, 9)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NccMatch, nccMxN_sse2, &nccMxN_sse2, 9)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NccMatch, nccMxN_scalar, &nccMxN_scalar, 9)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NccMatch, dispatched, nullptr, 9)->Unit(benchmark::kMicrosecond);

void BM_NccCorrelationMap(benchmark::State& state, NccMapKernel kernel, int cols)
{
  if (!usable(state, kernel))
    return;
  const Image<GRAY_8U>& src = frame();
  const auto tpl = feature(cols);
  NccWorkspace ws;
  Image<GRAY_32F> map;
  for (auto _ : state) {
    if (kernel == nullptr) {
      benchmark::DoNotOptimize(nccCorrelationMap(src, src.rect(), *tpl, tpl->rect(), map, &ws));
    } else {
      nccKernelDispatch(*tpl, dVector2(0, 0), tpl->rect(), ws.kernel);
      kernel(src, src.rect(), ws, map, true);
    }
    benchmark::DoNotOptimize(map.rowPointer(0));
  }
}
BENCHMARK_CAPTURE(BM_NccCorrelationMap, ncc8xN_sse2, &ncc8xN_sse2, 8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NccCorrelationMap, ncc9xN_sse2, &ncc9xN_sse2, 9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NccCorrelationMap, ncc9xN_ssse3, &ncc9xN_ssse3, 9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NccCorrelationMap, nccMxN_sse2, &nccMxN_sse2, 9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NccCorrelationMap, nccMxN_scalar, &nccMxN_scalar, 9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NccCorrelationMap, dispatched, nullptr, 9)->Unit(benchmark::kMillisecond);

// The peak search of a whole map.
void BM_MaxWithPosition(benchmark::State& state)
{
  Image<GRAY_32F> map(iVector2(632, 472));
  for (int y = 0; y < map.rows(); ++y)
    for (int x = 0; x < map.cols(); ++x)
      map.pixelAt(x, y).set(float(std::sin(x * 0.3 + y * 0.17)));
  iVector2 position;
  for (auto _ : state)
    benchmark::DoNotOptimize(max(map, map.rect(), position));
}
BENCHMARK(BM_MaxWithPosition)->Unit(benchmark::kMicrosecond);

} // namespace
