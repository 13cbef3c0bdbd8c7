/*
 * Keeps a mouth shape consistent between flat PCA coordinates and 3D head points on a parabolic
 * surface. Data flows either way: PCA points are mapped through the matrix and given a depth by
 * the surface, or head points are mapped back through the inverse matrix and projected onto the
 * shape model for coefficients. Normals are derived from the head points, so they are recomputed
 * whenever those change. The offsets are stored apart from the shapes and are added only by the
 * translating methods.
 */
#include "posekit/headmodel/MouthV2.h"

#include "posekit/facefeatures/MouthSearcher.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/PlanarEstimation.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace HeadModelPack {

namespace {

using ov::vector::dVector2;
using ov::vector::dVector3;

// tan(70°), the slope of the mouth surface's depth over y.
const double kTanAngle = std::tan(1.2217304763960306);
// Metres of depth per square metre of x: at x = 0.02 the surface lies 0.01 deeper than at x = 0.
// computeNormals uses the derivative of the same term.
constexpr double kCurvature = 25.0;
constexpr double kDepthOffset = 0.035587;

double surfaceDepth(double x, double y, const MouthV2::Surface& surface)
{
  // At x = 0.02 and y = y0 this gives 0.01 - 0.035587 = -0.025587. A larger y gives a smaller
  // depth.
  return kCurvature * x * x - kDepthOffset - (y - surface.y0) / surface.tan_angle;
}

/// The y0 that puts the surface through depth z at height y above x.
double surfaceY0(double x, double y, double z)
{
  // Inverts surfaceDepth for y0 using the fixed slope, so the result holds only for a surface
  // whose tan_angle is kTanAngle.
  return y - kTanAngle * (kCurvature * x * x - kDepthOffset - z);
}

[[noreturn]] void throwInvalidSubscript()
{
  throw std::out_of_range("invalid vector<T> subscript");
}

template <class T> const T& checkedAt(const std::vector<T>& sequence, std::size_t index)
{
  if (index >= sequence.size())
    throwInvalidSubscript();
  return sequence[index];
}

// The facing outer pair of each inner point 8 to 10.
constexpr unsigned kFacingOuter[3][2] = {{1, 7}, {2, 6}, {3, 5}};

} // namespace

const ov::matrix::dMatrix3x3& MouthV2::defaultTransform()
{
  return ov_ks_fsv2::kelp::mouthShapeTransform();
}

MouthV2::MouthV2()
    : _pca_2_hxy(defaultTransform()), _surface{kTanAngle, 0.0},
      _score(std::numeric_limits<double>::max()), _pca_offset(0.0, 0.0), _h_offset(0.0, 0.0)
{
}

MouthV2::MouthV2(const std::vector<double>& coefficients, const std::vector<dVector2>& pca_shape,
                 const dMatrix3x3& pca_2_hxy, const Surface& surface)
    : _pca_2_hxy(pca_2_hxy), _surface(surface), _coefficients(coefficients), _pca_shape(pca_shape),
      _score(std::numeric_limits<double>::max()), _pca_offset(0.0, 0.0), _h_offset(0.0, 0.0)
{
  // The shape comes first because the normals are computed from it. The coefficients are stored as
  // given, without a check that they match the PCA shape.
  pca_shape_2_h_shape(_pca_shape, _pca_2_hxy, _surface, _h_shape);
  computeNormals();
}

MouthV2::MouthV2(const ShapeModel& model, const std::vector<dVector3>& h_shape) : MouthV2()
{
  DEBUG_PRECONDITION(h_shape.size() == numOuterPoints() ||
                     h_shape.size() == numOuterPoints() + numInnerPoints());
  _h_shape = h_shape;
  if (_h_shape.size() == numOuterPoints()) {
    // Grown before the loop so that indices 8 to 13 exist. Outer pair (1, 7) then fills 8 and 13,
    // (2, 6) fills 9 and 12, and (3, 5) fills 10 and 11.
    _h_shape.resize(numOuterPoints() + numInnerPoints());
    for (unsigned k = 0; k < 3; ++k) {
      const dVector3 mid = (_h_shape[kFacingOuter[k][0]] + _h_shape[kFacingOuter[k][1]]) * 0.5;
      _h_shape[8 + k] = mid;
      _h_shape[13 - k] = mid;
    }
  }
  // These references are taken after the resize, which may move the storage.
  const dVector3& c0 = _h_shape[0];
  const dVector3& c4 = _h_shape[4];
  // Only y0 is fitted; the given points keep their own depths and need not lie on the surface.
  _surface.y0 = surfaceY0(0.5 * (c0[0] + c4[0]), 0.5 * (c0[1] + c4[1]), 0.5 * (c0[2] + c4[2]));
  computeNormals();
  computePcaShape();
  computeCoefficients(model);
}

