#pragma once
// HeadModelPack::MouthV2: one mouth shape in two frames at once, as a 2D shape in the
// coordinates of the mouth's PCA shape model and as 3D points in the head frame lying on
// a fixed curved surface in front of the head. The mouth tracker builds hypotheses from
// PCA weights or head-frame points, moves them in either frame and projects them into
// the camera image with their viewing angles.
//
// Point layout, 14 points: 0 the corner at negative x, 1 to 3 the upper outer lip towards
// corner 4, 4 the other corner, 5 to 7 the lower outer lip back towards corner 0, 8 to 10
// the upper inner lip (between 1 and 7, 2 and 6, 3 and 5 of the outer pairs) and 11 to 13
// the lower inner lip. Facing pairs: outer (1, 7), (2, 6), (3, 5); inner (8, 13), (9, 12),
// (10, 11).
//
// Mouth surface (head frame, metres): z(x, y) = 25 x² − 0.035587 − (y − y0) / tan_angle,
// a parabola in x whose depth changes linearly with y.
//
// A value type; copies are deep. Not thread-safe; one thread at a time.

#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace ov::projgeom {
template <class T> class Euclidean3D;
}
namespace ov::image::coords {
class ImageTransformChain;
}

namespace HeadModelPack {

template <class Point> class LinearShapeModel;

class MouthV2
{
public:
  using dVector2 = ov::vector::dVector2;
  using dVector3 = ov::vector::dVector3;
  using dMatrix3x3 = ov::matrix::dMatrix3x3;
  using ShapeModel = LinearShapeModel<dVector2>;
  using Pose = ov::projgeom::Euclidean3D<double>;
  using Chain = ov::image::coords::ImageTransformChain;

  /// The parameters of the mouth surface.
  struct Surface
  {
    double tan_angle = 0.0;
    double y0 = 0.0;
  };

  static constexpr unsigned numOuterPoints() noexcept { return 8; }
  static constexpr unsigned numInnerPoints() noexcept { return 6; }
  /// The PCA-to-head matrix of the default and head-shape constructors.
  static const dMatrix3x3& defaultTransform();

  /// The default matrix, empty sequences, surface (tan 70°, 0), score the largest double,
  /// offsets zero.
  MouthV2();
  /// Stores the four and derives the head shape (pca_shape_2_h_shape) and its normals.
  /// - requires (fatal): "Condition failure: h_shape.size() >= 14".
  MouthV2(const std::vector<double>& coefficients, const std::vector<dVector2>& pca_shape,
          const dMatrix3x3& pca_2_hxy, const Surface& surface);
  /// From a head-frame shape of 8 outer points (closed inner lips are added at the midpoints
  /// of the facing outer pairs) or of 14 points, with the default matrix; the PCA shape is
  /// the shape mapped back through the matrix and the coefficients its first 3 projections.
  /// The surface passes through the corners' (0 and 4) mean depth at their mean height.
  /// - requires (fatal): "h_shape.size() == numOuterPoints() || h_shape.size() ==
  ///   numOuterPoints() + numInnerPoints()"; the model needs 3 bases and 14 points.
  MouthV2(const ShapeModel& model, const std::vector<dVector3>& h_shape);

  /// Replaces the head shape (no size check, no completion) and what derives from it;
  /// matrix, surface, score and offsets stay.
  void setHShape(const ShapeModel& model, const std::vector<dVector3>& h_shape);

  /// PCA points to head-frame points on the surface; when any inner pair is inverted (the
  /// lower point higher than the upper one) all three inner pairs close at their midpoints.
  /// - requires (fatal): "Condition failure: h_shape.size() >= 14".
  static void pca_shape_2_h_shape(const std::vector<dVector2>& pca_shape, const dMatrix3x3& pca_2_hxy,
                                  const Surface& surface, std::vector<dVector3>& h_shape);
  /// The similarity that takes PCA points 0 and 4 onto the head x, y of reference points 4
  /// and 5 (the mouth corners), and the surface through their mean depth at their mean height.
  /// - throws the check-condition exception "Checkcondition failed:
  ///   computeSimilarity2D2Points(pca_mouth_corners, hxy_mouth_corners, sRt)" when a pair's
  ///   points coincide; std::out_of_range for too few points.
  static void computeTransform_pca_2_hxy(const std::vector<dVector2>& pca_shape,
                                         const std::vector<dVector3>& h_points, dMatrix3x3& pca_2_hxy,
                                         Surface& surface);

  /// Every head point moved by (h offset x, h offset y, 0).
  void translatedHShape(std::vector<dVector3>& out) const;
  /// The same for the 8 outer points.
  /// - throws std::out_of_range "invalid vector<T> subscript" with fewer than 8 points.
  void translatedOuterHShape(std::vector<dVector3>& out) const;
  /// Each point plus the PCA offset.
  void translatePcaPoints(const std::vector<dVector2>& points, std::vector<dVector2>& out) const;
  /// Each normal rotated by the pose (no translation).
  void rotatedNormals(const Pose& pose, std::vector<dVector3>& out) const;
  /// Each head point (without the head offset) through the pose into lens-image coordinates.
  void projectHShape(const Chain& chain, const Pose& pose, std::vector<dVector2>& out) const;
  /// Per point, the angle in radians between its rotated normal and the direction from the
  /// point towards the camera (0 for a point facing the camera squarely); only the upper end
  /// of the cosine is clamped.
  void incidenceAngles(const Chain& chain, const Pose& pose, std::vector<double>& out) const;

  const dMatrix3x3& pca_2_hxy() const noexcept { return _pca_2_hxy; }
  const Surface& surface() const noexcept { return _surface; }
  const std::vector<double>& coefficients() const noexcept { return _coefficients; }
  const std::vector<dVector2>& pcaShape() const noexcept { return _pca_shape; }
  const std::vector<dVector3>& hShape() const noexcept { return _h_shape; }
  const std::vector<dVector3>& hNormals() const noexcept { return _h_normals; }

  double score() const noexcept { return _score; }
  void setScore(double score) noexcept { _score = score; }
  const dVector2& pcaOffset() const noexcept { return _pca_offset; }
  void setPcaOffset(const dVector2& offset) noexcept { _pca_offset = offset; }
  const dVector2& hOffset() const noexcept { return _h_offset; }
  void setHOffset(const dVector2& offset) noexcept { _h_offset = offset; }

private:
  void computeNormals();
  void computePcaShape();
  void computeCoefficients(const ShapeModel& model);

  dMatrix3x3 _pca_2_hxy;
  Surface _surface;
  std::vector<double> _coefficients;
  std::vector<dVector2> _pca_shape;
  std::vector<dVector3> _h_shape;
  std::vector<dVector3> _h_normals;
  double _score;
  dVector2 _pca_offset;
  dVector2 _h_offset;
};

} // namespace HeadModelPack
