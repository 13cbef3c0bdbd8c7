#include "posekit/learning/ImageClassificationCascade.h"

#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/ResponseBins.h"
#include "posekit/learning/detail/CascadeScan.h"
#include "posekit/learning/detail/StageSumRecorder.h"
#include "posekit/learning/tests/CascadeTesting.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <tuple>

namespace image_classification_cascade_test {

using namespace ov::learning::test;
using namespace ov::image;
using ov::geom::iRect2D;
using ov::learning::cascade::ImageClassificationCascade;
using ov::learning::cascade::ImageClassificationCascadeData;
using ov::learning::cascade::ImageClassificationCascadeSSE;
using ov::learning::classifier::Perceptron;
using ov::learning::classifier::ResponseBins;
using ov::vector::dVector2;
using ov::vector::iVector2;
namespace weakclassifier = ov::learning::classifier::weakclassifier;

std::string contractFailure(const std::function<void()>& call)
{
  try {
    call();
  } catch (const ov::exception::InternalException& e) {
    return e.message().toStdString();
  }
  return "(no failure)";
}

std::string precondition(const std::string& text)
{
  return "An internal error has occured: Precondition failed: " + text;
}

CascadeLayout emptyCascade(int cols, int rows, std::pair<double, double> anchor = {0.5, 0.5})
{
  CascadeLayout c;
  c.columns = cols;
  c.rows = rows;
  c.anchor = anchor;
  return c;
}

// One stage of one perceptron (labels +1 and -1, weight 1) that passes exactly when its output
// is +1: the sum then equals the stage's bound.
CascadeLayout onePerceptron(int cols, int rows, const FeatureLayout& feature, float threshold,
                          qint8 parity = 1)
{
  StageLayout s;
  s.threshold = 1.0f;
  s.features = {feature};
  s.perceptrons = {{threshold, parity, 1.0f, -1.0f, 1.0f}};
  CascadeLayout c;
  c.columns = cols;
  c.rows = rows;
  c.stages = {s};
  return c;
}

// The result pixels of a run as 0/1 per window position (result pixel minus offset).
std::vector<int> decisions(const Image<GRAY_8U>& result, iVector2 offset, iVector2 windows)
{
  std::vector<int> d;
  for (int y = 0; y < windows[1]; ++y)
    for (int x = 0; x < windows[0]; ++x)
      d.push_back(result.pixelAt(x + offset[0], y + offset[1]).get() == 255 ? 1 : 0);
  return d;
}

TEST(CascadeEvaluation, ResultGeometry)
{
  const struct
  {
    int cols, rows;
    std::pair<double, double> anchor;
    int integral_cols, integral_rows;
    iVector2 offset;
    dVector2 t;
  } rows[] = {
      {16, 16, {0.5, 0.5}, 20, 18, iVector2(7, 7), dVector2(0, 0)},
      {24, 24, {0.5, 0.2}, 30, 26, iVector2(11, 11), dVector2(0, 6)},
      {16, 16, {0.5, 0.5}, 17, 17, iVector2(7, 7), dVector2(0, 0)}, // 2 x 2 windows
      {2, 2, {0.0, 1.0}, 5, 4, iVector2(0, 0), dVector2(0, -1)},
      {5, 3, {1.0, 0.0}, 9, 3, iVector2(2, 1), dVector2(-2, 1)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.cols << " x " << r.rows << " over " << r.integral_cols
                                    << " x " << r.integral_rows);
    const ImageClassificationCascade cascade = loadCascade(emptyCascade(r.cols, r.rows, r.anchor));
    const IntegralImages ii(
        grayImage(r.integral_cols - 1, r.integral_rows - 1, [](int x, int y) { return x * 7 + y; }));
    Image<GRAY_8U> result;
    cascade.classify(ii.sum, ii.squared64, nullptr, result, false);
    const iVector2 windows(r.integral_cols - r.cols + 1, r.integral_rows - r.rows + 1);
    ASSERT_EQ(result.size(), ii.sum.size());
    int marked = 0;
    for (int y = 0; y < result.rows(); ++y)
      for (int x = 0; x < result.cols(); ++x) {
        const bool inside = iRect2D(r.offset, windows).contains(iVector2(x, y));
        EXPECT_EQ(result.pixelAt(x, y).get(), inside ? 255 : 0) << x << ", " << y;
        marked += inside;
      }
    EXPECT_EQ(marked, windows[0] * windows[1]);
    // The integral image's chain, then the translation t.
    for (const dVector2& l : {dVector2(0, 0), dVector2(3.5, -2)}) {
      const dVector2 p = ii.sum.transformChain().p_from_l(l);
      EXPECT_EQ(result.transformChain().p_from_l(l), p + r.t);
    }
  }
}

TEST(CascadeEvaluation, Preconditions)
{
  const ImageClassificationCascade cascade = loadCascade(emptyCascade(16, 16));
  const IntegralImages small(grayImage(14, 20, [](int, int) { return 1; })); // 15 x 21 corners
  const IntegralImages fits(grayImage(15, 15, [](int x, int) { return x; }));
  const IntegralImages other(grayImage(16, 15, [](int x, int) { return x; }));
  Image<GRAY_8U> result;
  EXPECT_EQ(contractFailure([&] { cascade.classify(small.sum, small.squared32, nullptr, result, true); }),
            precondition("result_size[0] > 0 && result_size[1] > 0"));
  EXPECT_EQ(contractFailure([&] { cascade.classify(fits.sum, other.squared64, nullptr, result, true); }),
            precondition("integral_image.size() == integral_image_squared.size()"));
  const Image<GRAY_8U> mask(iVector2(16, 17));
  EXPECT_EQ(contractFailure([&] { cascade.classify(fits.sum, fits.squared64, &mask, result, true); }),
            precondition("exclusion_mask.size() == result.size()"));
  EXPECT_EQ(contractFailure([&] {
              ImageClassificationCascade().classify(fits.sum, fits.squared64, nullptr, result, true);
            }),
            precondition("_impl != nullptr"));
}

TEST(CascadeEvaluation, MaskedPixelsEndZero)
{
  const ImageClassificationCascade cascade = loadCascade(emptyCascade(4, 4));
  const IntegralImages ii(grayImage(11, 9, [](int x, int y) { return x + y; }));
  Image<GRAY_8U> mask(ii.sum.size());
  ops::create::set<GRAY_8U>(0, mask);
  mask.pixelAt(0, 0).set(1);   // outside the windows' pixels
  mask.pixelAt(4, 3).set(255); // a window's pixel
  mask.pixelAt(9, 7).set(7);   // the last window's pixel
  Image<GRAY_8U> result;
  cascade.classify(ii.sum, ii.squared32, &mask, result, false);
  int marked = 0;
  for (int y = 0; y < result.rows(); ++y)
    for (int x = 0; x < result.cols(); ++x)
      marked += result.pixelAt(x, y).get() == 255;
  EXPECT_EQ(marked, 9 * 7 - 2);
  EXPECT_EQ(result.pixelAt(4, 3).get(), 0);
  EXPECT_EQ(result.pixelAt(9, 7).get(), 0);
  EXPECT_EQ(result.pixelAt(5, 3).get(), 255);
}

// Under normalisation the windows of row 0 and column 0, which have no variance region, are
// rejected; all others pass a cascade without stages.
TEST(CascadeEvaluation, NormalisationRejectsTheFirstRowAndColumn)
{
  const ImageClassificationCascade cascade = loadCascade(emptyCascade(6, 5));
  const IntegralImages ii(grayImage(13, 9, [](int x, int y) { return (x * 31 + y * 17) % 200; }));
  const iVector2 windows(14 - 6 + 1, 10 - 5 + 1);
  for (const bool use64 : {false, true}) {
    Image<GRAY_8U> result;
    if (use64)
      cascade.classify(ii.sum, ii.squared64, nullptr, result, true);
    else
      cascade.classify(ii.sum, ii.squared32, nullptr, result, true);
    const std::vector<int> d = decisions(result, iVector2(2, 2), windows);
    for (int y = 0; y < windows[1]; ++y)
      for (int x = 0; x < windows[0]; ++x)
        EXPECT_EQ(d[y * windows[0] + x], x > 0 && y > 0 ? 1 : 0) << x << ", " << y;
  }
}

// A grey image whose window at integral position (x, y) has the feature sum s(x, y) for a
// type-0 feature of 1 x 1 cells at the window's first corner: pixel (x, y) minus pixel (x + 1, y).
Image<GRAY_8U> sumsImage(int windows_x, int windows_y, const std::function<int(int, int)>& s)
{
  std::vector<int> values(static_cast<std::size_t>((windows_x + 2) * windows_y));
  for (int y = 0; y < windows_y; ++y) {
    int v = 150;
    for (int x = 0; x < windows_x + 2; ++x) {
      values[static_cast<std::size_t>(y * (windows_x + 2) + x)] = v;
      if (x < windows_x)
        v -= s(x, y);
    }
  }
  return grayImage(windows_x + 2, windows_y, [&](int x, int y) {
    return static_cast<std::uint8_t>(values[static_cast<std::size_t>(y * (windows_x + 2) + x)]);
  });
}

// Window 4 x 2 corners (area 8, so without normalisation every feature value is its sum / 8,
// exactly) over rows of 3 to 21 windows.
TEST(CascadeEvaluation, DecisionsAtTheirBoundaries)
{
  const FeatureLayout unit = rectangleLayout(0, 0, 0, 1, 1);
  const auto perceptronStage = [&](float threshold, qint8 parity) {
    return onePerceptron(4, 2, unit, threshold, parity).stages[0];
  };
  StageLayout bins;
  bins.weak_type = weakclassifier::CONFIDENCE_BINS;
  bins.threshold = 0.5f;
  bins.features = {unit};
  bins.bins = {{0.0f, 1.0f, {1.0f, -1.0f, -1.0f, 1.0f}, 1.0f}}; // position = 4 × sum / 8

  const auto s = [](int x, int y) { return (x + y) % 12 - 2; }; // -2 .. 9
  const struct
  {
    const char* what;
    std::vector<StageLayout> stages;
    std::function<bool(int)> passes; // by feature sum
  } rows[] = {
      {"perceptron: a value equal to the threshold takes the negative label",
       {perceptronStage(3.0f / 8, 1)}, [](int v) { return v > 3; }},
      {"perceptron of parity -1", {perceptronStage(3.0f / 8, -1)}, [](int v) { return v < 3; }},
      {"bins: below the offset bin 0, beyond the range the last bin",
       {bins}, [](int v) { return v < 2 || v >= 6; }},
      {"a lane rejected at stage 1 stays rejected",
       {perceptronStage(3.0f / 8, 1), perceptronStage(6.0f / 8, -1)},
       [](int v) { return v > 3 && v < 6; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    CascadeLayout c;
    c.columns = 4;
    c.rows = 2;
    c.stages = r.stages;
    const ImageClassificationCascade cascade = loadCascade(c);
    // Widths of the scalar twin only, four lanes only, both, and enough groups for the lanes to
    // run a row stage by stage.
    for (const int width : {3, 8, 10, 21}) {
      SCOPED_TRACE(width);
      const IntegralImages ii(sumsImage(width, 3, s));
      Image<GRAY_8U> result;
      cascade.classify(ii.sum, ii.squared32, nullptr, result, false);
      const std::vector<int> d = decisions(result, iVector2(1, 0), iVector2(width, 3));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < width; ++x)
          EXPECT_EQ(d[y * width + x], r.passes(s(x, y)) ? 1 : 0) << x << ", " << y;
    }
  }
}

// What classify hands the evaluator, made the same way, for calls of one path at a time.
struct EvaluatorInput
{
  ImageClassificationCascadeData data;
  ImageClassificationCascadeSSE sse;
  IntegralImages ii;
  iVector2 windows;
  iVector2 offset;
  Image<GRAY_32F> variance;
  std::vector<ImageClassificationCascadeSSE::CascadeStage> stages;

  EvaluatorInput(const ImageClassificationCascadeData& d, const Image<GRAY_8U>& gray,
                 bool normalise)
      : data(d), sse(d), ii(gray),
        windows(ii.sum.cols() - d.window_size[0] + 1, ii.sum.rows() - d.window_size[1] + 1),
        offset((d.window_size[0] - 1) / 2, (d.window_size[1] - 1) / 2)
  {
    if (normalise) {
      ops::integral::variance(ii.sum, ii.squared64, iRect2D(1, 1, windows[0] - 1, windows[1] - 1),
                              d.window_size, variance);
    } else {
      variance.resize(windows);
      ops::create::set<GRAY_32F>(1.0f, variance);
    }
    ImageClassificationCascadeSSE::convert(ii.sum.stepBytes() / 4, data, stages);
  }

  Image<GRAY_8U> freshResult() const
  {
    Image<GRAY_8U> result(ii.sum.size());
    ops::create::set<GRAY_8U>(255, result);
    return result;
  }
};

// The evaluator with a variance image of its own: a lane whose variance is 0 or negative is
// normalised by 1 / area, in both paths.
TEST(CascadeEvaluation, ContrastlessWindowsAreNormalisedByTheArea)
{
  const CascadeLayout c = onePerceptron(4, 2, rectangleLayout(0, 0, 0, 1, 1), 0.2f);
  // Every window has the feature sum 2: value 2 / (sqrt(v) × 8).
  EvaluatorInput in(cascadeData(c), sumsImage(10, 1, [](int, int) { return 2; }), false);
  const float v[] = {0.0f, -1e-3f, 4.0f, 0.25f, 1.0f, -0.0f, -5.0f, 4.0f, 0.0f, 4.0f};
  const int expected[] = {1, 1, 0, 1, 1, 1, 1, 0, 1, 0};
  for (int x = 0; x < 10; ++x)
    in.variance.pixelAt(x, 0).set(v[x]);
  Image<GRAY_8U> result = in.freshResult();
  in.sse.classify(in.variance, in.offset, in.windows, in.data.window_size, in.ii.sum, in.stages,
                  result);
  const std::vector<int> d = decisions(result, in.offset, in.windows);
  EXPECT_EQ(d, std::vector<int>(std::begin(expected), std::end(expected)));
}

struct SumLog : ov::learning::cascade::detail::StageSumRecorder
{
  std::map<std::tuple<int, int, unsigned>, float> sums;
  void record(std::int32_t x, std::int32_t y, unsigned stage, float sum) override
  {
    EXPECT_TRUE(sums.emplace(std::make_tuple(x, y, stage), sum).second);
  }
};

struct Reference
{
  bool pass;
  bool near_boundary;
};

// The decision rule written out: variance in double from the integral images, the norm and the
// feature values in double, each member's own classify, the stage vote in double. Windows within
// a rounding of a boundary are flagged.
Reference referenceDecision(const EvaluatorInput& in, bool normalise, int x, int y)
{
  const ImageClassificationCascadeData& d = in.data;
  const int c = d.window_size[0];
  const int r = d.window_size[1];
  const auto corner = [&](int u, int v) {
    return static_cast<std::uint32_t>(in.ii.sum.pixelAt(u, v).get());
  };
  double variance = 1.0;
  if (normalise && x > 0 && y > 0) {
    const double n = static_cast<double>(c) * r;
    const double s = static_cast<std::int32_t>(corner(x - 1 + c, y - 1 + r) - corner(x - 1, y - 1 + r) -
                                               corner(x - 1 + c, y - 1) + corner(x - 1, y - 1));
    const auto sq = [&](int u, int v) { return in.ii.squared64.pixelAt(u, v).get(); };
    const double q = sq(x - 1 + c, y - 1 + r) - sq(x - 1, y - 1 + r) - sq(x - 1 + c, y - 1) +
                     sq(x - 1, y - 1);
    variance = q / n - (s / n) * (s / n);
    if (variance <= 0.0)
      variance = 1.0;
  }
  const double norm = 1.0 / (std::sqrt(variance) * c * r);
  bool near = false;
  for (const auto& stage : d.stages) {
    double h = 0.0;
    double magnitude = 0.0;
    for (std::size_t i = 0; i < stage.features.size(); ++i) {
      const auto& feature = stage.features[i];
      std::uint32_t sum = 0;
      for (std::size_t j = 0; j < feature.points().size(); ++j)
        sum += corner(x + feature.points()[j][0], y + feature.points()[j][1]) *
               static_cast<std::uint32_t>(feature.weights()[j]);
      const double f = static_cast<std::int32_t>(sum) * norm;
      const auto& [wc, weight] = stage.strong_classifier.weakClassifier(static_cast<unsigned>(i));
      double out = 0.0;
      if (wc->classifierType() == weakclassifier::PERCEPTRON) {
        const auto& p = dynamic_cast<const Perceptron&>(*wc);
        near |= std::abs(f - p.threshold()) <= 1e-4 * (1e-3 + std::abs(f));
        out = p.parity() * f > p.parity() * p.threshold() ? p.positiveLabel() : p.negativeLabel();
      } else {
        const auto& b = dynamic_cast<const ResponseBins&>(*wc);
        const double t = (f - b.binOffset()) * b.binScale();
        const double k = std::round(t);
        near |= k >= 1 && k < static_cast<double>(b.binLabels().size()) &&
                std::abs(t - k) <= 1e-4 * (1.0 + std::abs(t));
        const double clamped =
            std::min(std::max(std::trunc(t), 0.0), static_cast<double>(b.binLabels().size() - 1));
        out = b.binLabels()[static_cast<std::size_t>(clamped)];
      }
      h += weight * out;
      magnitude += std::abs(weight * out);
    }
    const double bound = static_cast<double>(stage.strong_classifier.threshold()) *
                         stage.strong_classifier.sumOfWeights();
    near |= std::abs(h - bound) <= 1e-4 * (1.0 + magnitude);
    if (h < bound)
      return {false, near};
  }
  return {true, near};
}

// Random cascades whose member thresholds are taken from feature values on the image, so that
// every member and stage decides both ways.
ImageClassificationCascadeData randomCascade(std::mt19937& rng, const Image<GRAY_8U>& gray,
                                             int cols, int rows, bool normalise)
{
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  CascadeLayout shape;
  shape.columns = cols;
  shape.rows = rows;
  const int stages = 1 + static_cast<int>(rng() % 5);
  for (int s = 0; s < stages; ++s) {
    StageLayout stage;
    stage.weak_type = static_cast<int>(rng() % 3);
    stage.threshold = 0.3f * unit(rng);
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i)
      stage.features.push_back(randomFeature(rng, cols, rows));
    for (int i = 0; i < n; ++i) {
      stage.perceptrons.push_back({0, rng() % 2 ? qint8{1} : qint8{-1}, unit(rng), unit(rng),
                                   0.1f + std::abs(unit(rng))});
      std::vector<float> labels(1 + rng() % 8);
      for (float& l : labels)
        l = unit(rng);
      stage.bins.push_back({0, 1, labels, 0.1f + std::abs(unit(rng))});
    }
    shape.stages.push_back(stage);
  }
  // Feature values at random windows set the thresholds and bin ranges.
  CascadeLayout probe = shape;
  for (auto& stage : probe.stages)
    stage.weak_type = weakclassifier::PERCEPTRON;
  const EvaluatorInput in(cascadeData(probe), gray, normalise);
  for (std::size_t s = 0; s < shape.stages.size(); ++s) {
    for (std::size_t i = 0; i < shape.stages[s].features.size(); ++i) {
      float values[2];
      for (float& value : values) {
        const int x = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::max(1, in.windows[0] - 1)));
        const int y = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::max(1, in.windows[1] - 1)));
        std::vector<float> buffer(in.sse.maxFeatures());
        const float v = in.variance.pixelAt(std::min(x, in.windows[0] - 1), std::min(y, in.windows[1] - 1)).get();
        const float norm = 1.0f / (std::sqrt(v <= 0 ? 1.0f : v) * static_cast<float>(cols * rows));
        in.sse.computeCascadeStage(in.ii.sum, std::min(x, in.windows[0] - 1),
                                   std::min(y, in.windows[1] - 1), in.stages[s], norm,
                                   buffer.data());
        value = buffer[i];
      }
      shape.stages[s].perceptrons[i].threshold = values[0];
      const float lo = std::min(values[0], values[1]);
      const float hi = std::max(values[0], values[1]);
      shape.stages[s].bins[i].minimum = lo - 0.01f;
      shape.stages[s].bins[i].maximum = hi + 0.01f + 0.1f * (hi - lo);
    }
  }
  return cascadeData(shape);
}

