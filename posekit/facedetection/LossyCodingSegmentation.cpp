#include "posekit/facedetection/LossyCodingSegmentation.h"

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/StateBag.h"
#include "posekit/facedetection/detail/SampleGram.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/CollectedIteration.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/ParallelFor.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/numerics/BlasAdaptor.h"
#include "posekit/numerics/EigenSystem.h"
#include "posekit/numerics/SignalAdaptor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace ov_ks_fsv2::stats {
namespace {

using Matrix = ov::matrix::fMatrix;
using GroupTable = std::map<int, std::vector<std::uint32_t>>;
using ov::string::String;

// Row indices by label, each list ascending.
GroupTable groupTable(const std::vector<int>& labels)
{
  GroupTable table;
  for (std::uint32_t row = 0; row < labels.size(); ++row)
    table[labels[row]].push_back(row);
  return table;
}

// The rows of two groups, each list ascending, as one ascending list: the rows labelled with
// either label, in the order a scan of the labels would find them.
std::vector<std::uint32_t> unitedRows(const std::vector<std::uint32_t>& a,
                                      const std::vector<std::uint32_t>& b)
{
  std::vector<std::uint32_t> rows(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), rows.begin());
  return rows;
}

// log2 through log10, as the coding lengths have always been computed: the merge decisions hang
// on the signs of tiny differences, so the rounding must stay exactly this.
double log2ByLog10(double x)
{
  return std::log10(x) * 3.321928094887362;
}

// The coding length of the m × D rows of W, already centred when withMean is set (the squared
// norm of their mean then given).
float codingLengthOfCentred(Matrix& W, double mean_norm2, float epsilon2, float n, bool withMean)
{
  const unsigned m = W.rows();
  const unsigned D = W.cols();
  // The Gram matrix of the smaller side has the same non-zero eigenvalues. The detector's
  // samples have two columns: their Gram in the order of detail/SampleGram.h.
  const unsigned r = std::min(m, D);
  Matrix G(r, r);
  if (D == 2 && m == 1) {
    G(0, 0) = detail::sampleSquaredNorm(W[0]);
  } else if (D == 2) {
    const detail::TwoColumnGram g = detail::twoColumnGram(W.data(), m);
    G(0, 0) = g.xx;
    G(0, 1) = g.xy;
    G(1, 0) = g.xy;
    G(1, 1) = g.yy;
  } else {
    ov::blas::detail::syrk(m < D ? 111 : 112, 1.0f, W, 0.0f, G, true);
  }
  ov::vector::fVector lambda(r);
  ov::linalg::detail::symmetricEigenDestructiveEconomy(G, lambda);

  const double s = static_cast<double>(D) / (static_cast<double>(m) * epsilon2);
  float A = 0.0f;
  for (unsigned k = 0; k < r; ++k) {
    const float term = static_cast<float>(1.0 + s * static_cast<double>(lambda[k]));
    A = static_cast<float>(static_cast<double>(A) + log2ByLog10(term));
  }

  double L = (m + D) / 2.0 * static_cast<double>(A);
  if (withMean)
    L += D / 2.0 * log2ByLog10(1.0 + mean_norm2 / static_cast<double>(epsilon2));
  const float share = static_cast<float>(static_cast<double>(m) / static_cast<double>(n));
  return static_cast<float>(L - m * log2ByLog10(share));
}

