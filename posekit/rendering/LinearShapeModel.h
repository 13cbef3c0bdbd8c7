#pragma once
// A linear (PCA) model of a point set: a mean shape and basis shapes (modes), so that
// a shape is the mean plus a weighted sum of bases and a shape's weights are its
// projections onto the bases. Two instances: over dVector3 (the head shape model of
// the head model's reference points, made by the textured PCA mesh) and over dVector2
// (the 2D mouth shape model, read from a data stream).
//
// Invariant of a model made from data: every basis has as many points as the mean.
// Mode values, one per basis (1.0 at construction), travel with the model and are not
// used here. Copies are deep; a plain value, one thread at a time.
//
// Contract failures are Debug::FatalProgramError titled "Fatal Error".

#include "posekit/numerics/Vector.h"

#include <type_traits>
#include <vector>

class QDataStream;

namespace HeadModelPack {

template <class Point> class LinearShapeModel
{
public:
  using Shape = std::vector<Point>;

  /// Empty mean, bases and mode values.
  LinearShapeModel();
  /// Copies both and gives every basis the mode value 1.0.
  /// - requires: "_bases[i].size() == _mean.size()" for every basis.
  LinearShapeModel(const Shape& mean, const std::vector<Shape>& bases);

  /// shape = mean + Σ weights[i] × bases[i]; fewer weights than bases use the first
  /// ones, none give the mean.
  /// - requires: "weights.size() <= _bases.size()".
  void computeShape(const std::vector<double>& weights, Shape& shape) const;
  void computeShape(const ov::vector::dVector& weights, Shape& shape) const;

  /// The first num_coeffs projections (0: all) of shape − mean onto the bases, taken
  /// as orthonormal.
  /// - requires: "shape.size() == _mean.size()", then "num_coeffs <= numBases()".
  ov::vector::dVector computeCoefficients(const Shape& shape, unsigned num_coeffs) const
    requires std::is_same_v<Point, ov::vector::dVector2>;

  unsigned numBases() const noexcept { return static_cast<unsigned>(_bases.size()); }
  /// The points of a shape (of the mean).
  unsigned numPoints() const noexcept { return static_cast<unsigned>(_mean.size()); }
  const Shape& mean() const noexcept { return _mean; }
  const std::vector<Shape>& bases() const noexcept { return _bases; }
  const std::vector<double>& modeValues() const noexcept { return _modeValues; }

  /// Reads the stream form (big-endian as the stream is set): quint32 version 1; the
  /// mean (quint32 n, n × (double x, double y)); the bases (quint32 m, each a quint32
  /// count and that many points); the mode values (quint32 count, doubles).
  ///
  /// Errors are reported only through the stream status; callers test it and use no
  /// model read from a stream whose status is not Ok. A version other than 1 sets
  /// ReadCorruptData and changes nothing. Otherwise each sequence is cleared, sized by
  /// its count and filled in order, stopping at the first read that fails; the bases
  /// stop after the first broken one, and a later sequence is only cleared. A count
  /// that the rest of the stream cannot hold sets ReadPastEnd before anything is
  /// sized by it; on a device that cannot tell its size, sequences grow as their
  /// elements arrive.
  friend QDataStream& operator>>(QDataStream& stream,
                                 LinearShapeModel<ov::vector::dVector2>& model);

private:
  Shape _mean;
  std::vector<Shape> _bases;
  std::vector<double> _modeValues;
};

QDataStream& operator>>(QDataStream& stream, LinearShapeModel<ov::vector::dVector2>& model);

extern template class LinearShapeModel<ov::vector::dVector2>;
extern template class LinearShapeModel<ov::vector::dVector3>;

} // namespace HeadModelPack
