// Media samples at frame rate: a 640 x 480 sample into an image (YUY2 as it is,
// RGB24 copied and turned upright), an image into a bottom-up RGB24 sample, and
// the sample callback's step with one connected slot.

#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/videopipe/media/MediaSample.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/media/SampleCallback.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace DirectShow;
using namespace DirectShow::Private;
using ov::pattern::signalslot::policy::DirectConnection;

// The slot is bound to this object's address, so a receiver must stay where it is while connected.
struct Receiver
{
  // Sharing ownership here keeps the sample alive after the callback has returned.
  std::shared_ptr<MediaSample> last;
  void onSample(std::shared_ptr<MediaSample> sample, bool) { last = std::move(sample); }
  ov::pattern::signalslot::Slot<void(std::shared_ptr<MediaSample>, bool)> slot{this, &Receiver::onSample};
};

// Obtains a sample by sending the buffer through a real callback and catching what the signal
// delivers. The result is read straight after the call, so the slot must have run by then, hence
// the direct connection.
std::shared_ptr<MediaSample> wrap(const std::shared_ptr<MediaSampleBuffer>& buffer)
{
  const auto callback = SampleCallback::create();
  Receiver receiver;
  callback->sampleSignal.connect(receiver.slot, DirectConnection());
  callback->SampleCB(0.0, buffer);
  return receiver.last;
}

void shareSample(benchmark::State& state, const GUID& subtype, ov::image::ImageCode code)
{
  const VideoMediaType format(subtype, 30.0, {640, 480});
  // The buffer below gets only a raw pointer into this memory, so the vector is declared before
  // the sample and the image and is destroyed after them. The size comes from the format: 640 x
  // 480 at 2 bytes a pixel is 614400 bytes for YUY2, at 3 bytes 921600 for RGB24.
  std::vector<std::uint8_t> memory(format.mediaType().lSampleSize, 0x40);
  const auto sample = wrap(std::make_shared<MediaSampleBuffer>(memory.data(), static_cast<std::int32_t>(memory.size())));
  const auto image = ov::image::ops::create::create(code, {640, 480});
  for (auto _ : state) {
    shareImageMemoryFromMediaSample(sample, format, *image);
    benchmark::DoNotOptimize(image->rowPointer(0));
  }
}

void BM_ShareYuy2Sample(benchmark::State& state) { shareSample(state, MEDIASUBTYPE_YUY2, ov::image::YUY2); }
BENCHMARK(BM_ShareYuy2Sample)->Unit(benchmark::kMillisecond);

void BM_ShareBottomUpRgb24Sample(benchmark::State& state)
{
  // The RGB24 media subtype stores each pixel as blue, green, red, which is why it is paired with
  // a BGR image code.
  shareSample(state, MEDIASUBTYPE_RGB24, ov::image::BGR_24U);
}
BENCHMARK(BM_ShareBottomUpRgb24Sample)->Unit(benchmark::kMillisecond);

void BM_CopyImageToBottomUpRgb24Sample(benchmark::State& state)
{
  const VideoMediaType format(MEDIASUBTYPE_RGB24, 30.0, {640, 480});
  std::vector<std::int32_t> offsets, strides;
  // The layout depends only on the format, so it is worked out once and the loop times the copy
  // alone.
  planeLayout(*bitmapInfoHeader(format.mediaType()), nullptr, offsets, strides);
  std::vector<std::uint8_t> memory(format.mediaType().lSampleSize);
  MediaSampleBuffer sample(memory.data(), static_cast<std::int32_t>(memory.size()));
  const auto image = ov::image::ops::create::create(ov::image::BGR_24U, {640, 480});
  for (auto _ : state) {
    copyImageToMediaSample(*image, sample, offsets, strides);
    benchmark::DoNotOptimize(memory.data());
  }
}
BENCHMARK(BM_CopyImageToBottomUpRgb24Sample)->Unit(benchmark::kMillisecond);

void BM_SampleCallbackStep(benchmark::State& state)
{
  const auto callback = SampleCallback::create();
  Receiver receiver;
  callback->sampleSignal.connect(receiver.slot, DirectConnection());
  std::vector<std::uint8_t> memory(614400);
  const auto buffer = std::make_shared<MediaSampleBuffer>(memory.data(), static_cast<std::int32_t>(memory.size()));
  for (auto _ : state) {
    callback->SampleCB(0.0, buffer);
    // Dropping the receiver's reference makes its release part of every step, and no sample is
    // carried over into the next one.
    receiver.last.reset();
  }
}
BENCHMARK(BM_SampleCallbackStep)->Unit(benchmark::kMicrosecond);

} // namespace
