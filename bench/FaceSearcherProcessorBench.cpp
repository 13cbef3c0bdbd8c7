// The face searcher processor's own work on one core: the brightness measure of a
// 640 x 480 frame's pyramid (a new source each frame, as the camera gives it), and one
// frame of the processor around its search, with a recording searcher that answers two
// faces: the measure of a 200 x 150 frame, the settings checks, the search call and the
// cloning of the two face sets into the output.

#include "PinToOneProcessor.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/engines/FaceSearcherProcessor.h"
#include "posekit/engines/FaceSearcherProxySettings.h"
#include "posekit/engines/FaceSearcherV2ProxySettings.h"
#include "posekit/engines/tests/support/RecordingFaceSearcher.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/engines/tests/support/EngineTestFrames.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/imagetransform/CentreBrightness.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

void setUp()
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
}

using engines_testing::imageFrame;

void BM_CentreBrightness640x480(benchmark::State& state)
{
  setUp();
  headtracker_testing::TrackerFrameLayout layout;
  layout.noise = true;
  const std::shared_ptr<const ov::image::ImageBase> image = headtracker_testing::trackerImage(layout);
  ov::image::ImagePyramid pyramid;
  for (auto _ : state) {
    pyramid.setSourceImage(image);
    benchmark::DoNotOptimize(ov::image::centreBrightness(pyramid));
  }
}
BENCHMARK(BM_CentreBrightness640x480);

void BM_ProcessorAroundTheSearch(benchmark::State& state)
{
  setUp();
  auto log = std::make_shared<facesearch_testing::SearcherLog>();
  log->results = {facesearch_testing::faceResult(1), facesearch_testing::faceResult(2)};
  testing_support::FakeVideoPipe pipe;
  ov::engine::FaceSearcherProcessor processor(pipe, facesearch_testing::recordingSearchers(log));
  processor.setFaceSearcherSettings(std::make_shared<ov::engine::FaceSearcherProxySettings>());
  processor.setFaceSearcherV2Settings(std::make_shared<ov::engine::FaceSearcherV2ProxySettings>());
  processor.active().set(true);

  headtracker_testing::TrackerFrameLayout layout;
  layout.cols = 200;
  layout.rows = 150;
  const std::shared_ptr<const ov::image::ImageBase> image = headtracker_testing::trackerImage(layout);
  // Each frame is new (numbers rising), made outside the timing in batches.
  constexpr std::size_t kBatch = 256;
  std::vector<std::shared_ptr<VideoPipePack::VideoData>> items;
  std::uint32_t number = 1;
  std::size_t next = kBatch;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      items.clear();
      for (std::size_t i = 0; i < kBatch; ++i)
        items.push_back(imageFrame(image, number++));
      log->calls.clear();
      next = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(processor.process(items[next++]).get());
  }
}
BENCHMARK(BM_ProcessorAroundTheSearch);

} // namespace
