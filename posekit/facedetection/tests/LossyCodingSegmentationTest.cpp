#include "posekit/facedetection/LossyCodingSegmentation.h"

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/StateBag.h"
#include "posekit/facedetection/tests/FaceDetectionTesting.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace lossy_coding_segmentation_test {

using ov::facedetection::test::checkconditionFailed;
using ov::facedetection::test::checkconditionOf;
using ov::facedetection::test::preconditionFailed;
using ov::facedetection::test::preconditionOf;
using ov::matrix::fMatrix;
using ov_ks_fsv2::stats::groupRowsByLabel;
using ov_ks_fsv2::stats::lossyCodingSegment;
using Segmentation = ov_ks_fsv2::stats::LossyCodingSegmentation<float>;
using Rows = std::vector<std::vector<double>>;

fMatrix samples(const Rows& rows)
{
  fMatrix W(static_cast<unsigned>(rows.size()),
            rows.empty() ? 2u : static_cast<unsigned>(rows[0].size()));
  for (unsigned i = 0; i < W.rows(); ++i)
    for (unsigned k = 0; k < W.cols(); ++k)
      W(i, k) = static_cast<float>(rows[i][k]);
  return W;
}

// log2 det(I + s·A) of a symmetric matrix of size 1 to 3, in double.
double log2DetOfIdentityPlus(double s, const std::vector<std::vector<double>>& A)
{
  const std::size_t d = A.size();
  std::vector<std::vector<double>> M = A;
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = 0; j < d; ++j)
      M[i][j] = (i == j ? 1.0 : 0.0) + s * A[i][j];
  double det = 0.0;
  if (d == 1)
    det = M[0][0];
  else if (d == 2)
    det = M[0][0] * M[1][1] - M[0][1] * M[1][0];
  else
    det = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
          M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
          M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
  return std::log2(det);
}

// The lossy coding length of a group written straight from its definition: the bits of the
// centred samples through the determinant of the D × D scatter matrix, the bits of the mean and
// the bits of the membership.
double referenceCodingLength(const Rows& rows, double epsilon2, double n, bool with_mean)
{
  const std::size_t m = rows.size();
  const std::size_t D = rows[0].size();
  std::vector<double> mu(D, 0.0);
  if (with_mean)
    for (const auto& r : rows)
      for (std::size_t k = 0; k < D; ++k)
        mu[k] += r[k] / static_cast<double>(m);
  std::vector<std::vector<double>> scatter(D, std::vector<double>(D, 0.0));
  for (const auto& r : rows)
    for (std::size_t a = 0; a < D; ++a)
      for (std::size_t b = 0; b < D; ++b)
        scatter[a][b] += (r[a] - mu[a]) * (r[b] - mu[b]);
  const double dm = static_cast<double>(m);
  const double dD = static_cast<double>(D);
  double L = (dm + dD) / 2.0 * log2DetOfIdentityPlus(dD / (dm * epsilon2), scatter) -
             dm * std::log2(dm / n);
  if (with_mean) {
    double norm2 = 0.0;
    for (const double v : mu)
      norm2 += v * v;
    L += dD / 2.0 * std::log2(1.0 + norm2 / epsilon2);
  }
  return L;
}

TEST(LossyCodingSegmentationTest, CodingLengthsFollowTheirDefinition)
{
  struct Case
  {
    const char* what;
    Rows rows;
    double epsilon2;
    double n;
    bool with_mean;
  };
  const std::vector<Case> cases = {
      {"more rows than columns", {{1, 2}, {3, 1}, {2, 5}}, 4.0, 10.0, true},
      {"fewer rows than columns", {{1, 2, 0.5}, {3, 1, -2}}, 0.25, 5.0, true},
      {"one row", {{7, -3}}, 2.0, 3.0, true},
      {"square, without the mean", {{1, 2}, {-2, 4}}, 1.0, 2.0, false},
      {"three dimensions, spread", {{0, 0, 0}, {10, 1, 2}, {3, 8, 1}, {4, 4, 9}}, 9.0, 40.0, true},
  };
  for (const Case& c : cases) {
    const double expected = referenceCodingLength(c.rows, c.epsilon2, c.n, c.with_mean);
    const float L = Segmentation::codingLength(samples(c.rows), static_cast<float>(c.epsilon2),
                                               static_cast<float>(c.n), c.with_mean);
    EXPECT_NEAR(L, expected, 1e-4 * std::max(1.0, std::abs(expected))) << c.what;
  }
}

