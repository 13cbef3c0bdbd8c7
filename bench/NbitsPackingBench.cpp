// Unpacking and fixed-point decoding of the packed pixel integers of the
// texture models: one routine per width, no allocation inside the loops.

#include "posekit/foundation/FixedPointCoding.h"
#include "posekit/foundation/NbitsPacking.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Draws values over the full signed range of the given width: for 4 bits that is -8 to 7. The
// generator's seed is fixed, so each run works on the same numbers. The shift count is bits - 1,
// so a width of 0 is not allowed.
std::vector<int> randomValues(unsigned bits, std::size_t n)
{
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dist(-(1 << (bits - 1)), (1 << (bits - 1)) - 1);
  std::vector<int> v(n);
  for (int& x : v)
    x = dist(rng);
  return v;
}

void BM_Unpack(benchmark::State& state)
{
  const auto bits = static_cast<unsigned>(state.range(0));
  const std::uint32_t n = 256 * 256;
  // Packing happens once, ahead of the loop, so the timing covers unpacking alone.
  const std::vector<std::uint8_t> packed = ov::tools::detail::nbitsPack(bits, randomValues(bits, n));
  std::vector<int> out(n);
  for (auto _ : state) {
    ov::tools::detail::nbitsUnpack(bits, n, packed, out);
    benchmark::DoNotOptimize(out.data());
  }
  // One item is one value, 65536 per iteration, which makes the rates of different widths
  // comparable.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_Unpack)->Arg(4)->Arg(8)->Arg(12)->Arg(16);

void BM_Decode(benchmark::State& state)
{
  const auto bits = static_cast<unsigned>(state.range(0));
  const std::vector<int> q = randomValues(bits, 256 * 256);
  std::vector<float> out(q.size());
  for (auto _ : state) {
    ov::stats::detail::decodeFixedPointPreserveMaxAbs(bits, q, 0.5f, 2.0f, out.begin());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * q.size());
}
BENCHMARK(BM_Decode)->Arg(8)->Arg(16);

} // namespace
