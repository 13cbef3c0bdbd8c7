// One push and one take of a 640 x 480 GRAY_8U frame through the image-push camera, with
// rectification off, one core. Budgets: under 20 us a frame when the client's planes are
// 32-byte aligned (shared) and under 200 us when they are not (copied). The frame goes back
// to the pool in every iteration, as the video pipe lets go of it.

#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/PreciseClock.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using ov::vector::iVector2;

constexpr int kCols = 640;
constexpr int kRows = 480;

std::unique_ptr<CameraPack::ImagePushCamera> startedCamera(ov::image::coords::LensParameters& lens)
{
  const CameraPack::VideoFormat format(ov::image::GRAY_8U, 30.0, kCols, kRows);
  const CameraPack::CameraInstanceInfo info("ImagePushCamera", 0, "ImagePushCamera", {format}, "", "",
                                            55.0f);
  CameraPack::CameraFactory::createLensParameters(55, kCols, kRows, lens);
  auto camera = std::make_unique<CameraPack::ImagePushCamera>(info, lens,
                                                              ov::geom::EuclideanTransform3Adaptor<double>());
  camera->setVideoFormat(format);
  camera->setBufferCapacity(2);
  camera->start();
  return camera;
}

void pushAndTake(benchmark::State& state, const std::shared_ptr<const ov::image::ImageBase>& pushed)
{
  ov::initializeFoundation();
  (void)Timer::currentUpTime(); // the clock's calibration, outside the loop
  ov::image::coords::LensParameters lens;
  const auto camera = startedCamera(lens);
  const ov::matrix::dMatrix3x3 identity(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0);
  const ov::geom::EuclideanTransform3Adaptor<double> worldToCamera;
  const ov::timer::PreciseTimeValue utc(1.0);
  int frameNumber = 0;
  for (auto _ : state) {
    if (!camera->push(pushed, 0, lens, worldToCamera, identity, frameNumber++, utc)) {
      state.SkipWithError("push failed");
      break;
    }
    std::shared_ptr<CameraPack::VideoFrame> frame = camera->accessVideoFrame();
    benchmark::DoNotOptimize(frame.get());
  }
  camera->stop();
}

void BM_ImagePushSharedPlanes(benchmark::State& state)
{
  std::shared_ptr<ov::image::ImageBase> image =
      ov::image::ops::create::create(ov::image::GRAY_8U, iVector2(kCols, kRows));
  ov::image::ops::create::clear(*image);
  pushAndTake(state, image);
}
BENCHMARK(BM_ImagePushSharedPlanes)->Unit(benchmark::kMicrosecond);

void BM_ImagePushCopiedPlanes(benchmark::State& state)
{
  // Aligned client memory whose row step is no multiple of 32.
  const int step = kCols + 8;
  std::shared_ptr<unsigned char> memory(
      static_cast<unsigned char*>(std::aligned_alloc(32, std::size_t(step) * kRows)), &std::free);
  std::memset(memory.get(), 0, static_cast<std::size_t>(step) * kRows);
  std::shared_ptr<ov::image::ImageBase> image =
      ov::image::ops::create::create(ov::image::GRAY_8U, iVector2(0, 0));
  image->shareMemory(iVector2(kCols, kRows), memory.get(), step, memory);
  pushAndTake(state, image);
}
BENCHMARK(BM_ImagePushCopiedPlanes)->Unit(benchmark::kMicrosecond);

} // namespace