// The coding length of rows picked out of a larger matrix, in the order given, is bit for bit
// that of the matrix of those rows: with and without the mean, for widths on both sides of the
// row count and beyond the few columns whose sums the function keeps on its stack.
TEST(LossyCodingSegmentationTest, CodingLengthsOfPickedRowsAreThoseOfTheirMatrix)
{
  std::mt19937 rng(60);
  std::uniform_real_distribution<float> value(-300.0f, 900.0f);
  int compared = 0;
  for (const unsigned D : {1u, 2u, 3u, 5u, 8u, 9u, 13u}) {
    fMatrix W(40, D);
    for (unsigned i = 0; i < W.rows(); ++i)
      for (unsigned k = 0; k < D; ++k)
        W(i, k) = value(rng);
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<std::uint32_t> rows(1 + rng() % 20);
      for (std::uint32_t& row : rows)
        row = static_cast<std::uint32_t>(rng() % W.rows());
      if (trial % 2 == 0)
        std::sort(rows.begin(), rows.end());
      fMatrix sub(static_cast<unsigned>(rows.size()), D);
      Segmentation::subRowMatrix(W, rows, sub);
      for (const bool with_mean : {true, false}) {
        SCOPED_TRACE(testing::Message() << D << " columns, " << rows.size() << " rows, mean "
                                        << with_mean);
        const float expected = Segmentation::codingLength(sub, 2500.0f, 40.0f, with_mean);
        const float picked = Segmentation::codingLengthOfRows(W, rows, 2500.0f, 40.0f, with_mean);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(picked), std::bit_cast<std::uint32_t>(expected));
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 7 * 12 * 2);
  const fMatrix three(3, 2);
  EXPECT_EQ(preconditionOf([&] { Segmentation::codingLengthOfRows(three, {}, 1.0f, 3.0f, true); }),
            preconditionFailed("!rows.empty()"));
  EXPECT_EQ(
      preconditionOf([&] { Segmentation::codingLengthOfRows(three, {0, 3}, 1.0f, 3.0f, true); }),
      preconditionFailed("row < W.rows()"));
}

TEST(LossyCodingSegmentationTest, TwoIdenticalRowsAlwaysMerge)
{
  // Each a group of its own: the pair change is -(D/2)·log2(1 + |x|²/ε²) - 2.
  const fMatrix W = samples({{3, 4}, {3, 4}});
  Segmentation segmentation;
  const auto [lengths, delta_L] =
      segmentation.initialGroupCodingLengthsAndDeltaL(W, {0, 1}, 1.0f, true);
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_NEAR((*delta_L)(0, 1), -std::log2(26.0) - 2.0, 1e-4);
  EXPECT_EQ((*delta_L)(0, 0), 1.0f);
  EXPECT_EQ((*delta_L)(1, 0), 1.0f);
  EXPECT_EQ((*delta_L)(1, 1), 1.0f);
  EXPECT_EQ(lossyCodingSegment(W, {-1, -1}, 1.0f), (std::vector<int>{0, 0}));
}

// Three rows far apart under a small distortion: no pair of them is worth merging.
const Rows far_apart = {{0, 0}, {1000, 0}, {0, 1000}};

