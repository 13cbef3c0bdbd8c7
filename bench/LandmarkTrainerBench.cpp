// One boosting round of the landmark cascade trainer (tools/pk-landmark-train): the weighted
// error of every rectangle feature of the 16 x 16 window over the windows of one stage, for
// the perceptron rounds and the response-bin rounds, and the sort or binning that each stage
// makes once before them, on all cores and on one. A stage of the shipped
// cascades trains on a few thousand positives and up to 5000 negatives.
#include "LandmarkTrainer.h"
#include "PatchWindows.h"
#include "WeakLearners.h"
#include "WindowFeatures.h"

#include "posekit/foundation/FoundationStartup.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace posekit::landmarktrain;

constexpr std::size_t kPositives = 2000;
constexpr std::size_t kNegatives = 5000;

struct Stage
{
  PatchWindows windows{ov::vector::iVector2(16, 16)};
  StageSamples samples;
  std::vector<WindowFeature> features = allFeatures(16, 16);

  Stage()
  {
    ov::initializeFoundation();
    std::mt19937 rng(5);
    // Patches of 48 x 48 pixels, as the detector samples them, of textured noise.
    for (int p = 0; p < 40; ++p) {
      ov::image::Image<ov::image::GRAY_8U> patch(ov::vector::iVector2(48, 48));
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
          patch.rowPointer(y)[x] = static_cast<unsigned char>(60 + rng() % 120 + (x * y) % 17);
      windows.add(patch);
    }
    for (std::size_t s = 0; s < kPositives + kNegatives; ++s) {
      const WindowRef ref{static_cast<std::uint32_t>(rng() % 40u),
                          static_cast<std::int16_t>(1 + rng() % 32u),
                          static_cast<std::int16_t>(1 + rng() % 32u)};
      samples.windows.push_back(windows.view(ref));
      samples.labels.push_back(s < kPositives ? 1.0f : -1.0f);
      samples.weights.push_back(1.0 / (kPositives + kNegatives));
    }
  }
};

Stage& stage()
{
  static Stage s;
  return s;
}

// Once per perceptron stage: every feature's values sorted.
void perceptronStageSort(benchmark::State& state)
{
  Stage& s = stage();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state)
    PerceptronSearch search(s.features, s.samples, threads);
  state.counters["features"] = static_cast<double>(s.features.size());
}
BENCHMARK(perceptronStageSort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void perceptronRound(benchmark::State& state)
{
  Stage& s = stage();
  const int threads = static_cast<int>(state.range(0));
  const PerceptronSearch search(s.features, s.samples, threads);
  for (auto _ : state)
    benchmark::DoNotOptimize(search.best(threads));
}
BENCHMARK(perceptronRound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void binsRound(benchmark::State& state)
{
  Stage& s = stage();
  const int threads = static_cast<int>(state.range(0));
  const BinsSearch search(s.features, s.samples, 64, threads);
  for (auto _ : state)
    benchmark::DoNotOptimize(search.best(threads));
}
// Once per response-bin stage: every feature's bin of every window.
void binsStageBins(benchmark::State& state)
{
  Stage& s = stage();
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state)
    BinsSearch search(s.features, s.samples, 64, threads);
}
BENCHMARK(binsStageBins)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(binsRound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
