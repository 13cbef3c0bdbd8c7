// The binary form of libsvm model records (see LibSvmModel.h).

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/learning/LibSvmModel.h"
#include "posekit/learning/SVMTypes.h"
#include "posekit/learning/detail/LibSvmRecord.h"
#include "posekit/learning/detail/ModelStreamChecks.h"
#include "posekit/learning/detail/StreamCapacity.h"

#include <QtCore/QDataStream>
#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ov::learning::libsvm300 {

namespace {

using ov::learning::svm::algorithm::hasClassLabels;
using ov::learning::svm::kernel::POLY;
using ov::learning::svm::kernel::RBF;
using ov::learning::svm::kernel::SIGMOID;

// The record holds no flag for the optional kernel parameters. The kernel type alone decides which
// are present, so save and load must ask these same three tests or every later field is read from
// the wrong position.
bool hasDegree(int kernel_type)
{
  return kernel_type == POLY;
}
bool hasGamma(int kernel_type)
{
  return kernel_type == POLY || kernel_type == RBF || kernel_type == SIGMOID;
}
bool hasCoef0(int kernel_type)
{
  return kernel_type == POLY || kernel_type == SIGMOID;
}

// A null array is stored as the bare count 0, which load takes as absent; otherwise the count k
// precedes the values.
void saveOptionalArray(QDataStream& stream, const double* values, std::uint64_t k)
{
  if (values == nullptr) {
    ov::io::save(stream, quint32{0});
    return;
  }
  ov::io::saveAs<quint32>(stream, k);
  for (std::uint64_t i = 0; i < k; ++i)
    ov::io::save(stream, values[i]);
}

// The nodes of every list in the width's unsigned type: count, then index and value.
template <class Index> void saveSparse(QDataStream& stream, const svm_node* list)
{
  // The list carries no length, only its -1 terminator, so it is walked once to count and again to
  // write. The terminator itself is not stored.
  std::int64_t n = 0;
  while (list[n].index != -1)
    ++n;
  // With strictly ascending indices from 1, a list has no more nodes than its largest index, so a
  // width that fits the indices also fits the count.
  ov::io::saveAs<Index>(stream, n);
  for (const svm_node* node = list; node->index != -1; ++node) {
    ov::io::saveAs<Index>(stream, node->index);
    ov::io::save(stream, node->value);
  }
}

// Reads the coefficients and the node list of every support vector, index width from Index.
template <class Index>
void loadSupportVectors(QDataStream& stream, std::uint32_t dense_dimension,
                        detail::RecordContents& c)
{
  // Both conversions rely on load: l came through a checked cast from unsigned, and nr_class is at
  // least 2, so rows is at least 1.
  const auto l = static_cast<std::uint64_t>(c.l);
  const auto rows = static_cast<std::uint64_t>(c.nr_class - 1);
  // The fewest bytes one vector can take: its coefficients plus either the full dense row or just
  // the count of an empty sparse list. Three classes in 16-bit sparse form give 8 * 2 + 2 = 18.
  const std::uint64_t entry_bytes =
      8 * rows + (dense_dimension > 0 ? 8 * std::uint64_t{dense_dimension} : sizeof(Index));
  ov::learning::detail::requireStreamCapacity(stream, l, entry_bytes, OV_SOURCE_LOCATION());
  ov::learning::detail::reserveFor(stream, c.coefficients, l * rows);
  // Every vector adds at least its terminator, so l is the lower bound for the nodes.
  ov::learning::detail::reserveFor(stream, c.nodes, l);
  for (std::uint64_t i = 0; i < l; ++i) {
    for (std::uint64_t j = 0; j < rows; ++j) {
      double coefficient = 0.0;
      ov::io::load(stream, coefficient);
      c.coefficients.push_back(coefficient);
    }
    // Position p of a dense row becomes index p + 1 and zeros are dropped: the row 0, 2.5, 0
    // yields the node (2, 2.5) and the terminator.
    if (dense_dimension > 0) {
      for (std::uint32_t p = 0; p < dense_dimension; ++p) {
        double value = 0.0;
        ov::io::load(stream, value);
        if (value != 0.0)
          c.nodes.push_back(svm_node{static_cast<int>(p + 1), value});
      }
    } else {
      Index n = 0;
      ov::io::load(stream, n);
      // The estimate above covered only the count of each list, so its nodes are checked here,
      // once n is known.
      ov::learning::detail::requireStreamCapacity(stream, n, sizeof(Index) + 8,
                                                  OV_SOURCE_LOCATION());
      // Starting from 0 makes the comparison below refuse index 0 as well as repeated or
      // descending indices.
      int previous = 0;
      for (std::uint64_t k = 0; k < n; ++k) {
        Index stored = 0;
        ov::io::load(stream, stored);
        // The cast throws for a 32-bit value beyond int; a plain conversion could turn 4294967295
        // into -1, the list terminator.
        const int index = boost::numeric_cast<int>(stored);
        double value = 0.0;
        ov::io::load(stream, value);
        // Indices are 1-based and strictly ascending: the dense form and libsvm's sparse
        // products rely on it.
        if (index <= previous)
          ov::learning::detail::refuseStreamData(stream, OV_SOURCE_LOCATION());
        previous = index;
        c.nodes.push_back(svm_node{index, value});
      }
    }
    // All lists lie one after another in c.nodes, and this terminator is the only mark between
    // them, also for a vector without nodes.
    c.nodes.push_back(svm_node{-1, 0.0});
  }
}

} // namespace

