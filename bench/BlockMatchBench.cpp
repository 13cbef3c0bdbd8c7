// The 8 x 8 in 16 x 16 block match (one call per tracked eyebrow point and frame) at each
// SIMD level, and the older mask kernels over a 640 x 480 mask.

#include "posekit/image/primitives/BlockDifference.h"
#include "posekit/image/primitives/MaskKernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace ov::image::primitives;

// Runs image kernels over repeatable pseudo-random bytes, once with scalar code and once with
// SSE2. The level arrives as the benchmark's argument and is checked before the buffers are made,
// so an unavailable level reports an error instead of a time. Fixed seeds give both levels the
// same starting bytes, which keeps their times comparable.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed)
{
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1664525u + 1013904223u;
    // Keeps the top byte, as the low bits of such a generator repeat after short periods.
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return v;
}

void BM_Sad8x8In16x16(benchmark::State& state)
{
  const auto simd = static_cast<SimdLevel>(state.range(0));
  if (!hasSimdLevel(simd)) {
    state.SkipWithError("level not available");
    return;
  }
  // Eight rows at a stride of 32 bytes, of which the 8 x 8 block covers the first 8.
  const auto tpl = noise(8 * 32, 1);
  const auto window = noise(16 * 32, 2);
  BlockMatch match;
  for (auto _ : state) {
    sad8x8In16x16(tpl.data(), 32, window.data(), 32, match, simd);
    benchmark::DoNotOptimize(match);
  }
}
BENCHMARK(BM_Sad8x8In16x16)->Arg(int(SimdLevel::kScalar))->Arg(int(SimdLevel::kSse2));

struct Aligned640x480
{
  explicit Aligned640x480(std::uint32_t seed)
      : data(static_cast<std::uint8_t*>(std::aligned_alloc(32, 640 * 480)))
  {
    const auto v = noise(640 * 480, seed);
    std::copy(v.begin(), v.end(), data);
  }
  ~Aligned640x480() { std::free(data); }
  std::uint8_t* data;
};

void BM_MaskKernels640x480(benchmark::State& state)
{
  const auto simd = static_cast<SimdLevel>(state.range(0));
  if (!hasSimdLevel(simd)) {
    state.SkipWithError("level not available");
    return;
  }
  Aligned640x480 a(3), w(4), b(5), mask(6);
  MaskBounds bounds;
  for (auto _ : state) {
    addWeighted8u(a.data, 640, w.data, 640, b.data, 640, 640, 480, simd);
    copyMask8u(a.data, 640, mask.data, 640, 0, b.data, 640, 640, 480, simd);
    maskBoundingRect8u(mask.data, 640, 640, 480, bounds, simd);
    benchmark::DoNotOptimize(bounds);
    benchmark::ClobberMemory();
  }
  // Counts one 640 x 480 plane for each of the three kernels, 921600 bytes an iteration, not every
  // byte they read or write.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 640 * 480 * 3);
}
BENCHMARK(BM_MaskKernels640x480)->Arg(int(SimdLevel::kScalar))->Arg(int(SimdLevel::kSse2));

} // namespace
