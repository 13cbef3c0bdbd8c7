#pragma once
// An integer histogram of doubles over [minimum, maximum] with a fixed number
// of equal bins. It keeps the total count, the largest bin count (peak) and the
// smallest bin count up to date as values are added. One thread at a time.

#include <cstdint>
#include <vector>

namespace StatsPack {

class iHistogram1D {
public:
  /// requires: minimum < maximum, bins > 0.
  iHistogram1D(double minimum, double maximum, std::int32_t bins);

  /// Adds `increment` to the bin of `value`; the maximum falls into the last
  /// bin. A value outside [minimum, maximum] (or NaN) throws std::out_of_range
  /// and changes nothing.
  void add(double value, std::int32_t increment = 1);

  const std::vector<std::int32_t>& counts() const { return _counts; }
  double minimum() const { return _minimum; }
  double range() const { return _range; }
  std::int32_t numberOfBins() const { return std::int32_t(_counts.size()); }
  std::int32_t peakCount() const { return _peak; }
  std::int32_t smallestCount() const { return _smallest; }
  std::int64_t totalCount() const { return _total; }

private:
  std::vector<std::int32_t> _counts;
  double _minimum;
  double _range;
  std::int64_t _total = 0;
  std::int32_t _peak = 0;
  std::int32_t _smallest = 0;
};

} // namespace StatsPack
