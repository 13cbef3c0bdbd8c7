// One display-processor update into a display that only keeps what it is given: the
// frame-number text and five selected overlay layers, over a scripted 640 x 480 GRAY_8U
// camera. The process pins itself to one processor first. Budget: under 20 us per update.

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/videopipe/DisplayProcessor.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeDisplay.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include "PinToOneProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_DisplayProcessorUpdate(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  auto camera = std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U);
  testing_support::FakeVideoPipe pipe({camera});
  testing_support::FakeDisplay display;
  display.recording = false;
  VideoPipePack::DisplayProcessor processor(pipe);
  VideoPipePack::RawImageDisplayTraits traits;
  traits.flags = VideoPipePack::ImageDisplayTraits::FRAME_NUMBER | VideoPipePack::ImageDisplayTraits::MIRROR;
  for (int layer : {0, 3, 4, 5, 6})
    traits.layerSelection[static_cast<std::size_t>(layer)] = true;
  processor.addDisplay(&display, traits);
  processor.active().set(true);
  processor.setMode(VideoPipePack::DisplayProcessor::RUNNING);

  auto item = VideoPipePack::VideoData::create(1);
  item->setVideoFrames({camera->accessVideoFrame()});
  std::shared_ptr<ov::eod::EngineStateOutputData> record(new ov::eod::EngineStateOutputData());
  item->engineOutputData()->addSubObject(record);
  int number = 0;
  for (auto _ : state) {
    item->frameNumber = number++;
    benchmark::DoNotOptimize(processor.process(item));
  }
  if (display.images != number)
    state.SkipWithError("the display missed updates");
}
BENCHMARK(BM_DisplayProcessorUpdate);

} // namespace