// Writes version 2 of the record, in exactly the order load reads it. Nothing marks the individual
// fields, so a change here needs its counterpart there.
void save(QDataStream& stream, const svm_model& model)
{
  const svm_parameter& param = model.param;
  ov::io::save(stream, quint32{2});
  ov::io::save(stream, qint32{param.svm_type});
  ov::io::save(stream, qint32{param.kernel_type});
  if (hasDegree(param.kernel_type))
    ov::io::save(stream, qint32{param.degree});
  if (hasGamma(param.kernel_type))
    ov::io::save(stream, param.gamma);
  if (hasCoef0(param.kernel_type))
    ov::io::save(stream, param.coef0);
  ov::io::saveAs<quint32>(stream, model.nr_class);
  ov::io::saveAs<quint32>(stream, model.l);
  // The count for rho is not stored, since load derives it from nr_class. Unlike probA and probB,
  // rho must be present.
  const std::uint64_t k = detail::classPairs(model.nr_class);
  for (std::uint64_t i = 0; i < k; ++i)
    ov::io::save(stream, model.rho[i]);
  saveOptionalArray(stream, model.probA, k);
  saveOptionalArray(stream, model.probB, k);
  if (hasClassLabels(param.svm_type)) {
    for (int i = 0; i < model.nr_class; ++i)
      ov::io::save(stream, qint32{model.label[i]});
    for (int i = 0; i < model.nr_class; ++i)
      ov::io::saveAs<quint32>(stream, model.nSV[i]);
  }

  // Storage by the exact sizes of the two forms, in 64 bits so that no size wraps.
  std::uint64_t nodes = 0;
  // The largest index sets both the index width and the length of a dense row.
  std::uint32_t largest = 0;
  for (int i = 0; i < model.l; ++i)
    for (const svm_node* node = model.SV[i]; node->index != -1; ++node, ++nodes)
      largest = std::max(largest, static_cast<std::uint32_t>(node->index));
  const quint8 width = largest <= 255 ? 8 : largest <= 65535 ? 16 : 32;
  const auto l = static_cast<std::uint64_t>(model.l);
  // Sparse takes one count per vector and one index per node, plus 8 bytes per value; the
  // coefficients cost the same either way and are left out. For two vectors and largest index 4,
  // three nodes give 5 + 24 = 29 against 64 dense, so sparse; eight nodes give 10 + 64 = 74, so
  // dense. A tie goes to dense.
  const std::uint64_t sparse_size = (nodes + l) * (width / 8) + 8 * nodes;
  const std::uint64_t dense_size = 8 * std::uint64_t{largest} * l;
  // Without any node the dense form would have D = 0, which reads as sparse: store sparse.
  const bool sparse = sparse_size < dense_size || largest == 0;
  const std::uint32_t dense_dimension = sparse ? 0 : largest;
  ov::io::save(stream, width);
  ov::io::save(stream, quint32{dense_dimension});

  std::vector<double> dense(dense_dimension);
  for (int i = 0; i < model.l; ++i) {
    // Coefficients go out vector by vector although sv_coef is indexed by row first; load collects
    // them in this order.
    for (int j = 0; j < model.nr_class - 1; ++j)
      ov::io::save(stream, model.sv_coef[j][i]);
    if (!sparse) {
      // The row buffer is reused, so values of the previous vector must be cleared first.
      std::fill(dense.begin(), dense.end(), 0.0);
      for (const svm_node* node = model.SV[i]; node->index != -1; ++node) {
        // Guards the subscript below from underneath; largest already bounds it from above.
        OV_CHECKCONDITION(node->index >= 1);
        dense[static_cast<std::size_t>(node->index - 1)] = node->value;
      }
      for (const double value : dense)
        ov::io::save(stream, value);
    } else if (width == 8) {
      saveSparse<quint8>(stream, model.SV[i]);
    } else if (width == 16) {
      saveSparse<quint16>(stream, model.SV[i]);
    } else {
      saveSparse<quint32>(stream, model.SV[i]);
    }
  }
}

