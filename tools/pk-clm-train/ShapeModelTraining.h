#pragma once
// The 2D shape models of the lips and eyebrow searchers, learnt from labelled point sets:
// every set is carried by the similarity that puts its two anchor points onto the
// normalised frame's anchors, and the aligned sets give the mean and, by principal
// components, the bases (orthonormal as vectors of 2N numbers) with their variances.
//
// The frames: the lips with their corners (points 0 and 4) at (∓0.32, 0), so that the mean
// lips are 0.64 wide; an eyebrow with its two anchors (points 0 and 1) at (∓0.5, 0). Both
// keep the image's orientation (x to the right, y down), as the searchers' frames do: the
// similarity that takes a frame's anchors onto the head landmarks turns it half about the
// view (the head frame has x to the face's right and y up), so a mirrored frame would put
// the upper lip below the corners and the brows below the eyes.
//
// Deterministic: the same sets give the same model bytes. Reentrant.

#include "ClmStreamWriter.h"

#include <QtCore/QByteArray>

#include <complex>
#include <stdexcept>
#include <vector>

namespace posekit::clmtrain {

using clmstream::PointD;
using PointSet = std::vector<PointD>;

/// Refused training input: the message says what is wrong.
class TrainingError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Where a set's two anchors go.
struct AnchorFrame
{
  std::size_t first = 0;
  std::size_t second = 1;
  PointD first_at{-0.5, 0.0};
  PointD second_at{0.5, 0.0};
};

/// The lips frame: corners 0 and 4 at (∓0.32, 0).
AnchorFrame lipsFrame();
/// The eyebrow frame: anchors 0 and 1 at (∓0.5, 0).
AnchorFrame eyebrowFrame();

/// A shape model's content, as the shape model stream holds it.
struct ShapeModelContent
{
  PointSet mean;
  std::vector<PointSet> bases;
  std::vector<double> variances;

  /// The shape model stream of the searchers (doubles).
  QByteArray stream() const;
};

/// How many bases to keep: the fewest whose variances reach `variance_share` of the total,
/// at least `min_bases` and at most `max_bases`.
struct ShapeTrainingParams
{
  double variance_share = 0.98;
  std::size_t max_bases = 25;
  std::size_t min_bases = 0;
};

/// The plane similarity z ↦ s·z + t (points as complex numbers).
struct PlaneSimilarity
{
  std::complex<double> s{1.0, 0.0};
  std::complex<double> t{0.0, 0.0};
  PointD apply(const PointD& p) const;
};

/// The similarity that takes the set's anchors onto the frame's.
/// - throws TrainingError when an anchor index is outside the set or the two anchors
///   coincide.
PlaneSimilarity anchorSimilarity(const PointSet& points, const AnchorFrame& frame);

/// The set carried by the similarity that takes its anchors onto the frame's.
/// - throws TrainingError when an anchor index is outside the set or the two anchors
///   coincide.
PointSet alignToFrame(const PointSet& points, const AnchorFrame& frame);

/// The model of the aligned sets.
/// - throws TrainingError for fewer than two sets, sets of differing sizes, or a set
///   alignToFrame refuses.
ShapeModelContent trainShapeModel(const std::vector<PointSet>& sets, const AnchorFrame& frame,
                                  const ShapeTrainingParams& params);

} // namespace posekit::clmtrain