TEST(LossyCodingSegmentationTest, StartingGroupsAreNumberedNamedFirstThenRowByRow)
{
  struct Case
  {
    std::vector<int> labels;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {{5, 5, 9}, {0, 0, 1}},    // two named groups, kept whole
      {{-1, -1, 2}, {1, 2, 0}},  // the named group first, then each unnamed row alone
      {{-1, -7, -1}, {1, 0, 2}}, // unnamed rows by label, then by row
      {{3, -2, 0}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    Segmentation segmentation;
    EXPECT_EQ(segmentation.segment(samples(far_apart), c.labels, 0.5f, true), c.expected)
        << ::testing::PrintToString(c.labels);
  }
  EXPECT_EQ(lossyCodingSegment(samples({{4, 2}}), {-1}, 1.0f), (std::vector<int>{0}));
  EXPECT_EQ(lossyCodingSegment(samples({{4, 2}}), {17}, 1.0f), (std::vector<int>{0}));
}

TEST(LossyCodingSegmentationTest, TheSmallestChangeNotAboveZeroIsMergedFirst)
{
  // The merge loop on a chosen first table over three far-apart rows labelled 0, 1, 2: after
  // the first merge the recomputed changes are all positive, so the labels show which pair the
  // table made merge.
  struct Case
  {
    const char* what;
    float d01, d02, d12;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"a change of exactly 0 merges", 3.0f, 0.0f, 3.0f, {0, 1, 0}},
      {"all changes above 0 stop", 0.5f, 0.25f, 0.75f, {0, 1, 2}},
      {"all changes above 1 stop at a 1 of the diagonal", 4.0f, 5.0f, 6.0f, {0, 1, 2}},
      {"the most negative wins", -1.0f, -3.0f, -2.0f, {0, 1, 0}},
      {"ties: the smaller first index", 2.0f, -1.0f, -1.0f, {0, 1, 0}},
      {"ties: then the smaller second index", -1.0f, -1.0f, 2.0f, {0, 0, 1}},
      {"the last pair, without renumbering", 2.0f, 2.0f, -1.0f, {0, 1, 1}},
  };
  const fMatrix W = samples(far_apart);
  for (const Case& c : cases) {
    Segmentation segmentation;
    ASSERT_EQ(segmentation.segment(W, {0, 1, 2}, 0.5f, true), (std::vector<int>{0, 1, 2}));
    auto [lengths, delta_L] =
        segmentation.initialGroupCodingLengthsAndDeltaL(W, {0, 1, 2}, 0.5f, true);
    (*delta_L)(0, 1) = c.d01;
    (*delta_L)(0, 2) = c.d02;
    (*delta_L)(1, 2) = c.d12;
    EXPECT_EQ(segmentation.doSegment(W, 0.5f, true, delta_L, lengths), c.expected) << c.what;
    EXPECT_EQ(static_cast<std::size_t>(delta_L->rows()), lengths.size()) << c.what;
  }
}

