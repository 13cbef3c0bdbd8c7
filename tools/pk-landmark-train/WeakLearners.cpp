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

/// The corners a window of the features needs across and down.
int cornerColumns(const std::vector<WindowFeature>& features)
{
  std::int32_t most = 0;
  for (const WindowFeature& f : features)
    for (int j = 0; j < f.count; ++j)
      most = std::max(most, f.dx[j]);
  return most + 1;
}

int cornerRows(const std::vector<WindowFeature>& features)
{
  std::int32_t most = 0;
  for (const WindowFeature& f : features)
    for (int j = 0; j < f.count; ++j)
      most = std::max(most, f.dy[j]);
  return most + 1;
}

/// A stable least-significant-digit radix sort of float values by their ordered bits, three
/// passes of 11 bits, with buffers kept from sort to sort.
class RadixSort
{
public:
  explicit RadixSort(std::size_t n) : _keys{std::vector<std::uint32_t>(n), std::vector<std::uint32_t>(n)},
                                      _indices{std::vector<std::uint32_t>(n), std::vector<std::uint32_t>(n)} {}

  /// The indices of `values` (as many as the sort was made for) by ascending value, equal
  /// values in index order; valid until the next sort.
  const std::uint32_t* byValue(const float* values)
  {
    const std::size_t n = _keys[0].size();
    for (std::size_t s = 0; s < n; ++s) {
      _keys[0][s] = orderedBits(values[s]);
      _indices[0][s] = static_cast<std::uint32_t>(s);
    }
    int from = 0;
    for (int shift = 0; shift < 32; shift += kDigitBits) {
      std::size_t counts[kDigits + 1] = {};
      for (std::size_t s = 0; s < n; ++s)
        ++counts[(_keys[from][s] >> shift & (kDigits - 1)) + 1];
      if (std::find(counts + 1, counts + kDigits + 1, n) != counts + kDigits + 1)
        continue; // one digit for all: the pass would keep the order
      for (std::size_t d = 1; d <= kDigits; ++d)
        counts[d] += counts[d - 1];
      const int to = 1 - from;
      for (std::size_t s = 0; s < n; ++s) {
        const std::size_t at = counts[_keys[from][s] >> shift & (kDigits - 1)]++;
        _keys[to][at] = _keys[from][s];
        _indices[to][at] = _indices[from][s];
      }
      from = to;
    }
    return _indices[from].data();
  }

private:
  static constexpr int kDigitBits = 11;
  static constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  std::vector<std::uint32_t> _keys[2];
  std::vector<std::uint32_t> _indices[2];
};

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
  _rises.reset(new std::uint64_t[features.size() * _words]);
  if (n <= 65536) {
    _order16.reset(new std::uint16_t[features.size() * n]);
    sortAll(_order16.get(), threads);
  } else {
    _order32.reset(new std::uint32_t[features.size() * n]);
    sortAll(_order32.get(), threads);
  }
}

template <class Index> void PerceptronSearch::sortAll(Index* order, int threads)
{
  const std::size_t n = _samples.windows.size();
  const WindowCorners corners(_samples.windows, cornerColumns(_features), cornerRows(_features));
  const long count = static_cast<long>(_features.size());
#pragma omp parallel num_threads(threadCount(threads))
  {
    std::vector<float> values(n);
    RadixSort sort(n);
#pragma omp for schedule(dynamic, 8)
    for (long fi = 0; fi < count; ++fi) {
      const auto f = static_cast<std::size_t>(fi);
      corners.values(_features[f], values.data());
      // Stable, so that equal values keep the sample order; equal values (+0 and -0 among
      // them) are never split, so their order within a run does not matter anyway.
      const std::uint32_t* sorted = sort.byValue(values.data());
      Index* out = order + f * n;
      for (std::size_t k = 0; k < n; ++k)
        out[k] = static_cast<Index>(sorted[k]);
      std::uint64_t* rises = _rises.get() + f * _words;
      for (std::size_t w = 0; w < _words; ++w) {
        std::uint64_t bits = 0;
        const std::size_t first = std::max<std::size_t>(w * 64, 1);
        const std::size_t last = std::min(n, w * 64 + 64);
        for (std::size_t k = first; k < last; ++k)
          if (values[sorted[k - 1]] < values[sorted[k]])
            bits |= std::uint64_t{1} << (k % 64);
        rises[w] = bits;
      }
    }
  }
}

