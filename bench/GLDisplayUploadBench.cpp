// The processor work of the OpenGL display's texture upload per frame, on one processor
// (drawing is not timed: there is no graphics processor here): the format choice with the
// conversion of a 640 x 480 YUY2 frame to BGRA_32U on a driver without a 4:2:2 format, and
// the normalisation of a 640 x 480 GRAY_32F frame to 0 .. 1.
// Budgets: under 1 ms each.

#include "posekit/image/Image.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/videodisplay/detail/GLTextureUpload.h"

#include "PinToOneProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using ov::vector::iVector2;

void BM_SelectTextureFormatYuy2ToBgra640x480(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  auto colour = std::make_shared<ov::image::Image<ov::image::BGR_24U>>(iVector2(640, 480));
  for (int y = 0; y < 480; ++y) {
    unsigned char* row = colour->rowPointer(y);
    for (int x = 0; x < 3 * 640; ++x)
      row[x] = static_cast<unsigned char>(x * 7 + y * 3);
  }
  auto frame = std::make_shared<ov::image::Image<ov::image::YUY2>>(iVector2(640, 480));
  ov::image::ops::convert::convertImageBase(*colour, *frame, ov::image::ops::convert::SCALE);
  const std::shared_ptr<const ov::image::ImageBase> source = frame;
  const videoLib::Private::GLCapabilities capabilities; // no 4:2:2 extension
  for (auto _ : state) {
    std::shared_ptr<const ov::image::ImageBase> image = source;
    benchmark::DoNotOptimize(videoLib::Private::selectTextureFormat(0, image, capabilities));
    benchmark::DoNotOptimize(image.get());
  }
}
BENCHMARK(BM_SelectTextureFormatYuy2ToBgra640x480)->Unit(benchmark::kMicrosecond);

void BM_NormaliseGray32F640x480(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::image::Image<ov::image::GRAY_32F> frame(iVector2(640, 480));
  for (int y = 0; y < 480; ++y) {
    auto* row = reinterpret_cast<float*>(frame.rowPointer(y));
    for (int x = 0; x < 640; ++x)
      row[x] = -2.0f + 8.0f * static_cast<float>((x * 13 + y * 7) % 640) / 639.0f;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(videoLib::Private::normalisedFloatImage(frame));
}
BENCHMARK(BM_NormaliseGray32F640x480)->Unit(benchmark::kMicrosecond);

} // namespace
