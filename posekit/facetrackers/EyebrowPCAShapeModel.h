#pragma once
// The joint shape model of both eyebrows: a linear model over six control points (three per
// eyebrow, eyebrow 0 first, in normalised rectified-image coordinates), the placement of the
// eyebrow rectangle relative to the eye corners, and the bounds of each shape parameter in the
// fit. A plain value, one thread at a time.

#include "posekit/numerics/Vector.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <vector>

class QDataStream;

namespace FaceTrackerPack {

class EyebrowPCAShapeModel
{
public:
  using ShapeModel = HeadModelPack::LinearShapeModel<ov::vector::dVector2>;

  /// An empty shape model and the default placement and bounds.
  EyebrowPCAShapeModel();

  const ShapeModel& shapeModel() const noexcept { return _shape_model; }
  /// Offset of the rectangle centre from the eye-corner midpoint, in eye-corner distances.
  const ov::vector::dVector3& rectangleOffset() const noexcept { return _rectangle_offset; }
  /// Width and height of the rectangle, in eye-corner distances.
  const ov::vector::dVector2& rectangleSize() const noexcept { return _rectangle_size; }
  /// Shift of the rectangle centre along the head's x axis, in eye-corner distances.
  double sideShift() const noexcept { return _side_shift; }
  /// Rotation of the eyebrow plane about the head's y axis, radians.
  double planeTilt() const noexcept { return _plane_tilt; }
  const std::vector<double>& upperBounds() const noexcept { return _upper_bounds; }
  const std::vector<double>& lowerBounds() const noexcept { return _lower_bounds; }

  /// Samples both eyebrow curves of the shape of these parameters, each list keeping its length
  /// (computeEyebrowPointsPerSide).
  bool computeEyebrowPoints(const std::vector<double>& parameters, std::vector<ov::vector::dVector2>& eyebrow0,
                            std::vector<ov::vector::dVector2>& eyebrow1) const;

  /// Reads the stream form: quint32 version 1; the shape model; the rectangle offset (3
  /// doubles), size (2 doubles), side shift and plane tilt; then one (lower, upper) pair per
  /// basis. A version other than 1 sets ReadCorruptData and reads nothing more; so does a basis
  /// of another point count than the mean, and the shape model is then left empty. Errors are
  /// reported only through the stream status; counts are checked by the shape model's reader
  /// against what the stream holds, and the bounds are as many as the bases read.
  friend QDataStream& operator>>(QDataStream& stream, EyebrowPCAShapeModel& model);

private:
  ShapeModel _shape_model;
  ov::vector::dVector3 _rectangle_offset;
  ov::vector::dVector2 _rectangle_size;
  double _side_shift;
  double _plane_tilt;
  std::vector<double> _upper_bounds;
  std::vector<double> _lower_bounds;
};

QDataStream& operator>>(QDataStream& stream, EyebrowPCAShapeModel& model);

/// Samples the curves of the shape of these parameters into one list, eyebrow 0 in its first
/// half and eyebrow 1 in its second (sampleEyebrowParabola, both always run). False when either
/// curve's points are not x-ordered, or when the model gives fewer than six shape points.
/// - fatal "Precondition failure: points.size()%2==0".
bool computeEyebrowsPoints(const std::vector<double>& parameters, const EyebrowPCAShapeModel& model,
                           std::vector<ov::vector::dVector2>& points);
/// The same, with each eyebrow sampled into its own list of its own length.
bool computeEyebrowPointsPerSide(const std::vector<double>& parameters, const EyebrowPCAShapeModel& model,
                                 std::vector<ov::vector::dVector2>& eyebrow0,
                                 std::vector<ov::vector::dVector2>& eyebrow1);

} // namespace FaceTrackerPack