void MouthV2::setHShape(const ShapeModel& model, const std::vector<dVector3>& h_shape)
{
  _h_shape = h_shape;
  // The PCA shape must be rebuilt before the coefficients, which are projected from it.
  computeNormals();
  computePcaShape();
  computeCoefficients(model);
}

void MouthV2::pca_shape_2_h_shape(const std::vector<dVector2>& pca_shape, const dMatrix3x3& M,
                                  const Surface& surface, std::vector<dVector3>& h_shape)
{
  h_shape.resize(pca_shape.size());
  for (std::size_t i = 0; i < pca_shape.size(); ++i) {
    const dVector2& p = pca_shape[i];
    // Only the top two rows are used, with no division, so M has to be affine with bottom row (0,
    // 0, 1).
    const double ux = M(0, 0) * p[0] + M(0, 1) * p[1] + M(0, 2);
    const double uy = M(1, 0) * p[0] + M(1, 1) * p[1] + M(1, 2);
    h_shape[i] = dVector3(ux, uy, surfaceDepth(ux, uy, surface));
  }
  // The code below indexes up to 13.
  DEBUG_CONDITION(h_shape.size() >= 14);
  std::vector<dVector3>& h = h_shape;
  // One inverted pair closes all three. Lower y -0.028 over upper y -0.030 puts both points at
  // -0.029. Depth is averaged too, so a midpoint lies exactly on the surface only if its two
  // points share the same x.
  if (h[13][1] > h[8][1] || h[12][1] > h[9][1] || h[11][1] > h[10][1]) {
    for (unsigned k = 0; k < 3; ++k) {
      const dVector3 mid = (h[8 + k] + h[13 - k]) * 0.5;
      h[8 + k] = mid;
      h[13 - k] = mid;
    }
  }
}

void MouthV2::computeTransform_pca_2_hxy(const std::vector<dVector2>& pca_shape,
                                         const std::vector<dVector3>& h_points, dMatrix3x3& pca_2_hxy,
                                         Surface& surface)
{
  // Indices 4 and 5 here belong to the facial reference points, not to the 14-point mouth layout,
  // where the corners are 0 and 4.
  const dVector3& h4 = checkedAt(h_points, 4);
  const dVector3& h5 = checkedAt(h_points, 5);
  const std::vector<dVector2> pca_mouth_corners{checkedAt(pca_shape, 0), checkedAt(pca_shape, 4)};
  const std::vector<dVector2> hxy_mouth_corners{dVector2(h4[0], h4[1]), dVector2(h5[0], h5[1])};
  ov::projgeom::Similarity2D sRt;
  using ov::projgeom::computeSimilarity2D2Points;
  // The outputs are first written after this check, so a throw here or above leaves them as they
  // were.
  OV_CHECKCONDITION(computeSimilarity2D2Points(pca_mouth_corners, hxy_mouth_corners, sRt));
  pca_2_hxy = sRt.homogeneousMatrix();

  const dVector2& p0 = pca_shape[0];
  const double u0x = pca_2_hxy(0, 0) * p0[0] + pca_2_hxy(0, 1) * p0[1] + pca_2_hxy(0, 2);
  surface.tan_angle = kTanAngle;
  // The similarity puts PCA point 0 on h4, so u0x is that corner's x. With corners at x and -x,
  // the surface has their mean depth at both.
  surface.y0 = surfaceY0(u0x, 0.5 * (h4[1] + h5[1]), 0.5 * (h4[2] + h5[2]));
}

