// The lossy-coding segmentation of a cluttered 640 x 480 frame: 300 raw
// response positions in 40 response regions (the starting groups), the
// regions a few pixels wide and scattered so that neighbours merge, under the
// detector's default tolerance (ε = 0.01 · √(640 · 480) ≈ 5.54). Budget: under
// 5 ms per segmentation on one core.

#include "posekit/facedetection/LossyCodingSegmentation.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/foundation/FoundationStartup.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr unsigned kSamples = 300;
constexpr int kRegions = 40;

struct Input
{
  ov::matrix::fMatrix samples{kSamples, 2};
  std::vector<int> labels;
};

const Input& cluttered()
{
  static const Input input = [] {
    ov::initializeFoundation();
    Input in;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> x(40.0f, 600.0f);
    std::uniform_real_distribution<float> y(40.0f, 440.0f);
    std::normal_distribution<float> spread(0.0f, 3.0f);
    std::vector<std::pair<float, float>> centres;
    for (int r = 0; r < kRegions; ++r) {
      // Every fourth region lies next to the one before it, as windows of one face do.
      if (r % 4 == 3)
        centres.emplace_back(centres.back().first + 6.0f, centres.back().second + 4.0f);
      else
        centres.emplace_back(x(random), y(random));
    }
    for (unsigned i = 0; i < kSamples; ++i) {
      const int region = static_cast<int>(i % kRegions);
      in.samples(i, 0) = centres[region].first + spread(random);
      in.samples(i, 1) = centres[region].second + spread(random);
      in.labels.push_back(region + 1);
    }
    return in;
  }();
  return input;
}

void BM_LossyCodingSegmentClutteredFrame(benchmark::State& state)
{
  const Input& input = cluttered();
  auto& threads = ov_ks_fsv2::stats::LossyCodingSegmentation<float>::openMpThreadCount();
  const int old = threads.requested();
  threads.setRequested(1);
  std::size_t groups = 0;
  for (auto _ : state) {
    const std::vector<int> labels =
        ov_ks_fsv2::stats::lossyCodingSegment(input.samples, input.labels, 5.54f);
    groups = ov_ks_fsv2::stats::groupRowsByLabel(labels).size();
    benchmark::DoNotOptimize(groups);
  }
  threads.setRequested(old);
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_LossyCodingSegmentClutteredFrame)->Unit(benchmark::kMillisecond);

} // namespace
