// The tracking server's per-frame work on one core: a 640 x 480 YUYV frame
// through the capture source's shared path (budget 50 us), the brightness
// sum of a 640 x 480 BGRA frame (3 ms), and one head pose to the display
// controller stand-in (2 us).

#include "PinToOneProcessor.h"

#include "viewhub/AutoIrExposure.h"
#include "viewhub/CVXManifoldsEntry.h"
#include "viewhub/CaptureDeviceList.h"
#include "viewhub/CaptureSource.h"

#include "platform/videocapture/CaptureSystem.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"

#include "posekit/ov_api.h"
#include "vxcontrolic.h"
#include "vxcontrolic_test.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

namespace vc = platform::videocapture;

void BM_ProcessSampleShared(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  if (ovAPIInit() != OV_API_RC_OK) {
    state.SkipWithError("ovAPIInit failed");
    return;
  }
  {
    vc::FakeCaptureSystem fake;
    vc::ScopedCaptureSystem use(fake);
    auto& cam = fake.addDevice("/dev/video0", "Bench Cam");
    fake.addFormat(cam, vc::kPixelYUYV, {{640, 480}}, {{1, 30}});
    viewhub::CaptureDeviceList list;
    list.enumerate();
    viewhub::CaptureSource::Seams seams;
    std::int64_t pushes = 0;
    seams.push = [&pushes](const ovCameraVideoFrame&, const ovCameraLensParams&) {
      ++pushes;
      return OV_API_RC_OK;
    };
    seams.ir = [](unsigned) { return 0; };
    viewhub::CaptureSource source(list, 0, 0, nullptr, ovCameraLensParams{}, seams);
    // The thread stays out of the way: buffer 0 is processed again and again.
    source.stop();
    for (auto _ : state)
      benchmark::DoNotOptimize(source.processSample(0, 640 * 480 * 2, 0));
    state.counters["pushes"] = double(pushes);
  }
  ovAPIQuit();
}
BENCHMARK(BM_ProcessSampleShared)->Unit(benchmark::kMicrosecond);

void BM_BrightnessSumBgra(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  std::vector<std::uint8_t> frame(640 * 480 * 4);
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = std::uint8_t(i * 31);
  for (auto _ : state)
    benchmark::DoNotOptimize(viewhub::AutoIrExposure::brightnessSum(
        frame.data(), OV_API_IMAGECODE_BGRA_32U, 640, 480, 640 * 4));
}
BENCHMARK(BM_BrightnessSumBgra)->Unit(benchmark::kMillisecond);

void BM_OnHeadPose(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  VXICInit();
  viewhub::CVXManifoldsEntry entry;
  entry.setDisplayConstants({VXGetF(), VXGetA(), VXGetCot(), VXGetT0()},
                            {VXGetXoff(), VXGetPitch()});
  ovEngineHeadPoseData pose{};
  pose.head_pos = {0.02f, 0.01f, 0.6f};
  pose.head_rot = {0.0f, 0.1f, 0.05f};
  pose.confidence = 1;
  for (auto _ : state) {
    viewhub::CVXManifoldsEntry::onHeadPose(&entry, pose, ovCameraVideoFrame{});
    pose.head_pos.x = -pose.head_pos.x;
  }
  VXTestReset();
}
BENCHMARK(BM_OnHeadPose)->Unit(benchmark::kNanosecond);

} // namespace
