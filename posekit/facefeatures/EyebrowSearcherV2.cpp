/*
 * Fits one eyebrow in a frame and can make a left and right pair symmetric. search turns shape
 * weights into a planar PCA shape, anchors it on two head landmarks and lifts it onto a curved
 * head surface. The projection of that shape starts the CLM fit in the image, and a second fit
 * finds the weights whose projected head shape explains the refined points. An EyebrowV2 holds the
 * same points in PCA, head and image coordinates, so a change to the head shape has to be carried
 * over to the others, as enforceSymmetry does.
 */
#include "posekit/facefeatures/EyebrowSearcherV2.h"

#include "posekit/facefeatures/MouthSearcher.h"

#include "posekit/facefeatures/detail/FeatureModelResources.h"
#include "posekit/facefeatures/detail/HeadFrameFeature.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/HomogeneousCoordinates.h"
#include "posekit/numerics/MatrixOps.h"

#include <cmath>

namespace ov_ks_fsv2::kelp {

namespace {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;

// Head points get z = kCurvature * x² - kDepthOffset. At x = 0.03 that is 0.002997 - 0.00424 =
// -0.001243 for an anchor, and -0.008243 for a brow point after kBrowDepth is taken off.
constexpr double kCurvature = 3.33;
constexpr double kDepthOffset = 0.00424;
// The brow points lie this much deeper than the anchors.
constexpr double kBrowDepth = 0.007;

// The eyebrow of shape weights c on the anchor landmarks.
EyebrowV2 eyebrowOf(const LinearShapeModel2Dd& shape_model, const std::vector<double>& c,
                    const std::vector<dVector3>& landmarks)
{
  // The similarity is recomputed from this very shape, so points 0 and 1 land on the landmarks
  // whatever the weights are. The weights therefore change only how the brow lies relative to its
  // anchors.
  std::vector<dVector2> pca;
  shape_model.computeShape(c, pca);
  return EyebrowV2(pca, EyebrowV2::similarity(pca, landmarks));
}

} // namespace

EyebrowV2::EyebrowV2() : _pca_to_hxy(mouthShapeTransform()) {}

EyebrowV2::EyebrowV2(const std::vector<dVector2>& pca_shape, const dMatrix3x3& pca_to_hxy)
    : _pca_to_hxy(pca_to_hxy), _pca_shape(pca_shape), _h_shape(pcaToHead(pca_shape, pca_to_hxy))
{
  computeNormals();
}

// Rebuilds the list from _h_shape, so it has to run again after each change to that shape. The
// factor 2 * kCurvature is the parabola's slope per unit of x; the constant depth offsets do not
// affect it.
void EyebrowV2::computeNormals()
{
  _h_normals.clear();
  for (const dVector3& h : _h_shape)
    _h_normals.push_back(detail::parabolaNormal(h.x(), 2.0 * kCurvature));
}

void EyebrowV2::project(const ov::image::coords::ImageTransformChain& chain,
                        const ov::projgeom::Euclidean3D<double>& pose,
                        std::vector<dVector2>& points) const
{
  points = detail::projectHeadPoints(chain, pose, _h_shape);
}

// Solves for l = scale * cos and m = scale * sin from the vector between the two points in each
// frame. PCA points (0, 0) and (2, 0) with landmarks (1, 1) and (1, 2) give delta = 4, l = 0 and m
// = 0.5, a quarter turn at half size; (2, 0) then maps to (1, 2).
dMatrix3x3 EyebrowV2::similarity(const std::vector<dVector2>& pca_shape,
                                 const std::vector<dVector3>& landmarks)
{
  OV_PRECONDITION(landmarks.size() >= 2);
  OV_PRECONDITION(pca_shape.size() >= 2);
  const double e = pca_shape[0].x();
  const double f = pca_shape[0].y();
  const double g = pca_shape[1].x();
  const double h = pca_shape[1].y();
  const double a = landmarks[0].x();
  const double b = landmarks[0].y();
  const double c = landmarks[1].x();
  const double d = landmarks[1].y();
  const double delta = (e - g) * (e - g) + (f - h) * (f - h);
  // Coinciding PCA points define no direction or scale, and the divisions below would be by zero.
  OV_PRECONDITION(delta > 0.0);
  const double l = ((b - d) * (f - h) + (a - c) * (e - g)) / delta;
  const double m = ((b - d) * (e - g) - (a - c) * (f - h)) / delta;
  // The last column is chosen so that PCA point 0 maps exactly onto landmark 0.
  return dMatrix3x3(l, -m, a - l * e + m * f, m, l, b - m * e - l * f, 0.0, 0.0, 1.0);
}

std::vector<dVector3> EyebrowV2::pcaToHead(const std::vector<dVector2>& pca_shape,
                                           const dMatrix3x3& m)
{
  std::vector<dVector3> h;
  h.reserve(pca_shape.size());
  for (std::size_t i = 0; i < pca_shape.size(); ++i) {
    const dVector2& p = pca_shape[i];
    const double x = m(0, 0) * p.x() + m(0, 1) * p.y() + m(0, 2);
    const double y = m(1, 0) * p.x() + m(1, 1) * p.y() + m(1, 2);
    // Depth comes from the head x alone; the landmarks' own z is not used, even for the anchors.
    double z = kCurvature * x * x - kDepthOffset;
    if (i >= 2)
      z -= kBrowDepth;
    h.emplace_back(x, y, z);
  }
  return h;
}

// Undoes the x, y part of pcaToHead. The depth is dropped, since pcaToHead derives it again from
// x.
std::vector<dVector2> EyebrowV2::headToPca(const std::vector<dVector3>& h_shape,
                                           const dMatrix3x3& pca_to_hxy)
{
  dMatrix3x3 inverse;
  ov::matrix::ops::inverse3x3(pca_to_hxy, inverse);
  std::vector<dVector2> pca;
  pca.reserve(h_shape.size());
  for (const dVector3& h : h_shape) {
    const dVector3 q(inverse(0, 0) * h.x() + inverse(0, 1) * h.y() + inverse(0, 2),
                     inverse(1, 0) * h.x() + inverse(1, 1) * h.y() + inverse(1, 2),
                     inverse(2, 0) * h.x() + inverse(2, 1) * h.y() + inverse(2, 2));
    pca.push_back(ov::projgeom::dehomogenise(q));
  }
  return pca;
}

void EyebrowV2::enforceSymmetry(const ov::image::coords::ImageTransformChain& chain,
                                const ov::projgeom::Euclidean3D<double>& pose, EyebrowV2& left,
                                EyebrowV2& right)
{
  const std::vector<dVector3>& left_eyebrow_h_shape = left._h_shape;
  const std::vector<dVector3>& right_eyebrow_h_shape = right._h_shape;
  OV_PRECONDITION(left_eyebrow_h_shape.size() == right_eyebrow_h_shape.size());
  const std::size_t n = left_eyebrow_h_shape.size();
  std::vector<dVector3> l = left_eyebrow_h_shape;
  std::vector<dVector3> r = right_eyebrow_h_shape;
  // Indices i and b both run over 2 to n - 1, so each brow point is rewritten once. With x = 0.05
  // on the right and -0.03 on the left, the right point gets (0.05 + 0.03) / 2 = 0.04 and its
  // partner -0.04.
  for (std::size_t i = 2; i < n; ++i) {
    // Point i of one brow faces point n - i + 1 of the other (for 5 points 2-4, 3-3, 4-2).
    const std::size_t b = n - i + 1;
    const dVector3& ri = right_eyebrow_h_shape[i];
    const dVector3& lb = left_eyebrow_h_shape[b];
    r[i] = dVector3((ri.x() - lb.x()) / 2.0, (ri.y() + lb.y()) / 2.0, (ri.z() + lb.z()) / 2.0);
    l[b] = dVector3(-r[i].x(), r[i].y(), r[i].z());
  }
  // The head shape is stored first because the three updates after it read it. Each brow keeps its
  // own _pca_to_hxy, and its image points become projections of the symmetric shape instead of the
  // CLM's points.
  for (auto [eyebrow, points] : {std::pair{&left, &l}, std::pair{&right, &r}}) {
    eyebrow->_h_shape = std::move(*points);
    eyebrow->computeNormals();
    eyebrow->_pca_shape = headToPca(eyebrow->_h_shape, eyebrow->_pca_to_hxy);
    eyebrow->project(chain, pose, eyebrow->_image_points);
  }
}

EyebrowSearcherV2::EyebrowSearcherV2(int side, const ov::string::String& bundle_list)
{
  const ov::string::String prefix(side != 0 ? "left" : "right");
  if (auto models = detail::loadFeatureModels(bundle_list, prefix + "_eyebrow_clm_model",
                                              prefix + "_eyebrow_shape_model")) {
    // search uses the fitter and the shape model without null checks, relying on _enabled, which
    // is set only once both are in place.
    _fitter = std::make_unique<ClmFitter>(models->clm);
    _shape_model = models->shape;
    _enabled = true;
  } else if (ov::debug::log::loggingLevel() > 0) {
    ov::debug::log::log(
        1, ov::string::String("Eyebrow searching disabled - no resources could be loaded"),
        "ov_ks_fsv2::kelp::EyebrowSearcherV2::EyebrowSearcherV2");
  }
}

// Enables the searcher unconditionally, so both models must be non-null.
EyebrowSearcherV2::EyebrowSearcherV2(std::shared_ptr<const LinearShapeTextureModel> eyebrow_clm,
                                     std::shared_ptr<const LinearShapeModel2Dd> eyebrow_shape_model)
    : _fitter(std::make_unique<ClmFitter>(std::move(eyebrow_clm))),
      _shape_model(std::move(eyebrow_shape_model)), _enabled(true)
{
}

void EyebrowSearcherV2::search(const ov::image::ImagePyramid& pyramid,
                               const ov::projgeom::Euclidean3D<double>& pose,
                               const std::vector<dVector3>& landmarks, EyebrowV2& eyebrow) const
{
  if (!_enabled)
    return;
  OV_PRECONDITION(landmarks.size() >= 2);
  const LinearShapeModel2Dd& shape_model = *_shape_model;
  const std::vector<double>& variances = shape_model.variances();
  OV_PRECONDITION(variances.size() >= _start_coefficients.size());
  // Start coefficients are in standard deviations: a coefficient of 1 with variance 0.04 would
  // give a weight of 0.2. All zeros give the mean shape.
  std::vector<double> c;
  for (std::size_t i = 0; i < _start_coefficients.size(); ++i)
    c.push_back(_start_coefficients[i] * std::sqrt(variances[i]));
  eyebrow = eyebrowOf(shape_model, c, landmarks);

  // The same level-0 chain projects the start points and serves the head-frame fit, so both work
  // in the same pixels.
  const ov::image::coords::ImageTransformChain chain =
      pyramid.imageY800(ov::vector::iVector2(0, 0))->transformChain();
  std::vector<dVector2> points;
  eyebrow.project(chain, pose, points);
  for (dVector2& p : points)
    p += eyebrow._image_offset;
  std::vector<dVector2> refined;
  _fitter->fitFromImagePoints(pyramid, points, refined);

  // Each trial shape is anchored afresh, so the fit varies the brow while pose and landmarks stay
  // fixed.
  const auto h_shape_of = [&](const std::vector<double>& x) {
    return eyebrowOf(shape_model, x, landmarks)._h_shape;
  };
  const std::vector<double> x = detail::fitHeadFrameShape(h_shape_of, chain, pose, refined);
  eyebrow = eyebrowOf(shape_model, x, landmarks);
  // Set after the rebuild, which starts with an error of DBL_MAX and no image points. The points
  // kept are the CLM's, not the projection of the fitted shape.
  eyebrow._error = 0.0;
  eyebrow._image_points = refined;
}

} // namespace ov_ks_fsv2::kelp