TEST(LossyCodingSegmentationTest, CloseRowsEndAsOneGroupAndDistantClustersStayApart)
{
  EXPECT_EQ(lossyCodingSegment(samples({{10, 10}, {10.5, 10}, {10, 11}, {11, 10.5}}),
                               {-1, 3, -1, 8}, 5.0f),
            (std::vector<int>{0, 0, 0, 0}));

  // Two clusters of ten points, 1 pixel of spread, 500 pixels apart, interleaved in row order.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-1.0, 1.0);
  Rows rows;
  for (int i = 0; i < 20; ++i) {
    const double centre = i % 2 == 0 ? 100.0 : 600.0;
    rows.push_back({centre + jitter(random), centre + jitter(random)});
  }
  const std::vector<int> labels = lossyCodingSegment(samples(rows), std::vector<int>(20, -1), 5.0f);
  ASSERT_EQ(labels.size(), 20u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(labels[i], labels[i % 2]) << "row " << i;
  EXPECT_NE(labels[0], labels[1]);
}

TEST(LossyCodingSegmentationTest, SwappingGroupsRenumbersThePairTable)
{
  constexpr unsigned n = 7;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  fMatrix table(n, n);
  for (float& v : table)
    v = value(random);
  for (unsigned a = 0; a < n; ++a)
    for (unsigned b = a + 1; b < n; ++b) {
      fMatrix swapped = table;
      Segmentation::swapGroups(swapped, a, b);
      // Brute force: group p is now what group π(p) was, π exchanging a and b; the pair table
      // keeps pairs in its strict upper triangle and leaves the rest alone.
      const auto pi = [&](unsigned p) { return p == a ? b : p == b ? a : p; };
      for (unsigned p = 0; p < n; ++p)
        for (unsigned q = 0; q < n; ++q) {
          const float expected =
              p < q ? table(std::min(pi(p), pi(q)), std::max(pi(p), pi(q))) : table(p, q);
          EXPECT_EQ(swapped(p, q), expected) << a << " <-> " << b << " at " << p << ", " << q;
        }
    }
}

TEST(LossyCodingSegmentationTest, LabelsAreRenumberedAndGroupedInOrder)
{
  std::vector<int> labels{3, 7, 3};
  ov_ks_fsv2::stats::detail::makeUniqueLabels(labels);
  EXPECT_EQ(labels, (std::vector<int>{0, 1, 0}));

  using Groups = std::vector<std::vector<std::uint32_t>>;
  EXPECT_EQ(groupRowsByLabel({1, 0, 1}), (Groups{{0, 2}, {1}}));
  EXPECT_EQ(groupRowsByLabel({}), Groups{});
  EXPECT_EQ(groupRowsByLabel({4, 9, 9, -2, 4, 9}), (Groups{{1, 2, 5}, {0, 4}, {3}}));

  // Lists of equal length keep ascending label order however many there are.
  std::vector<int> many;
  for (int label = 59; label >= 0; --label)
    many.push_back(label);
  many.push_back(30);
  const Groups grouped = groupRowsByLabel(many);
  ASSERT_EQ(grouped.size(), 60u);
  EXPECT_EQ(grouped[0], (std::vector<std::uint32_t>{29, 60}));
  for (std::uint32_t i = 1; i < 60; ++i) {
    const int label = static_cast<int>(i <= 30 ? i - 1 : i);
    EXPECT_EQ(grouped[i], (std::vector<std::uint32_t>{static_cast<std::uint32_t>(59 - label)}));
  }
}

TEST(LossyCodingSegmentationTest, BrokenContractsAndChecksFailWithTheirConditions)
{
  const fMatrix W = samples({{1, 2}, {3, 4}});
  const std::string labels_size = "labels.size() == static_cast<std::size_t>(Wt.rows())";
  Segmentation s;
  EXPECT_EQ(preconditionOf([&] {
              lossyCodingSegment(W, {0, 1}, 0.0f);
            }),
            preconditionFailed("epsilon > 0"));
  EXPECT_EQ(preconditionOf([&] {
              lossyCodingSegment(W, {0, 1}, -1.0f);
            }),
            preconditionFailed("epsilon > 0"));
  EXPECT_EQ(preconditionOf([&] {
              lossyCodingSegment(W, {0, 1}, std::nanf(""));
            }),
            preconditionFailed("epsilon > 0"));
  // ε is checked before anything else.
  EXPECT_EQ(preconditionOf([&] { s.segment(W, {0}, 0.0f, true); }),
            preconditionFailed("epsilon > 0"));
  EXPECT_EQ(preconditionOf([&] { s.segment(W, {0}, 1.0f, true); }),
            preconditionFailed(labels_size));
  EXPECT_EQ(preconditionOf([&] {
              s.initialGroupCodingLengthsAndDeltaL(W, {0, 1, 2}, 1.0f, true);
            }),
            preconditionFailed(labels_size));

  fMatrix sub(1, 2);
  EXPECT_EQ(preconditionOf([&] {
              Segmentation::subRowMatrix(W, {0, 1}, sub);
            }),
            preconditionFailed("static_cast<std::size_t>(subW.rows()) == rows.size()"));
  fMatrix wide(2, 3);
  EXPECT_EQ(preconditionOf([&] {
              Segmentation::subRowMatrix(W, {1, 0}, wide);
            }),
            preconditionFailed("subW.cols() == W.cols()"));

  EXPECT_EQ(checkconditionOf([&] {
              s.initialGroupCodingLengthsAndDeltaL(W, {0, 2}, 1.0f, true);
            }),
            checkconditionFailed("i.first == group"));
  std::vector<int> negative{2, -1};
  EXPECT_EQ(checkconditionOf([&] { ov_ks_fsv2::stats::detail::makeUniqueLabels(negative); }),
            checkconditionFailed("unique_label >= 0"));

  // Without samples there is no pair table, and the minimum search refuses it.
  try {
    lossyCodingSegment(fMatrix(0, 2), {}, 1.0f);
    ADD_FAILURE() << "an empty sample matrix was segmented";
  } catch (const ov::exception::ImageOperationException& e) {
    EXPECT_EQ(e.code(), 1202);
  }
}

// Sets the segmentation's thread count for the life of the object.
class ThreadCountScope
{
public:
  explicit ThreadCountScope(int count) : _old(Segmentation::openMpThreadCount().requested())
  {
    Segmentation::openMpThreadCount().setRequested(count);
  }
  ~ThreadCountScope() { Segmentation::openMpThreadCount().setRequested(_old); }

private:
  int _old;
  // However small the test's loops, they run on their whole team.
  ov::thread::EveryLoopShared _shared;
};

TEST(LossyCodingSegmentationTest, ThreadCountDoesNotChangeTheLabels)
{
  EXPECT_EQ(&Segmentation::openMpThreadCount(), &ov_ks_fsv2::omp_threads_segmentation);

  // Twelve loose clusters of six points in a row: many groups remain for a while, so the
  // recomputation after a merge runs in parallel too.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> jitter(-4.0, 4.0);
  Rows rows;
  for (int i = 0; i < 72; ++i) {
    const int cluster = i % 12;
    rows.push_back({40.0 * cluster + jitter(random), 20.0 * (cluster % 3) + jitter(random)});
  }
  const fMatrix W = samples(rows);
  const std::vector<int> prior(rows.size(), -1);

  std::vector<int> serial;
  {
    ThreadCountScope one(1);
    serial = lossyCodingSegment(W, prior, 3.0f);
  }
  std::vector<int> parallel;
  {
    ThreadCountScope four(4);
    parallel = lossyCodingSegment(W, prior, 3.0f);
  }
  EXPECT_EQ(serial, parallel);
  const int groups = *std::max_element(serial.begin(), serial.end()) + 1;
  EXPECT_GT(groups, 1);
  EXPECT_LT(groups, 72);
}

// Records what a segmentation reports.
struct Recorder
{
  std::vector<std::string> steps;
  std::vector<std::string> variables;
  void onStep(ov::string::String name) { steps.push_back(name.toStdString()); }
  void onVariable(ov::string::String name) { variables.push_back(name.toStdString()); }
  ov::pattern::signalslot::Slot<void(ov::string::String)> step{this, &Recorder::onStep};
  ov::pattern::signalslot::Slot<void(ov::string::String)> variable{this, &Recorder::onVariable};
};

TEST(LossyCodingSegmentationTest, ItReportsItsStepsAndLabelsWhileDebugging)
{
  Segmentation segmentation;
  std::vector<std::string> names;
  for (const auto& name : segmentation.stepNames())
    names.push_back(name.toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"start", "iteration", "finish"}));

  Recorder recorder;
  const ov::pattern::signalslot::policy::DirectConnection direct;
  segmentation.stepReached().connect(recorder.step, direct);
  segmentation.variableChanged().connect(recorder.variable, direct);

  // Two rows merge, the third stays alone: one iteration.
  const fMatrix W = samples({{0, 0}, {1000, 0}, {0, 0.5}});
  const std::vector<int> quiet = segmentation.segment(W, {-1, -1, -1}, 2.0f, true);
  EXPECT_TRUE(recorder.steps.empty());
  EXPECT_TRUE(recorder.variables.empty());

  segmentation.setDebugEnabled(true);
  const std::vector<int> labels = segmentation.segment(W, {-1, -1, -1}, 2.0f, true);
  EXPECT_EQ(labels, quiet);
  EXPECT_EQ(labels, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(recorder.steps, (std::vector<std::string>{"start", "iteration", "finish"}));
  EXPECT_EQ(recorder.variables, (std::vector<std::string>{"labels"}));

  // The bag is a snapshot of the labels; a later run does not reach it.
  const auto bag = segmentation.stateBag();
  ASSERT_EQ(bag->size(), 1u);
  const auto* variable = dynamic_cast<const ov_ks_fsv2::algorithm::StateVariableSimpleVector<int>*>(
      bag->variable(ov::string::String("labels")));
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable->values(), labels);
  segmentation.segment(W, {0, 0, 0}, 2.0f, true);
  EXPECT_EQ(variable->values(), labels);
}

