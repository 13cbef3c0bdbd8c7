#pragma once
// Statistics of integer histograms.

namespace StatsPack {

class iHistogram1D;

class iHistogram1DAnalysis {
public:
  /// The count-weighted mean of the centres of the bins whose count exceeds
  /// trunc(peak * fraction), in value units. No such bin throws
  /// Debug::Error<iHistogram1DAnalysis> "The histogram is empty. Division by zero".
  static double computeMean(const iHistogram1D& histogram, double fraction);
};

} // namespace StatsPack
