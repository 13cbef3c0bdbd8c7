// The tracking server's path for every captured frame through the image
// exports: a 640 x 480 YUY2 frame described in automatic mode, its description
// read back, the handle destroyed and the release callback run. Budgets on one
// core: under 20 us with aligned rows (shared), under 200 us with unaligned
// rows (copied).
#include "posekit/api/ApiFrame.h"
#include "posekit/ov_api.h"

#include "PinToOneProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

int g_releases = 0;
void countRelease(ovImageInfo) { ++g_releases; }

/// The interface marked initialised, with the release callback, for the run.
struct Initialised {
  Initialised()
  {
    bench_support::pinToOneProcessor();
    ov::miravue::setApiInitialized(true);
    ovRegisterImageReleaseCallback(&countRelease);
  }
  ~Initialised()
  {
    ovRegisterImageReleaseCallback(nullptr);
    ov::miravue::setApiInitialized(false);
  }
};

/// One frame per iteration from a capture buffer whose rows start offset bytes
/// past a 32-byte boundary.
void runFrames(benchmark::State& state, int offset, ovImageMemoryCopyMode expected)
{
  Initialised initialised;
  const int step = kWidth * 2;
  auto* buffer = static_cast<unsigned char*>(std::aligned_alloc(32, step * kHeight + 32));
  std::memset(buffer, 0x80, step * kHeight + 32);
  ovImageInfo info{};
  info.format = OV_API_IMAGECODE_YUY2;
  info.res = {kWidth, kHeight};
  info.step_bytes[0] = step;
  info.plane_addr[0] = buffer + offset;
  g_releases = 0;
  for (auto _ : state) {
    ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_AUTO;
    ovImageHandle image = nullptr;
    ovImageInfo described;
    if (ovImageCreateFromInfo(&info, &mode, &image) != OV_API_RC_OK || mode != expected ||
        ovImageGetInfo(image, &described) != OV_API_RC_OK || ovImageDestroy(&image) != OV_API_RC_OK) {
      state.SkipWithError("the frame's path failed");
      break;
    }
    benchmark::DoNotOptimize(described);
  }
  if (g_releases != static_cast<int>(state.iterations()))
    state.SkipWithError("a release was not reported");
  std::free(buffer);
}

void BM_FrameAlignedRowsShared(benchmark::State& state) { runFrames(state, 0, OV_API_IMAGE_MEMORY_SHARE); }
BENCHMARK(BM_FrameAlignedRowsShared);

void BM_FrameUnalignedRowsCopied(benchmark::State& state) { runFrames(state, 8, OV_API_IMAGE_MEMORY_COPY); }
BENCHMARK(BM_FrameUnalignedRowsCopied);

} // namespace
