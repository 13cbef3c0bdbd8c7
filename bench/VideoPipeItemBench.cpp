// The pipe's per-frame costs on one core. Budgets: making and dropping a one-camera
// pipeline item (15 overlay lists and the engine record) under 20 us; one data-maker call
// over a scripted camera whose 640 x 480 GRAY_8U frames are ready in its pool under 50 us
// (the item dropped, so its frame goes back to the pool); one push and one pop of an item
// handle through a thread FIFO on one thread under 2 us.

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/ThreadFifo.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/VideoDataMaker.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using VideoPipePack::VideoData;

void BM_MakeAndDropOneCameraItem(benchmark::State& state)
{
  ov::initializeFoundation();
  for (auto _ : state) {
    std::shared_ptr<VideoData> item = VideoData::create(1);
    benchmark::DoNotOptimize(item.get());
  }
}
BENCHMARK(BM_MakeAndDropOneCameraItem);

void BM_DataMakerProcess(benchmark::State& state)
{
  ov::initializeFoundation();
  auto camera = std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0, 4);
  testing_support::FakeVideoPipe pipe({camera}, 0);
  pipe.cameraSet().start();
  VideoPipePack::Private::VideoDataMaker maker(pipe);
  maker.resetStartTime();
  maker.setEnabled(true);
  for (auto _ : state) {
    std::shared_ptr<VideoData> item = maker.process();
    if (!item) {
      state.SkipWithError("the maker made no item");
      break;
    }
    benchmark::DoNotOptimize(item.get());
  }
}
BENCHMARK(BM_DataMakerProcess);

void BM_FifoPushAndPopOfAnItem(benchmark::State& state)
{
  ov::initializeFoundation();
  using Fifo = Container::ThreadFifo<std::shared_ptr<VideoData>>;
  Fifo fifo(true, 2, Fifo::DropOldest);
  const std::shared_ptr<VideoData> item = VideoData::create(1);
  std::shared_ptr<VideoData> out;
  for (auto _ : state) {
    fifo.push(item, Fifo::DropOldest, 0);
    fifo.pop(out, 0);
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_FifoPushAndPopOfAnItem);

} // namespace
