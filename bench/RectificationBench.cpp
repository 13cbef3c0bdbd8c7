// The per-frame rectification of a 640 x 480 GRAY_8U camera frame through a built map (the
// bilinear remap of every pixel), one core. Budget: under 2 ms. The map's one-time build is
// timed beside it.

#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/imagetransform/Rectification.h"
#include "posekit/numerics/Polynomial.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace ov::image;
using ov::vector::iVector2;
namespace geom = ov::image::ops::geom;

// A 640 x 480 frame of a camera with oblong pixels and a four-coefficient lens polynomial:
// a chain only the map rectifies.
Image<GRAY_8U> frame()
{
  Image<GRAY_8U> image(iVector2(640, 480));
  std::uint32_t seed = 12345;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      seed = seed * 1664525u + 1013904223u;
      image.pixelAt(x, y).set(static_cast<std::uint8_t>(seed >> 24));
    }
  const ov::matrix::dMatrix3x3 K(560.0, 0.0, 319.5, 0.0, 600.0, 239.5, 0.0, 0.0, 1.0);
  coords::ImageTransformChain chain;
  const coords::LinearProjectionTransform projection(K);
  chain.setProjectionTransform(&projection);
  const coords::GenericDistortionTransform distortion(
      ov::numerics::Polynomial(std::vector<double>{1.0, 0.0, -0.25, 0.0, 0.08, 0.0, 0.0}), K);
  chain.setDistortionTransform(&distortion);
  image.setImageTransformChain(chain);
  return image;
}

void BM_RectifyThroughBuiltMap(benchmark::State& state)
{
  const Image<GRAY_8U> src = frame();
  geom::RectificationMap map(src);
  Image<GRAY_8U> dst;
  for (auto _ : state) {
    geom::rectify(src, dst, &map);
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
  state.SetItemsProcessed(state.iterations() * dst.cols() * dst.rows());
}
BENCHMARK(BM_RectifyThroughBuiltMap)->Unit(benchmark::kMicrosecond);

void BM_BuildRectificationMap(benchmark::State& state)
{
  const Image<GRAY_8U> src = frame();
  for (auto _ : state) {
    geom::RectificationMap map(src);
    benchmark::DoNotOptimize(&map.xMap());
  }
}
BENCHMARK(BM_BuildRectificationMap)->Unit(benchmark::kMillisecond);

} // namespace