// Everything is gathered in c and reaches the model only through install at the end, so a record
// refused midway leaves the model as it was.
void load(QDataStream& stream, svm_model& model)
{
  using ov::learning::detail::refuseStreamData;
  OV_PRECONDITION(detail::holdsNoArrays(model));
  detail::RecordContents c;
  const quint32 version =
      ov::learning::detail::loadObjectVersion(stream, {1, 2}, OV_SOURCE_LOCATION());
  qint32 svm_type = 0;
  ov::io::load(stream, svm_type);
  c.svm_type = svm_type;
  if (svm_type < 0 || svm_type > 4)
    refuseStreamData(stream, OV_SOURCE_LOCATION());
  qint32 kernel_type = 0;
  ov::io::load(stream, kernel_type);
  c.kernel_type = kernel_type;
  // Precomputed kernels (4) are refused.
  if (kernel_type < 0 || kernel_type > 3)
    refuseStreamData(stream, OV_SOURCE_LOCATION());
  if (hasDegree(kernel_type)) {
    qint32 degree = 0;
    ov::io::load(stream, degree);
    c.degree = degree;
  }
  if (hasGamma(kernel_type))
    ov::io::load(stream, c.gamma);
  if (hasCoef0(kernel_type))
    ov::io::load(stream, c.coef0);
  quint32 nr_class = 0;
  ov::io::load(stream, nr_class);
  c.nr_class = boost::numeric_cast<int>(nr_class);
  quint32 l = 0;
  ov::io::load(stream, l);
  c.l = boost::numeric_cast<int>(l);
  // Fewer than two classes would leave no coefficient row, and for zero classes nr_class - 1 would
  // wrap to a huge unsigned count.
  if (c.nr_class < 2)
    refuseStreamData(stream, OV_SOURCE_LOCATION());

  const std::uint64_t n2 = detail::classPairs(c.nr_class);
  c.rho.emplace();
  ov::learning::detail::loadCounted(stream, n2, *c.rho, OV_SOURCE_LOCATION());
  // Version 1 records have no probability arrays and continue directly with the labels.
  if (version == 2) {
    for (auto* prob : {&c.prob_a, &c.prob_b}) {
      quint32 n_prob = 0;
      ov::io::load(stream, n_prob);
      if (n_prob == 0)
        continue;
      // A stored count is either 0 or exactly one value per class pair.
      OV_CHECKCONDITION(n_prob == n2);
      prob->emplace();
      ov::learning::detail::loadCounted(stream, n_prob, **prob, OV_SOURCE_LOCATION());
    }
  }
  if (hasClassLabels(c.svm_type)) {
    std::vector<qint32> labels;
    ov::learning::detail::loadCounted(stream, nr_class, labels, OV_SOURCE_LOCATION());
    c.label.emplace(labels.begin(), labels.end());
    std::vector<quint32> counts;
    ov::learning::detail::loadCounted(stream, nr_class, counts, OV_SOURCE_LOCATION());
    c.n_sv.emplace();
    for (const quint32 n : counts)
      c.n_sv->push_back(boost::numeric_cast<int>(n));
    // libsvm's prediction walks the support vectors class by class with these counts.
    if (!detail::countsAddUp(*c.n_sv, c.l))
      refuseStreamData(stream, OV_SOURCE_LOCATION());
  }

  quint8 width = 0;
  ov::io::load(stream, width);
  quint32 dense_dimension = 0;
  // Zero means sparse lists. For a dense record the width is still read and checked, but does not
  // affect how the rows are read.
  ov::io::load(stream, dense_dimension);
  if (width != 8 && width != 16 && width != 32)
    OV_CHECKCONDITION(false);
  if (!detail::denseFormFits(c.l, dense_dimension))
    refuseStreamData(stream, OV_SOURCE_LOCATION());
  if (width == 8)
    loadSupportVectors<quint8>(stream, dense_dimension, c);
  else if (width == 16)
    loadSupportVectors<quint16>(stream, dense_dimension, c);
  else
    loadSupportVectors<quint32>(stream, dense_dimension, c);
  // The stored dimension is 0 for sparse records, so their real extent is known only now: a single
  // node with a huge index takes few bytes but implies a very long dense row.
  if (!detail::denseFormFits(c.l, detail::largestIndex(c.nodes)))
    refuseStreamData(stream, OV_SOURCE_LOCATION());
  detail::install(c, model);
}

} // namespace ov::learning::libsvm300
