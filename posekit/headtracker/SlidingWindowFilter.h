#pragma once
// SignalProcessingPack::SlidingWindowFilter: the recency-weighted median of the last N
// two-angle samples, with outlier rejection. The newest of n samples weighs 1 and sample
// i (0 the oldest) weighs ((N − n + i) / (N − 1))^p; the output is the mean of the samples
// within a margin of the weighted median point, and the window then forgets everything
// older than the run of samples near the output, so that a real head turn takes over
// once its samples dominate. One thread at a time.

#include "posekit/numerics/Vector.h"

#include <deque>
#include <stdexcept>
#include <vector>

namespace SignalProcessingPack {

/// A window of no samples.
class SlidingWindowFilterError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

class SlidingWindowFilter
{
public:
  using Point = ov::vector::dVector2;

  /// An empty window of window_size samples, weights of the exponent, margin 5 degrees.
  /// - throws SlidingWindowFilterError "Window size must be greater than 0" for 0 or less.
  explicit SlidingWindowFilter(int window_size, double exponent = 0.0);

  /// N = window_size, the weights recomputed; surplus samples go at the next filter.
  /// - throws SlidingWindowFilterError as the constructor.
  void setWindowSize(int window_size);
  void setExponent(double exponent);
  /// The margin in degrees, kept in radians as a float.
  void setMargin(double degrees);
  void clear() { _samples.clear(); }

  /// Appends the sample, drops the oldest beyond N, and returns the output point.
  /// - throws Debug::Error<StatsPack::MedianError> "Inf or NaN in container" for a
  ///   non-finite angle (the sample stays in the window).
  Point filter(const Point& sample);

  int windowSize() const noexcept { return _window_size; }
  double exponent() const noexcept { return _exponent; }
  float margin() const noexcept { return _margin; }
  const std::deque<Point>& samples() const noexcept { return _samples; }
  /// The N weights, oldest position first.
  const std::vector<double>& weights() const noexcept { return _weights; }

private:
  void computeWeights();

  std::deque<Point> _samples;
  int _window_size;
  std::vector<double> _weights;
  double _exponent;
  float _margin;
};

} // namespace SignalProcessingPack
