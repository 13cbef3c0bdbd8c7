#pragma once
// Filling one existing transform from the text of a script assignment (see
// MatlabParseEventHandler.h for the language). Each initializer parses the
// text with a handler of its own, keeps the last value of the one shape it
// needs and hands it to the transform's setter:
//
//   MatlabHomographyInitializer            HomographyTransform         3 x 3 matrix
//   MatlabLinearProjectionInitializer      LinearProjectionTransform   3 x 3 matrix (K)
//   MatlabEuclideanTransform3DInitializer  EuclideanTransform3D        4 x 4 matrix [R t; 0 1]
//   MatlabDistortionPolynomialInitializer  DistortionPolynomialTransform  one row of coefficients
//   MatlabGenericDistortionInitializer     GenericDistortionTransform  assignments to its parts
//                                                                      A, B and poly
//
// A transform of another type than the initializer's own is left alone.
// An initializer keeps nothing between calls, so one object serves any
// number of texts. Bound to one thread.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Polynomial.h"

#include <QString>

#include <memory>
#include <vector>

namespace ov::image::coords {
class CoordTransformInterface;
}

namespace ov::image::coords::io::matlab {

class MatlabTransformInitializer
{
public:
  virtual ~MatlabTransformInitializer() = default;
  /// Fills transform from text when it is of the initializer's type.
  virtual void initialize(const QString& text, CoordTransformInterface& transform) = 0;

protected:
  MatlabTransformInitializer() = default;
  MatlabTransformInitializer(const MatlabTransformInitializer&) = default;
  MatlabTransformInitializer& operator=(const MatlabTransformInitializer&) = default;
};

namespace detail {
/// What the two initializers of a 3 x 3 matrix share: the slot that keeps
/// the last matrix received.
class MatlabMatrix3x3Initializer : public MatlabTransformInitializer
{
public:
  void matrixSlotFunction(const ov::matrix::dMatrix3x3& matrix);

protected:
  bool _received = false;
  ov::matrix::dMatrix3x3 _matrix;
};
} // namespace detail

/// The last 3 x 3 matrix of the text becomes the forward homography, its
/// inverse the backward one.
/// throws: LoadException "MatlabHomographyInitializer::initialize() -
/// parsing error" when the text is no script or holds no 3 x 3 matrix; a
/// LoadException built from the TransformException of a singular matrix,
/// with it as its cause.
class MatlabHomographyInitializer final : public detail::MatlabMatrix3x3Initializer
{
public:
  void initialize(const QString& text, CoordTransformInterface& transform) override;
};

/// The last 3 x 3 matrix of the text becomes K.
/// throws: as MatlabHomographyInitializer, with
/// "MatlabLinearProjectionInitializer::initialize() - parsing error".
class MatlabLinearProjectionInitializer final : public detail::MatlabMatrix3x3Initializer
{
public:
  void initialize(const QString& text, CoordTransformInterface& transform) override;
};

/// The last 4 x 4 matrix [R t; * 1] of the text becomes the pose: the
/// quaternion of R and the translation t (the rest of the last row is not
/// read).
/// throws: LoadException "MatlabEuclideanTransform3DInitializer::initialize()
/// - parsing error" as above; the postcondition "Slots are not allowed to
/// thow exceptions" around the precondition "matrix[3][3] == 1.0" when the
/// last element is not exactly 1.
class MatlabEuclideanTransform3DInitializer final : public MatlabTransformInitializer
{
public:
  void initialize(const QString& text, CoordTransformInterface& transform) override;
  /// requires: "matrix[3][3] == 1.0".
  void matrixSlotFunction(const ov::matrix::dMatrix4x4& matrix);

private:
  bool _received = false;
  ov::projgeom::dEuclidean3D _pose;
};

/// The last one-row matrix of the text becomes the polynomial, its
/// coefficients lowest power first.
/// throws: LoadException "MatlabDistortionPolynomialInitializer::initialize()
/// - parsing error" as above (a column is not a row).
class MatlabDistortionPolynomialInitializer final : public MatlabTransformInitializer
{
public:
  void initialize(const QString& text, CoordTransformInterface& transform) override;
  void polynomialSlotFunction(const std::vector<double>& coefficients);

private:
  bool _received = false;
  ov::numerics::Polynomial _polynomial{0.0};
};

/// A generic distortion D is written through its parts: D.A (the
/// homography ahead of the polynomial, a 3 x 3 matrix), D.B (the one behind
/// it) and D.poly (the polynomial, one row). An assignment belongs to the
/// part named by the first ".A", ".B" or ".poly" anywhere in its text; the
/// last assignment of each part is applied, the others stay as they are.
/// Either every part of the text is applied or none.
/// throws: LoadException "MatlabGenericDistortionInitializer::initialize() -
/// parsing error" when the text is no script or its last assignment names
/// no part; the failures of the homography and polynomial initializers for
/// the parts' values.
class MatlabGenericDistortionInitializer final : public MatlabTransformInitializer
{
public:
  void initialize(const QString& text, CoordTransformInterface& transform) override;
  void assignmentSlotFunction(const QString& str);

private:
  QString _a_text;
  QString _b_text;
  QString _poly_text;
  bool _received = false;
};

/// A new initializer for transform's exact class (a derived class gets
/// none); null for any class without one.
std::unique_ptr<MatlabTransformInitializer>
newMatlabInitializer(const CoordTransformInterface& transform);

} // namespace ov::image::coords::io::matlab