// The cached lengths and pair table stay those of the current labels through every merge, the
// renumbering that moves a group to the last place and the parallel recomputation included:
// after each merge (seen through the labels' change signal) a pair table computed afresh from
// the labels before it has the merged pair at its minimum (within 1e-3, and at or below 0),
// and no pair of the final labels would lower the total. Seeded data sets of 6 to 12 clusters
// of 2 to 4 points, rows shuffled; every row starts as a group of its own.
struct MergeChecker
{
  const fMatrix& W;
  float epsilon2;
  bool with_mean;
  std::vector<int> previous;
  int merges = 0;
  Segmentation* segmentation = nullptr;

  // Most groups outlive a merge: their lengths, and those of their unions, are kept.
  mutable std::map<std::vector<std::uint32_t>, float> lengths;

  float lengthOf(const std::vector<std::uint32_t>& rows) const
  {
    const auto known = lengths.find(rows);
    if (known != lengths.end())
      return known->second;
    fMatrix sub(static_cast<unsigned>(rows.size()), W.cols());
    Segmentation::subRowMatrix(W, rows, sub);
    const float length =
        Segmentation::codingLength(sub, epsilon2, static_cast<float>(W.rows()), with_mean);
    lengths.emplace(rows, length);
    return length;
  }
  // The pair table of `labels` from scratch: (g, h) for g < h with its change of length.
  std::map<std::pair<int, int>, double> freshPairs(const std::vector<int>& labels) const
  {
    std::map<int, std::vector<std::uint32_t>> groups;
    for (std::uint32_t r = 0; r < labels.size(); ++r)
      groups[labels[r]].push_back(r);
    std::map<int, double> group_lengths;
    for (const auto& [label, rows] : groups)
      group_lengths[label] = lengthOf(rows);
    std::map<std::pair<int, int>, double> pairs;
    for (auto a = groups.begin(); a != groups.end(); ++a)
      for (auto b = std::next(a); b != groups.end(); ++b) {
        std::vector<std::uint32_t> rows = a->second;
        rows.insert(rows.end(), b->second.begin(), b->second.end());
        std::sort(rows.begin(), rows.end());
        pairs[{a->first, b->first}] =
            lengthOf(rows) - group_lengths[a->first] - group_lengths[b->first];
      }
    return pairs;
  }
  void onVariable(ov::string::String)
  {
    const auto bag = segmentation->stateBag();
    const auto* variable =
        dynamic_cast<const ov_ks_fsv2::algorithm::StateVariableSimpleVector<int>*>(
            bag->variable(ov::string::String("labels")));
    ASSERT_NE(variable, nullptr);
    const std::vector<int> labels = variable->values();
    // The two groups of the previous labels whose rows now share a label.
    std::map<int, int> now_of;
    std::pair<int, int> merged{-1, -1};
    for (std::size_t r = 0; r < labels.size(); ++r) {
      const auto [known, fresh] = now_of.emplace(previous[r], labels[r]);
      ASSERT_EQ(known->second, labels[r]) << "a group was split";
      (void)fresh;
    }
    for (auto a = now_of.begin(); a != now_of.end(); ++a)
      for (auto b = std::next(a); b != now_of.end(); ++b)
        if (a->second == b->second) {
          ASSERT_EQ(merged.first, -1) << "more than two groups merged";
          merged = {a->first, b->first};
        }
    ASSERT_NE(merged.first, -1) << "no merge";
    const auto pairs = freshPairs(previous);
    double minimum = pairs.begin()->second;
    for (const auto& pair : pairs)
      minimum = std::min(minimum, pair.second);
    const double change = pairs.at(merged);
    EXPECT_LE(change, minimum + 1e-3) << "merge " << merges << " of " << merged.first << ", "
                                      << merged.second;
    EXPECT_LE(change, 1e-3) << "merge " << merges << " raised the total";
    previous = labels;
    ++merges;
  }
  ov::pattern::signalslot::Slot<void(ov::string::String)> variable{this,
                                                                   &MergeChecker::onVariable};
};

