/*
 * Tests a recursive linear filter, a low-pass filter that picks its coefficients by level, a
 * sampled Gaussian kernel and a histogram with its mean. The filters carry past inputs and outputs
 * from one call to the next, so the order of samples, resets and level changes decides what each
 * check sees. Bad coefficients and an unusable mean raise a Debug::Error for the class concerned,
 * a bad level a fatal program error, and a value outside the histogram std::out_of_range.
 */
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/numerics/IIRLowPassFilter.h"
#include "posekit/numerics/LinearFilter.h"
#include "posekit/numerics/iHistogram1D.h"
#include "posekit/numerics/iHistogram1DAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

using SignalProcessingPack::IIRLowPassFilter;
using SignalProcessingPack::LinearFilter;

namespace signal_filter_test {

// Only a FatalProgramError is turned into text; an exception of another type passes through and
// fails the calling test.
template <class F> std::string messageOf(F&& call)
{
  try {
    call();
  } catch (const Debug::FatalProgramError& e) {
    return e.message();
  }
  return "(nothing thrown)";
}

// The filter is taken by reference, so its history runs on through the samples and lastOutput can
// be read afterwards.
std::vector<double> run(LinearFilter& f, const std::vector<double>& xs)
{
  std::vector<double> ys;
  for (double x : xs)
    ys.push_back(f.filter(x));
  return ys;
}

TEST(LinearFilterTest, DirectFormOneResponses)
{
  // The output is the b-weighted sum of inputs minus the a-weighted sum of earlier outputs,
  // divided by a0, starting from a zero history. With b = {1} and a = {1, -0.5}, a constant 1
  // gives 1, then 1 + 0.5·1 = 1.5, then 1.75. These values are exact in binary, so they are
  // compared without a tolerance.
  struct Case {
    std::vector<double> b, a, in, out;
  };
  const std::vector<Case> cases = {
      {{0.5, 0.5}, {1}, {2, 4, 6}, {1, 3, 5}},
      {{1}, {1, -0.5}, {1, 1, 1, 1}, {1, 1.5, 1.75, 1.875}},
      // a0 = 2: everything is divided by 2, a running mean of two samples.
      {{1, 1}, {2}, {2, 4, 6}, {1, 3, 5}},
      {{1}, {1}, {3, -7}, {3, -7}},
  };
  for (const auto& c : cases) {
    LinearFilter f(c.b, c.a);
    EXPECT_EQ(run(f, c.in), c.out);
    EXPECT_EQ(f.lastOutput(), c.out.back());
  }
  LinearFilter identity;
  EXPECT_EQ(run(identity, {4, 5}), (std::vector<double>{4, 5}));
}

TEST(LinearFilterTest, CoefficientErrors)
{
  struct Case {
    std::vector<double> b, a;
    const char* message;
  };
  // Negative zero and 4.9e-324, the smallest positive double, count as zero too, since a0 is a
  // divisor.
  const std::vector<Case> cases = {
      {{}, {1}, "Empty coefficient vector"},
      {{1}, {}, "Empty coefficient vector"},
      {{1}, {0, 1}, "First denominator value is zero"},
      {{1}, {-0.0}, "First denominator value is zero"},
      {{1}, {4.9e-324}, "First denominator value is zero"},
  };
  for (const auto& c : cases) {
    try {
      LinearFilter f(c.b, c.a);
      ADD_FAILURE() << c.message;
    } catch (const Debug::Error<LinearFilter>& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.title(), "LinearFilter");
      EXPECT_FALSE(e.isFatal());
    }
  }
  // a0 a few ulps from 1 counts as 1 and scales nothing; further away it does.
  LinearFilter near({1}, {std::nextafter(std::nextafter(1.0, 2.0), 2.0)});
  // Two steps above 1 is about 1 + 4.4e-16. The numerator must stay exactly 1, while an a0 of 1 +
  // 1e-12 has to change it.
  EXPECT_EQ(near.numerator()[0], 1.0);
  LinearFilter far({1}, {1.0 + 1e-12});
  EXPECT_NE(far.numerator()[0], 1.0);
}

TEST(LinearFilterTest, ResetIsSteadyStateAndCopiesAreIndependent)
{
  LinearFilter f({0.25, 0.25}, {1, -0.5});
  f.reset(2.0);
  // The gain is (0.25 + 0.25) / (1 - 0.5) = 1, so after a reset to 2 an input of 2 gives 0.5·2 +
  // 0.5·2 = 2 with no transient.
  EXPECT_DOUBLE_EQ(f.filter(2.0), 2.0 * 0.5 + 0.5 * 2.0);
  LinearFilter copy = f;
  // A large sample into the copy would show up in the original if they shared their history.
  copy.filter(100.0);
  EXPECT_EQ(f.lastOutput(), 2.0);
}

