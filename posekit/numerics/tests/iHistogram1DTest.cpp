/*
 * Checks how a histogram over a closed range sorts values into equal bins, and how its total, peak
 * and smallest counts follow accumulating, subtracting and clearing. Refused calls run inside
 * olderFailureOf, and the tests compare the exact precondition text, so rewording a check in the
 * histogram breaks them.
 */
#include "posekit/numerics/iHistogram1D.h"

#include "OlderFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace i_histogram1_d_test {

using posekit::test::olderFailureOf;
using StatsPack::iHistogram1D;

TEST(RollingHistogramTest, AccumulateIgnoresValuesOutsideTheRange)
{
  iHistogram1D h(-1.0, 2.0, 30);
  EXPECT_FALSE(h.changed());
  h.accumulate(2.5);
  h.accumulate(-1.0001);
  h.accumulate(std::nan(""));
  h.accumulate(std::numeric_limits<double>::infinity());
  EXPECT_EQ(h.totalCount(), 0);
  EXPECT_FALSE(h.changed());

  // Both ends belong to the range: 2.0 falls into the last bin, 29, and -1.0 into bin 0. An
  // increment of 0 is accepted and adds nothing, so the total is 1 + 3 + 0 = 4.
  h.accumulate(2.0);
  h.accumulate(-1.0, 3);
  h.accumulate(0.55, 0);
  EXPECT_EQ(h.counts()[29], 1);
  EXPECT_EQ(h.counts()[0], 3);
  EXPECT_EQ(h.counts()[15], 0);
  EXPECT_EQ(h.totalCount(), 4);
  EXPECT_EQ(h.peakCount(), 3);
  EXPECT_EQ(h.smallestCount(), 0);
  EXPECT_TRUE(h.changed());
  EXPECT_EQ(h.peakBin(), 0);

  const auto negative = olderFailureOf([&] { h.accumulate(0.0, -1); });
  EXPECT_EQ(negative.message, "Precondition failure: increment >= 0");
  EXPECT_EQ(negative.title, "Fatal Error");
  EXPECT_EQ(h.totalCount(), 4);
}

TEST(RollingHistogramTest, TheSmallestCountIsOverAllBins)
{
  // Two bins of width 1: the first value gives {1, 0} with smallest count 0, the second gives {1,
  // 2} with smallest count 1.
  iHistogram1D h(0.0, 2.0, 2);
  h.accumulate(0.5);
  EXPECT_EQ(h.smallestCount(), 0);
  h.accumulate(1.5, 2);
  EXPECT_EQ(h.smallestCount(), 1);
  EXPECT_EQ(h.peakBin(), 1);
}

TEST(RollingHistogramTest, BinIndexContract)
{
  const iHistogram1D h(-1.0, 2.0, 30);
  struct Case
  {
    double value;
    std::int32_t bin;
  };
  // Bins are 3.0 / 30 = 0.1 wide and the index is cut down, not rounded: 0.55 lies 15.5 bins above
  // the minimum and gives 15.
  for (const Case c : {Case{-1.0, 0}, Case{2.0, 29}, Case{-0.95, 0}, Case{-0.85, 1}, Case{0.55, 15},
                       Case{1.99, 29}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(h.getHistogramIndex(c.value), c.bin);
  }
  for (const double outside : {2.0001, -1.5, std::nan("")}) {
    const auto failure = olderFailureOf([&] { h.getHistogramIndex(outside); });
    EXPECT_EQ(failure.message, "Precondition failure: RangeChecker::inRange(real_coordinates, "
                               "_min_ranges, _max_ranges)");
  }
}

TEST(RollingHistogramTest, SubtractTakesAWindowAway)
{
  iHistogram1D total(0.0, 3.0, 3);
  iHistogram1D window(0.0, 3.0, 3);
  for (const double v : {0.5, 0.5, 0.5, 1.5, 2.5}) {
    total.accumulate(v);
    window.accumulate(v);
  }
  // The total is now {3, 5, 1} and the window {3, 1, 1}, so the subtraction leaves {0, 4, 0}.
  total.accumulate(1.5, 4);
  EXPECT_EQ(total.peakCount(), 5);
  const std::int32_t smallest = total.smallestCount();
  total.subtract(window);
  EXPECT_EQ(total.counts(), (std::vector<std::int32_t>{0, 4, 0}));
  EXPECT_EQ(total.totalCount(), 4);
  EXPECT_EQ(total.peakCount(), 4);
  EXPECT_EQ(total.smallestCount(), smallest) << "left as it was";
  EXPECT_TRUE(total.changed());

  total.clearCounts();
  EXPECT_EQ(total.counts(), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(total.totalCount(), 0);
  EXPECT_EQ(total.peakCount(), 0);
  EXPECT_FALSE(total.changed());
}

TEST(RollingHistogramTest, SubtractPreconditionsInOrder)
{
  iHistogram1D h(0.0, 3.0, 3);
  struct Case
  {
    iHistogram1D other;
    const char* expression;
  };
  // The first case differs in maximum, minimum and step count, the second in minimum and step
  // count, the third in step count alone. The expected texts therefore fix the order of the
  // checks.
  const Case cases[] = {
      {iHistogram1D(1.0, 4.0, 4), "histogram.maxRanges()==maxRanges()"},
      {iHistogram1D(1.0, 3.0, 4), "histogram.minRanges()==minRanges()"},
      {iHistogram1D(0.0, 3.0, 4),
       "histogram.numberDiscretisationSteps()==numberDiscretisationSteps()"},
  };
  for (const Case& c : cases) {
    const auto failure = olderFailureOf([&] { h.subtract(c.other); });
    EXPECT_EQ(failure.message, std::string("Precondition failure: ") + c.expression);
    EXPECT_EQ(failure.details, c.expression);
  }
  EXPECT_FALSE(h.changed());
}

} // namespace i_histogram1_d_test
