#include "posekit/numerics/iHistogram1D.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/OlderSignalAdaptors.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace StatsPack {

iHistogram1D::iHistogram1D(double minimum, double maximum, std::int32_t bins)
    : _minimum(minimum), _range(maximum - minimum)
{
  DEBUG_PRECONDITION(minimum < maximum);
  DEBUG_PRECONDITION(bins > 0);
  _counts.assign(std::size_t(bins), 0);
}

void iHistogram1D::add(double value, std::int32_t increment)
{
  if (!(value >= _minimum && value <= _minimum + _range))
    throw std::out_of_range("iHistogram1D::add() - value outside the histogram's range");
  const std::int32_t bins = numberOfBins();
  auto bin = std::int32_t(std::floor((value - _minimum) / _range * bins));
  bin = std::clamp(bin, 0, bins - 1);
  std::int32_t& count = _counts[std::size_t(bin)];
  count += increment;
  _total += increment;
  _peak = std::max(_peak, count);
  _smallest = ipps::detail::min(bins, _counts.data());
}

} // namespace StatsPack
