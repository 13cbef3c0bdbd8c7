/*
 * Checks a flattened copy of a strong classifier: each member votes on its own response, the votes
 * are weighted and summed, and the result is 1 when the sum reaches threshold times total weight,
 * otherwise -1. Most classifiers are read from bytes assembled in the tests; sets that mix member
 * types are put together through StrongClassifierTestAccess. Besides fixed cases, random
 * classifiers are compared with a plain vote over the source's members. The global allocation
 * operators are replaced to count allocations, which affects the whole program this is linked
 * into.
 */
#include "posekit/learning/StrongClassifierOptimised.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/learning/Perceptron.h"
#include "posekit/learning/ResponseBins.h"
#include "posekit/learning/StrongClassifier.h"
#include "posekit/learning/tests/ModelStreamTesting.h"
#include "posekit/learning/tests/StrongClassifierTestAccess.h"

#include <boost/math/policies/error_handling.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>

// Counts the allocations of the whole test program, to show that classify makes none.
namespace strong_classifier_optimised_test {
// Set to zero at compile time, so allocations made while other globals are being constructed are
// counted correctly. It is atomic because any thread may allocate.
std::atomic<long> g_allocations{0};
} // namespace strong_classifier_optimised_test
// Replacement operators have to be at global scope, which is why the namespace closes before them
// and opens again afterwards. The default array form calls this one, so arrays are counted too.
void* operator new(std::size_t size)
{
  ++strong_classifier_optimised_test::g_allocations;
  // malloc(0) may return null, but operator new must return a valid pointer even for size 0, so
  // one byte is requested.
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so both the plain and the sized delete must hand it to free.
void operator delete(void* p) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

namespace strong_classifier_optimised_test {

using ov::learning::classifier::Perceptron;
using ov::learning::classifier::ResponseBins;
using ov::learning::classifier::StrongClassifier;
using ov::learning::classifier::StrongClassifierOptimised;
using ov::learning::classifier::StrongClassifierTestAccess;
using namespace ov::learning::test;
namespace weakclassifier = ov::learning::classifier::weakclassifier;

StrongClassifier readStrong(const QByteArray& bytes)
{
  return readObject(bytes, StrongClassifier());
}

StrongClassifier twoPerceptrons(float threshold)
{
  // Each perceptron votes 1 for a response above 0 and -1 otherwise, with weight 1. The total
  // weight is 2, so threshold 0.5 asks for a sum of at least 1 and threshold 0 for at least 0.
  return readStrong(ModelStreamWriter()
                        .strong(threshold, 2)
                        .weakHeader(weakclassifier::PERCEPTRON)
                        .perceptron(0, 1, 1, -1)
                        .f32(1)
                        .perceptron(0, 1, 1, -1)
                        .f32(1)
                        .bytes());
}

TEST(StrongClassifierOptimised, PerceptronVotes)
{
  const StrongClassifierOptimised half(twoPerceptrons(0.5f));
  const StrongClassifierOptimised zero(twoPerceptrons(0.0f));
  const struct
  {
    const StrongClassifierOptimised* c;
    float r0, r1;
    float expected;
  } rows[] = {
      {&half, 1, 1, 1},
      {&half, 1, -1, -1},
      {&half, -1, -1, -1},
      {&zero, 1, -1, 1}, // a sum equal to the bound accepts
      {&half, 0, 1, -1}, // a response equal to the threshold takes the negative label
      {&half, std::numeric_limits<float>::quiet_NaN(), 1, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << "threshold " << r.c->threshold() << ", " << r.r0 << ", " << r.r1);
    const float responses[] = {r.r0, r.r1};
    EXPECT_EQ(r.c->classify(responses), r.expected);
  }
  EXPECT_EQ(half.classifierType(), weakclassifier::PERCEPTRON);
  ASSERT_EQ(half.perceptrons().size(), 2u);
  EXPECT_TRUE(half.bins().empty());
  EXPECT_EQ(half.sumOfWeights(), 2.0f);
}

TEST(StrongClassifierOptimised, BinVotesOutliveTheirStrongClassifier)
{
  // Declared outside the inner block so that it outlives the source. A copy that kept pointers
  // into the source's bins would then read freed memory.
  std::unique_ptr<StrongClassifierOptimised> c;
  {
    const StrongClassifier strong = readStrong(ModelStreamWriter()
                                                   .strong(0.25f, 1)
                                                   .weakHeader(weakclassifier::MAP_BINS)
                                                   .binsRaw(0, 1, {0.1f, 0.2f, 0.3f, 0.4f})
                                                   .f32(2)
                                                   .bytes());
    c = std::make_unique<StrongClassifierOptimised>(strong);
  }
  // The bound is 0.25·2 = 0.5, so label 0.3 accepts with 0.6 and label 0.2 rejects with 0.4. The
  // responses 5.0 and −3.0 lie outside the range 0 to 1 and are decided like its upper and lower
  // ends.
  const std::pair<float, float> rows[] = {{0.6f, 1}, {0.1f, -1}, {5.0f, 1}, {-3.0f, -1}};
  for (const auto& [response, expected] : rows)
    EXPECT_EQ(c->classify(&response), expected) << response;
  ASSERT_EQ(c->bins().size(), 1u);
  EXPECT_EQ(c->bins()[0].bin_labels, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(c->bins()[0].weight, 2.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Finding a bin rounds the response, and Boost's rounding throws for NaN, whereas a perceptron
  // simply votes negative.
  EXPECT_THROW(c->classify(&nan), boost::math::rounding_error);
}

TEST(StrongClassifierOptimised, RefusesEmptyMixedAndUnknownMembers)
{
  // Returns the failure message, or "(accepted)" when construction succeeds, so a missing refusal
  // shows up as a text mismatch. It also checks that the failure was raised in the constructor
  // itself.
  const auto failureOf = [](const StrongClassifier& strong) -> std::string {
    try {
      StrongClassifierOptimised c(strong);
    } catch (const ov::exception::InternalException& e) {
      EXPECT_EQ(e.trace().front().function.toStdString(),
                "ov::learning::classifier::StrongClassifierOptimised::StrongClassifierOptimised");
      return e.message().toStdString();
    }
    return "(accepted)";
  };
  EXPECT_EQ(failureOf(StrongClassifier()),
            "An internal error has occured: Precondition failed: n > 0");

  // The stream helpers write the type once for all members, so a mixed set cannot come from bytes;
  // the third member is appended directly.
  StrongClassifier mixed = twoPerceptrons(0.5f);
  StrongClassifierTestAccess::members(mixed).emplace_back(
      std::make_shared<ResponseBins>(weakclassifier::CONFIDENCE_BINS), 1.0f);
  EXPECT_EQ(failureOf(mixed),
            "An internal error has occured: Checkcondition failed: "
            "strong_classifier.weakClassifier(i).first->classifierType() == _classifier_type");

  // Both bin modes are still two types.
  StrongClassifier modes;
  StrongClassifierTestAccess::members(modes).emplace_back(
      std::make_shared<ResponseBins>(weakclassifier::CONFIDENCE_BINS), 1.0f);
  StrongClassifierTestAccess::members(modes).emplace_back(
      std::make_shared<ResponseBins>(weakclassifier::MAP_BINS), 1.0f);
  EXPECT_NE(failureOf(modes).find("== _classifier_type"), std::string::npos);

  // Reports a type that none of the known ones has. As the sole member it sets the expected type
  // itself, so the mismatch check cannot fire and the check for known types must.
  struct Stranger : Perceptron
  {
    int classifierType() const override { return 7; }
  };
  StrongClassifier unknown;
  StrongClassifierTestAccess::members(unknown).emplace_back(std::make_shared<Stranger>(), 1.0f);
  EXPECT_EQ(failureOf(unknown),
            "An internal error has occured: Checkcondition failed: "
            "classifier_type == weakclassifier::PERCEPTRON || classifier_type == "
            "weakclassifier::CONFIDENCE_BINS || classifier_type == weakclassifier::MAP_BINS");
}

// Random strong classifiers of either kind, decided on random responses (some far outside the
// bins' ranges) exactly as the weighted vote of the members' own classify.
TEST(StrongClassifierOptimised, DecidesAsTheWeightedVoteOfItsMembers)
{
  // A fixed starting value repeats the same draws from run to run, so a failing trial can be found
  // again from the type, trial and draw in the message.
  std::mt19937 rng(26);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  std::uniform_int_distribution<int> count(1, 40);
  int accepted = 0;
  int rejected = 0;
  for (const int type : {weakclassifier::PERCEPTRON, weakclassifier::CONFIDENCE_BINS}) {
    for (int trial = 0; trial < 20; ++trial) {
      const int n = count(rng);
      ModelStreamWriter w;
      // The threshold stays within ±0.5, near the middle of the possible votes, so that both
      // decisions occur often.
      w.strong(uniform(rng) * 0.25f, static_cast<quint32>(n)).weakHeader(static_cast<qint8>(type));
      for (int i = 0; i < n; ++i) {
        if (type == weakclassifier::PERCEPTRON) {
          w.perceptron(uniform(rng), rng() % 2 ? 1 : -1, uniform(rng), uniform(rng));
        } else {
          std::vector<float> labels(static_cast<std::size_t>(count(rng)));
          for (float& label : labels)
            label = uniform(rng);
          const float lo = uniform(rng);
          // The added 0.1 keeps the upper end above the lower one even when the drawn width is 0.
          w.binsRaw(lo, lo + 0.1f + std::abs(uniform(rng)), labels);
        }
        // The added 0.01 keeps each weight positive.
        w.f32(std::abs(uniform(rng)) + 0.01f);
      }
      const StrongClassifier strong = readStrong(w.bytes());
      const StrongClassifierOptimised optimised(strong);

      std::vector<float> responses(static_cast<std::size_t>(n));
      for (int k = 0; k < 200; ++k) {
        for (float& r : responses)
          r = uniform(rng) * 2.0f;
        float s = 0.0f;
        for (int i = 0; i < n; ++i) {
          const auto& [wc, weight] = strong.weakClassifier(static_cast<unsigned>(i));
          // The product and the sum are formed in double and cut to float after each member. The
          // order and the rounding matter: a sum next to the bound could otherwise fall on the
          // other side and the exact comparison would fail.
          s = static_cast<float>(static_cast<double>(weight) * wc->classify(responses[i]) + s);
        }
        const float bound =
            static_cast<float>(static_cast<double>(strong.threshold()) * strong.sumOfWeights());
        const float expected = s >= bound ? 1.0f : -1.0f;
        ASSERT_EQ(optimised.classify(responses.data()), expected)
            << "type " << type << ", trial " << trial << ", draw " << k;
        (expected > 0 ? accepted : rejected) += 1;
      }
    }
  }
  // Both decisions are common, so the comparison is not of one constant answer.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(rejected, 1000);
}

TEST(StrongClassifierOptimised, ClassifyAllocatesNothing)
{
  const StrongClassifierOptimised perceptrons(twoPerceptrons(0.5f));
  const StrongClassifierOptimised bins(readStrong(ModelStreamWriter()
                                                      .strong(0.25f, 2)
                                                      .weakHeader(weakclassifier::MAP_BINS)
                                                      .binsRaw(0, 1, {0.1f, 0.2f, 0.3f, 0.4f})
                                                      .f32(2)
                                                      .binsRaw(-1, 1, {1, -1})
                                                      .f32(1)
                                                      .bytes()));
  const float responses[] = {0.3f, -0.7f};
  // Taken after both classifiers are built, since construction may allocate.
  const long before = g_allocations.load();
  int accepted = 0;
  for (int i = 0; i < 100; ++i)
    accepted += (perceptrons.classify(responses) > 0) + (bins.classify(responses) > 0);
  EXPECT_EQ(g_allocations.load(), before);
  // The perceptrons vote 1 − 1 = 0, below their bound 1, and never accept. The bins have the bound
  // 0.25·3 = 0.75: the second member alone adds 1 for its lower label and the first adds at least
  // 0.2, so they accept each of the 100 times.
  EXPECT_EQ(accepted, 100);
}

} // namespace strong_classifier_optimised_test
