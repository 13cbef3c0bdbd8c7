/*
 * Round-trips a small hand-built cascade through the writer and the library's loader, then checks
 * that malformed cascades are refused. Both tests start from the same valid two-stage cascade: one
 * serialises it and compares the loaded fields with the literals, the other spoils a copy per case
 * and expects a StreamError. The refusal cases index into particular stages and members, so the
 * shared cascade and the case table have to change together.
 */
#include "CascadeStreamWriter.h"

#include "posekit/learning/Perceptron.h"
#include "posekit/learning/ResponseBins.h"
#include "posekit/learning/tests/CascadeTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace cascade_stream_writer_test {

using namespace posekit::cascadestream;
using ov::learning::classifier::Perceptron;
using ov::learning::classifier::ResponseBins;

Cascade twoStages()
{
  Cascade c;
  c.window_size = {16, 16};
  c.object_size = {0.03, 0.03};
  c.anchor = {0.5, 0.5};
  Stage perceptrons;
  // The thresholds, weights and labels here are sums of powers of two, so 4-byte floats hold them
  // exactly and the reading test can compare with EXPECT_EQ.
  perceptrons.threshold = 0.25f;
  // Type 3 splits the 14 x 14 box into 2 x 2 cells of 7 steps; their 3 x 3 corners are the nine
  // points checked later, the last at (14, 14).
  perceptrons.features = {{0, featurePoints(0, 1, 2, 6, 3)}, {3, featurePoints(3, 0, 0, 14, 14)}};
  perceptrons.perceptrons = {{0.5f, 1, 1.0f, -1.0f, 0.75f}, {-0.125f, -1, 1.0f, -1.0f, 0.5f}};
  Stage bins;
  bins.threshold = -0.5f;
  // Three rows of 5 steps end at y = 15, the last corner inside a 16-corner window.
  bins.features = {{4, featurePoints(4, 3, 0, 2, 15)}};
  bins.bins = {{-2.0f, 2.0f, {0.5f, -1.0f, 0.25f, 3.0f}, 1.0f}};
  c.stages = {perceptrons, bins};
  return c;
}

TEST(CascadeStreamWriter, WritesWhatTheLibraryReads)
{
  const QByteArray file = cascadeFile(twoStages());
  EXPECT_EQ(file.left(12), QByteArray::fromHex("888888880000000b00000001"));
  const auto cascade = ov::learning::test::loadCascade(file);
  const auto& data = cascade.data();
  ASSERT_EQ(data.stages.size(), 2u);
  EXPECT_EQ(data.window_size, ov::vector::iVector2(16, 16));
  EXPECT_EQ(data.object_size, ov::vector::dVector2(0.03, 0.03));

  const auto& s0 = data.stages[0];
  ASSERT_EQ(s0.features.size(), 2u);
  EXPECT_EQ(s0.features[1].rectangle().type, 3);
  EXPECT_EQ(s0.features[1].points().size(), 9u);
  EXPECT_EQ(s0.features[1].points()[8], ov::vector::iVector2(14, 14));
  EXPECT_EQ(s0.strong_classifier.threshold(), 0.25f);
  EXPECT_EQ(s0.strong_classifier.sumOfWeights(), 1.25f);
  // A cast to a reference throws std::bad_cast if the loader built another kind of member, so the
  // kind is tested along with the values.
  const auto& p1 = dynamic_cast<const Perceptron&>(*s0.strong_classifier.weakClassifier(1).first);
  EXPECT_EQ(p1.threshold(), -0.125f);
  EXPECT_EQ(p1.parity(), -1);
  EXPECT_EQ(s0.strong_classifier.weakClassifier(1).second, 0.5f);

  const auto& s1 = data.stages[1];
  const auto& b = dynamic_cast<const ResponseBins&>(*s1.strong_classifier.weakClassifier(0).first);
  EXPECT_EQ(b.minResponse(), -2.0f);
  EXPECT_EQ(b.maxResponse(), 2.0f);
  EXPECT_EQ(b.codingBits(), 0);
  EXPECT_EQ(b.binLabels(), (std::vector<float>{0.5f, -1.0f, 0.25f, 3.0f}));
  EXPECT_EQ(s1.strong_classifier.threshold(), -0.5f);
}

TEST(CascadeStreamWriter, RefusesWhatTheEvaluatorsCannotTake)
{
  // Among the one-line rows, type 2 needs eight points where the type 0 feature has six, y = 16 is
  // one past the last corner, and a maximum of -2 equals that member's minimum.
  const struct
  {
    const char* what;
    std::function<void(Cascade&)> spoil;
  } cases[] = {
      {"a window of one corner",
       [](Cascade& c) {
         c.window_size = {1, 16};
       }},
      {"a window beyond 8-bit points",
       [](Cascade& c) {
         c.window_size = {128, 16};
       }},
      {"a stage without members",
       [](Cascade& c) {
         c.stages[1].features.clear();
         c.stages[1].bins.clear();
       }},
      {"both kinds in a stage",
       [](Cascade& c) {
         c.stages[1].perceptrons.push_back({});
         // The extra feature keeps one feature per member, so the mixture of kinds is the only
         // thing left to refuse.
         c.stages[1].features.push_back(c.stages[1].features[0]);
       }},
      {"a member without a feature", [](Cascade& c) { c.stages[0].features.pop_back(); }},
      {"points of another type", [](Cascade& c) { c.stages[0].features[0].type = 2; }},
      {"a point outside the window", [](Cascade& c) { c.stages[0].features[0].points[0][1] = 16; }},
      {"parity 0", [](Cascade& c) { c.stages[0].perceptrons[0].parity = 0; }},
      {"bins without labels", [](Cascade& c) { c.stages[1].bins[0].labels.clear(); }},
      {"bins without range", [](Cascade& c) { c.stages[1].bins[0].maximum = -2.0f; }},
  };
  for (const auto& row : cases) {
    Cascade c = twoStages();
    row.spoil(c);
    EXPECT_THROW(cascadeFile(c), StreamError) << row.what;
  }
  EXPECT_TRUE(featurePoints(2, 0, 0, 4, 3).empty()) << "four columns do not split in three";
}

} // namespace cascade_stream_writer_test
