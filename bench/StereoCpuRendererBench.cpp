// The CPU stereo renderers: one VXGetTexture (view synthesis, scaling of both
// views and interleaving) into a 1920 × 1080 output, on the caller's thread.

#include "parallaxa/Parallaxa.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

std::int64_t stride(std::int64_t w)
{
  // Rounds the row's 3 * w bytes up to a multiple of four: w = 5 gives 15, then 16, while w = 1920
  // stays at 5760.
  return ((3 * w + 3) / 4) * 4;
}

// A smooth image with a depth of hills and steps, so the search runs its
// whole range.
unsigned char imageValue(int y, int x, int channel)
{
  return static_cast<unsigned char>((x * 3 + y * 5 + channel * 70) & 0xFF);
}

unsigned char depthValue(int y, int x)
{
  // Bands 40 columns wide alternate between 20 and 230, and the row adds 0 to 24. The values lie
  // in 20 to 44 and 230 to 254, so none overflows a byte.
  return static_cast<unsigned char>(((x / 40) % 2 ? 230 : 20) + (y % 25));
}

void render(benchmark::State& state, E_DRIVER_TYPE type, std::vector<unsigned char*>& buffers,
            int width, int height)
{
  unsigned handle = 0;
  if (VXOnCreate(type, &handle, nullptr) != 0) {
    state.SkipWithError("no renderer");
    return;
  }
  // The renderer gets pointers to the caller's pixels, which the callers keep alive until render
  // returns.
  VXSetTexture(handle, buffers, width, height, IMG_FORMAT_24BIT);
  VXInitSize(handle, 1920, 1080);
  for (auto _ : state)
    benchmark::DoNotOptimize(VXGetTexture(handle));
  // The timed loop ignores its results, so one further call outside the timing tells whether there
  // is any output.
  if (!VXGetTexture(handle))
    state.SkipWithError("no output");
  VXStreoDestroy();
}

void SideBySideFullHd(benchmark::State& state)
{
  const int width = 1920;
  const int height = 1080;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(stride(width) * height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width / 2; ++x) {
      unsigned char* image = &buffer[static_cast<std::size_t>(y * stride(width) + 3 * x)];
      // The left 960 columns hold the image and the right 960 its depth, so a pixel's depth lies
      // 2880 bytes further on in the same row, repeated in all three channels.
      unsigned char* depth = image + 3 * (width / 2);
      for (int c = 0; c < 3; ++c) {
        image[c] = imageValue(y, x, c);
        depth[c] = depthValue(y, x);
      }
    }
  std::vector<unsigned char*> buffers{buffer.data()};
  render(state, DRIVER_CPU_LR_2DD, buffers, width, height);
}
BENCHMARK(SideBySideFullHd)->Unit(benchmark::kMillisecond);

void SeparateFullHd(benchmark::State& state)
{
  const int width = 1920;
  const int height = 1080;
  // Depth has one byte a pixel here, so its rows need a stride of their own.
  const std::int64_t depthStride = (width + 3) / 4 * 4;
  std::vector<unsigned char> image(static_cast<std::size_t>(stride(width) * height));
  std::vector<unsigned char> depth(static_cast<std::size_t>(depthStride * height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c)
        image[static_cast<std::size_t>(y * stride(width) + 3 * x + c)] = imageValue(y, x, c);
      depth[static_cast<std::size_t>(y * depthStride + x)] = depthValue(y, x);
    }
  // The image comes first and the depth second.
  std::vector<unsigned char*> buffers{image.data(), depth.data()};
  render(state, DRIVER_CPU_SLR_2DD, buffers, width, height);
}
BENCHMARK(SeparateFullHd)->Unit(benchmark::kMillisecond);

} // namespace
