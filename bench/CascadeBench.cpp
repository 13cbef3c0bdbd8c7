// The detection cascade, the inner loop of face search: a synthetic cascade of
// realistic size (20 stages, a 24 x 24 window, 2010 rectangle features of all
// five types; stage thresholds set so that each stage passes about half the
// windows it sees on this frame) over a textured 640 x 480 frame and its
// scales at step 1.1 down to the window, on one core. The integral images are
// made beforehand; classify (variance image, convert and evaluation) is timed.
// Budget: under 15 ms a frame. The same frame evaluated by the scalar twin over
// all columns is reported beside the four-lane path, which must be at least
// 2.5 times faster.

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/ops/Create.h"
#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/learning/detail/StageSumRecorder.h"
#include "posekit/learning/tests/CascadeTesting.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace ov::image;
using namespace ov::learning::test;
using ov::geom::iRect2D;
using ov::learning::cascade::ImageClassificationCascade;
using ov::learning::cascade::ImageClassificationCascadeData;
using ov::learning::cascade::ImageClassificationCascadeSSE;
using ov::vector::iVector2;

constexpr int kWindow = 24;
constexpr int kStages = 20;

// A frame with texture at several scales, and its levels by nearest-neighbour reduction.
std::vector<Image<GRAY_8U>> frameLevels()
{
  std::uint32_t seed = 2024;
  const Image<GRAY_8U> frame = grayImage(640, 480, [&](int x, int y) {
    seed = seed * 1664525u + 1013904223u;
    const double v = 120 + 40 * std::sin(0.11 * x + 0.05 * y) + 30 * std::sin(0.031 * x * y / 40.0) +
                     25 * std::cos(0.23 * y) + static_cast<int>(seed >> 28);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  });
  std::vector<Image<GRAY_8U>> levels;
  for (double scale = 1.0;; scale *= 1.1) {
    const int cols = static_cast<int>(640 / scale);
    const int rows = static_cast<int>(480 / scale);
    if (cols < kWindow - 1 || rows < kWindow - 1)
      break;
    levels.push_back(grayImage(cols, rows, [&](int x, int y) {
      return frame.pixelAt(static_cast<int>(x * scale), static_cast<int>(y * scale)).get();
    }));
  }
  return levels;
}

// The integral images of each level, with the squared integral a caller picks by size.
struct Level
{
  Image<GRAY_32S> sum;
  Image<GRAY_64F> squared64;
  Image<GRAY_32S> squared32;
  bool wide = false;
};

struct StageSums : ov::learning::cascade::detail::StageSumRecorder
{
  unsigned stage = 0;
  std::vector<float> sums;
  void record(std::int32_t, std::int32_t, unsigned s, float sum) override
  {
    if (s == stage)
      sums.push_back(sum);
  }
};

struct Fixture
{
  std::vector<Level> levels;
  ImageClassificationCascade cascade;
  std::unique_ptr<ImageClassificationCascadeSSE> sse;

  Fixture()
  {
    ov::initializeFoundation();
    for (const Image<GRAY_8U>& gray : frameLevels()) {
      Level& l = levels.emplace_back();
      Image<GRAY_32S> sum32;
      ops::integral::sqrIntegral(gray, l.sum, l.squared64);
      ops::integral::sqrIntegral(gray, sum32, l.squared32);
      l.wide = gray.cols() * gray.rows() > 32767;
    }
    cascade = calibratedCascade();
    sse = std::make_unique<ImageClassificationCascadeSSE>(cascade.data());
  }

  // Stage s has round(3 × 1.305^s) features (3, 4, 5, 7, 9, 11, ... 472: 2010 in all, growing
  // as trained cascades do) of random types and places; each member's threshold is the median of its feature's values over sample windows, each stage's the median
  // of its sums over the windows that reach it on the first level.
  // The sums of stage `stage` over the windows of the first level that reach it.
  StageSums stageSums(const CascadeLayout& shape, unsigned stage, const Image<GRAY_32F>& variance) const
  {
    const Level& base = levels.front();
    const iVector2 windows(base.sum.cols() - kWindow + 1, base.sum.rows() - kWindow + 1);
    const ImageClassificationCascadeData data = cascadeData(shape);
    const ImageClassificationCascadeSSE sse(data);
    std::vector<ImageClassificationCascadeSSE::CascadeStage> converted;
    ImageClassificationCascadeSSE::convert(base.sum.stepBytes() / 4, data, converted);
    Image<GRAY_8U> result(base.sum.size());
    StageSums sums;
    sums.stage = stage;
    sse.classifyScalar(variance, iVector2(11, 11), iRect2D(1, 1, windows[0] - 1, windows[1] - 1),
                       iVector2(kWindow, kWindow), base.sum, converted, result, &sums);
    return sums;
  }

