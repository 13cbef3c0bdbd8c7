#pragma once
// Private to posekit/learning: what the libsvm record readers collect before
// they build a record, and the rules every read record must meet.

#include <libsvm/svm.h>

#include <cstdint>
#include <optional>
#include <vector>

static_assert(LIBSVM_VERSION >= 313,
              "the record layout of libsvm 3.13 or later (with sv_indices) is expected");

namespace ov::learning::libsvm300::detail {

/// The most values the dense form of a model's support vectors may take (l × the largest
/// feature index): 128 MB of doubles, far above any model of the library.
inline constexpr std::uint64_t kMaxDenseSupportVectorValues = std::uint64_t{1} << 24;

/// K, the number of class pairs, for nr_class >= 0.
constexpr std::uint64_t classPairs(std::int64_t nr_class)
{
  return nr_class < 2
             ? 0
             : static_cast<std::uint64_t>(nr_class) * static_cast<std::uint64_t>(nr_class - 1) / 2;
}

/// A record's contents as they are read.
struct RecordContents
{
  std::int32_t svm_type = 0;
  std::int32_t kernel_type = 0;
  std::int32_t degree = 0;
  double gamma = 0.0;
  double coef0 = 0.0;
  std::int32_t nr_class = 0;
  std::int32_t l = 0;
  std::optional<std::vector<double>> rho;
  std::optional<std::vector<double>> prob_a;
  std::optional<std::vector<double>> prob_b;
  std::optional<std::vector<std::int32_t>> label;
  std::optional<std::vector<std::int32_t>> n_sv;
  /// The coefficients entry after entry: entry i's nr_class − 1 values at i·(nr_class − 1).
  std::vector<double> coefficients;
  /// All lists in order, each closed by index -1.
  std::vector<svm_node> nodes;
};

/// The contents of a record (clone's source); the arrays that are null stay absent.
RecordContents contentsOf(const svm_model& model);

/// Whether the record holds none of the arrays a reader fills.
bool holdsNoArrays(const svm_model& model);

/// Sets the record's fields from `contents` by name (the parameter block's streamed fields
/// only), after allocating every array; an allocation failure throws std::bad_alloc and leaves
/// the record untouched.
/// - requires: "holdsNoArrays(model)"; contents that meet the reader's rules.
void install(const RecordContents& contents, svm_model& model);

/// The rules a node list being read must meet: indices of at least 1, strictly ascending. The
/// list's own nodes are those from `first` to the end of `nodes`.
bool indicesAscend(const std::vector<svm_node>& nodes, std::size_t first);

/// Whether the per-class counts are non-negative and add up to l.
bool countsAddUp(const std::vector<std::int32_t>& n_sv, std::int32_t l);

/// Whether the dense form of l support vectors up to `largest_index` stays within
/// kMaxDenseSupportVectorValues.
bool denseFormFits(std::int64_t l, std::int64_t largest_index);

/// The largest index in lists closed by index -1 (0 when there is none).
std::int32_t largestIndex(const std::vector<svm_node>& nodes);

} // namespace ov::learning::libsvm300::detail