// The scalar twin over all windows of `in`, and the checks that classify decides as it and that
// each lane path the processor has (eight and four lanes, each over the largest multiple of its
// lane count) forms its stage sums bit for bit and its decisions. `twin` receives the
// twin's sums and `d_twin` its decisions.
void expectLanePathsMatchTwin(const EvaluatorInput& in, const ImageClassificationCascadeData& data,
                              SumLog& twin, std::vector<int>& d_twin)
{
  const bool eight_lanes = ImageClassificationCascadeSSE::eightLanesAvailable();
  Image<GRAY_8U> by_twin = in.freshResult();
  Image<GRAY_8U> by_classify = in.freshResult();
  in.sse.classifyScalar(in.variance, in.offset, iRect2D(iVector2(0, 0), in.windows),
                        data.window_size, in.ii.sum, in.stages, by_twin, &twin);
  in.sse.classify(in.variance, in.offset, in.windows, data.window_size, in.ii.sum, in.stages,
                  by_classify);
  d_twin = decisions(by_twin, in.offset, in.windows);
  EXPECT_EQ(decisions(by_classify, in.offset, in.windows), d_twin);

  // Each lane path over its columns: the twin's sums there, bit for bit, and its decisions.
  for (const int lane_count : {4, 8}) {
    SCOPED_TRACE(lane_count);
    const int lanes = in.windows[0] - in.windows[0] % lane_count;
    if (lanes == 0 || (lane_count == 8 && !eight_lanes))
      continue;
    SumLog by_lanes_sums;
    Image<GRAY_8U> by_lanes = in.freshResult();
    const iVector2 size(lanes, in.windows[1]);
    if (lane_count == 4)
      in.sse.classifySSE(in.variance, in.offset, size, data.window_size, in.ii.sum, in.stages,
                         by_lanes, &by_lanes_sums);
    else
      in.sse.classifyAVX2(in.variance, in.offset, size, data.window_size, in.ii.sum, in.stages,
                          by_lanes, &by_lanes_sums);
    std::size_t twin_in_lanes = 0;
    for (const auto& [key, sum] : twin.sums) {
      if (std::get<0>(key) >= lanes)
        continue;
      ++twin_in_lanes;
      const auto it = by_lanes_sums.sums.find(key);
      ASSERT_NE(it, by_lanes_sums.sums.end()) << std::get<0>(key) << ", " << std::get<1>(key);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(it->second), std::bit_cast<std::uint32_t>(sum))
          << std::get<0>(key) << ", " << std::get<1>(key) << " stage " << std::get<2>(key);
    }
    EXPECT_EQ(by_lanes_sums.sums.size(), twin_in_lanes);
    const std::vector<int> d_lanes = decisions(by_lanes, in.offset, in.windows);
    for (int y = 0; y < in.windows[1]; ++y)
      for (int x = 0; x < lanes; ++x) {
        const auto k = static_cast<std::size_t>(y * in.windows[0] + x);
        ASSERT_EQ(d_lanes[k], d_twin[k]) << x << ", " << y;
      }
  }
}

