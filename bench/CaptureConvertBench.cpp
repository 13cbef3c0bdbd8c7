// A webcam's 640 x 480 MJPG frame decoded and converted into bottom-up BGR
// rows on one core, as the capture graph's frame converter does for every
// frame of a compressed format (budget: under 5 ms). The frame is a JPEG
// made by FFmpeg's encoder from a two-colour picture at high quality; a
// camera's detailed picture decodes somewhat slower.

#include "PinToOneProcessor.h"

#include "platform/movie/FrameConverter.h"
#include "platform/movie/testing/TestJpeg.h"
#include "platform/videocapture/CaptureSystem.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_ConvertMjpgFrame(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  const std::vector<std::uint8_t> jpeg = platform::movie::testing::encodeTestJpeg(
      640, 480, {200, 120, 40}, {30, 90, 210});
  platform::movie::FrameConverter converter(platform::videocapture::kPixelMJPG, 640, 480);
  std::vector<std::uint8_t> rows(converter.outputSize());
  for (auto _ : state) {
    if (!converter.convert(jpeg.data(), jpeg.size(), rows.data()))
      state.SkipWithError("frame did not convert");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(rows.size()));
}
BENCHMARK(BM_ConvertMjpgFrame)->Unit(benchmark::kMillisecond);

} // namespace