// The coding length of the rows row(0) .. row(m − 1) of W, gathered into a matrix of their own,
// centred on the way when withMean is set. Each column's mean is its sum in double, row after
// row, divided by the row count, and every sample then loses the mean in single precision: the
// first pass forms all columns' sums at once with those operations in that order, the second
// writes the centred rows.
template <unsigned kColumns, class Row>
float codingLengthOfRowsOf(const Matrix& W, unsigned m, Row row, float epsilon2, float n,
                           bool withMean)
{
  // A fixed width lets the compiler unroll the column loops; kColumns 0 is any width.
  const unsigned D = kColumns != 0 ? kColumns : W.cols();
  Matrix sub(m, D);
  double mean_norm2 = 0.0;
  if (withMean) {
    double sums_here[8];
    std::vector<double> sums_elsewhere;
    double* sums = sums_here;
    if (D > 8) {
      sums_elsewhere.assign(D, 0.0);
      sums = sums_elsewhere.data();
    } else {
      std::fill_n(sums, D, 0.0);
    }
    for (unsigned i = 0; i < m; ++i) {
      const float* line = W[row(i)];
      for (unsigned k = 0; k < D; ++k)
        sums[k] += line[k];
    }
    float mu_here[8];
    std::vector<float> mu_elsewhere(D > 8 ? D : 0);
    float* mu = D > 8 ? mu_elsewhere.data() : mu_here;
    for (unsigned k = 0; k < D; ++k)
      mu[k] = static_cast<float>(sums[k] / static_cast<int>(m));
    for (unsigned i = 0; i < m; ++i) {
      const float* line = W[row(i)];
      float* centred = sub[i];
      for (unsigned k = 0; k < D; ++k)
        centred[k] = line[k] - mu[k];
    }
    for (unsigned k = 0; k < D; ++k)
      mean_norm2 += static_cast<double>(mu[k]) * static_cast<double>(mu[k]);
  } else {
    for (unsigned i = 0; i < m; ++i)
      std::copy_n(W[row(i)], D, sub[i]);
  }
  return codingLengthOfCentred(sub, mean_norm2, epsilon2, n, withMean);
}

// codingLengthOfRowsOf for W's width; the detector's samples have two columns.
template <class Row>
float codingLengthOfRowsOf(const Matrix& W, unsigned m, Row row, float epsilon2, float n,
                           bool withMean)
{
  return W.cols() == 2 ? codingLengthOfRowsOf<2>(W, m, row, epsilon2, n, withMean)
                       : codingLengthOfRowsOf<0>(W, m, row, epsilon2, n, withMean);
}

float codingLengthOfRows(const Matrix& Wt, const std::vector<std::uint32_t>& rows, float epsilon2,
                         float n, bool withMean)
{
  return codingLengthOfRowsOf(
      Wt, static_cast<unsigned>(rows.size()), [&rows](unsigned i) { return rows[i]; }, epsilon2, n,
      withMean);
}

// The coding length of the rows of two groups as one: those of `a` then those of `b`.
float codingLengthOfBoth(const Matrix& Wt, const std::vector<std::uint32_t>& a,
                         const std::vector<std::uint32_t>& b, float epsilon2, float n,
                         bool withMean)
{
  const auto first = static_cast<unsigned>(a.size());
  return codingLengthOfRowsOf(
      Wt, first + static_cast<unsigned>(b.size()),
      [&a, &b, first](unsigned i) { return i < first ? a[i] : b[i - first]; }, epsilon2, n,
      withMean);
}

// The coding length of the rows of two groups, each ascending, as one ascending list (the order
// a scan of the labels would find them), merged into a buffer of the calling thread.
float codingLengthOfUnion(const Matrix& Wt, const std::vector<std::uint32_t>& a,
                          const std::vector<std::uint32_t>& b, float epsilon2, float n,
                          bool withMean)
{
  thread_local std::vector<std::uint32_t> rows;
  rows.resize(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), rows.begin());
  return codingLengthOfRows(Wt, rows, epsilon2, n, withMean);
}

// The minimum of the top-left n × n block of `table` and its place, the first of equal values in
// row-major order (as minIndex over a table of that size).
float minIndexOfBlock(const Matrix& table, unsigned n, unsigned& row, unsigned& col)
{
  float best = table(0, 0);
  row = 0;
  col = 0;
  for (unsigned i = 0; i < n; ++i) {
    const float* line = table[i];
    for (unsigned j = 0; j < n; ++j)
      if (line[j] < best) {
        best = line[j];
        row = i;
        col = j;
      }
  }
  return best;
}

// swapGroups within the top-left n × n block.
void swapGroupsOfBlock(Matrix& delta_L, unsigned a, unsigned b,
                       unsigned n)
{
  for (unsigned i = 0; i < a; ++i)
    std::swap(delta_L(i, a), delta_L(i, b));
  for (unsigned k = a + 1; k < b; ++k)
    std::swap(delta_L(a, k), delta_L(k, b));
  for (unsigned k = b + 1; k < n; ++k)
    std::swap(delta_L(a, k), delta_L(b, k));
}


float squared(float epsilon)
{
  return static_cast<float>(static_cast<double>(epsilon) * static_cast<double>(epsilon));
}

