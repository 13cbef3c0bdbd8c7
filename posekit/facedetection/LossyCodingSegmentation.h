#pragma once
// Greedy agglomerative clustering of sample rows under the lossy coding length
// criterion (Ma, Derksen, Hong, Wright: "Segmentation of multivariate mixed
// data via lossy data coding and compression", IEEE PAMI 2007). Each group is
// charged the bits that code its samples up to a distortion ε plus the bits
// that say which samples belong to it; the pair of groups whose merge lowers
// the total the most is merged, as long as some merge does not raise it.
//
// The group coding lengths and the pair table are cached: a merge recomputes
// one group length and the merged group's row of pairs. The first pair table
// is computed in parallel, and so is the recomputation after a merge while six
// groups or more remain; both loops take their team size from the
// process-wide omp_threads_segmentation (0: the run time's default), and their
// results never depend on it.
//
// A segmentation object serves one call on one thread; concurrent calls use
// separate objects and share nothing that changes.

#include "posekit/facedetection/Debuggable.h"
#include "posekit/numerics/Matrix.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ov_ks_fsv2 {
class OpenMpThreadCount;
}

namespace ov_ks_fsv2::stats {

/// The labels 0 .. K−1 of the rows of Wt (one sample a row) after merging their starting groups:
/// a label of 0 or more names a starting group, a negative label starts the row as a group of
/// its own. The labels are renumbered to keep the order of their values.
/// - requires: "epsilon > 0" (the distortion bound itself, not squared);
/// - requires: "labels.size() == static_cast<std::size_t>(Wt.rows())";
/// - throws the image-operation error of the minimum search when Wt has no rows.
std::vector<int> lossyCodingSegment(const ov::matrix::fMatrix& Wt, const std::vector<int>& labels,
                                    float epsilon);

/// One list per distinct label, of the rows carrying it in ascending order; the lists sorted by
/// decreasing length, lists of equal length in ascending label order.
std::vector<std::vector<std::uint32_t>> groupRowsByLabel(const std::vector<int>& labels);

namespace detail {
/// Renumbers the labels in place to 0 .. K−1, keeping the order of their values.
/// - checks: "unique_label >= 0".
void makeUniqueLabels(std::vector<int>& labels);
} // namespace detail

template <class T> class LossyCodingSegmentation;

/// The segmentation over single-precision samples. Its one state variable is "labels", the
/// current label of every row; its steps are "start", "iteration" (after each merge) and
/// "finish". It reports them only while debugging is on (off after construction).
template <> class LossyCodingSegmentation<float> final : public ov_ks_fsv2::algorithm::Debuggable
{
public:
  using Matrix = ov::matrix::fMatrix;
  using DeltaL = std::shared_ptr<Matrix>;

  LossyCodingSegmentation();
  LossyCodingSegmentation(const LossyCodingSegmentation&) = delete;
  LossyCodingSegmentation& operator=(const LossyCodingSegmentation&) = delete;
  ~LossyCodingSegmentation() override;

  /// The labels 0 .. K−1 after merging; withMean selects the coding length with the mean term.
  /// - requires: "epsilon > 0", then "labels.size() == static_cast<std::size_t>(Wt.rows())".
  std::vector<int> segment(const Matrix& Wt, const std::vector<int>& labels, float epsilon,
                           bool withMean);

  /// The coding length of every group and the pair table: entry (i, j), i < j, is the change of
  /// the total coding length if groups i and j merged; the rest of the table holds 1.
  /// - requires: "labels.size() == static_cast<std::size_t>(Wt.rows())", labels 0 .. K−1
  ///   without gaps (checked).
  std::pair<std::vector<float>, DeltaL>
  initialGroupCodingLengthsAndDeltaL(const Matrix& Wt, const std::vector<int>& labels,
                                     float epsilon, bool withMean) const;

  /// The merge loop over the current labels; consumes the pair table and the lengths.
  std::vector<int> doSegment(const Matrix& Wt, float epsilon, bool withMean, DeltaL& delta_L,
                             std::vector<float>& group_coding_lengths);

  /// Row rows[i] of W into row i of subW.
  /// - requires: "static_cast<std::size_t>(subW.rows()) == rows.size()", "subW.cols() == W.cols()",
  ///   then "rows[i] < W.rows()" for every row.
  static void subRowMatrix(const Matrix& W, const std::vector<std::uint32_t>& rows, Matrix& subW);

  /// The bits that code the rows of W as one group among n samples in all, up to the squared
  /// distortion epsilon2.
  static float codingLength(const Matrix& W, float epsilon2, float n, bool withMean);

  /// codingLength of the rows rows[0], rows[1], ... of W (in that order), bit for bit, without
  /// copying them out first.
  /// - requires: "!rows.empty()", then "rows[i] < W.rows()" for every row.
  static float codingLengthOfRows(const Matrix& W, const std::vector<std::uint32_t>& rows,
                                  float epsilon2, float n, bool withMean);

  /// Exchanges the roles of groups a < b in the strict upper triangle of the pair table.
  static void swapGroups(Matrix& delta_L, unsigned a, unsigned b);

  /// The process-wide thread count of both parallel loops.
  static ov_ks_fsv2::OpenMpThreadCount& openMpThreadCount();

  NameSignal& variableChanged() override { return _variable_changed; }
  NameSignal& stepReached() override { return _step_reached; }
  std::vector<ov::string::String> stepNames() const override;
  std::shared_ptr<ov_ks_fsv2::algorithm::StateBag> stateBag() const override;

  /// Whether the signals report; nothing in the tracking library turns it on.
  void setDebugEnabled(bool enabled) noexcept { _debug = enabled; }

private:
  bool _debug = false;
  std::vector<int> _labels;
  NameSignal _variable_changed;
  NameSignal _step_reached;
};

} // namespace ov_ks_fsv2::stats
