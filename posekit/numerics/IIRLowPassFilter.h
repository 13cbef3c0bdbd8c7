#pragma once
// A low-pass filter with twelve levels: 0 passes the signal through, 1 to 11
// are fixed tenth-order Butterworth designs whose cutoff falls from 11/12 to
// 1/12 of the Nyquist frequency. Changing the level continues from the current
// output. Also the sampled Gaussian kernel. One thread at a time.

#include <memory>
#include <vector>

namespace SignalProcessingPack {

class LinearFilter;

struct FilterLevel {
  static constexpr int MIN_FILT = 0;
  static constexpr int MAX_FILT = 11;
};

class IIRLowPassFilter {
public:
  /// requires: MIN_FILT <= level <= MAX_FILT.
  explicit IIRLowPassFilter(int level);
  IIRLowPassFilter(const IIRLowPassFilter&) = delete;
  IIRLowPassFilter& operator=(const IIRLowPassFilter&) = delete;
  ~IIRLowPassFilter();

  double filter(double x);
  void reset(double v);
  /// Same level: nothing happens. An invalid level fails the range
  /// preconditions and leaves the filter exactly as it was.
  void setFilterLevel(int level);
  int filterLevel() const { return _filt_level; }

  /// The design coefficients of a level in 1..11 (11 each, a0 = 1).
  static std::vector<double> numerator(int level);
  static std::vector<double> denominator(int level);

private:
  static void checkLevel(int _filt_level);
  void buildFilter();

  int _filt_level;
  double _lastValue = 0.0;
  std::unique_ptr<LinearFilter> _filter;
};

/// w_i = exp(-u^2/2) / (sigma sqrt(2 pi)), u = (i - (n-1)/2) / sigma, for the
/// n = weights.size() entries; not normalised to sum 1.
void gaussianKernel(double sigma, std::vector<double>& weights);

} // namespace SignalProcessingPack