// Runs one iteration of a parallel loop under the collector: the first exception is kept
// (another standard exception wrapped into an internal one, located at the loop), and once one
// is kept the remaining iterations are skipped. Each loop's location is made once, by the first
// iteration that runs it.
template <class F>
void collectIteration(ov::thread::openmp::ExceptionCollector& collector,
                      const ov::exception::SourceLocation& location, F&& iteration)
{
  ov::thread::openmp::runCollected(collector, location, std::forward<F>(iteration));
}

const std::vector<String>& stepNameList()
{
  static const std::vector<String> names{String("start"), String("iteration"), String("finish")};
  return names;
}

} // namespace

std::vector<int> lossyCodingSegment(const ov::matrix::fMatrix& Wt, const std::vector<int>& labels,
                                    float epsilon)
{
  OV_PRECONDITION(epsilon > 0);
  LossyCodingSegmentation<float> segmentation;
  std::vector<int> result = segmentation.segment(Wt, labels, epsilon, true);
  detail::makeUniqueLabels(result);
  return result;
}

std::vector<std::vector<std::uint32_t>> groupRowsByLabel(const std::vector<int>& labels)
{
  GroupTable table = groupTable(labels);
  std::vector<std::vector<std::uint32_t>> groups;
  groups.reserve(table.size());
  for (auto& entry : table)
    groups.push_back(std::move(entry.second));
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return groups;
}

void detail::makeUniqueLabels(std::vector<int>& labels)
{
  std::vector<int> unique_labels = labels;
  std::sort(unique_labels.begin(), unique_labels.end());
  unique_labels.erase(std::unique(unique_labels.begin(), unique_labels.end()), unique_labels.end());
  for (std::size_t i = 0; i < unique_labels.size(); ++i) {
    const int unique_label = unique_labels[i];
    OV_CHECKCONDITION(unique_label >= 0);
    std::replace(labels.begin(), labels.end(), unique_label, static_cast<int>(i));
  }
}

LossyCodingSegmentation<float>::LossyCodingSegmentation() = default;

LossyCodingSegmentation<float>::~LossyCodingSegmentation() = default;

ov_ks_fsv2::OpenMpThreadCount& LossyCodingSegmentation<float>::openMpThreadCount()
{
  return omp_threads_segmentation;
}

std::vector<String> LossyCodingSegmentation<float>::stepNames() const
{
  return stepNameList();
}

std::shared_ptr<ov_ks_fsv2::algorithm::StateBag> LossyCodingSegmentation<float>::stateBag() const
{
  using namespace ov_ks_fsv2::algorithm;
  return std::make_shared<GenericStateBag>(std::vector<std::shared_ptr<StateVariable>>{
      std::make_shared<StateVariableSimpleVector<int>>(String("labels"), _labels)});
}

std::vector<int> LossyCodingSegmentation<float>::segment(const Matrix& Wt,
                                                         const std::vector<int>& labels,
                                                         float epsilon, bool withMean)
{
  OV_PRECONDITION(epsilon > 0);
  OV_PROFILE_CODE_REGION(region, "facesearchv2!private/stats/lossycodingsegmentation!"
                                 "LossyCodingSegmentation::segmentUpdate!");
  OV_PRECONDITION(labels.size() == static_cast<std::size_t>(Wt.rows()));
  if (_debug)
    _step_reached.send(String("start"));

  // Named starting groups first, in label order, then every row of a negative label alone.
  _labels = labels;
  const GroupTable table = groupTable(_labels);
  std::size_t label = 0;
  for (const auto& [prior, rows] : table) {
    if (prior < 0)
      continue;
    for (const std::uint32_t row : rows)
      _labels[row] = static_cast<int>(label);
    ++label;
  }
  for (const auto& [prior, rows] : table) {
    if (prior >= 0)
      continue;
    for (const std::uint32_t row : rows)
      _labels[row] = static_cast<int>(label++);
  }

  auto [group_coding_lengths, delta_L] =
      initialGroupCodingLengthsAndDeltaL(Wt, _labels, epsilon, withMean);
  OV_CHECKCONDITION(group_coding_lengths.size() == label);
  OV_CHECKCONDITION(static_cast<std::size_t>(delta_L->cols()) == label);
  OV_CHECKCONDITION(static_cast<std::size_t>(delta_L->rows()) == label);
  return doSegment(Wt, epsilon, withMean, delta_L, group_coding_lengths);
}

