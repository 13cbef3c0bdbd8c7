// One 640 x 480 GRAY_8U frame through an initialised head tracking engine without display,
// tracking off (the head tracker in brightness control), the process on one core: from the
// push into the image-push camera until the frame's output leaves on the engine's output
// signal. Budget: under 500 us a frame.

#include "PinToOneProcessor.h"

#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/engines/HeadTrackerEngineV2.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"
#include "posekit/outputdata/EngineOutputData.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

constexpr int kCols = 640;
constexpr int kRows = 480;

/// Counts the frames that left the engine and wakes the waiting client.
class OutputWaiter
{
public:
  void onOutput(const ov::engine::EngineInterface::EODAndImage&)
  {
    std::lock_guard<std::mutex> guard(_mutex);
    ++_count;
    _arrived.notify_all();
  }
  /// Waits until `count` frames have left; false after a second without one.
  bool waitFor(long count)
  {
    std::unique_lock<std::mutex> lock(_mutex);
    return _arrived.wait_for(lock, std::chrono::seconds(1), [&] { return _count >= count; });
  }
  ov::engine::EngineInterface::OutputDataSlot slot{this, &OutputWaiter::onOutput};

private:
  std::mutex _mutex;
  std::condition_variable _arrived;
  long _count = 0;
};

void BM_EngineFramePushToOutput(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  const CameraPack::VideoFormat format(ov::image::GRAY_8U, 30.0, kCols, kRows);
  const CameraPack::CameraInstanceInfo info("ImagePushCamera", 0, "ImagePushCamera", {format}, "", "", 55.0f);
  ov::image::coords::LensParameters lens;
  CameraPack::CameraFactory::createLensParameters(55, kCols, kRows, lens);
  auto camera = std::make_shared<CameraPack::ImagePushCamera>(info, lens, ov::geom::EuclideanTransform3Adaptor<double>());
  camera->setVideoFormat(format);

  auto engine = std::make_shared<ov::engine::HeadTrackerEngineV2>(false, camera);
  engine->init();
  OutputWaiter waiter;
  engine->outputDataSignal().connect(waiter.slot, ov::pattern::signalslot::policy::DirectConnection());

  std::shared_ptr<ov::image::ImageBase> image = ov::image::ops::create::create(ov::image::GRAY_8U, {kCols, kRows});
  ov::image::ops::create::clear(*image);
  const ov::matrix::dMatrix3x3 identity(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
  int frame_number = 0;
  for (auto _ : state) {
    if (!camera->push(image, 1000, lens, {}, identity, frame_number, ov::timer::PreciseTimeValue(1.0 + frame_number / 30.0)) ||
        !waiter.waitFor(frame_number + 1)) {
      state.SkipWithError("the frame did not leave the engine");
      break;
    }
    ++frame_number;
  }
  engine->outputDataSignal().disconnect(waiter.slot);
  engine->reset();
}
BENCHMARK(BM_EngineFramePushToOutput)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace
