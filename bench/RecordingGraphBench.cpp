// The recording graphs at frame rate, with 640 x 480 BGR_24U images on one
// core: a push into a running capture graph (the pushing thread's cost; the
// queue is let drain outside the timing), and one sample written by the AVI
// chain (raw frames) and by the Windows Media writer (WMV2 in ASF).

#include "PinToOneProcessor.h"

#include "posekit/cameras/VideoFormat.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"
#include "posekit/image/ops/Create.h"
#include "posekit/videopipe/media/CodecUtils.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/media/VideoMediaType.h"
#include "posekit/videopipe/recording/DirectShowCaptureGraph.h"
#include "posekit/videopipe/recording/RecordingStages.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace DirectShow;
using namespace DirectShow::Private;

// A 24-bit row takes 640 * 3 = 1920 bytes, already a multiple of four, so rows need no padding and
// a frame is exactly 921,600 bytes. A width without this property would break the sample size used
// in writeFrames.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::string benchFile(const char* name)
{
  return (std::filesystem::temp_directory_path() / name).string();
}

std::shared_ptr<ov::image::ImageBase> frameImage()
{
  // x counts bytes, not pixels, so each row is the row above moved by one pixel: byte 3 of row 0
  // and byte 0 of row 1 both hold 3.
  auto image = ov::image::ops::create::create(ov::image::BGR_24U, ov::vector::iVector2(kWidth, kHeight));
  for (int y = 0; y < kHeight; ++y) {
    unsigned char* row = image->rowPointer(y);
    for (int x = 0; x < kWidth * 3; ++x)
      row[x] = static_cast<unsigned char>((x + 3 * y) & 0xff);
  }
  return image;
}

void BM_PushIntoRunningCaptureGraph(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  const std::string path = benchFile("pk_bench_push.wmv");
  DirectShowCaptureGraph graph(CameraPack::VideoFormat(ov::image::BGR_24U, 30.0, kWidth, kHeight), 64,
                               QString::fromStdString(path), false);
  graph.start();
  const std::shared_ptr<ov::image::ImageBase> image = frameImage();
  int pushed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(graph.pushImage(image));
    // After push 32 the wait ends once 31 frames are delivered: the newest frame may still be
    // outstanding, so it is not waited for. Sleeping instead of spinning leaves the single
    // processor to the streaming thread.
    if (++pushed % 32 == 0) {
      // Let the streaming thread write what is queued, outside the timing.
      state.PauseTiming();
      while (graph.deliveredFrameCount() < pushed - 1)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      state.ResumeTiming();
    }
  }
  graph.stop(true, 60000);
  std::remove(path.c_str());
}
// 640 is a multiple of 32, so the run has 20 drains and the last one follows the final push.
BENCHMARK(BM_PushIntoRunningCaptureGraph)->Unit(benchmark::kMicrosecond)->Iterations(640);

/// A stage whose one output offers 640 x 480 RGB24 bottom-up, as the push source does.
class FrameSource : public Filter
{
public:
  FrameSource() : Filter("Frame Source")
  {
    VideoMediaType format(MEDIASUBTYPE_RGB24, 30.0, ov::vector::iVector2(kWidth, kHeight));
    format.setBottomUp(true);
    // The pin offers this one media type and no alternative, so a connection has to settle on it.
    output = addPin(PinDirection::Output, "Out", {format.mediaType()});
  }
  std::shared_ptr<Pin> output;
};