// On random cascades over random images: the four-lane path, the eight-lane path (where the
// processor has AVX2) and the scalar twin give the same stage sums, bit for bit, and the same
// decisions for every window; classify (which splits the columns between them, evaluating the
// last group again over the rest) agrees; and the decisions are those of the rule written out,
// away from rounding boundaries. The row widths leave every tail of 0 to 7 columns after the
// groups of eight, and some rows are narrower than eight or four columns.
TEST(CascadeEvaluation, LanePathsAndTheTwinDecideAlikeAndAsTheRule)
{
  std::mt19937 rng(6111);
  int compared = 0, near = 0, passed = 0, rejected_later = 0;
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE(trial);
    const bool normalise = trial % 4 != 3;
    const int cols = 4 + static_cast<int>(rng() % 14);
    const int rows = 4 + static_cast<int>(rng() % 14);
    const int row_windows = trial % 10 == 9 ? 2 + static_cast<int>(rng() % 6)
                                            : 8 * (1 + static_cast<int>(rng() % 5)) + trial % 8;
    const int width = cols - 2 + row_windows;
    const int height = rows + static_cast<int>(rng() % 20);
    const double a = 0.05 + 0.3 * (rng() % 100) / 100.0;
    const double b = 0.05 + 0.3 * (rng() % 100) / 100.0;
    std::uint32_t noise = rng();
    const Image<GRAY_8U> gray = grayImage(width, height, [&](int x, int y) {
      noise = noise * 1664525u + 1013904223u;
      const double v = 128 + 70 * std::sin(a * x + b * y * y * 0.1) + static_cast<int>(noise >> 27);
      return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    });
    const ImageClassificationCascadeData data = randomCascade(rng, gray, cols, rows, normalise);
    const EvaluatorInput in(data, gray, normalise);
    ASSERT_EQ(in.windows[0], row_windows);

    SumLog twin;
    std::vector<int> d_twin;
    expectLanePathsMatchTwin(in, data, twin, d_twin);
    if (HasFatalFailure())
      return;

    for (int y = 0; y < in.windows[1]; ++y)
      for (int x = 0; x < in.windows[0]; ++x) {
        const int k = y * in.windows[0] + x;
        const Reference ref = referenceDecision(in, normalise, x, y);
        if (ref.near_boundary) {
          ++near;
          continue;
        }
        ++compared;
        EXPECT_EQ(d_twin[static_cast<std::size_t>(k)], ref.pass ? 1 : 0) << x << ", " << y;
        passed += ref.pass;
        rejected_later += !ref.pass && twin.sums.count(std::make_tuple(x, y, 1u)) > 0;
      }
  }
  // Enough windows, decided both ways, some only at a later stage, few near a boundary.
  EXPECT_GT(compared, 20000);
  EXPECT_GT(passed, 3000);
  EXPECT_GT(compared - passed, 5000);
  EXPECT_GT(rejected_later, 5000);
  EXPECT_LT(near, compared / 25);
}

