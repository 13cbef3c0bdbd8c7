#pragma once
// A causal linear recursive filter of one double signal in direct form I:
//   y[k] = sum_{i<nb} b_i x[k-i] - sum_{1<=i<na} a_i y[k-i],  a0 = 1.
// Coefficients whose a0 is not 1 are divided by a0 on construction.
// Plain value type, one thread at a time.

#include <deque>
#include <vector>

namespace SignalProcessingPack {

class LinearFilter {
public:
  /// The identity filter: b = (1), a = (1).
  LinearFilter();
  /// Throws Debug::Error<LinearFilter> "Empty coefficient vector" when b or a
  /// is empty and "First denominator value is zero" when a0 is 0.
  LinearFilter(const std::vector<double>& b, const std::vector<double>& a);

  double filter(double x);
  /// Fills both histories with v: the steady state of the constant signal v.
  void reset(double v);
  double lastOutput() const { return _outputs.front(); }

  const std::vector<double>& numerator() const { return _b; }
  const std::vector<double>& denominator() const { return _a; }

private:
  void checkCoefficients();

  std::deque<double> _outputs; // newest first
  std::deque<double> _inputs;  // newest first
  std::vector<double> _a;
  std::vector<double> _b;
};

} // namespace SignalProcessingPack
