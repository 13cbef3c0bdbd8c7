// Region copy, fill and marker labelling on camera-sized images (640 x 480),
// the per-frame costs of the image operations built on the row primitives.

#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/LabelMarkers.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::iVector2;

// Measures whole-image copy, an offset crop, a rectangle fill and marker labelling, each on images
// prepared before its loop. Destinations are declared outside the loops and reused, so the first
// pass meets an empty image and later passes meet the previous result. Labelling is the exception
// in its setup: its input has to be restored before each pass.
template <ImageCode C> void BM_CopyWholeImage(benchmark::State& state)
{
  Image<C> src(iVector2(640, 480));
  ops::create::clear(src);
  Image<C> dst;
  for (auto _ : state) {
    ops::create::copyImageBase(src, dst);
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(src.stepBytes()) * src.rows());
}
BENCHMARK(BM_CopyWholeImage<GRAY_8U>);
BENCHMARK(BM_CopyWholeImage<BGRA_32U>);
BENCHMARK(BM_CopyWholeImage<I420>);

void BM_CropGray(benchmark::State& state)
{
  Image<GRAY_8U> src(iVector2(640, 480));
  ops::create::clear(src);
  Image<GRAY_8U> dst;
  for (auto _ : state) {
    ops::create::copy(src, iRect2D(101, 57, 320, 240), dst);
    benchmark::DoNotOptimize(dst.rowPointer(0));
  }
}
BENCHMARK(BM_CropGray);

void BM_FillBgra(benchmark::State& state)
{
  Image<BGRA_32U> image(iVector2(640, 480));
  for (auto _ : state) {
    // The rectangle starts at (3, 1), so with four bytes per pixel each filled row begins 12 bytes
    // into the image row.
    ops::create::set<BGRA_32U>({1, 2, 3, 4}, image, iRect2D(3, 1, 600, 400));
    benchmark::DoNotOptimize(image.rowPointer(0));
  }
}
BENCHMARK(BM_FillBgra);

void BM_LabelMarkers(benchmark::State& state)
{
  Image<GRAY_8U> pattern(iVector2(640, 480));
  std::uint32_t seed = 12345;
  for (int y = 0; y < pattern.rows(); ++y)
    for (int x = 0; x < pattern.cols(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top byte is below 40 for about 40 of 256 values, so some 16 % of the pixels become
      // 255. The fixed seed gives the same pattern on every run.
      pattern.pixelAt(x, y).set((seed >> 24) < 40 ? 255 : 0);
    }
  Image<GRAY_8U> image;
  for (auto _ : state) {
    // labelMarkers works on a modifiable image, so the pattern is copied back first, untimed, and
    // each pass labels the same pixels.
    state.PauseTiming();
    ops::create::copyImageBase(pattern, image);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ops::cv::labelMarkers(1, 254, 0, image, image.rect()));
  }
}
BENCHMARK(BM_LabelMarkers);

} // namespace
