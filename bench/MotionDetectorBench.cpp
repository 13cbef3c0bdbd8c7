// The motion detector over a 640 x 480 sequence at 25 frames per second in
// steady state: a textured scene in which a bright 60 x 60 square moves along
// a loop, each frame a new video frame whose pyramid makes the level-2 grey
// image on demand, differenced against the frame 0.12 s older. Budget: under
// 1 ms per frame on one core.

#include "posekit/facedetection/MotionDetectorV1.h"
#include "posekit/facedetection/tests/MotionSequence.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using ov::geom::iRect2D;
using ov::image::GRAY_8U;
using ov::image::Image;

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
  ov_ks_fsv2::motiondetector::MotionDetectorV1 detector;
  std::vector<iRect2D> rois;
  std::uint32_t number = 0;
  const auto search = [&] {
    auto frame = std::make_shared<ov::camera::VideoFrame>();
    frame->setFrameNumber(number);
    frame->setUpTime(ov::timer::PreciseTimeValue::fromMilliseconds(40 * std::int64_t{number}));
    frame->setSourceImage(frames[number % frames.size()]);
    frame->setReadOnly();
    ++number;
    return detector.search(frame, rois);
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
