/*
 * Fits a lip contour to an image, given a head pose and head landmarks. mouthOf is the shared
 * builder: weights become a plane shape, computeTransform_pca_2_hxy pins its corners to landmarks
 * 4 and 5 and sets the surface, and the MouthV2 constructor lifts the points to 3D. search builds
 * a start mouth this way, projects it into the image, refines the points with the fitter, then
 * solves for weights that explain them and rebuilds the mouth. It does so only when a constructor
 * has enabled the searcher with both models.
 */
#include "posekit/facefeatures/MouthSearcher.h"

#include "posekit/facefeatures/detail/FeatureModelResources.h"
#include "posekit/facefeatures/detail/HeadFrameFeature.h"
#include "posekit/facefeatures/detail/MouthNeutralShapeEstimator.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/PlanarEstimation.h"

#include <cmath>

namespace ov_ks_fsv2::kelp {

namespace {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;

constexpr double kCurvature = 25.0;
constexpr double kDepthOffset = 0.035587;

// Applies the top two rows of a homogeneous matrix without dividing by the third, so the last row
// must be (0, 0, 1), as it is for a similarity.
dVector2 headXY(const dMatrix3x3& m, const dVector2& p)
{
  return dVector2(m(0, 0) * p.x() + m(0, 1) * p.y() + m(0, 2),
                  m(1, 0) * p.x() + m(1, 1) * p.y() + m(1, 2));
}

// The mouth of shape weights c on the corner landmarks.
MouthV2 mouthOf(const LinearShapeModel2Dd& shape_model, const std::vector<double>& c,
                const std::vector<dVector3>& landmarks)
{
  std::vector<dVector2> pca;
  shape_model.computeShape(c, pca);
  dMatrix3x3 matrix;
  MouthSurface surface;
  MouthV2::computeTransform_pca_2_hxy(pca, landmarks, matrix, surface);
  return MouthV2(c, pca, matrix, surface);
}

} // namespace

const ov::matrix::dMatrix3x3& mouthShapeTransform()
{
  // The negative diagonal turns the shape by about half a turn while scaling it: point (1, 0)
  // lands at (-0.0784, -0.0667).
  static const ov::matrix::dMatrix3x3 transform(-0.079, 0.0007, 0.0006, -0.0007, -0.079, -0.066,
                                                0.0, 0.0, 1.0);
  return transform;
}

MouthV2::MouthV2() : _pca_to_hxy(mouthShapeTransform()) {}

MouthV2::MouthV2(const std::vector<double>& coefficients, const std::vector<dVector2>& pca_shape,
                 const dMatrix3x3& pca_to_hxy, const MouthSurface& surface)
    : _pca_to_hxy(pca_to_hxy), _surface(surface), _coefficients(coefficients), _pca_shape(pca_shape)
{
  // The head points must exist before the normals, which are computed from their final x, after
  // any closing of the lips.
  pca_shape_2_h_shape(_pca_shape, _pca_to_hxy, _surface, _h_shape);
  computeNormals();
}

void MouthV2::computeNormals()
{
  _h_normals.clear();
  for (const dVector3& h : _h_shape)
    _h_normals.push_back(detail::parabolaNormal(h.x(), 2.0 * kCurvature));
}

void MouthV2::project(const ov::image::coords::ImageTransformChain& chain,
                      const ov::projgeom::Euclidean3D<double>& pose,
                      std::vector<dVector2>& points) const
{
  points = detail::projectHeadPoints(chain, pose, _h_shape);
}

void MouthV2::pca_shape_2_h_shape(const std::vector<dVector2>& pca_shape,
                                  const dMatrix3x3& pca_to_hxy, const MouthSurface& surface,
                                  std::vector<dVector3>& h_shape)
{
  std::vector<dVector3> h;
  h.reserve(pca_shape.size());
  for (const dVector2& p : pca_shape) {
    const dVector2 xy = headXY(pca_to_hxy, p);
    // Inverse of the offset formula in computeTransform_pca_2_hxy; change both together. For x =
    // 0.02 and y equal to the offset, z = 25 × 0.0004 - 0.035587 = -0.025587.
    const double z =
        (kCurvature * xy.x() * xy.x() - kDepthOffset) - (xy.y() - surface.offset) / surface.tangent;
    h.emplace_back(xy.x(), xy.y(), z);
  }
  h_shape = std::move(h);
  // The lip test below reads indices up to 13, so a shorter shape has to stop here.
  OV_CHECKCONDITION(h_shape.size() >= 14);
  // Head y grows upwards: a lower inner point above its upper partner crosses the lips.
  if (h_shape[12].y() > h_shape[9].y() || h_shape[11].y() > h_shape[10].y() ||
      h_shape[13].y() > h_shape[8].y()) {
    // The lower points take the midpoints first and the upper ones then copy them, so both halves
    // of a pair end up identical. Heights of -0.070 above and -0.068 below both become -0.069.
    h_shape[11] = (h_shape[10] + h_shape[11]) / 2.0;
    h_shape[12] = (h_shape[9] + h_shape[12]) / 2.0;
    h_shape[13] = (h_shape[8] + h_shape[13]) / 2.0;
    h_shape[10] = h_shape[11];
    h_shape[9] = h_shape[12];
    h_shape[8] = h_shape[13];
  }
}

void MouthV2::computeTransform_pca_2_hxy(const std::vector<dVector2>& pca_shape,
                                         const std::vector<dVector3>& landmarks,
                                         dMatrix3x3& pca_to_hxy, MouthSurface& surface)
{
  OV_PRECONDITION(landmarks.size() >= 6);
  OV_PRECONDITION(pca_shape.size() >= 5);
  const dVector3& a = landmarks[4];
  const dVector3& b = landmarks[5];
  ov::projgeom::Similarity2D similarity;
  // Two point pairs fix rotation, scale and shift exactly. Coinciding corners leave them
  // undetermined, which the check below turns into a failure.
  const bool corners_apart = ov::projgeom::computeSimilarity2D2Points(
      {pca_shape[0], pca_shape[4]}, {dVector2(a.x(), a.y()), dVector2(b.x(), b.y())}, similarity);
  OV_PRECONDITION(corners_apart);
  pca_to_hxy = similarity.homogeneousMatrix();
  // The slope is reset to its default, so whatever the caller's surface held before has no effect.
  surface.tangent = MouthSurface{}.tangent;
  const double x0 = headXY(pca_to_hxy, pca_shape[0]).x();
  // This is the surface equation solved for the offset at the mean corner height and depth. With
  // x0 = 0.02, a mean height of -0.07 and a mean depth of -0.025587 the bracket is 0, so the
  // offset is -0.07.
  surface.offset = (a.y() + b.y()) / 2.0 -
                   surface.tangent * (kCurvature * x0 * x0 - kDepthOffset - (a.z() + b.z()) / 2.0);
}

MouthSearcher::MouthSearcher(const ov::string::String& bundle_list)
{
  if (auto models = detail::loadFeatureModels(bundle_list, "lips_clm_model", "lips_shape_model")) {
    _fitter = std::make_unique<ClmFitter>(models->clm);
    _shape_model = models->shape;
    _enabled = true;
  } else if (ov::debug::log::loggingLevel() > 0) {
    ov::debug::log::log(
        1, ov::string::String("Mouth searching disabled - no resources could be loaded"),
        "ov_ks_fsv2::kelp::MouthSearcher::MouthSearcher");
  }
}

MouthSearcher::MouthSearcher(std::shared_ptr<const LinearShapeTextureModel> lips_clm,
                             std::shared_ptr<const LinearShapeModel2Dd> lips_shape_model)
    : _fitter(std::make_unique<ClmFitter>(std::move(lips_clm))),
      _shape_model(std::move(lips_shape_model)), _enabled(true)
{
}

std::vector<double> MouthSearcher::startShapeWeights() const
{
  OV_PRECONDITION(_enabled);
  const std::vector<double>& variances = _shape_model->variances();
  OV_PRECONDITION(variances.size() >= _start_coefficients.size());
  std::vector<double> c;
  // Scaling by the square root of the variance turns deviations into weights: -0.55 with a
  // variance of 4 gives -1.1.
  for (std::size_t i = 0; i < _start_coefficients.size(); ++i)
    c.push_back(_start_coefficients[i] * std::sqrt(variances[i]));
  return c;
}

void MouthSearcher::search(const ov::image::ImagePyramid& pyramid,
                           const ov::projgeom::Euclidean3D<double>& pose,
                           const std::vector<dVector3>& landmarks, MouthV2& mouth) const
{
  if (!_enabled)
    return;
  OV_PRECONDITION(landmarks.size() >= 6);
  mouth = mouthOf(*_shape_model, startShapeWeights(), landmarks);

  // The chain comes from the pyramid's image at (0, 0), and both the projection and the later
  // weight fit use it, so their points share one pixel frame.
  const ov::image::coords::ImageTransformChain chain =
      pyramid.imageY800(ov::vector::iVector2(0, 0))->transformChain();
  std::vector<dVector2> points;
  mouth.project(chain, pose, points);
  for (dVector2& p : points)
    p += mouth._image_offset;

  std::vector<dVector2> neutral;
  // The fitter works on converted points, so its result must go through the opposite conversion
  // before it can serve as the target for head-frame points.
  detail::convertShapeFromExpressionPCAToNeutralPCA(points, neutral);
  std::vector<dVector2> refined;
  _fitter->fitFromImagePoints(pyramid, neutral, refined);
  std::vector<dVector2> target;
  detail::convertShapeFromNeutralPCAToExpressionPCA(refined, target);

  const LinearShapeModel2Dd& shape_model = *_shape_model;
  // Each trial recomputes the similarity and surface, so the corners stay on the landmarks and the
  // weights alter only the shape between and around them.
  const auto h_shape_of = [&](const std::vector<double>& x) {
    return mouthOf(shape_model, x, landmarks)._h_shape;
  };
  const std::vector<double> x = detail::fitHeadFrameShape(h_shape_of, chain, pose, target);
  // Rebuilding from the final weights keeps shape, transform, surface, head points and normals
  // consistent with each other.
  mouth = mouthOf(shape_model, x, landmarks);
  mouth._error = 0.0;
}

} // namespace ov_ks_fsv2::kelp
