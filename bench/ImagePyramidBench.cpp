// The per-frame cost of a GRAY_8U pyramid of a 640 x 480 frame: a new frame, then levels
// (1, 1) to (4, 4), one core. Argument 0 makes them by resizing, 1 by Gauss 5 x 5 steps.
//
//   BM_PyramidLevels       frames of one size: stale levels are regenerated in place
//   BM_PyramidLevelsHeld   a consumer holds each frame's levels, so every frame allocates
//   BM_PyramidCachedLevel  a level already made (the lookup under the upgradable lock)

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/Image.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace ov::image;
using ov::vector::iVector2;

std::shared_ptr<const ImageBase> frame()
{
  static const std::shared_ptr<const ImageBase> image = [] {
    ov::initializeFoundation();
    auto f = std::make_shared<Image<GRAY_8U>>(iVector2(640, 480));
    std::uint32_t seed = 4711;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        seed = seed * 1664525u + 1013904223u;
        f->pixelAt(x, y).set(static_cast<std::uint8_t>(seed >> 24));
      }
    return f;
  }();
  return image;
}

void BM_PyramidLevels(benchmark::State& state)
{
  ImagePyramid pyramid;
  pyramid.setGenerateMethod(static_cast<int>(state.range(0)));
  const auto source = frame();
  for (auto _ : state) {
    pyramid.setSourceImage(source);
    for (int n = 1; n <= 4; ++n)
      benchmark::DoNotOptimize(pyramid.grayImageAtLevel(n)->rowPointer(0));
  }
}
BENCHMARK(BM_PyramidLevels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PyramidLevelsHeld(benchmark::State& state)
{
  ImagePyramid pyramid;
  pyramid.setGenerateMethod(static_cast<int>(state.range(0)));
  const auto source = frame();
  std::vector<ConstImagePtr<GRAY_8U>> held(4);
  for (auto _ : state) {
    pyramid.setSourceImage(source);
    for (int n = 1; n <= 4; ++n)
      held[static_cast<unsigned>(n - 1)] = pyramid.grayImageAtLevel(n);
    benchmark::DoNotOptimize(held[3]->rowPointer(0));
  }
}
BENCHMARK(BM_PyramidLevelsHeld)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PyramidCachedLevel(benchmark::State& state)
{
  ImagePyramid pyramid;
  pyramid.setSourceImage(frame());
  pyramid.grayImageAtLevel(2);
  for (auto _ : state)
    benchmark::DoNotOptimize(pyramid.grayImageAtLevel(2).get());
}
BENCHMARK(BM_PyramidCachedLevel);

} // namespace
