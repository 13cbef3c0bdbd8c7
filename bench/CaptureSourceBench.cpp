// The capture source over a scripted 640 x 480 YUY2 device, on one core: one
// frame from the device through the streaming thread's copy, the stamping and
// queueing of the sample and accessVideoFrame; and the frame timer's update
// with a full window.

#include "PinToOneProcessor.h"

#include "platform/videocapture/CaptureSystem.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/VideoFrameTimer.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/capture/DirectShowVideoSource.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

namespace vc = platform::videocapture;

void BM_CaptureFrameThroughTheSource(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  vc::FakeCaptureSystem fake;
  auto& device = fake.addDevice("/dev/video0", "Bench Cam");
  fake.addFormat(device, vc::kPixelYUYV, {{640, 480}}, {{1, 30}});
  vc::ScopedCaptureSystem use(fake);
  auto& directory = DirectShow::Private::DirectShowFilterFactory::instance();
  directory.clearDeviceLists();
  directory.setVideoCaptureSourcesDisabled(false);
  {
    VideoSourcePack::DirectShowVideoSource source(0);
    source.start();
    for (auto _ : state) {
      fake.releaseFrames("/dev/video0", 1);
      std::shared_ptr<CameraPack::VideoFrame> frame = source.accessVideoFrame({});
      if (!frame) {
        state.SkipWithError("no frame");
        break;
      }
      benchmark::DoNotOptimize(frame.get());
    }
    source.stop();
  }
  directory.clearDeviceLists();
  directory.setVideoCaptureSourcesDisabled(true);
}
BENCHMARK(BM_CaptureFrameThroughTheSource)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrameTimerUpdateWithAFullWindow(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  std::int64_t now = 1000000;
  CameraPack::Private::VideoFrameTimer::Clock clock;
  clock.upTime = [&now] { return ov::timer::PreciseTimeValue::fromMicroseconds(now); };
  clock.utcTime = [&now] {
    return ov::timer::PreciseTimeValue::fromMicroseconds(now + 1700000000000000LL);
  };
  CameraPack::Private::VideoFrameTimer timer(30.0, clock);
  std::int64_t step = 0;
  // The first frame and the 60 that fill the window.
  for (int i = 0; i <= 60; ++i) {
    now += 33333;
    timer.update();
  }
  for (auto _ : state) {
    now += 33333 + (++step % 7) * 100; // a little jitter
    timer.update();
    benchmark::DoNotOptimize(timer.frameNumber());
  }
}
BENCHMARK(BM_FrameTimerUpdateWithAFullWindow)->Unit(benchmark::kMicrosecond);

} // namespace
