/*
 * Counts doubles into equal bins and keeps the total, the peak and the smallest count beside them,
 * so that reading these needs no scan. The two ways in share one pattern: check the value, find
 * its bin, raise that bin, then refresh the summary figures. subtract works on whole histograms
 * and must look for the peak again, which it does through peakBin.
 */
#include "posekit/numerics/iHistogram1D.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/OlderSignalAdaptors.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace StatsPack {

iHistogram1D::iHistogram1D(double minimum, double maximum, std::int32_t bins)
    : _minimum(minimum), _maximum(maximum), _range(maximum - minimum)
{
  DEBUG_PRECONDITION(minimum < maximum);
  DEBUG_PRECONDITION(bins > 0);
  _counts.assign(std::size_t(bins), 0);
}

void iHistogram1D::add(double value, std::int32_t increment)
{
  // Written as a negated "inside" test because each comparison with NaN is false, so NaN is
  // refused too. It throws before the first change.
  if (!(value >= _minimum && value <= _minimum + _range))
    throw std::out_of_range("iHistogram1D::add() - value outside the histogram's range");
  const std::int32_t bins = numberOfBins();
  auto bin = std::int32_t(std::floor((value - _minimum) / _range * bins));
  // The maximum itself gives bin == bins. With 10 bins over [0, 5], 2.6 gives floor(5.2) = 5,
  // while 5.0 gives 10 and is moved to 9.
  bin = std::clamp(bin, 0, bins - 1);
  std::int32_t& count = _counts[std::size_t(bin)];
  count += increment;
  _total += increment;
  _peak = std::max(_peak, count);
  _smallest = ipps::detail::min(bins, _counts.data());
}

void iHistogram1D::accumulate(double value, std::int32_t increment)
{
  DEBUG_PRECONDITION(increment >= 0);
  if (!(value >= _minimum && value <= _maximum))
    return;
  std::int32_t& count = _counts[std::size_t(getHistogramIndex(value))];
  count += increment;
  // The increment is not negative, so only this bin can set a new peak. The smallest count needs a
  // scan of all bins, because the raised bin may have been the only smallest one.
  _peak = std::max(_peak, count);
  _smallest = *std::min_element(_counts.begin(), _counts.end());
  _total += increment;
  _changed = true;
}

void iHistogram1D::subtract(const iHistogram1D& histogram)
{
  // The expressions keep the spelling that their failure messages carry.
  // clang-format off
  DEBUG_PRECONDITION(histogram.maxRanges()==maxRanges());
  DEBUG_PRECONDITION(histogram.minRanges()==minRanges());
  DEBUG_PRECONDITION(histogram.numberDiscretisationSteps()==numberDiscretisationSteps());
  // clang-format on
  for (std::size_t i = 0; i < _counts.size(); ++i)
    _counts[i] -= histogram._counts[i];
  _total -= histogram._total;
  // Must follow the loop above: the old peak bin may have lost the most, so the largest count is
  // searched for among the new counts.
  _peak = _counts[std::size_t(peakBin())];
  _changed = true;
}

std::int32_t iHistogram1D::getHistogramIndex(double value) const
{
  if (!(value >= _minimum && value <= _maximum))
    Debug::Private::raiseContractFailure(
        "Precondition failure: ", "RangeChecker::inRange(real_coordinates, _min_ranges, _max_ranges)",
        DEBUG_CODE_LOCATION);
  const std::int32_t steps = numberOfBins();
  auto index = std::int32_t(std::trunc(double(steps) * (value - _minimum) / _range));
  // With 4 bins over [0, 2], 0.9 gives trunc(1.8) = 1, and the maximum 2.0 gives 4, which belongs
  // to bin 3.
  if (index == steps)
    index = steps - 1;
  if (index < 0 || index > steps - 1)
    Debug::Private::raiseContractFailure(
        "Postcondition failure: ",
        "RangeChecker::inRange(RealCoordType(hist_index), RealCoordType(0), "
        "RealCoordType(_num_discretisation_steps-1))",
        DEBUG_CODE_LOCATION);
  return index;
}

void iHistogram1D::clearCounts()
{
  std::fill(_counts.begin(), _counts.end(), 0);
  _total = 0;
  _peak = 0;
  _smallest = 0;
  _changed = false;
}

std::int32_t iHistogram1D::peakBin() const
{
  // max_element returns the first of equal counts, so {1, 3, 3} gives 1.
  return std::int32_t(std::max_element(_counts.begin(), _counts.end()) - _counts.begin());
}

} // namespace StatsPack
