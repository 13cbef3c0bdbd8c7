// One BRIGHTNESS_CONTROL frame of the head tracker on one core: a fresh 640 x 480 GRAY_8U
// frame through `process`, which makes the level-2 image of its pyramid on demand, measures
// its centre and writes the head, face and head tracker state records.

#include "PinToOneProcessor.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/headtracker/tests/support/ScriptedStates.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <benchmark/benchmark.h>

namespace {

void BM_BrightnessControlFrame(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::initializeFoundation();
  testing_support::FakeVideoPipe pipe;
  headtracker_testing::ScriptedStateFactory factory;
  factory.simpleStates = true;
  HeadTrackerPack::HeadTrackerV4 tracker(pipe, factory, "facesearchv2_level0=missing;facesearchv2_level1=missing");
  tracker.active().set(true);
  tracker.setMode(1);
  headtracker_testing::TrackerFrameLayout layout;
  layout.noise = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto item = headtracker_testing::trackerFrame(layout);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tracker.process(item));
  }
}
BENCHMARK(BM_BrightnessControlFrame)->Unit(benchmark::kMicrosecond);

} // namespace
