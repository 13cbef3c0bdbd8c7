#include "posekit/numerics/iHistogram1DAnalysis.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/iHistogram1D.h"

#include <cmath>

namespace StatsPack {

double iHistogram1DAnalysis::computeMean(const iHistogram1D& histogram, double fraction)
{
  // Compared in doubles: counts are exact there, and a NaN or huge fraction
  // must not go through an integer conversion (a NaN selects no bin).
  const double threshold = std::trunc(double(histogram.peakCount()) * fraction);
  double sum = 0.0;
  double weighted = 0.0;
  const auto& counts = histogram.counts();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (double(counts[i]) > threshold) {
      sum += counts[i];
      weighted += (double(i) + 0.5) * counts[i];
    }
  }
  if (sum == 0.0)
    throw Debug::Error<iHistogram1DAnalysis>("iHistogram1DAnalysis", "The histogram is empty. Division by zero",
                                             DEBUG_CODE_LOCATION);
  return weighted / sum * histogram.range() / histogram.numberOfBins() + histogram.minimum();
}

} // namespace StatsPack