// The lane paths take the windows a band of rows at a time: on frames two bands high and a part,
// each path still forms the twin's sums and decisions, and classify agrees with the twin. The
// cascades decide windows both ways, some of them only at a later stage.
TEST(CascadeEvaluation, LanePathsDecideAsTheTwinAcrossBands)
{
  std::mt19937 rng(6112);
  long passed = 0, rejected = 0, later = 0;
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    const int cols = 6 + static_cast<int>(rng() % 10);
    const int rows = 6 + static_cast<int>(rng() % 10);
    const int row_windows = 200 + 37 * trial;
    const int width = cols - 2 + row_windows;
    const int height = rows - 1 + 2 * (ov::learning::cascade::detail::kBandWindows / row_windows) +
                       7 + 5 * trial;
    std::uint32_t noise = rng();
    const Image<GRAY_8U> gray = grayImage(width, height, [&](int x, int y) {
      noise = noise * 1664525u + 1013904223u;
      const double v = 120 + 60 * std::sin(0.07 * x + 0.11 * y) + 30 * std::sin(0.013 * x * y) +
                       static_cast<int>(noise >> 27);
      return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    });
    const ImageClassificationCascadeData data = randomCascade(rng, gray, cols, rows, true);
    const EvaluatorInput in(data, gray, true);
    ASSERT_EQ(in.windows[0], row_windows);
    SumLog twin;
    std::vector<int> d_twin;
    expectLanePathsMatchTwin(in, data, twin, d_twin);
    if (HasFatalFailure())
      return;
    passed += std::count(d_twin.begin(), d_twin.end(), 1);
    rejected += std::count(d_twin.begin(), d_twin.end(), 0);
    for (const auto& entry : twin.sums)
      later += std::get<2>(entry.first) > 0 ? 1 : 0;
  }
  EXPECT_GT(passed, 1000);
  EXPECT_GT(rejected, 10000);
  EXPECT_GT(later, 10000);
}

