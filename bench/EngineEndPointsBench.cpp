// The engines' end points on one core, with a typical frame record (timing, engine state,
// one face set with its head record and a face record of 38 landmarks): the head pose
// predictor's and the output-data listener's frame step, each with one no-op slot on the
// listener, and one latestOutputData query over a full history.

#include "PinToOneProcessor.h"

#include "posekit/engines/EODListener.h"
#include "posekit/engines/HeadPosePredictor.h"
#include "posekit/engines/tests/support/PredictorTestFrames.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/videopipe/VideoData.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kLandmarks = 38;

void setUp()
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
}

std::shared_ptr<VideoPipePack::VideoData> typicalFrame(int number, double stamp)
{
  engines_testing::TrackedFrameLayout layout;
  layout.faceLandmarks = kLandmarks;
  return engines_testing::trackedFrame(number, stamp, engines_testing::Motion{}.advanced(stamp - 10.0), layout);
}

struct NoOpSlot
{
  void onResult(const ov::engine::EngineInterface::EODAndImage&) {}
  ov::engine::EODListener::OutputSignal::SlotType slot{this, &NoOpSlot::onResult};
};

void BM_PredictorProcessData(benchmark::State& state)
{
  setUp();
  double now = 10.02;
  ov::engine::HeadPosePredictor predictor([&] { return ov::timer::PreciseTimeValue(now); });
  const VideoPipePack::EndPointProcessor::Window window{typicalFrame(0, 10.0)};
  for (auto _ : state) {
    predictor.processData(window.cbegin(), window.cbegin());
    benchmark::DoNotOptimize(window.front()->engineOutputData().get());
  }
}
BENCHMARK(BM_PredictorProcessData);

void BM_ListenerProcessData(benchmark::State& state)
{
  setUp();
  ov::engine::EODListener listener;
  NoOpSlot slot;
  listener.signal->connect(slot.slot, ov::pattern::signalslot::policy::DirectConnection());
  const VideoPipePack::EndPointProcessor::Window window{typicalFrame(0, 10.0)};
  for (auto _ : state)
    listener.processData(window.cbegin(), window.cbegin());
}
BENCHMARK(BM_ListenerProcessData);

void BM_PredictorLatestOutputData(benchmark::State& state)
{
  setUp();
  double now = 0.0;
  ov::engine::HeadPosePredictor predictor([&] { return ov::timer::PreciseTimeValue(now); });
  for (int n = 0; n < 10; ++n) {
    const double stamp = 10.0 + n / 60.0;
    now = stamp + 0.02;
    const VideoPipePack::EndPointProcessor::Window window{typicalFrame(n, stamp)};
    predictor.processData(window.cbegin(), window.cbegin());
  }
  now = 10.2;
  for (auto _ : state)
    benchmark::DoNotOptimize(predictor.latestOutputData());
}
BENCHMARK(BM_PredictorLatestOutputData);

} // namespace