std::pair<std::vector<float>, LossyCodingSegmentation<float>::DeltaL>
LossyCodingSegmentation<float>::initialGroupCodingLengthsAndDeltaL(const Matrix& Wt,
                                                                   const std::vector<int>& labels,
                                                                   float epsilon,
                                                                   bool withMean) const
{
  OV_PRECONDITION(labels.size() == static_cast<std::size_t>(Wt.rows()));
  const float epsilon2 = squared(epsilon);
  const float n = static_cast<float>(Wt.rows());

  std::vector<std::vector<std::uint32_t>> groups;
  std::vector<float> group_coding_lengths;
  int group = 0;
  for (auto& i : groupTable(labels)) {
    OV_CHECKCONDITION(i.first == group);
    OV_CHECKCONDITION(!i.second.empty());
    group_coding_lengths.push_back(codingLengthOfRows(Wt, i.second, epsilon2, n, withMean));
    groups.push_back(std::move(i.second));
    ++group;
  }

  const unsigned K = static_cast<unsigned>(groups.size());
  auto delta_L = std::make_shared<Matrix>(K, K);
  delta_L->fill(1.0f);
  Matrix& table = *delta_L;
  const int last_row = static_cast<int>(K) - 1;
  ov::thread::openmp::ExceptionCollector collector;
  static ov::thread::LoopSite site("keelsolve.facesearchv2.lossycodingsegmentation.initial");
  ov::thread::parallelFor(site, openMpThreadCount().teamSize(), std::max(last_row, 0), [&](int i, int) {
    static const ov::exception::SourceLocation location(
        __LINE__, __FILE__,
        "ov_ks_fsv2::stats::LossyCodingSegmentation::initialGroupCodingLengthsAndDeltaL");
    collectIteration(collector, location,
                     [&] {
                       const std::vector<std::uint32_t>& rowsi = groups[i];
                       OV_CHECKCONDITION(!rowsi.empty());
                       for (unsigned j = i + 1; j < K; ++j) {
                         const std::vector<std::uint32_t>& rowsj = groups[j];
                         OV_CHECKCONDITION(!rowsj.empty());
                         const float L =
                             codingLengthOfBoth(Wt, rowsi, rowsj, epsilon2, n, withMean);
                         table(i, j) = static_cast<float>(
                             static_cast<double>(L) - static_cast<double>(group_coding_lengths[i]) -
                             static_cast<double>(group_coding_lengths[j]));
                       }
                     });
  });
  collector.rethrow();
  return {std::move(group_coding_lengths), std::move(delta_L)};
}

