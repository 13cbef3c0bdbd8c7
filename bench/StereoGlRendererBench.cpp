// The OpenGL stereo renderers: one VXStreoDisplay into a framebuffer object,
// finished, on Mesa's software rasteriser with its rasteriser threads off and
// the process on one core. Software figures: they guard the programs' cost,
// not a panel's frame rate.

#include "PinToOneProcessor.h"
#include "parallaxa/Parallaxa.h"
#include "support/OffscreenGl.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using parallaxa::testing::OffscreenGl;

// Before Mesa starts: the software rasteriser without threads of its own.
const bool kSoftwareRasteriser = [] {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  setenv("LP_NUM_THREADS", "0", 1);
  return true;
}();

std::vector<std::uint8_t> pattern(int width, int height)
{
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 3 + y);
      p[1] = static_cast<std::uint8_t>((x / 40) % 2 ? 200 : 30);
      p[2] = static_cast<std::uint8_t>(y * 5);
      p[3] = 255;
    }
  return rgba;
}

// Frames of a side-by-side source (twice the output's width) into the output.
void display(benchmark::State& state, E_DRIVER_TYPE type)
{
  bench_support::pinToOneProcessor();
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  OffscreenGl target(width, height);
  if (!target.ok()) {
    state.SkipWithError(target.error().c_str());
    return;
  }
  unsigned handle = 0;
  if (VXOnCreate(type, &handle, nullptr) != 0) {
    state.SkipWithError("no renderer");
    return;
  }
  std::vector<unsigned> names{OffscreenGl::texture(2 * width, height, pattern(2 * width, height), true)};
  VXSetTexture(handle, names);
  VXInitSize(handle, width, height);
  VXSetConRatio(handle, 0.5f);
  VXSetConAngleRatio(handle, 0.05f);
  VXSetNear(handle, 1.0f);
  VXSetFar(handle, 20.0f);
  if (VXStreoDisplay(handle) != 0)
    state.SkipWithError("display failed");
  glFinish();
  for (auto _ : state) {
    benchmark::DoNotOptimize(VXStreoDisplay(handle));
    glFinish();
  }
  VXStreoDestroy();
  glDeleteTextures(1, names.data());
}

void StereoPair(benchmark::State& state)
{
  display(state, DRIVER_OGL_LR_PERFECT_DP);
}

// 30 depth samples a pixel, each linearised.
void ImagePlusDepthBuffer(benchmark::State& state)
{
  display(state, DRIVER_OGL_LR_2DD);
}

} // namespace

BENCHMARK(StereoPair)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(ImagePlusDepthBuffer)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