/// Writes one frame a iteration through the stage joined to the source.
void writeFrames(benchmark::State& state, FilterGraph& graph, FrameSource& source)
{
  // The source must already be connected, because the allocator is taken from the pin at the other
  // end.
  const std::shared_ptr<MemAllocator> allocator = source.output->connectedTo()->allocator();
  AllocatorProperties granted;
  // One buffer of a whole frame, aligned to 32 bytes, without a prefix. The properties have to be
  // set before commit. With a single buffer, getBuffer can succeed only after the previous sample
  // is released, which is why sample lives no longer than one iteration.
  allocator->setProperties({1, kWidth * kHeight * 3, 32, 0}, granted);
  allocator->commit();
  graph.run();
  std::int64_t frame = 0;
  for (auto _ : state) {
    const std::shared_ptr<MediaSampleBuffer> sample = allocator->getBuffer(1000);
    std::uint8_t* data = nullptr;
    sample->getPointer(&data);
    // Changes one byte a frame, so successive frames differ slightly at little cost. Frame 300
    // writes 300 - 256 = 44 at byte 300; the modulo keeps the index inside the buffer.
    data[frame % (kWidth * kHeight * 3)] = static_cast<std::uint8_t>(frame);
    // Times are in units of 100 ns, so 333333 is a thirtieth of a second. Frame 2 runs from 666666
    // to 999999, and each frame ends where the next one starts.
    sample->setTime(frame * 333333, (frame + 1) * 333333);
    source.output->deliver(sample);
    ++frame;
  }
  graph.stop();
}

void BM_SampleToAviFile(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  const std::string path = benchFile("pk_bench_raw.avi");
  FilterGraph graph;
  auto source = std::make_shared<FrameSource>();
  auto mux = std::make_shared<AviMuxFilter>();
  auto writer = std::make_shared<FileWriterFilter>();
  graph.addFilter(source);
  graph.addFilter(mux);
  graph.addFilter(writer);
  writer->SetFileName(QString::fromStdString(path), nullptr);
  writer->SetMode(AM_FILE_OVERWRITE);
  // The samples pass from the source through the mux to the file writer; writeFrames relies on the
  // first of these two connections.
  graph.connect(source->output, mux->input());
  graph.connect(mux->output(), writer->input());
  writeFrames(state, graph, *source);
  std::remove(path.c_str());
}
// 300 raw frames come to about 276 MB, so the fixed count also bounds the file on disk.
BENCHMARK(BM_SampleToAviFile)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_SampleToWmv2InAsf(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  const std::string path = benchFile("pk_bench_clip.wmv");
  FilterGraph graph;
  auto source = std::make_shared<FrameSource>();
  auto writer = std::make_shared<AsfWriterFilter>();
  graph.addFilter(writer);
  graph.addFilter(source);
  writer->SetFileName(QString::fromStdString(path), nullptr);
  writer->SetMode(AM_FILE_OVERWRITE);
  // The profile is edited as a local object: stream 2 is dropped because this graph has only a
  // video source, stream 1 is changed and put back, and the writer sees the result only when it is
  // configured with it.
  WMProfile profile;
  writer->GetCurrentProfile(profile);
  WMProfileStream video;
  profile.GetStreamByNumber(1, video);
  profile.RemoveStreamByNumber(2);
  // Stays negative when no encoder is found. The check has to come before preferred is used as an
  // index into the codec list.
  int preferred = -1;
  supportedWMCodecs(preferred);
  if (preferred < 0) {
    state.SkipWithError("no Windows Media video encoder");
    return;
  }
  // As the capture graph sets it up: 0.15 of the 24-bit rate, at most 1 000 000 bit/s.
  reconfigureVideoStream(video.video, preferred, ov::vector::iVector2(kWidth, kHeight), 30.0f, 0.15f,
                         1000000, 100, WMCodecInfoList()[std::size_t(preferred)].liveComplexity);
  // The 24-bit rate here is 640 * 480 * 24 * 30 = 221,184,000 bit/s; 0.15 of that is far above the
  // limit, so the limit applies.
  profile.ReconfigStream(video);
  writer->ConfigureFilterUsingProfile(profile);
  // Connected after the configuration, so that the pin belongs to the edited profile.
  graph.connect(source->output, writer->pins().front());
  writeFrames(state, graph, *source);
  std::remove(path.c_str());
}
BENCHMARK(BM_SampleToWmv2InAsf)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