// A variance image the caller keeps from call to call, over images that grow and shrink, with
// and without normalisation, gives the results of classify's own, and a kept result image too.
TEST(CascadeEvaluation, AKeptVarianceImageGivesTheResultsOfAFreshOne)
{
  std::mt19937 rng(6113);
  Image<GRAY_32F> variance;
  variance.setKeepsOwnMemory(true);
  Image<GRAY_8U> kept_result;
  kept_result.setKeepsOwnMemory(true);
  const ImageClassificationCascadeData data = [&] {
    const Image<GRAY_8U> sample =
        grayImage(60, 40, [](int x, int y) { return (x * 37 + y * 11) % 251; });
    return randomCascade(rng, sample, 12, 12, true);
  }();
  ImageClassificationCascade cascade;
  cascade = data;
  const std::pair<int, int> sizes[] = {{90, 70}, {40, 30}, {13, 13}, {120, 20}, {64, 64}};
  int passed = 0, windows = 0;
  for (int k = 0; k < 10; ++k) {
    const auto [width, height] = sizes[k % 5];
    const bool normalise = k < 5;
    SCOPED_TRACE(testing::Message() << width << " x " << height << (normalise ? "" : " raw"));
    std::uint32_t noise = rng();
    const IntegralImages ii(grayImage(width, height, [&](int x, int y) {
      noise = noise * 1664525u + 1013904223u;
      return static_cast<std::uint8_t>((x * 5 + y * 3 + (noise >> 26)) % 256);
    }));
    Image<GRAY_8U> fresh;
    cascade.classify(ii.sum, ii.squared64, nullptr, fresh, normalise);
    cascade.classify(ii.sum, ii.squared64, nullptr, kept_result, normalise, &variance);
    ASSERT_EQ(kept_result.size(), fresh.size());
    for (int y = 0; y < fresh.rows(); ++y)
      ASSERT_EQ(std::memcmp(kept_result.rowPointer(y), fresh.rowPointer(y),
                            static_cast<std::size_t>(fresh.cols())),
                0)
          << "row " << y;
    EXPECT_EQ(variance.size(), iVector2(width - 10, height - 10));
    for (int y = 0; y < fresh.rows(); ++y)
      for (int x = 0; x < fresh.cols(); ++x)
        passed += fresh.pixelAt(x, y).get() == 255;
    windows += (width - 10) * (height - 10);
  }
  // Decided both ways, so that a wrong variance would show.
  EXPECT_GT(passed, 100);
  EXPECT_GT(windows - passed, 100);
}

