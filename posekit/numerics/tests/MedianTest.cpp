// The lower median and the weighted median, with their ties and non-finite samples.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/Median.h"

#include <gtest/gtest.h>

#include <limits>

namespace median_test {

using StatsPack::Detail::scalarMedian;
using StatsPack::Detail::weightedMedian;

TEST(MedianTest, LowerMedianOfACopy)
{
  // Sorted, the values are -1, 2, 3, 5; of the two middle ones the lower is returned, not their
  // mean of 2.5.
  const std::vector<double> values{5.0, -1.0, 3.0, 2.0};
  EXPECT_EQ(scalarMedian(values), 2.0);
  EXPECT_EQ(values, (std::vector<double>{5.0, -1.0, 3.0, 2.0}));
  EXPECT_EQ(scalarMedian({4.0, 1.0, 9.0}), 4.0);
  EXPECT_EQ(scalarMedian({7.0}), 7.0);
}

TEST(MedianTest, WeightedMedian)
{
  struct Case
  {
    const char* what;
    std::vector<double> values;
    std::vector<double> weights;
    double median;
  };
  // The expected median is the smallest sample at which the running weight, in sorted order,
  // reaches half the total. In the recency case the total is 1.5: 0.1 brings the sum to 0.5 and
  // 0.2 to 1.5, past 0.75, so 0.2 wins.
  const Case cases[] = {
      {"equal weights: the lower middle", {3, 1, 2, 4}, {1, 1, 1, 1}, 2},
      {"a heavy sample wins", {3, 1, 2, 4}, {1, 1, 1, 5}, 4},
      {"zero weights do not count", {10, 1, 2}, {0, 1, 1}, 1},
      {"two qualify: the smaller", {2, 1}, {1, 1}, 1},
      {"recency weights of a window of three", {0.5, 0.1, 0.2}, {0.0, 0.5, 1.0}, 0.2},
      {"one sample", {-3}, {1}, -3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(weightedMedian(c.values, c.weights), c.median) << c.what;
}

TEST(MedianTest, NonFiniteSamplesAreRefused)
{
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::infinity()}) {
    // Both functions must refuse the bad sample, the weighted one even with finite weights,
    // because a NaN has no place in a sorted order.
    for (int form = 0; form < 2; ++form) {
      try {
        if (form == 0)
          (void)scalarMedian({1.0, bad, 2.0});
        else
          (void)weightedMedian({1.0, bad}, {1.0, 1.0});
        ADD_FAILURE() << form;
      } catch (const Debug::Error<StatsPack::MedianError>& e) {
        EXPECT_EQ(e.title(), "MedianError");
        EXPECT_EQ(e.message(), "Inf or NaN in container");
      }
    }
  }
}

} // namespace median_test
