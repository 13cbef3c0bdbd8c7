// The flattened strong classifier, the inner loop of every cascade stage: one
// call per search window and stage, over one feature response per member.
// Compared with the weighted vote through the members' own virtual classify.

#include "posekit/learning/StrongClassifier.h"
#include "posekit/learning/StrongClassifierOptimised.h"
#include "posekit/learning/WeakClassifierInterface.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QIODevice>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

namespace weakclassifier = ov::learning::classifier::weakclassifier;
using ov::learning::classifier::StrongClassifier;
using ov::learning::classifier::StrongClassifierOptimised;

// A strong classifier of n random members of one type, read from its stream at version 11.
StrongClassifier randomStrong(int type, int n)
{
  // The fixed seed gives both benchmarks the same members for the same type and count, so their
  // times can be compared.
  std::mt19937 rng(27);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Writer and reader must use the same version. This one stores a float in 32 bits, where later
    // versions by default widen it to 64.
    out.setVersion(QDataStream::Qt_4_5);
    // The casts fix how many bytes each field takes. The type is written once, ahead of the
    // members, so all of them share it.
    out << quint32{1} << 0.1f << static_cast<quint32>(n) << quint32{1} << static_cast<qint8>(type);
    for (int i = 0; i < n; ++i) {
      if (type == weakclassifier::PERCEPTRON) {
        out << quint32{1} << u(rng) << static_cast<qint8>(rng() % 2 ? 1 : -1) << 1.0f << -1.0f;
      } else {
        // The 16 announces the number of values that follow, so it has to match the loop's bound.
        out << quint32{2} << -1.0f << 1.0f << quint8{0} << quint32{16};
        for (int k = 0; k < 16; ++k)
          out << u(rng);
      }
      // Moves the draw into 0.5 to 2.5, so the value is never zero or negative.
      out << (u(rng) + 1.5f);
    }
  }
  QDataStream in(bytes);
  in.setVersion(QDataStream::Qt_4_5);
  StrongClassifier strong;
  in >> strong;
  return strong;
}

std::vector<float> randomResponses(std::size_t n)
{
  std::mt19937 rng(28);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  // Room for 64 windows of n responses each, one after another.
  std::vector<float> r(n * 64);
  for (float& x : r)
    x = u(rng);
  return r;
}

void BM_OptimisedClassify(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(1));
  const StrongClassifierOptimised c(randomStrong(static_cast<int>(state.range(0)), n));
  const std::vector<float> responses = randomResponses(static_cast<std::size_t>(n));
  std::size_t window = 0;
  for (auto _ : state) {
    // Cycles through the 64 windows so that successive calls see different responses. With n = 50,
    // window 65 wraps to row 1 and starts at response 50.
    benchmark::DoNotOptimize(c.classify(responses.data() + (window % 64) * n));
    ++window;
  }
  // An item is one member, not one window, so the rate is comparable across classifier sizes.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_OptimisedClassify)
    ->ArgNames({"type", "members"})
    ->Args({weakclassifier::PERCEPTRON, 50})
    ->Args({weakclassifier::CONFIDENCE_BINS, 50});

void BM_MemberVote(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(1));
  const StrongClassifier c = randomStrong(static_cast<int>(state.range(0)), n);
  const std::vector<float> responses = randomResponses(static_cast<std::size_t>(n));
  std::size_t window = 0;
  for (auto _ : state) {
    const float* r = responses.data() + (window % 64) * n;
    float s = 0.0f;
    for (unsigned i = 0; i < c.numberOfWeakClassifiers(); ++i) {
      const auto& [wc, weight] = c.weakClassifier(i);
      // Each product and sum is formed in double and then rounded back to float, so the rounding
      // depends on the order of the members.
      s = static_cast<float>(static_cast<double>(weight) * wc->classify(r[i]) + s);
    }
    // The threshold is a share of the total weight. Its scaling is inside the loop and counts
    // towards the time.
    benchmark::DoNotOptimize(s >= c.threshold() * c.sumOfWeights());
    ++window;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
// Same arguments as the flattened benchmark, so the results pair up line by line.
BENCHMARK(BM_MemberVote)
    ->ArgNames({"type", "members"})
    ->Args({weakclassifier::PERCEPTRON, 50})
    ->Args({weakclassifier::CONFIDENCE_BINS, 50});

} // namespace