template <class Index>
PerceptronChoice PerceptronSearch::bestOf(const Index* order, int threads) const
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
    const Index* sorted = order + f * n;
    const std::uint64_t* rises = _rises.get() + f * _words;
    // Below a split at k lie the positives' weight P and the negatives' N; with the positives
    // above it (parity +1) the error is P + (total_neg - N), with them below it N + (total_pos
    // - P). Both follow from P - N alone: the least error of each parity is at the least and
    // the largest P - N, the first split reaching it.
    double below = 0.0;
    double least = std::numeric_limits<double>::infinity();
    double largest = -std::numeric_limits<double>::infinity();
    std::size_t least_at = 0, largest_at = 0;
    for (std::size_t k = 1; k < n; ++k) {
      below += signed_weights[sorted[k - 1]];
      if ((rises[k / 64] >> (k % 64) & 1u) == 0)
        continue;
      if (below < least) {
        least = below;
        least_at = k;
      }
      if (below > largest) {
        largest = below;
        largest_at = k;
      }
    }
    PerceptronResult best;
    if (least_at != 0) {
      const double error_above = total_neg + least;
      const double error_below = total_pos - largest;
      best = error_above <= error_below ? PerceptronResult{error_above, least_at, 1, 0.0f}
                                        : PerceptronResult{error_below, largest_at, -1, 0.0f};
    }
    results[f] = best;
  }
  const std::size_t f = leastIndex(results, [](const PerceptronResult& r) { return r.error; });
  PerceptronChoice choice;
  choice.feature = f;
  choice.error = results[f].error;
  choice.perceptron.parity = results[f].parity;
  if (results[f].split > 0) {
    const Index* sorted = order + f * n;
    choice.perceptron.threshold = splitThreshold(
        _features[f].value(_samples.windows[sorted[results[f].split - 1]]),
        _features[f].value(_samples.windows[sorted[results[f].split]]), results[f].parity);
  }
  return choice;
}

PerceptronChoice PerceptronSearch::best(int threads) const
{
  return _order32 ? bestOf(_order32.get(), threads) : bestOf(_order16.get(), threads);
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
  const bool small = _bins <= 128;
  if (small)
    _slots8.reset(new std::uint8_t[features.size() * n]);
  else
    _slots16.reset(new std::uint16_t[features.size() * n]);
  const WindowCorners corners(samples.windows, cornerColumns(features), cornerRows(features));
  const long count = static_cast<long>(features.size());
#pragma omp parallel num_threads(threadCount(threads))
  {
    std::vector<float> values(n);
#pragma omp for schedule(dynamic, 8)
    for (long fi = 0; fi < count; ++fi) {
      const auto f = static_cast<std::size_t>(fi);
      corners.values(features[f], values.data());
      float largest = 0.0f;
      for (std::size_t s = 0; s < n; ++s)
        largest = std::max(largest, std::abs(values[s]));
      float range = 1.0f / 256.0f;
      while (range < largest && range < 1e30f)
        range *= 2.0f;
      _ranges[f] = range;
      float offset = 0.0f, scale = 0.0f, last = 0.0f;
      CascadeEvaluator::binMapping(member(f), offset, scale, last);
      for (std::size_t s = 0; s < n; ++s) {
        const std::size_t slot = 2 * CascadeEvaluator::binOf(values[s], offset, scale, last) +
                                 (samples.labels[s] > 0.0f ? 1 : 0);
        if (small)
          _slots8[f * n + s] = static_cast<std::uint8_t>(slot);
        else
          _slots16[f * n + s] = static_cast<std::uint16_t>(slot);
      }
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

template <class Slot>
void BinsSearch::histogramOf(const Slot* slots, std::vector<double>& pos,
                             std::vector<double>& neg) const
{
  const std::size_t n = _samples.windows.size();
  // Negatives and positives of a bin side by side, each summed in sample order.
  double sums[2 * 4096];
  std::fill_n(sums, 2 * _bins, 0.0);
  const double* weights = _samples.weights.data();
  for (std::size_t s = 0; s < n; ++s)
    sums[slots[s]] += weights[s];
  for (std::size_t b = 0; b < _bins; ++b) {
    neg[b] = sums[2 * b];
    pos[b] = sums[2 * b + 1];
  }
}

void BinsSearch::histogram(std::size_t feature, std::vector<double>& pos,
                           std::vector<double>& neg) const
{
  const std::size_t n = _samples.windows.size();
  if (_slots8)
    histogramOf(_slots8.get() + feature * n, pos, neg);
  else
    histogramOf(_slots16.get() + feature * n, pos, neg);
}

} // namespace posekit::landmarktrain
