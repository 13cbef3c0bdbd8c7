// The motion detector over a 640 x 480 sequence at 25 frames per second in
// steady state: a textured scene in which a bright 60 x 60 square moves 5
// pixels a frame along a loop, each search making the frame's level-2 grey
// image on demand (two linear halvings, as the frame's pyramid does), then
// differencing against the frame 0.12 s older. Budget: under 1 ms per frame
// on one core.

#include "posekit/facedetection/detail/MotionDetectorCore.h"
#include "posekit/facedetection/tests/MotionSequence.h"
#include "posekit/foundation/FoundationStartup.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using ov::geom::iRect2D;
using ov::image::ConstImagePtr;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::iVector2;

constexpr int kFrames = 50;

const std::vector<std::shared_ptr<const Image<GRAY_8U>>>& sequence()
{
  static const auto frames = [] {
    ov::initializeFoundation();
    std::vector<std::shared_ptr<const Image<GRAY_8U>>> f;
    for (int k = 0; k < kFrames; ++k) {
      // Around a loop of 250 pixels, so that the last frame leads back to the first.
      const double a = 2.0 * 3.14159265358979 * k / kFrames;
      const int x = 290 + static_cast<int>(std::lround(200 * std::cos(a)));
      const int y = 210 + static_cast<int>(std::lround(150 * std::sin(a)));
      f.push_back(posekit::test::sceneFrame(640, 480, {iRect2D(x, y, 60, 60)}, 60));
    }
    return f;
  }();
  return frames;
}

void BM_MotionDetectorSteadyState(benchmark::State& state)
{
  const auto& frames = sequence();
  ov_ks_fsv2::motiondetector::detail::MotionDetectorCore detector;
  std::vector<iRect2D> rois, moved;
  std::int64_t ms = 0;
  std::size_t k = 0;
  const auto search = [&] {
    const std::shared_ptr<const Image<GRAY_8U>>& source = frames[k];
    k = (k + 1) % frames.size();
    ms += 40;
    const auto images = [&source](const iVector2& level) {
      return ConstImagePtr<GRAY_8U>(posekit::test::halvedImage(source, level[0]));
    };
    return detector.search(ov::timer::PreciseTimeValue::fromMilliseconds(ms), source->size(),
                           images, rois, moved);
  };
  for (int warm = 0; warm < 12; ++warm)
    search();
  std::size_t regions = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(search());
    regions += rois.size();
  }
  state.counters["regions/frame"] =
      benchmark::Counter(static_cast<double>(regions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MotionDetectorSteadyState)->Unit(benchmark::kMicrosecond);

} // namespace