TEST(LossyCodingSegmentationTest, EveryMergeTakesTheBestPairOfTheLabelsBeforeIt)
{
  ThreadCountScope four(4);
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const int clusters = std::uniform_int_distribution<int>(6, 12)(random);
    std::uniform_real_distribution<double> centre(0.0, 60.0);
    std::normal_distribution<double> spread(0.0, 0.4);
    Rows rows;
    for (int c = 0; c < clusters; ++c) {
      const double x = centre(random), y = centre(random);
      const int points = std::uniform_int_distribution<int>(2, 4)(random);
      for (int p = 0; p < points; ++p)
        rows.push_back({x + spread(random), y + spread(random)});
    }
    std::shuffle(rows.begin(), rows.end(), random);
    const fMatrix W = samples(rows);
    for (const bool with_mean : {true, false}) {
      SCOPED_TRACE(with_mean);
      Segmentation segmentation;
      segmentation.setDebugEnabled(true);
      std::vector<int> start(rows.size());
      for (std::size_t r = 0; r < start.size(); ++r)
        start[r] = static_cast<int>(r);
      const float epsilon = 1.0f;
      MergeChecker checker{W, epsilon * epsilon, with_mean, start, 0, &segmentation, {}};
      const ov::pattern::signalslot::policy::DirectConnection direct;
      segmentation.variableChanged().connect(checker.variable, direct);
      const std::vector<int> labels = segmentation.segment(W, start, epsilon, with_mean);
      EXPECT_GT(checker.merges, static_cast<int>(rows.size()) / 2);
      EXPECT_EQ(checker.previous, labels);
      for (const auto& [pair, change] : checker.freshPairs(labels))
        EXPECT_GT(change, 0.0) << pair.first << ", " << pair.second << " still lowers the total";
    }
  }
}

} // namespace lossy_coding_segmentation_test
