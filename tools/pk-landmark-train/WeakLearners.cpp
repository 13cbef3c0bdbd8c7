#include "WeakLearners.h"

#include "CascadeEvaluator.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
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

/// The bits of a float as an unsigned number of the same order (for finite values).
std::uint32_t orderedBits(float value)
{
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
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

PerceptronSearch::PerceptronSearch(const std::vector<WindowFeature>& features,
                                   const StageSamples& samples, int threads)
    : _features(features), _samples(samples)
{
  const std::size_t n = samples.windows.size();
  if (features.empty() || n == 0)
    throw std::invalid_argument("a perceptron needs features and samples");
  _words = (n + 63) / 64;
  _rises.assign(features.size() * _words, 0);
  if (n <= 65536)
    sortAll(_order16, threads);
  else
    sortAll(_order32, threads);
}

template <class Index> void PerceptronSearch::sortAll(std::vector<Index>& order, int threads)
{
  const std::size_t n = _samples.windows.size();
  order.resize(_features.size() * n);
  const long count = static_cast<long>(_features.size());
#pragma omp parallel num_threads(threadCount(threads))
  {
    std::vector<float> values(n);
    std::vector<std::uint64_t> keys(n);
#pragma omp for schedule(dynamic, 8)
    for (long fi = 0; fi < count; ++fi) {
      const auto f = static_cast<std::size_t>(fi);
      for (std::size_t s = 0; s < n; ++s) {
        values[s] = _features[f].value(_samples.windows[s]);
        keys[s] = std::uint64_t{orderedBits(values[s])} << 32 | s;
      }
      // Sorting the values with their indices in one word keeps the sort off the values'
      // memory; equal values (+0 and -0 among them) are never split, so their order within a
      // run does not matter.
      std::sort(keys.begin(), keys.end());
      Index* out = order.data() + f * n;
      std::uint64_t* rises = _rises.data() + f * _words;
      for (std::size_t k = 0; k < n; ++k) {
        out[k] = static_cast<Index>(static_cast<std::uint32_t>(keys[k]));
        if (k > 0 && values[out[k - 1]] < values[out[k]])
          rises[k / 64] |= std::uint64_t{1} << (k % 64);
      }
    }
  }
}

template <class Index>
PerceptronChoice PerceptronSearch::bestOf(const std::vector<Index>& order, int threads) const
{
  const std::size_t n = _samples.windows.size();
  double total_pos = 0.0, total_neg = 0.0;
  for (std::size_t s = 0; s < n; ++s)
    (_samples.labels[s] > 0.0f ? total_pos : total_neg) += _samples.weights[s];
  // Weights with the label's sign, so that the sweep reads one array.
  std::vector<double> signed_weights(n);
  for (std::size_t s = 0; s < n; ++s)
    signed_weights[s] = _samples.labels[s] > 0.0f ? _samples.weights[s] : -_samples.weights[s];

  std::vector<PerceptronResult> results(_features.size());
  const long count = static_cast<long>(_features.size());
#pragma omp parallel for num_threads(threadCount(threads)) schedule(dynamic, 16)
  for (long fi = 0; fi < count; ++fi) {
    const auto f = static_cast<std::size_t>(fi);
    const Index* sorted = order.data() + f * n;
    const std::uint64_t* rises = _rises.data() + f * _words;
    PerceptronResult best;
    double pos = 0.0, neg = 0.0;
    for (std::size_t k = 1; k < n; ++k) {
      const double w = signed_weights[sorted[k - 1]];
      (w > 0.0 ? pos : neg) += w > 0.0 ? w : -w;
      if ((rises[k / 64] >> (k % 64) & 1u) == 0)
        continue;
      // Errors when the values above the split are the positive ones (parity +1), and when
      // the ones below are (parity -1).
      const double error_above = pos + (total_neg - neg);
      const double error_below = neg + (total_pos - pos);
      if (error_above < best.error)
        best = {error_above, k, 1, 0.0f};
      if (error_below < best.error)
        best = {error_below, k, -1, 0.0f};
    }
    results[f] = best;
  }
  const std::size_t f = leastIndex(results, [](const PerceptronResult& r) { return r.error; });
  PerceptronChoice choice;
  choice.feature = f;
  choice.error = results[f].error;
  choice.perceptron.parity = results[f].parity;
  if (results[f].split > 0) {
    const Index* sorted = order.data() + f * n;
    choice.perceptron.threshold = splitThreshold(
        _features[f].value(_samples.windows[sorted[results[f].split - 1]]),
        _features[f].value(_samples.windows[sorted[results[f].split]]), results[f].parity);
  }
  return choice;
}

PerceptronChoice PerceptronSearch::best(int threads) const
{
  return _order32.empty() ? bestOf(_order16, threads) : bestOf(_order32, threads);
}

PerceptronChoice bestPerceptron(const std::vector<WindowFeature>& features,
                                const StageSamples& samples, int threads)
{
  return PerceptronSearch(features, samples, threads).best(threads);
}

BinsSearch::BinsSearch(const std::vector<WindowFeature>& features, const StageSamples& samples,
                       int bin_count, int threads)
    : _features(features), _samples(samples)
{
  const std::size_t n = samples.windows.size();
  if (features.empty() || n == 0)
    throw std::invalid_argument("response bins need features and samples");
  if (bin_count < 2 || bin_count > 4096 || (bin_count & (bin_count - 1)) != 0)
    throw std::invalid_argument("the bin count must be a power of two from 2 to 4096");
  _bins = static_cast<std::size_t>(bin_count);
  _ranges.resize(features.size());
  _bin_of.resize(features.size() * n);
  const long count = static_cast<long>(features.size());
#pragma omp parallel num_threads(threadCount(threads))
  {
    std::vector<float> values(n);
#pragma omp for schedule(dynamic, 8)
    for (long fi = 0; fi < count; ++fi) {
      const auto f = static_cast<std::size_t>(fi);
      float largest = 0.0f;
      for (std::size_t s = 0; s < n; ++s) {
        values[s] = features[f].value(samples.windows[s]);
        largest = std::max(largest, std::abs(values[s]));
      }
      float range = 1.0f / 256.0f;
      while (range < largest && range < 1e30f)
        range *= 2.0f;
      _ranges[f] = range;
      float offset = 0.0f, scale = 0.0f, last = 0.0f;
      CascadeEvaluator::binMapping(member(f), offset, scale, last);
      std::uint16_t* bins = _bin_of.data() + f * n;
      for (std::size_t s = 0; s < n; ++s)
        bins[s] =
            static_cast<std::uint16_t>(CascadeEvaluator::binOf(values[s], offset, scale, last));
    }
  }
}

cascadestream::BinsMember BinsSearch::member(std::size_t feature) const
{
  cascadestream::BinsMember b;
  b.minimum = -_ranges[feature];
  b.maximum = _ranges[feature];
  b.labels.assign(_bins, 0.0f);
  return b;
}

BinsChoice BinsSearch::best(int threads) const
{
  const std::size_t n = _samples.windows.size();
  std::vector<double> zs(_features.size());
  const long count = static_cast<long>(_features.size());
#pragma omp parallel num_threads(threadCount(threads))
  {
    std::vector<double> pos(_bins), neg(_bins);
#pragma omp for schedule(dynamic, 16)
    for (long fi = 0; fi < count; ++fi) {
      const auto f = static_cast<std::size_t>(fi);
      histogram(f, pos, neg);
      double z = 0.0;
      for (std::size_t b = 0; b < _bins; ++b)
        z += std::sqrt(pos[b] * neg[b]);
      zs[f] = 2.0 * z;
    }
  }
  const std::size_t f = leastIndex(zs, [](double z) { return z; });

  BinsChoice choice;
  choice.feature = f;
  choice.z = zs[f];
  choice.bins = member(f);
  std::vector<double> pos(_bins), neg(_bins);
  histogram(f, pos, neg);
  const double epsilon = 1.0 / (2.0 * static_cast<double>(_bins) * static_cast<double>(n));
  for (std::size_t b = 0; b < _bins; ++b)
    choice.bins.labels[b] =
        static_cast<float>(0.5 * std::log((pos[b] + epsilon) / (neg[b] + epsilon)));
  return choice;
}

void BinsSearch::histogram(std::size_t feature, std::vector<double>& pos,
                           std::vector<double>& neg) const
{
  const std::size_t n = _samples.windows.size();
  std::fill(pos.begin(), pos.end(), 0.0);
  std::fill(neg.begin(), neg.end(), 0.0);
  const std::uint16_t* bins = _bin_of.data() + feature * n;
  for (std::size_t s = 0; s < n; ++s)
    (_samples.labels[s] > 0.0f ? pos : neg)[bins[s]] += _samples.weights[s];
}

} // namespace posekit::landmarktrain
