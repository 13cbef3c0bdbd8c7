#include "WeakLearners.h"

#include "CascadeEvaluator.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace posekit::landmarktrain {

namespace {

struct PerceptronResult
{
  double error = std::numeric_limits<double>::infinity();
  std::size_t split = 0; ///< the sorted position of the first value above the threshold
  int parity = 1;
  float threshold = 0.0f;
};

/// The threshold at which the evaluator's comparison ("threshold × parity < value × parity")
/// gives the positive label to `above` and not to `below` (parity +1), or the reverse.
float splitThreshold(float below, float above, int parity)
{
  const float mid = static_cast<float>(0.5 * (static_cast<double>(below) + above));
  if (parity > 0)
    return mid < above ? mid : below;
  return below < mid ? mid : above;
}

/// The index of the least value, ties to the lowest index.
template <class T, class Key> std::size_t leastIndex(const std::vector<T>& results, Key key)
{
  std::size_t best = 0;
  for (std::size_t i = 1; i < results.size(); ++i)
    if (key(results[i]) < key(results[best]))
      best = i;
  return best;
}

} // namespace

int threadCount(int threads)
{
  return threads > 0 ? threads : omp_get_max_threads();
}

PerceptronChoice bestPerceptron(const std::vector<WindowFeature>& features,
                                const StageSamples& samples, int threads)
{
  const std::size_t n = samples.windows.size();
  if (features.empty() || n == 0)
    throw std::invalid_argument("a perceptron needs features and samples");
  double total_pos = 0.0, total_neg = 0.0;
  for (std::size_t s = 0; s < n; ++s)
    (samples.labels[s] > 0.0f ? total_pos : total_neg) += samples.weights[s];

  std::vector<PerceptronResult> results(features.size());
  const long count = static_cast<long>(features.size());
#pragma omp parallel num_threads(threadCount(threads))
  {
    std::vector<float> values(n);
    std::vector<std::uint32_t> order(n);
#pragma omp for schedule(dynamic, 8)
    for (long f = 0; f < count; ++f) {
      const WindowFeature& feature = features[static_cast<std::size_t>(f)];
      for (std::size_t s = 0; s < n; ++s)
        values[s] = feature.value(samples.windows[s]);
      std::iota(order.begin(), order.end(), 0u);
      std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return values[a] < values[b] || (values[a] == values[b] && a < b);
      });
      PerceptronResult best;
      double pos = 0.0, neg = 0.0;
      for (std::size_t k = 1; k < n; ++k) {
        const std::uint32_t prev = order[k - 1];
        (samples.labels[prev] > 0.0f ? pos : neg) += samples.weights[prev];
        if (!(values[prev] < values[order[k]]))
          continue;
        const double above_positive = pos + (total_neg - neg);
        const double below_positive = neg + (total_pos - pos);
        if (above_positive < best.error)
          best = {above_positive, k, 1, 0.0f};
        if (below_positive < best.error)
          best = {below_positive, k, -1, 0.0f};
      }
      if (best.split > 0)
        best.threshold =
            splitThreshold(values[order[best.split - 1]], values[order[best.split]], best.parity);
      results[static_cast<std::size_t>(f)] = best;
    }
  }
  const std::size_t f = leastIndex(results, [](const PerceptronResult& r) { return r.error; });
  PerceptronChoice choice;
  choice.feature = f;
  choice.error = results[f].error;
  choice.perceptron.threshold = results[f].threshold;
  choice.perceptron.parity = results[f].parity;
  return choice;
}

std::vector<float> binRanges(const std::vector<WindowFeature>& features,
                             const StageSamples& samples, int threads)
{
  std::vector<float> ranges(features.size());
  const long count = static_cast<long>(features.size());
#pragma omp parallel for num_threads(threadCount(threads)) schedule(dynamic, 8)
  for (long f = 0; f < count; ++f) {
    float largest = 0.0f;
    for (const WindowView& w : samples.windows)
      largest = std::max(largest, std::abs(features[static_cast<std::size_t>(f)].value(w)));
    float range = 1.0f / 256.0f;
    while (range < largest && range < 1e30f)
      range *= 2.0f;
    ranges[static_cast<std::size_t>(f)] = range;
  }
  return ranges;
}

BinsChoice bestBins(const std::vector<WindowFeature>& features, const std::vector<float>& ranges,
                    const StageSamples& samples, int bin_count, int threads)
{
  const std::size_t n = samples.windows.size();
  if (features.empty() || n == 0 || ranges.size() != features.size())
    throw std::invalid_argument("response bins need features, their ranges and samples");
  if (bin_count < 2 || bin_count > 4096 || (bin_count & (bin_count - 1)) != 0)
    throw std::invalid_argument("the bin count must be a power of two from 2 to 4096");
  const auto bins = static_cast<std::size_t>(bin_count);
  auto member = [&](std::size_t f) {
    cascadestream::BinsMember b;
    b.minimum = -ranges[f];
    b.maximum = ranges[f];
    b.labels.assign(bins, 0.0f);
    return b;
  };

  std::vector<double> zs(features.size());
  const long count = static_cast<long>(features.size());
#pragma omp parallel num_threads(threadCount(threads))
  {
    std::vector<double> pos(bins), neg(bins);
#pragma omp for schedule(dynamic, 8)
    for (long fi = 0; fi < count; ++fi) {
      const auto f = static_cast<std::size_t>(fi);
      float offset = 0.0f, scale = 0.0f, last = 0.0f;
      CascadeEvaluator::binMapping(member(f), offset, scale, last);
      std::fill(pos.begin(), pos.end(), 0.0);
      std::fill(neg.begin(), neg.end(), 0.0);
      for (std::size_t s = 0; s < n; ++s) {
        const std::size_t b =
            CascadeEvaluator::binOf(features[f].value(samples.windows[s]), offset, scale, last);
        (samples.labels[s] > 0.0f ? pos : neg)[b] += samples.weights[s];
      }
      double z = 0.0;
      for (std::size_t b = 0; b < bins; ++b)
        z += std::sqrt(pos[b] * neg[b]);
      zs[f] = 2.0 * z;
    }
  }
  const std::size_t f = leastIndex(zs, [](double z) { return z; });

  BinsChoice choice;
  choice.feature = f;
  choice.z = zs[f];
  choice.bins = member(f);
  float offset = 0.0f, scale = 0.0f, last = 0.0f;
  CascadeEvaluator::binMapping(choice.bins, offset, scale, last);
  std::vector<double> pos(bins), neg(bins);
  for (std::size_t s = 0; s < n; ++s) {
    const std::size_t b =
        CascadeEvaluator::binOf(features[f].value(samples.windows[s]), offset, scale, last);
    (samples.labels[s] > 0.0f ? pos : neg)[b] += samples.weights[s];
  }
  const double epsilon = 1.0 / (2.0 * static_cast<double>(bins) * static_cast<double>(n));
  for (std::size_t b = 0; b < bins; ++b)
    choice.bins.labels[b] =
        static_cast<float>(0.5 * std::log((pos[b] + epsilon) / (neg[b] + epsilon)));
  return choice;
}

} // namespace posekit::landmarktrain