TEST(IIRLowPassFilterTest, CoefficientTable)
{
  // The DC gain of every stored design is 1 up to the truncation of its digits.
  const std::vector<double> gainTolerance = {0, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 2e-8, 2.4e-6};
  // The tolerance list has an unused entry at index 0 so that a level can index it directly.
  for (int level = 1; level <= 11; ++level) {
    const auto b = IIRLowPassFilter::numerator(level);
    const auto a = IIRLowPassFilter::denominator(level);
    ASSERT_EQ(b.size(), 11u);
    ASSERT_EQ(a.size(), 11u);
    EXPECT_EQ(a[0], 1.0);
    // For a constant input the output settles at the sum of b over the sum of a.
    const double gain = std::accumulate(b.begin(), b.end(), 0.0) / std::accumulate(a.begin(), a.end(), 0.0);
    EXPECT_NEAR(gain, 1.0, gainTolerance[std::size_t(level)]) << level;
    // 252 is the binomial coefficient 10 over 5, which belongs to the middle one of eleven
    // coefficients.
    EXPECT_EQ(b[5], b[0] * 252) << level;
  }
  const auto b11 = IIRLowPassFilter::numerator(11);
  const auto a11 = IIRLowPassFilter::denominator(11);
  // Level 11 misses a gain of 1 by about 2.34e-6, which is why its tolerance above is 2.4e-6. This
  // line pins the value itself.
  EXPECT_NEAR(std::accumulate(b11.begin(), b11.end(), 0.0) / std::accumulate(a11.begin(), a11.end(), 0.0), 0.99999766,
              1e-8);
  // Spot values to the digit, and the mirror rule of the lower levels.
  EXPECT_EQ(IIRLowPassFilter::numerator(9)[0], 1.105590991736e-05);
  EXPECT_EQ(IIRLowPassFilter::denominator(11)[5], -104.6181746526);
  EXPECT_EQ(IIRLowPassFilter::denominator(6)[9], 2.394305075416e-18);
  const std::vector<double> level5 = {1, 1.660205996542, 2.505747918975, 2.146563950297};
  for (std::size_t i = 0; i < level5.size(); ++i)
    EXPECT_EQ(IIRLowPassFilter::denominator(5)[i], level5[i]);
  EXPECT_EQ(IIRLowPassFilter::denominator(1)[10], 0.1864045039356);
}

TEST(IIRLowPassFilterTest, EveryLevelSettlesOnAConstantSignal)
{
  for (int level = 0; level <= 11; ++level) {
    IIRLowPassFilter f(level);
    double y = 0;
    // The filter starts without a reset, so the long run lets the start-up transient die out
    // before the output is judged.
    for (int k = 0; k < 4000; ++k)
      y = f.filter(1.0);
    EXPECT_NEAR(y, 1.0, 2.4e-6) << level;
  }
}

TEST(IIRLowPassFilterTest, LevelZeroPassesAndResetHolds)
{
  IIRLowPassFilter pass(0);
  for (double x : {1.5, -3.0, 1e9})
    EXPECT_EQ(pass.filter(x), x);

  IIRLowPassFilter f(6);
  f.reset(1.25);
  // The very first output must already be 1.25, since reset fills the history as if that value had
  // been there all along.
  for (int k = 0; k < 50; ++k)
    EXPECT_NEAR(f.filter(1.25), 1.25, 1e-12);
}

TEST(IIRLowPassFilterTest, LevelRangeIsCheckedBeforeAnythingChanges)
{
  EXPECT_EQ(messageOf([] { IIRLowPassFilter f(-1); }), "Precondition failure: _filt_level >= FilterLevel::MIN_FILT");
  EXPECT_EQ(messageOf([] { IIRLowPassFilter f(12); }), "Precondition failure: _filt_level <= FilterLevel::MAX_FILT");

  IIRLowPassFilter f(6);
  f.reset(3.0);
  EXPECT_EQ(messageOf([&] { f.setFilterLevel(12); }), "Precondition failure: _filt_level <= FilterLevel::MAX_FILT");
  // The refused change must leave both the level and the history alone, so the filter still holds
  // 3.
  EXPECT_EQ(f.filterLevel(), 6);
  EXPECT_NEAR(f.filter(3.0), 3.0, 3e-12);
  // Asking for the refused level again is refused again, not a silent no-op.
  EXPECT_NE(messageOf([&] { f.setFilterLevel(12); }), "(nothing thrown)");
}

TEST(IIRLowPassFilterTest, ChangingLevelContinuesFromTheOutput)
{
  IIRLowPassFilter f(6);
  f.reset(3.0);
  // The new level starts in the steady state of the last output, 3, so the signal does not jump.
  f.setFilterLevel(9);
  EXPECT_EQ(f.filterLevel(), 9);
  EXPECT_NEAR(f.filter(3.0), 3.0, 1e-9);

  // Same level: nothing happens, not even a reset.
  IIRLowPassFilter g(6), twin(6);
  g.reset(1.0);
  twin.reset(1.0);
  // One step from 1 towards 5 leaves both filters in the middle of a transient. If setting the
  // same level caused a reset, g would now part from its twin.
  EXPECT_EQ(g.filter(5.0), twin.filter(5.0));
  g.setFilterLevel(6);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(g.filter(5.0), twin.filter(5.0));

  // From level 0 the filter starts at the last input.
  IIRLowPassFilter h(0);
  h.filter(7.0);
  h.setFilterLevel(11);
  // The tolerance has to allow for the gain of level 11: 7 times 2.34e-6 is already about 1.6e-5.
  EXPECT_NEAR(h.filter(7.0), 7.0, 1e-4);
  // Back to 0: pass-through.
  h.setFilterLevel(0);
  EXPECT_EQ(h.filter(-2.0), -2.0);
}