void MouthV2::translatedHShape(std::vector<dVector3>& out) const
{
  out.resize(_h_shape.size());
  // The depth is kept, not recomputed, so a shifted point generally leaves the surface.
  const dVector3 shift(_h_offset[0], _h_offset[1], 0.0);
  for (std::size_t i = 0; i < _h_shape.size(); ++i)
    out[i] = _h_shape[i] + shift;
}

void MouthV2::translatedOuterHShape(std::vector<dVector3>& out) const
{
  // Checked before the resize, so a throw leaves out untouched.
  if (_h_shape.size() < numOuterPoints())
    throwInvalidSubscript();
  out.resize(numOuterPoints());
  const dVector3 shift(_h_offset[0], _h_offset[1], 0.0);
  for (unsigned i = 0; i < numOuterPoints(); ++i)
    out[i] = _h_shape[i] + shift;
}

void MouthV2::translatePcaPoints(const std::vector<dVector2>& points, std::vector<dVector2>& out) const
{
  out.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    out[i] = points[i] + _pca_offset;
}

void MouthV2::rotatedNormals(const Pose& pose, std::vector<dVector3>& out) const
{
  out.resize(_h_normals.size());
  for (std::size_t i = 0; i < _h_normals.size(); ++i)
    out[i] = pose.rotation().rotate(_h_normals[i]);
}

void MouthV2::projectHShape(const Chain& chain, const Pose& pose, std::vector<dVector2>& out) const
{
  out.resize(_h_shape.size());
  for (std::size_t i = 0; i < _h_shape.size(); ++i)
    out[i] = chain.l_from_w(pose.transformPoint(_h_shape[i]));
}

void MouthV2::incidenceAngles(const Chain& chain, const Pose& pose, std::vector<double>& out) const
{
  std::vector<dVector3> normals;
  std::vector<dVector2> projected;
  rotatedNormals(pose, normals);
  projectHShape(chain, pose, projected);
  out.resize(_h_shape.size());
  for (std::size_t i = 0; i < _h_shape.size(); ++i) {
    // The chain's direction for the image point is negated to point back at the camera, then
    // normalised so that the dot product is a cosine.
    dVector3 towards_camera = -chain.w_dir_l(projected[i]);
    towards_camera.unify();
    // Rounding can lift the dot product of two unit vectors just above 1, where acos returns NaN.
    // A cosine of 0.5 gives about 1.047 radians.
    out[i] = std::acos(std::min(1.0, ov::vector::ops::dot(checkedAt(normals, i), towards_camera)));
  }
}

void MouthV2::computeNormals()
{
  _h_normals.resize(_h_shape.size());
  for (std::size_t i = 0; i < _h_shape.size(); ++i) {
    // At x = 0.02 the vector is (1, 0, -1), which normalises to about (0.707, 0, -0.707), a normal
    // turned 45 degrees sideways.
    const double x = _h_shape[i][0];
    // (50 x, 0, −1) normalised: the normal of z = 25 x² in the x–z plane, towards −z; at
    // x = 0 it is the limit (0, 0, −1).
    dVector3 n(2.0 * kCurvature * x, 0.0, -1.0);
    // The z of -1 keeps the length at 1 or more, so a zero vector cannot occur.
    n.unify();
    _h_normals[i] = n;
  }
}

void MouthV2::computePcaShape()
{
  // The matrix must be invertible. Only x and y are mapped back; depth plays no part in the PCA
  // shape.
  dMatrix3x3 inverse;
  ov::matrix::ops::inverse3x3(_pca_2_hxy, inverse);
  _pca_shape.resize(_h_shape.size());
  for (std::size_t i = 0; i < _h_shape.size(); ++i) {
    const dVector3 q = inverse * dVector3(_h_shape[i][0], _h_shape[i][1], 1.0);
    // For an affine matrix q[2] is 1 up to rounding, so the division matters only for a projective
    // one.
    _pca_shape[i] = dVector2(q[0] / q[2], q[1] / q[2]);
  }
}

void MouthV2::computeCoefficients(const ShapeModel& model)
{
  // _pca_shape keeps the full mapped points; it is not replaced by what the three coefficients can
  // reproduce.
  const ov::vector::dVector c = model.computeCoefficients(_pca_shape, 3);
  _coefficients.assign(c.data(), c.data() + c.size());
}

} // namespace HeadModelPack
