// The level-0 face detector model (data/models/level0) as every level-0 search
// runs it: classify over astronaut.png (fetched by scripts/fetch-samples)
// resized to 640 x 480, one scale, on one core, the integral images made
// beforehand. Budget: under 60 ms an image. Also reported: the mean number of
// features evaluated per window, which sets the cost of every search, and the
// windows accepted.

#include "Level0Recall.h"

#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/learning/detail/StageSumRecorder.h"
#include "posekit/numerics/IRect2D.h"

#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <optional>

namespace {

using namespace ov::image;
using namespace posekit::level0recall;
using ov::learning::cascade::ImageClassificationCascadeSSE;
using ov::vector::iVector2;

struct StageCounts : ov::learning::cascade::detail::StageSumRecorder
{
  std::vector<std::int64_t> reached;
  void record(std::int32_t, std::int32_t, unsigned stage, float) override
  {
    if (stage >= reached.size())
      reached.resize(stage + 1);
    ++reached[stage];
  }
};

struct Fixture
{
  std::optional<Level0Model> model;
  std::optional<Integrals> in;
  std::string missing;

  Fixture()
  {
    ov::initializeFoundation();
    const QString sample = QString::fromStdString(sampleFolder() + "/astronaut.png");
    QFile file(QStringLiteral(PK_LEVEL0_MODEL));
    if (!QFile::exists(sample) || !file.open(QIODevice::ReadOnly)) {
      missing = "astronaut.png or the model is missing; run scripts/fetch-samples";
      return;
    }
    model = loadModel(file.readAll());
    const Image<GRAY_8U> gray = loadGray(sample.toStdString());
    Image<GRAY_8U> frame(iVector2(640, 480));
    ops::geom::resize(gray, frame, ops::InterpolationMode::linear());
    in.emplace(integrals(frame));
  }
};

const Fixture& fixture()
{
  static const Fixture f;
  return f;
}

void BM_Level0ModelClassify(benchmark::State& state)
{
  const Fixture& f = fixture();
  if (!f.model) {
    state.SkipWithError(f.missing.c_str());
    return;
  }
  Image<GRAY_8U> result;
  for (auto _ : state) {
    classify(f.model->cascade, *f.in, result);
    benchmark::DoNotOptimize(result.rowPointer(0));
  }

  // The features each window costs, counted by the scalar twin (which decides as classify).
  const auto& data = f.model->cascade.data();
  const iVector2 window = data.window_size;
  const iVector2 windows(f.in->sum.cols() - window[0] + 1, f.in->sum.rows() - window[1] + 1);
  const ov::geom::iRect2D roi(1, 1, windows[0] - 1, windows[1] - 1);
  Image<GRAY_32F> variance;
  ops::integral::variance(f.in->sum, f.in->squared64, roi, window, variance);
  const ImageClassificationCascadeSSE sse(data);
  std::vector<ImageClassificationCascadeSSE::CascadeStage> stages;
  ImageClassificationCascadeSSE::convert(f.in->sum.stepBytes() / 4, data, stages);
  Image<GRAY_8U> twin(f.in->sum.size());
  StageCounts counts;
  sse.classifyScalar(variance, iVector2(10, 10), roi, window, f.in->sum, stages, twin, &counts);
  std::int64_t features = 0;
  for (std::size_t s = 0; s < counts.reached.size(); ++s)
    features += counts.reached[s] * data.stages[s].features.size();
  std::int64_t accepted = 0;
  for (int y = 0; y < result.rows(); ++y)
    for (int x = 0; x < result.cols(); ++x)
      accepted += result.pixelAt(x, y).get() == 255;
  const double n = static_cast<double>(roi.cols()) * roi.rows();
  state.counters["windows"] = n;
  state.counters["features_per_window"] = static_cast<double>(features) / n;
  state.counters["accepted"] = static_cast<double>(accepted);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_Level0ModelClassify)->Unit(benchmark::kMillisecond);

} // namespace