std::vector<int> LossyCodingSegmentation<float>::doSegment(const Matrix& Wt, float epsilon,
                                                           bool withMean, DeltaL& delta_L,
                                                           std::vector<float>& group_coding_lengths)
{
  OV_PROFILE_CODE_REGION(region, "facesearchv2!private/stats/lossycodingsegmentation!"
                                 "LossyCodingSegmentation::doSegment!");
  const float epsilon2 = squared(epsilon);
  const float n = static_cast<float>(Wt.rows());
  // Signed: a table without rows has no last group, and the minimum search refuses it.
  int last = static_cast<int>(delta_L->rows()) - 1;
  // The groups merge into the table's top-left block of (last + 1) × (last + 1), which stays in
  // place; the table shrinks to it once, at the end.
  Matrix& table = *delta_L;
  // The rows of every group, ascending, kept beside the labels.
  std::vector<std::vector<std::uint32_t>> members(static_cast<std::size_t>(std::max(last + 1, 0)));
  for (std::uint32_t r = 0; r < _labels.size(); ++r) {
    OV_CHECKCONDITION(_labels[r] >= 0 && _labels[r] <= last);
    members[static_cast<std::size_t>(_labels[r])].push_back(r);
  }

  while (last != 0) {
    unsigned row = 0;
    unsigned col = 0;
    // The diagonal and the lower triangle hold 1, so a minimum of 0 or less is a pair i < j;
    // of equal changes the first in row-major order is merged.
    if (last < 0) // refused as an empty table
      ov::ipps::detail::minIndex(table, row, col);
    if (minIndexOfBlock(table, static_cast<unsigned>(last) + 1, row, col) > 0.0f)
      break;
    const int g = static_cast<int>(std::min(row, col));
    const int h = static_cast<int>(std::max(row, col));

    // Move h to the last place so that the merged table is the top-left block.
    if (h != last) {
      for (int& l : _labels) {
        if (l == h)
          l = last;
        else if (l == last)
          l = h;
      }
      std::swap(group_coding_lengths[h], group_coding_lengths[last]);
      std::swap(members[h], members[last]);
      swapGroupsOfBlock(table, static_cast<unsigned>(h), static_cast<unsigned>(last),
                        static_cast<unsigned>(last) + 1);
    }
    std::replace(_labels.begin(), _labels.end(), last, g);
    members[g] = unitedRows(members[g], members[last]);
    members.pop_back();
    group_coding_lengths.pop_back();
    group_coding_lengths[g] = codingLengthOfRows(Wt, members[g], epsilon2, n, withMean);

    const unsigned K = static_cast<unsigned>(last);
    last = static_cast<int>(K) - 1;

    const auto update = [&](int j) {
      OV_PROFILE_CODE_REGION(iteration, "facesearchv2!private/stats/lossycodingsegmentation!"
                                        "LossyCodingSegmentation::doSegment!iteration");
      const float L = codingLengthOfUnion(Wt, members[j], members[g], epsilon2, n, withMean);
      table(std::min(j, g), std::max(j, g)) =
          static_cast<float>(static_cast<double>(L) - static_cast<double>(group_coding_lengths[j]) -
                             static_cast<double>(group_coding_lengths[g]));
    };
    const int groups = static_cast<int>(K);
    if (last > 4) {
      ov::thread::openmp::ExceptionCollector collector;
      static ov::thread::LoopSite site("keelsolve.facesearchv2.lossycodingsegmentation.merge");
      ov::thread::parallelFor(site, openMpThreadCount().teamSize(), groups, [&](int j, int) {
        static const ov::exception::SourceLocation location(
            __LINE__, __FILE__, "ov_ks_fsv2::stats::LossyCodingSegmentation::doSegment");
        if (j != g)
          collectIteration(collector, location, [&] { update(j); });
      });
      collector.rethrow();
    } else {
      for (int j = 0; j < groups; ++j)
        if (j != g)
          update(j);
    }

    if (_debug) {
      _variable_changed.send(String("labels"));
      _step_reached.send(String("iteration"));
    }
  }

  const unsigned K = static_cast<unsigned>(std::max(last, 0)) + 1;
  if (delta_L->rows() > K) {
    auto smaller = std::make_shared<Matrix>(K, K);
    for (unsigned i = 0; i < K; ++i)
      std::copy_n(table[i], K, (*smaller)[i]);
    delta_L = std::move(smaller);
  }

  if (_debug)
    _step_reached.send(String("finish"));
  return _labels;
}

void LossyCodingSegmentation<float>::subRowMatrix(const Matrix& W,
                                                  const std::vector<std::uint32_t>& rows,
                                                  Matrix& subW)
{
  OV_PRECONDITION(static_cast<std::size_t>(subW.rows()) == rows.size());
  OV_PRECONDITION(subW.cols() == W.cols());
  const unsigned cols = W.cols();
  for (unsigned i = 0; i < subW.rows(); ++i) {
    OV_PRECONDITION(rows[i] < W.rows());
    std::copy_n(W[rows[i]], cols, subW[i]);
  }
}

float LossyCodingSegmentation<float>::codingLength(const Matrix& W, float epsilon2, float n,
                                                   bool withMean)
{
  return codingLengthOfRowsOf(W, W.rows(), [](unsigned i) { return i; }, epsilon2, n, withMean);
}

float LossyCodingSegmentation<float>::codingLengthOfRows(const Matrix& W,
                                                         const std::vector<std::uint32_t>& rows,
                                                         float epsilon2, float n, bool withMean)
{
  OV_PRECONDITION(!rows.empty());
  for (const std::uint32_t row : rows)
    OV_PRECONDITION(row < W.rows());
  return stats::codingLengthOfRows(W, rows, epsilon2, n, withMean);
}

void LossyCodingSegmentation<float>::swapGroups(Matrix& delta_L, unsigned a, unsigned b)
{
  swapGroupsOfBlock(delta_L, a, b, delta_L.rows());
}


} // namespace ov_ks_fsv2::stats
