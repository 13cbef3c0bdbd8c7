#include "posekit/learning/ImageClassificationCascadeSSE.h"

#include "posekit/learning/ImageClassificationCascade.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/tests/CascadeTesting.h"
#include "posekit/learning/tests/ModelStreamTesting.h"
#include "posekit/learning/tests/StrongClassifierTestAccess.h"
#include "posekit/numerics/AlignedMemoryBlock.h"

#include <gtest/gtest.h>

#include <string>

namespace image_classification_cascade_sse_test {

using namespace ov::learning::test;
using ov::learning::cascade::ImageClassificationCascade;
using ov::learning::cascade::ImageClassificationCascadeData;
using ov::learning::cascade::ImageClassificationCascadeSSE;
using ov::learning::cascade::RectangleFeature;
using ov::learning::classifier::Perceptron;
using ov::learning::classifier::StrongClassifier;
using ov::learning::classifier::StrongClassifierTestAccess;
namespace weakclassifier = ov::learning::classifier::weakclassifier;

std::string buildFailure(const ImageClassificationCascadeData& data)
{
  try {
    const ImageClassificationCascadeSSE sse(data);
  } catch (const ov::exception::InternalException& e) {
    return e.message().toStdString();
  }
  return "(built)";
}

std::string precondition(const std::string& text)
{
  return "An internal error has occured: Precondition failed: " + text;
}

// One perceptron stage over the features.
CascadeLayout stageOf(const std::vector<FeatureLayout>& features)
{
  StageLayout s;
  s.features = features;
  s.perceptrons.resize(features.size());
  CascadeLayout c;
  c.stages.push_back(s);
  return c;
}

TEST(CascadeBuild, RequiresTheWeightPatternOfEachPointCount)
{
  const struct
  {
    int type;
    std::vector<int> weights;
    const char* failure;
  } rows[] = {
      {0, {1, -2, -1, 2, 1, 1}, "rect.weights()[5]==-1"},
      {1, {1, -2, -1, 2, 1}, "rect.weights().size()==6"},
      {1, {-1, -2, -1, 2, 1, -1}, "rect.weights()[0]==1"},
      {2, {1, 3, -1, 3, 3, -1, -3, 1}, "rect.weights()[1]==-3"},
      {4, {1, -3, -1, 3, 3, -1, -3, -1}, "rect.weights()[7]==1"},
      {3, {1, -2, 1, -2, 2, -2, 1, -2, 1}, "rect.weights()[4]==4"},
      {3, {1, -2, 1, -2, 4, -2, 1, -2, 1, 0}, "rect.weights().size()==9"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.failure);
    FeatureLayout bad = rectangleLayout(r.type, 1, 1, 2, 2);
    bad.weights = r.weights;
    EXPECT_EQ(buildFailure(cascadeData(stageOf({rectangleLayout(0, 0, 0, 3, 3), bad}))),
              precondition(r.failure));
  }
  for (int type = 0; type < 5; ++type)
    EXPECT_EQ(buildFailure(cascadeData(stageOf({rectangleLayout(type, 1, 1, 2, 2)}))), "(built)");

  // Any other number of points is refused as a load error of the cascade file.
  FeatureLayout seven = rectangleLayout(0, 0, 0, 2, 2);
  seven.points.push_back({5, 5});
  seven.weights.push_back(1);
  const QByteArray file = cascadeFile(stageOf({seven}));
  const LoadFailure failure = loadFailureOf([&] { loadCascade(file); });
  EXPECT_EQ(failure.code, 1102);
  EXPECT_EQ(failure.message, "File load failed: Rectangle type not supported");
}

// Data made in memory cannot pass what the readers refuse.
TEST(CascadeBuild, DataMadeInMemoryMeetsTheReadersRules)
{
  CascadeLayout shape = stageOf({rectangleLayout(0, 0, 0, 3, 3), rectangleLayout(4, 2, 2, 4, 2)});
  shape.stages.push_back(stageOf({rectangleLayout(3, 5, 5, 3, 3)}).stages[0]);
  const ImageClassificationCascadeData valid = cascadeData(shape);
  ASSERT_EQ(buildFailure(valid), "(built)");

  const struct
  {
    const char* failure;
    std::function<void(ImageClassificationCascadeData&)> change;
  } rows[] = {
      {"detail::windowIsUsable(data.window_size)",
       [](ImageClassificationCascadeData& d) { d.window_size = ov::vector::iVector2(24, 1); }},
      {"detail::featuresMatchClassifiers(stage)",
       [](ImageClassificationCascadeData& d) { d.stages[1].features.clear(); }},
      {"detail::pointsInsideWindow(feature, data.window_size)",
       [](ImageClassificationCascadeData& d) {
         const FeatureLayout f = rectangleLayout(0, 20, 0, 2, 2); // reaches corner 24
         std::vector<RectangleFeature::Point> points;
         for (const auto& [x, y] : f.points)
           points.emplace_back(x, y);
         d.stages[0].features[1] =
             RectangleFeature(0, points, std::vector<std::int32_t>(f.weights.begin(),
                                                                   f.weights.end()));
       }},
      {"n > 0", [](ImageClassificationCascadeData& d) { d.stages.emplace_back(); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.failure);
    ImageClassificationCascadeData data = valid;
    r.change(data);
    EXPECT_EQ(buildFailure(data), precondition(r.failure));

    ImageClassificationCascade cascade;
    cascade = valid;
    EXPECT_THROW(cascade = data, ov::exception::InternalException);
    EXPECT_EQ(cascade.data().stages.size(), 2u);
    EXPECT_EQ(cascade.data().window_size, ov::vector::iVector2(24, 24));
  }
}

TEST(CascadeBuild, RecordsFollowTheFeatureOrderOfConvert)
{
  // Perceptron stage: features of 9, 6, 8, 6 and 8 points give record order 1, 3, 2, 4, 0.
  StageLayout perceptrons;
  perceptrons.threshold = 0.3f;
  for (const int type : {3, 0, 2, 1, 4})
    perceptrons.features.push_back(rectangleLayout(type, 1, 2, 3, 2));
  for (int i = 0; i < 5; ++i)
    perceptrons.perceptrons.push_back({0.5f + static_cast<float>(i), i % 2 ? qint8{-1} : qint8{1},
                                       1.0f + static_cast<float>(i), -1.0f - static_cast<float>(i),
                                       0.1f * static_cast<float>(i + 1)});
  // Response-bin stage: 8, 6 and 9 points give record order 1, 0, 2.
  StageLayout bins;
  bins.weak_type = weakclassifier::MAP_BINS;
  bins.threshold = -0.7f;
  for (const int type : {2, 0, 3})
    bins.features.push_back(rectangleLayout(type, 0, 0, 2, 2));
  for (int i = 0; i < 3; ++i)
    bins.bins.push_back({static_cast<float>(i), static_cast<float>(i + 2),
                         std::vector<float>(static_cast<std::size_t>(i + 1), 0.5f * (i + 1)),
                         0.25f * static_cast<float>(i + 1)});
  CascadeLayout shape;
  shape.stages = {perceptrons, bins};
  const ImageClassificationCascadeData data = cascadeData(shape);
  const ImageClassificationCascadeSSE sse(data);
  ASSERT_EQ(sse.classifiers().size(), 2u);
  EXPECT_EQ(sse.maxFeatures(), 5u);

  const auto& p = sse.classifiers()[0];
  EXPECT_TRUE(p.bin_classifications.empty());
  ASSERT_EQ(p.parameters->size(), 25u);
  const int perceptron_order[] = {1, 3, 2, 4, 0};
  for (int pos = 0; pos < 5; ++pos) {
    const PerceptronMember& m = perceptrons.perceptrons[perceptron_order[pos]];
    const float* r = p.parameters->ptr() + pos * 5;
    SCOPED_TRACE(pos);
    EXPECT_EQ(r[0], m.threshold * static_cast<float>(m.parity));
    EXPECT_EQ(r[1], static_cast<float>(m.parity));
    EXPECT_EQ(r[2], m.positive);
    EXPECT_EQ(r[3], m.negative);
    EXPECT_EQ(r[4], m.weight);
  }
  // One single-precision product of the threshold and the sum of weights.
  const StrongClassifier& strong = data.stages[0].strong_classifier;
  EXPECT_EQ(p.threshold, strong.threshold() * strong.sumOfWeights());

  const auto& b = sse.classifiers()[1];
  ASSERT_EQ(b.parameters->size(), 12u);
  ASSERT_EQ(b.bin_classifications.size(), 3u);
  const int bin_order[] = {1, 0, 2};
  for (int pos = 0; pos < 3; ++pos) {
    const int i = bin_order[pos];
    const BinMember& m = bins.bins[i];
    const float* r = b.parameters->ptr() + pos * 4;
    SCOPED_TRACE(pos);
    EXPECT_EQ(r[0], m.minimum);
    EXPECT_EQ(r[1], static_cast<float>(m.labels.size()) / (m.maximum - m.minimum));
    EXPECT_EQ(r[2], static_cast<float>(m.labels.size() - 1));
    EXPECT_EQ(r[3], m.weight);
    EXPECT_EQ(b.bin_classifications[pos], m.labels);
  }

  std::vector<ImageClassificationCascadeSSE::CascadeStage> converted;
  ImageClassificationCascadeSSE::convert(100, data, converted);
  ASSERT_EQ(converted.size(), 2u);
  const auto& c = converted[0];
  EXPECT_EQ(c.pixels_per_line, 100);
  ASSERT_EQ(c.rect6.size(), 2u);
  ASSERT_EQ(c.rect8.size(), 2u);
  ASSERT_EQ(c.rect9.size(), 1u);
  const auto expectEntry = [&](const auto& entry, int index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(entry.feature_index, index);
    const FeatureLayout& f = perceptrons.features[index];
    for (std::size_t j = 0; j < f.points.size(); ++j) {
      EXPECT_EQ(entry.offsets[j], f.points[j].second * 100 + f.points[j].first);
      EXPECT_EQ(entry.weights[j], f.weights[j]);
    }
  };
  expectEntry(c.rect6[0], 1);
  expectEntry(c.rect6[1], 3);
  expectEntry(c.rect8[0], 2);
  expectEntry(c.rect8[1], 4);
  expectEntry(c.rect9[0], 0);
}

TEST(CascadeBuild, RefusesWhatNoEvaluatorTakes)
{
  struct Stranger : Perceptron
  {
    int classifierType() const override { return 7; }
  };
  StrongClassifier strangers;
  StrongClassifierTestAccess::members(strangers).emplace_back(std::make_shared<Stranger>(), 1.0f);
  const FeatureLayout f = rectangleLayout(0, 0, 0, 1, 1);
  std::vector<RectangleFeature::Point> points;
  for (const auto& [x, y] : f.points)
    points.emplace_back(x, y);
  const RectangleFeature six(0, points, {1, -2, -1, 2, 1, -1});
  points.emplace_back(3, 3);
  const RectangleFeature seven(0, points, {1, -2, -1, 2, 1, -1, 1});

  ImageClassificationCascadeSSE sse;
  EXPECT_EQ(loadFailureOf([&] { sse.addStage(strangers, {six}); }).message,
            "File load failed: Unknown weak classifier type");
  EXPECT_EQ(loadFailureOf([&] { sse.addStage(strangers, {seven}); }).message,
            "File load failed: Rectangle type not supported");
  try {
    sse.addStage(StrongClassifier(), {});
    ADD_FAILURE() << "added";
  } catch (const ov::exception::InternalException& e) {
    EXPECT_EQ(e.message().toStdString(),
              precondition("strong_classifier.numberOfWeakClassifiers()>0"));
  }
  EXPECT_TRUE(sse.classifiers().empty());

  ImageClassificationCascadeData data;
  data.window_size = ov::vector::iVector2(8, 8);
  data.stages.emplace_back();
  data.stages[0].features = {seven};
  std::vector<ImageClassificationCascadeSSE::CascadeStage> converted;
  EXPECT_EQ(loadFailureOf([&] { ImageClassificationCascadeSSE::convert(16, data, converted); })
                .message,
            "File load failed: Rectangle type not supported");
}

} // namespace image_classification_cascade_sse_test
