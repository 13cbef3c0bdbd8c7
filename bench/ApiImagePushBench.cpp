// One ovCameraImagePushBlock of a registered 640 x 480 GRAY_8U image with 32-byte aligned
// planes into a started image-push camera, and one take of the frame, on one core: the
// interface's frame, its handle look-ups and checks, and the camera's own push. Budget: under
// 30 us a frame.

#include "posekit/api/ApiRegistries.h"
#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/ov_api.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

void BM_ApiImagePushBlock(benchmark::State& state)
{
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (ovAPIInit() != OV_API_RC_OK) {
    state.SkipWithError("ovAPIInit failed");
    return;
  }
  ovCameraVideoFormat format{};
  format.res = {640, 480};
  format.format = OV_API_IMAGECODE_GRAY_8U;
  format.frame_rate = 30.0f;
  ovCameraHandle handle = nullptr;
  if (ovCameraCreateImagePush(&format, 2, nullptr, &handle) != OV_API_RC_OK) {
    state.SkipWithError("ovCameraCreateImagePush failed");
    return;
  }
  const auto camera = std::dynamic_pointer_cast<CameraPack::ImagePushCamera>(
      ov::miravue::cameraInterfacePtr(handle));
  camera->start();

  // The images of the interface are made by the image functions; here in their registry.
  std::shared_ptr<ov::image::ImageBase> image =
      ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(640, 480));
  ov::image::ops::create::clear(*image);
  ovCameraVideoFrame frame{};
  frame.image = ov::miravue::registerFrameImage(image);
  frame.time = {1700000000, 0};

  for (auto _ : state) {
    if (ovCameraImagePushBlock(handle, 1000, &frame, nullptr, nullptr) != OV_API_RC_OK) {
      state.SkipWithError("push failed");
      break;
    }
    std::shared_ptr<CameraPack::VideoFrame> taken = camera->accessVideoFrame();
    benchmark::DoNotOptimize(taken.get());
    ++frame.frame_num;
  }
  camera->stop();
  ovAPIQuit();
}
BENCHMARK(BM_ApiImagePushBlock)->Unit(benchmark::kMicrosecond);

} // namespace
