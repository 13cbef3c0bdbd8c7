/*
 * Checks two implementations of principal components against data whose answer is known
 * beforehand. Samples drawn along chosen directions with a fixed seed are centred, then handed to
 * one as nested vectors and to the other as a flat array. Both must give the same variances and
 * vectors and keep the same number of them.
 */
#include "PrincipalComponents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace principal_components_test {

using namespace posekit::clmtrain;

// Samples of five coordinates with deviations 3, 2, 1, 0.5 along four orthonormal
// directions and none along the fifth, centred.
std::vector<std::vector<double>> samples(std::size_t count)
{
  std::mt19937 rng(11);
  std::normal_distribution<double> normal;
  const double s = 1.0 / std::sqrt(2.0);
  const std::vector<std::vector<double>> directions{
      {s, s, 0, 0, 0}, {s, -s, 0, 0, 0}, {0, 0, 0.6, 0.8, 0}, {0, 0, -0.8, 0.6, 0}};
  const double deviations[] = {3.0, 2.0, 1.0, 0.5};
  std::vector<std::vector<double>> out(count, std::vector<double>(5, 0.0));
  for (auto& x : out)
    for (std::size_t k = 0; k < 4; ++k) {
      const double w = deviations[k] * normal(rng);
      for (std::size_t j = 0; j < 5; ++j)
        x[j] += w * directions[k][j];
    }
  // A finite draw has a mean near zero but not at it, so the mean is taken off to centre the
  // samples.
  std::vector<double> mean(5, 0.0);
  for (const auto& x : out)
    for (std::size_t j = 0; j < 5; ++j)
      mean[j] += x[j] / static_cast<double>(count);
  for (auto& x : out)
    for (std::size_t j = 0; j < 5; ++j)
      x[j] -= mean[j];
  return out;
}

// Lays the samples end to end: coordinate j of sample i lands at 5 * i + j.
std::vector<double> rowsOf(const std::vector<std::vector<double>>& s)
{
  std::vector<double> rows;
  for (const auto& x : s)
    rows.insert(rows.end(), x.begin(), x.end());
  return rows;
}

TEST(PrincipalComponents, BothFormsFindTheSameUnitComponentsWithTheirLargestEntryPositive)
{
  const auto s = samples(400);
  const Components by_covariance = covarianceComponents(s, {1.0, 0, 10});
  const Components by_gram = gramComponents(rowsOf(s), s.size(), 5, {1.0, 0, 10});
  // The fifth direction holds no variance.
  ASSERT_EQ(by_covariance.vectors.size(), 4u);
  ASSERT_EQ(by_gram.vectors.size(), 4u);
  // The squares of the deviations 3, 2, 1 and 0.5. A random draw only approaches them, hence the
  // 15 % margin, while both forms see the same data and must agree far more closely.
  const double expected[] = {9.0, 4.0, 1.0, 0.25};
  EXPECT_NEAR(by_covariance.total, 14.25, 1.5);
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(by_covariance.variances[k], expected[k], 0.15 * expected[k]);
    EXPECT_NEAR(by_gram.variances[k], by_covariance.variances[k], 1e-9 * expected[k]);
    double norm = 0.0, largest = 0.0;
    for (std::size_t j = 0; j < 5; ++j) {
      EXPECT_NEAR(by_gram.vectors[k][j], by_covariance.vectors[k][j], 1e-9);
      norm += by_covariance.vectors[k][j] * by_covariance.vectors[k][j];
      // Keeps the signed value of the entry of greatest magnitude. A component is defined only up
      // to its sign, so without a fixed sign the entry-by-entry comparison could fail on v against
      // -v.
      if (std::fabs(by_covariance.vectors[k][j]) > std::fabs(largest))
        largest = by_covariance.vectors[k][j];
    }
    EXPECT_NEAR(norm, 1.0, 1e-12);
    EXPECT_GT(largest, 0.0);
  }
  double dot = 0.0;
  for (std::size_t j = 0; j < 5; ++j)
    dot += by_covariance.vectors[0][j] * by_covariance.vectors[1][j];
  EXPECT_NEAR(dot, 0.0, 1e-12);
}

TEST(PrincipalComponents, KeepTheFewestForTheShareWithinTheirBounds)
{
  const auto s = samples(400);
  // 9 of 14.25 is 63 %, 13 is 91 %, 14 is 98 %.
  struct Case
  {
    ComponentChoice choice;
    std::size_t kept;
  };
  // For a share of 0.8, 63 % falls short and 91 % suffices, so two are kept; a minimum of 3 raises
  // that to three. A minimum of 5 still gives four, as no further direction has variance.
  const Case cases[] = {
      {{0.5, 0, 10}, 1}, {{0.8, 0, 10}, 2},  {{0.95, 0, 10}, 3},
      {{0.8, 3, 10}, 3}, {{0.95, 0, 2}, 2},  {{1.0, 5, 10}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.choice.share << " " << c.choice.min_count << " "
                                    << c.choice.max_count);
    EXPECT_EQ(covarianceComponents(s, c.choice).vectors.size(), c.kept);
    EXPECT_EQ(gramComponents(rowsOf(s), s.size(), 5, c.choice).vectors.size(), c.kept);
  }
}

} // namespace principal_components_test
