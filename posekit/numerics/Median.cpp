#include "posekit/numerics/Median.h"

#include "posekit/diagnostics/ProgramError.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace StatsPack {

namespace Detail {

namespace {

void requireFinite(const std::vector<double>& values)
{
  for (const double v : values)
    if (!std::isfinite(v))
      throw Debug::Error<MedianError>("MedianError", "Inf or NaN in container",
                                      Debug::CodeLocation(__LINE__, "numerics", __func__));
}

} // namespace

double scalarMedian(std::vector<double> values)
{
  DEBUG_PRECONDITION(!values.empty());
  requireFinite(values);
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double weightedMedian(const std::vector<double>& values, const std::vector<double>& weights)
{
  DEBUG_PRECONDITION(!values.empty());
  DEBUG_PRECONDITION(values.size() == weights.size());
  requireFinite(values);
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so that equal values keep their order and the result does not depend on the
  // sort's whims.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
  // The first sample whose cumulative weight reaches half the total has W− < total / 2
  // and W− + w ≥ total / 2, which are the two conditions; it is the smallest qualifying.
  double cumulative = 0.0;
  for (const std::size_t i : order) {
    cumulative += weights[i];
    if (2.0 * cumulative >= total)
      return values[i];
  }
  return values[order.back()];
}

} // namespace Detail

} // namespace StatsPack