  ImageClassificationCascade calibratedCascade() const
  {
    std::mt19937 rng(6110);
    const Level& base = levels.front();
    const iVector2 windows(base.sum.cols() - kWindow + 1, base.sum.rows() - kWindow + 1);
    Image<GRAY_32F> variance;
    ops::integral::variance(base.sum, base.squared64, iRect2D(1, 1, windows[0] - 1, windows[1] - 1),
                            iVector2(kWindow, kWindow), variance);
    CascadeLayout shape;
    for (int s = 0; s < kStages; ++s) {
      StageLayout stage;
      const int n = static_cast<int>(std::lround(3.0 * std::pow(1.305, s)));
      for (int i = 0; i < n; ++i) {
        stage.features.push_back(randomFeature(rng, kWindow, kWindow));
        stage.perceptrons.push_back({0.0f, rng() % 2 ? qint8{1} : qint8{-1}, 1.0f, -1.0f,
                                     0.5f + static_cast<float>(rng() % 100) / 100.0f});
      }
      stage.threshold = -1e6f; // passes everything while it is measured
      shape.stages.push_back(stage);

      // Member thresholds from the feature values of 301 windows.
      CascadeLayout probe;
      probe.stages = {stage};
      const ImageClassificationCascadeData data = cascadeData(probe);
      const ImageClassificationCascadeSSE probe_sse(data);
      std::vector<ImageClassificationCascadeSSE::CascadeStage> converted;
      ImageClassificationCascadeSSE::convert(base.sum.stepBytes() / 4, data, converted);
      std::vector<std::vector<float>> values(static_cast<std::size_t>(n));
      std::vector<float> buffer(static_cast<std::size_t>(n));
      for (int k = 0; k < 301; ++k) {
        const int x = 1 + static_cast<int>(rng() % static_cast<unsigned>(windows[0] - 1));
        const int y = 1 + static_cast<int>(rng() % static_cast<unsigned>(windows[1] - 1));
        const float v = std::max(variance.pixelAt(x, y).get(), 1.0f);
        probe_sse.computeCascadeStage(base.sum, x, y, converted[0],
                                      1.0f / (std::sqrt(v) * kWindow * kWindow), buffer.data());
        for (int i = 0; i < n; ++i)
          values[static_cast<std::size_t>(i)].push_back(buffer[static_cast<std::size_t>(i)]);
      }
      for (int i = 0; i < n; ++i) {
        std::vector<float>& v = values[static_cast<std::size_t>(i)];
        std::nth_element(v.begin(), v.begin() + 150, v.end());
        shape.stages.back().perceptrons[static_cast<std::size_t>(i)].threshold = v[150];
      }

      // The stage threshold from its sums over the windows that reach it (over all windows once
      // too few reach it: the last stages see few windows of one frame).
      StageSums sums = stageSums(shape, static_cast<unsigned>(s), variance);
      if (sums.sums.size() < 101) {
        CascadeLayout alone;
        alone.stages = {shape.stages.back()};
        sums = stageSums(alone, 0, variance);
      }
      std::nth_element(sums.sums.begin(), sums.sums.begin() + sums.sums.size() / 2, sums.sums.end());
      float sum_of_weights = 0.0f;
      for (const PerceptronMember& m : shape.stages.back().perceptrons)
        sum_of_weights += m.weight;
      shape.stages.back().threshold = sums.sums[sums.sums.size() / 2] / sum_of_weights;
    }
    shape.anchor = {0.5, 0.2};
    return loadCascade(shape);
  }
};

const Fixture& fixture()
{
  static const Fixture f;
  return f;
}

void reportWindows(benchmark::State& state, const Fixture& f)
{
  std::int64_t windows = 0;
  for (const Level& l : f.levels)
    windows += std::int64_t{l.sum.cols() - kWindow + 1} * (l.sum.rows() - kWindow + 1);
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["levels"] = static_cast<double>(f.levels.size());
  state.SetItemsProcessed(state.iterations() * windows);
}

// What the detectors run: classify on every level, normalised, without a mask.
void BM_CascadeFrame(benchmark::State& state)
{
  const Fixture& f = fixture();
  std::vector<Image<GRAY_8U>> results(f.levels.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.levels.size(); ++i) {
      const Level& l = f.levels[i];
      if (l.wide)
        f.cascade.classify(l.sum, l.squared64, nullptr, results[i], true);
      else
        f.cascade.classify(l.sum, l.squared32, nullptr, results[i], true);
    }
    benchmark::DoNotOptimize(results.front().rowPointer(0));
  }
  reportWindows(state, f);
  // Share of the first level's windows that pass all stages.
  int passed = 0;
  const Image<GRAY_8U>& r = results.front();
  for (int y = 0; y < r.rows(); ++y)
    for (int x = 0; x < r.cols(); ++x)
      passed += r.pixelAt(x, y).get() == 255;
  state.counters["passed"] = passed;
}
BENCHMARK(BM_CascadeFrame)->Unit(benchmark::kMillisecond);

// The evaluator alone over every level, as classify prepares it, by the four-lane path (with
// the twin for the last columns) or by the twin over all columns (argument 1).
void BM_CascadeEvaluator(benchmark::State& state)
{
  const Fixture& f = fixture();
  const bool twin_only = state.range(0) != 0;
  const iVector2 window(kWindow, kWindow);
  const iVector2 offset(11, 11);
  std::vector<ImageClassificationCascadeSSE::CascadeStage> stages;
  Image<GRAY_32F> variance;
  Image<GRAY_8U> result;
  for (auto _ : state) {
    for (const Level& l : f.levels) {
      const iVector2 windows(l.sum.cols() - kWindow + 1, l.sum.rows() - kWindow + 1);
      const iRect2D roi(1, 1, windows[0] - 1, windows[1] - 1);
      if (l.wide)
        ops::integral::variance(l.sum, l.squared64, roi, window, variance);
      else
        ops::integral::variance(l.sum, l.squared32, roi, window, variance);
      ImageClassificationCascadeSSE::convert(l.sum.stepBytes() / 4, f.cascade.data(), stages);
      result.resize(l.sum.size());
      ops::create::set<GRAY_8U>(255, result);
      if (twin_only)
        f.sse->classifyScalar(variance, offset, iRect2D(iVector2(0, 0), windows), window, l.sum,
                              stages, result);
      else
        f.sse->classify(variance, offset, windows, window, l.sum, stages, result);
      benchmark::DoNotOptimize(result.rowPointer(0));
    }
  }
  reportWindows(state, f);
}
BENCHMARK(BM_CascadeEvaluator)->ArgName("twin_only")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
