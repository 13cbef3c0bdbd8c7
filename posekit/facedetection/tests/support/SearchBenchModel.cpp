/*
 * Builds a benchmark cascade by calibration: random features are drawn stage by stage, and the
 * thresholds are set from values measured on a textured frame that shows one schematic face.
 * stageValues runs the cascade evaluator on a single stage, and memberSum turns those values into
 * weighted votes whose median gives the stage threshold. One generator with a fixed seed serves
 * the sample positions, the features and the weights in turn, so adding or moving a draw changes
 * everything drawn after it.
 */
#include "posekit/facedetection/tests/support/SearchBenchModel.h"

#include "posekit/facedetection/tests/support/SchematicFaces.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/numerics/IRect2D.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace ov::facedetection::test {

using namespace ov::learning::test;
using ov::image::GRAY_32F;
using ov::image::GRAY_32S;
using ov::image::GRAY_64F;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::learning::cascade::ImageClassificationCascadeSSE;
using ov::vector::iVector2;

namespace {

constexpr int kCols = 640;
constexpr int kRows = 480;
// Odd, so the median is one sample's own value: index 150 has 150 samples on either side.
constexpr int kSamples = 301;

/// The feature values of one stage at integral position (x, y), normalised as the cascade does.
std::vector<float> stageValues(const StageLayout& stage, const Image<GRAY_32S>& sum,
                               const Image<GRAY_32F>& variance, int x, int y)
{
  // Wrapping the stage in a cascade of its own lets the evaluator's conversion and feature code
  // compute the values, so calibration and detection agree.
  CascadeLayout probe;
  probe.stages = {stage};
  const auto data = cascadeData(probe);
  const ImageClassificationCascadeSSE sse(data);
  std::vector<ImageClassificationCascadeSSE::CascadeStage> converted;
  ImageClassificationCascadeSSE::convert(sum.stepBytes() / 4, data, converted);
  std::vector<float> values(stage.features.size());
  // Kept at 1 or more, so a flat window cannot lead to a division by zero below.
  const float v = std::max(variance.pixelAt(x, y).get(), 1.0f);
  sse.computeCascadeStage(sum, x, y, converted[0],
                          1.0f / (std::sqrt(v) * kFaceWindow * kFaceWindow), values.data());
  return values;
}

// Needs one perceptron per value, in the same order. The comparison is strict: a value equal to
// the threshold gives the negative vote for either parity.
float memberSum(const StageLayout& stage, const std::vector<float>& values)
{
  float sum = 0.0f;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const PerceptronMember& m = stage.perceptrons[i];
    const bool positive =
        m.parity * static_cast<double>(values[i]) > m.parity * double(m.threshold);
    sum += (positive ? m.positive : m.negative) * m.weight;
  }
  return sum;
}

} // namespace

std::uint8_t benchBackground(int x, int y)
{
  // The bytes are added as int, so 200 + 170 is halved to 185 without wrapping.
  return static_cast<std::uint8_t>((stripesBackground(x, y) + noiseBackground(x, y)) / 2);
}

Level0ModelLayout searchBenchLevel0Model()
{
  // The calibration frame: the background with the schematic face 24 pixels wide at its centre,
  // whose window has its top-left pixel at (308, 228).
  const SchematicFace face{ov::vector::dVector3(0.0, 0.0, kSchematicFaceSize * 500 / 24), 0.0};
  const auto frame = schematicFaceImage(kCols, kRows, {face}, benchBackground);
  Image<GRAY_32S> sum;
  Image<GRAY_64F> squared;
  ov::image::ops::integral::sqrIntegral(*frame, sum, squared);
  const iVector2 windows(sum.cols() - kFaceWindow + 1, sum.rows() - kFaceWindow + 1);
  Image<GRAY_32F> variance;
  ov::image::ops::integral::variance(sum, squared,
                                     ov::geom::iRect2D(1, 1, windows[0] - 1, windows[1] - 1),
                                     iVector2(kFaceWindow, kFaceWindow), variance);
  // The face is centred at (319.5, 239.5) and its window starts 12 pixels before that, at 307.5
  // and 227.5, so the first covered pixels are 308 and 228.
  const int face_x = 308;
  const int face_y = 228;

  std::mt19937 rng(3605);
  std::vector<std::pair<int, int>> samples;
  // Positions run from 1 to windows − 2 on each axis, inside the rectangle for which the variance
  // was computed.
  for (int k = 0; k < kSamples; ++k)
    samples.emplace_back(1 + static_cast<int>(rng() % static_cast<unsigned>(windows[0] - 2)),
                         1 + static_cast<int>(rng() % static_cast<unsigned>(windows[1] - 2)));

  Level0ModelLayout model = schematicFaceLevel0Model();
  model.cascade.stages.clear();
  for (const int n : {3, 4, 5, 7, 10, 15, 20, 30, 50}) {
    StageLayout stage;
    for (int i = 0; i < n; ++i) {
      stage.features.push_back(randomFeature(rng, kFaceWindow, kFaceWindow));
      // Threshold and parity are provisional and replaced below; the weight, from 0.50 to 1.49, is
      // final.
      stage.perceptrons.push_back(
          {0.0f, 1, 1.0f, -1.0f, 0.5f + static_cast<float>(rng() % 100) / 100.0f});
    }
    std::vector<std::vector<float>> values;
    for (const auto& [x, y] : samples)
      values.push_back(stageValues(stage, sum, variance, x, y));
    // The face's window, taken over the positions next to it too.
    std::vector<float> face_values(static_cast<std::size_t>(n), 0.0f);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const std::vector<float> v = stageValues(stage, sum, variance, face_x + dx, face_y + dy);
        for (int i = 0; i < n; ++i)
          face_values[static_cast<std::size_t>(i)] += v[static_cast<std::size_t>(i)] / 9;
      }
    for (int i = 0; i < n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      std::vector<float> column;
      for (const std::vector<float>& v : values)
        column.push_back(v[u]);
      // Puts the median in the middle without a full sort. It reorders column, which is a copy, so
      // the samples in values stay aligned.
      std::nth_element(column.begin(), column.begin() + kSamples / 2, column.end());
      PerceptronMember& member = stage.perceptrons[u];
      member.threshold = column[kSamples / 2];
      // With this parity the face's averaged value votes positive, unless it equals the threshold
      // exactly.
      member.parity = face_values[u] > member.threshold ? qint8{1} : qint8{-1};
    }
    std::vector<float> sums;
    float sum_of_weights = 0.0f;
    for (const PerceptronMember& m : stage.perceptrons)
      sum_of_weights += m.weight;
    // Uses the thresholds and parities just set, so it must follow the loop over the members.
    for (const std::vector<float>& v : values)
      sums.push_back(memberSum(stage, v));
    std::nth_element(sums.begin(), sums.begin() + kSamples / 2, sums.end());
    // Divided by the total weight, the threshold lies between −1 and 1, and a window that every
    // member accepts reaches 1.
    stage.threshold = sums[kSamples / 2] / sum_of_weights;
    model.cascade.stages.push_back(stage);
  }
  return model;
}

QByteArray searchBenchModelFile()
{
  return level0ModelStream(searchBenchLevel0Model());
}

} // namespace ov::facedetection::test
