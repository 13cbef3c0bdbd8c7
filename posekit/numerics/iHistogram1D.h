#pragma once
// An integer histogram of doubles over [minimum, maximum] with a fixed number
// of equal bins. It keeps the total count, the largest bin count (peak) and the
// smallest bin count up to date as values are added, and a changed flag that
// every accumulate and subtract sets. One thread at a time.
//
// Two ways in: add, which refuses a value outside the range, and accumulate,
// which ignores it (a rolling histogram of measurements, where an outlier is
// simply not counted). subtract takes another histogram of the same range and
// bins away, as when the oldest window of a rolling histogram leaves it.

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

  /// Adds `increment` to the bin of `value` (getHistogramIndex); a value outside [minimum,
  /// maximum], or NaN, is ignored. Then the peak, the smallest count (over all bins), the
  /// total and the changed flag.
  /// - requires: "increment >= 0".
  void accumulate(double value, std::int32_t increment = 1);
  /// Takes each bin count of `other` from this one's, and its total from the total; the peak
  /// becomes the count of peakBin(); the smallest count stays; the changed flag is set.
  /// - requires, in this order: "histogram.maxRanges()==maxRanges()",
  ///   "histogram.minRanges()==minRanges()",
  ///   "histogram.numberDiscretisationSteps()==numberDiscretisationSteps()".
  void subtract(const iHistogram1D& other);
  /// The bin of a value: trunc(bins (value - minimum) / range), the maximum in the last bin.
  /// - requires: "RangeChecker::inRange(real_coordinates, _min_ranges, _max_ranges)";
  /// - ensures: "RangeChecker::inRange(RealCoordType(hist_index), RealCoordType(0),
  ///   RealCoordType(_num_discretisation_steps-1))".
  std::int32_t getHistogramIndex(double value) const;
  /// Every count, the total, the peak and the smallest count 0; the changed flag cleared.
  void clearCounts();
  /// The first bin holding the largest count.
  std::int32_t peakBin() const;

  const std::vector<std::int32_t>& counts() const { return _counts; }
  double minRanges() const { return _minimum; }
  double maxRanges() const { return _maximum; }
  std::int32_t numberDiscretisationSteps() const { return numberOfBins(); }
  bool changed() const { return _changed; }
  double minimum() const { return _minimum; }
  double range() const { return _range; }
  std::int32_t numberOfBins() const { return std::int32_t(_counts.size()); }
  std::int32_t peakCount() const { return _peak; }
  std::int32_t smallestCount() const { return _smallest; }
  std::int64_t totalCount() const { return _total; }

private:
  std::vector<std::int32_t> _counts;
  double _minimum;
  double _maximum;
  double _range;
  std::int64_t _total = 0;
  std::int32_t _peak = 0;
  std::int32_t _smallest = 0;
  bool _changed = false;
};

} // namespace StatsPack
