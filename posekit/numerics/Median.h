#pragma once
// Medians of scalar samples: the lower median of a list, and the weighted median of
// samples with non-negative weights. Reentrant.

#include <vector>

namespace StatsPack {

/// Tag of the error raised for a non-finite sample: Debug::Error<MedianError>, title
/// "MedianError", message "Inf or NaN in container".
class MedianError;

namespace Detail {

/// The lower median (element ⌊(n − 1) / 2⌋ of the sorted samples), by selection on a copy.
/// - requires: "!values.empty()";
/// - throws Debug::Error<MedianError> for an infinite or NaN sample.
double scalarMedian(std::vector<double> values);

/// A value v of the samples with W− + w ≥ W+ and W+ + w ≥ W−, w its weight and W− (W+) the
/// total weight of the samples ordered before (after) it by value; the smallest such value
/// when several qualify.
/// - requires: "!values.empty()", "values.size() == weights.size()";
/// - throws Debug::Error<MedianError> for an infinite or NaN sample.
double weightedMedian(const std::vector<double>& values, const std::vector<double>& weights);

} // namespace Detail

} // namespace StatsPack
