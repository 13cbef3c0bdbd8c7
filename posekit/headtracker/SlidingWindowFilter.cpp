/*
 * Smooths a stream of two-angle samples held in a deque, oldest first. Each call to `filter`
 * appends a sample, finds the weighted median of each angle, averages the samples near that point
 * and then trims the deque, so each output depends on what earlier calls left behind. Changing the
 * size or exponent recomputes the weights but leaves the samples alone.
 */
#include "posekit/headtracker/SlidingWindowFilter.h"

#include "posekit/numerics/Median.h"

#include <cmath>

namespace SignalProcessingPack {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

void requirePositive(int window_size)
{
  if (window_size <= 0)
    throw SlidingWindowFilterError("Window size must be greater than 0");
}

double distance(const SlidingWindowFilter::Point& a, const SlidingWindowFilter::Point& b)
{
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

} // namespace

SlidingWindowFilter::SlidingWindowFilter(int window_size, double exponent)
    : _window_size(window_size), _exponent(exponent),
      _margin(static_cast<float>(5.0 * kRadiansPerDegree))
{
  requirePositive(window_size);
  computeWeights();
}

void SlidingWindowFilter::setWindowSize(int window_size)
{
  // Checked before the assignment, so a rejected size leaves the filter as it was.
  requirePositive(window_size);
  _window_size = window_size;
  computeWeights();
}

void SlidingWindowFilter::setExponent(double exponent)
{
  _exponent = exponent;
  computeWeights();
}

void SlidingWindowFilter::setMargin(double degrees)
{
  _margin = static_cast<float>(degrees * kRadiansPerDegree);
}

void SlidingWindowFilter::computeWeights()
{
  const auto n = static_cast<std::size_t>(_window_size);
  _weights.assign(n, 1.0);
  // A single weight stays 1, since the formula below would divide 0 by 0. With N = 5 and exponent
  // 1 it gives 0, 0.25, 0.5, 0.75 and 1.
  if (n == 1)
    return;
  // pow(0, 0) is 1: with exponent 0 every sample weighs the same.
  for (std::size_t k = 0; k < n; ++k)
    _weights[k] = std::pow(static_cast<double>(k) / static_cast<double>(n - 1), _exponent);
}

SlidingWindowFilter::Point SlidingWindowFilter::filter(const Point& sample)
{
  _samples.push_back(sample);
  // A loop, because a smaller window size can leave several surplus samples.
  while (_samples.size() > static_cast<std::size_t>(_window_size))
    _samples.pop_front();

  const std::size_t n = _samples.size();
  // A window that is not yet full uses the last weights, so the newest sample has weight 1: with N
  // = 5, exponent 1 and two samples they are 0.75 and 1.
  const std::size_t first_weight = static_cast<std::size_t>(_window_size) - n;
  const std::vector<double> weights(_weights.begin() + static_cast<std::ptrdiff_t>(first_weight),
                                    _weights.end());
  Point median;
  std::vector<double> values(n);
  for (unsigned c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < n; ++i)
      values[i] = _samples[i][c];
    median[c] = StatsPack::Detail::weightedMedian(values, weights);
  }

  Point sum(0.0, 0.0);
  std::size_t near = 0;
  for (const Point& s : _samples)
    if (distance(s, median) <= _margin) {
      sum = sum + s;
      ++near;
    }
  // The angles' medians can come from different samples, so the median point may have no sample
  // near it: (0, 1), (1, 2) and (2, 0) with equal weights give (1, 1). The median itself is then
  // the output.
  const Point output = near == 0 ? median : Point(sum[0] / near, sum[1] / near);

  // Newest first: past the outliers, through the run near the output, and everything
  // older than that run's end goes.
  std::size_t i = n;
  while (i > 0 && distance(_samples[i - 1], output) > _margin)
    --i;
  // At 0 no sample lies near the output and the window stays whole. Otherwise, first angles 0.5,
  // 0, 0, 0, 0.5 with output 0 take i from 5 to 4 past the newest outlier, then to 1 through the
  // run; only the oldest sample goes.
  if (i > 0) {
    while (i > 0 && distance(_samples[i - 1], output) <= _margin)
      --i;
    _samples.erase(_samples.begin(), _samples.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return output;
}

} // namespace SignalProcessingPack