// A cascade that fires on a drawn checkerboard marks exactly the windows that lie on one.
TEST(CascadeEvaluation, FiresOnTheDrawnPatternOnly)
{
  // Checkerboards of 4 x 4 cells (bright top-left and bottom-right) on a flat background with a
  // little texture; the window (9 x 9 corners) covers 8 x 8 pixels.
  const std::vector<iVector2> patterns = {iVector2(5, 6), iVector2(30, 9), iVector2(17, 30)};
  const Image<GRAY_8U> gray = checkerboards(56, 48, patterns);
  const ImageClassificationCascade cascade = loadCascade(checkerboardCascade());
  const IntegralImages ii(gray);
  for (const bool use64 : {false, true}) {
    SCOPED_TRACE(use64);
    Image<GRAY_8U> result;
    if (use64)
      cascade.classify(ii.sum, ii.squared64, nullptr, result, true);
    else
      cascade.classify(ii.sum, ii.squared32, nullptr, result, true);
    for (int y = 0; y < result.rows(); ++y)
      for (int x = 0; x < result.cols(); ++x) {
        bool on_pattern = false;
        for (const iVector2& p : patterns)
          on_pattern |= x == p[0] + 4 && y == p[1] + 4;
        EXPECT_EQ(result.pixelAt(x, y).get(), on_pattern ? 255 : 0) << x << ", " << y;
      }
    // The result pixel is the window's anchor, which lies in the middle of the pattern.
    for (const iVector2& p : patterns)
      EXPECT_EQ(result.transformChain().p_from_l(dVector2(p[0] + 3, p[1] + 3)),
                dVector2(p[0] + 4, p[1] + 4));
  }
}

} // namespace image_classification_cascade_test