TEST(GaussianKernelTest, SampledDensityNotNormalised)
{
  std::vector<double> w(5);
  // The length of the vector sets the width of the kernel. With five weights the centre is index
  // 2, where the density for sigma 1 is 1/sqrt(2·pi).
  SignalProcessingPack::gaussianKernel(1.0, w);
  EXPECT_DOUBLE_EQ(w[2], 0.3989422804014327);
  EXPECT_DOUBLE_EQ(w[1], 0.3989422804014327 * std::exp(-0.5));
  EXPECT_DOUBLE_EQ(w[3], w[1]);
  EXPECT_DOUBLE_EQ(w[0], 0.3989422804014327 * std::exp(-2.0));

  std::vector<double> even(4);
  SignalProcessingPack::gaussianKernel(2.0, even);
  // With four weights the centre lies between indices 1 and 2, so index 1 is 0.5 away, or 0.25
  // sigma.
  EXPECT_DOUBLE_EQ(even[1], 0.3989422804014327 / 2.0 * std::exp(-0.25 * 0.25 / 2.0));
  EXPECT_DOUBLE_EQ(even[0], even[3]);
}

TEST(HistogramTest, CountsPeakAndSmallest)
{
  StatsPack::iHistogram1D h(0.0, 4.0, 4);
  h.add(1.5, 10);
  h.add(3.9, 10);
  // The upper limit itself belongs to the last bin. With the default weight of 1 it joins the 10
  // counted at 3.9, which makes 11.
  h.add(4.0);
  h.add(0.0, 2);
  EXPECT_EQ(h.counts(), (std::vector<std::int32_t>{2, 10, 0, 11}));
  EXPECT_EQ(h.peakCount(), 11);
  EXPECT_EQ(h.smallestCount(), 0);
  EXPECT_EQ(h.totalCount(), 23);
  EXPECT_THROW(h.add(4.5), std::out_of_range);
  EXPECT_THROW(h.add(std::nan("")), std::out_of_range);
  // The refused values must not have been counted.
  EXPECT_EQ(h.totalCount(), 23);
}

TEST(HistogramTest, MeanOverWellPopulatedBins)
{
  StatsPack::iHistogram1D h(0.0, 4.0, 4);
  h.add(1.5, 10);
  h.add(3.5, 10);
  h.add(0.5, 1); // at the threshold trunc(10 * 0.15) = 1: left out
  // The mean weights bin centres by their counts: (10·1.5 + 10·3.5) / 20 = 2.5. A bin must lie
  // above the threshold, so the count of 1 drops out.
  EXPECT_DOUBLE_EQ(StatsPack::iHistogram1DAnalysis::computeMean(h, 0.15), 2.5);
  // At fraction 0 the threshold is 0 and the single count comes in: 50.5 / 21, about 2.405.
  EXPECT_NEAR(StatsPack::iHistogram1DAnalysis::computeMean(h, 0.0), (0.5 + 15 + 35) / 21, 1e-12);

  // A fraction far outside [0, 1] or NaN is no integer conversion away from
  // undefined behaviour: a huge one selects no bin, a negative one every bin.
  EXPECT_THROW(StatsPack::iHistogram1DAnalysis::computeMean(h, 1e300),
               Debug::Error<StatsPack::iHistogram1DAnalysis>);
  EXPECT_THROW(StatsPack::iHistogram1DAnalysis::computeMean(h, std::nan("")),
               Debug::Error<StatsPack::iHistogram1DAnalysis>);
  EXPECT_NEAR(StatsPack::iHistogram1DAnalysis::computeMean(h, -1e300), (0.5 + 15 + 35) / 21,
              1e-12);

  StatsPack::iHistogram1D shifted(10.0, 18.0, 4);
  // Bins are 2 wide from 10, so 13 falls into the bin from 12 to 14, whose centre is 13.
  shifted.add(13.0, 3);
  EXPECT_DOUBLE_EQ(StatsPack::iHistogram1DAnalysis::computeMean(shifted, 0.5), 13.0);

  StatsPack::iHistogram1D empty(0.0, 1.0, 3);
  try {
    StatsPack::iHistogram1DAnalysis::computeMean(empty, 0.1);
    ADD_FAILURE();
  } catch (const Debug::Error<StatsPack::iHistogram1DAnalysis>& e) {
    EXPECT_EQ(e.message(), "The histogram is empty. Division by zero");
    EXPECT_EQ(e.title(), "iHistogram1DAnalysis");
  }
}

} // namespace signal_filter_test
