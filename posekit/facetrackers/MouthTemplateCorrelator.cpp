/*
 * Finds how well stored mouth templates match the current image around the previous mouth. The
 * templates of the first set are warped from their own head pose to the current one, then
 * correlated over a search window centred on the previous outer lip points, giving one surface per
 * template. A template that cannot be warped or searched ends as an empty surface, so indices stay
 * aligned with the templates. Sizes and the correlation workspace are members, and in debug mode
 * the outlines, centres and ranges are kept for drawing.
 */
#include "posekit/facetrackers/MouthTemplateCorrelator.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facetrackers/MouthTemplateInitialiser.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/image/CameraMatrixFromChain.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ops/Warp.h"
#include "posekit/imagetransform/NccMatch.h"
#include "posekit/numerics/CameraMatrix.h"
#include "posekit/numerics/HomographyUtils.h"
#include "posekit/numerics/MatrixOps.h"

#include <stdexcept>

// The checked expressions keep the spelling that their failure messages carry.
// clang-format off
#define PK_REQUIRE_SCALES_PER_TEMPLATE() DEBUG_PRECONDITION(mouth_template_initialiser.numMouthTemplates() == (int)search_region_scales.size())
#define PK_REQUIRE_OFFSETS_PER_TEMPLATE() DEBUG_PRECONDITION(mouth_template_initialiser.numMouthTemplates() == (int)h_template_offsets.size())
// clang-format on

namespace FaceTrackerPack {

using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

// Stops a list that is too short from being read past its end. The std::out_of_range is not among
// the exceptions that warpTemplates catches, so it leaves the whole correlation, not just one
// template.
template <class T> const T& checkedTemplateAt(const std::vector<T>& sequence, std::size_t index)
{
  if (index >= sequence.size())
    throw std::out_of_range("invalid vector<T> subscript");
  return sequence[index];
}

// Built from the image's own transform chain, so the homography between two such cameras maps
// pixels to pixels.
ov::projgeom::CameraMatrix pixelCamera(const MouthTemplateCorrelator::Image& image)
{
  return ov::projgeom::CameraMatrix(
      ProjGeomPack::CameraMatrixUtils::pixelCameraMatrixFromChain(image.transformChain()));
}

} // namespace

// The search size is the range in pixels over which a template may move, and the template size is
// the side of a warped patch before its factor.
MouthTemplateCorrelator::MouthTemplateCorrelator()
    : _search_size(15), _template_size(17), _workspace(ov::image::ops::stats::makeNccWorkspace())
{
}

MouthTemplateCorrelator::~MouthTemplateCorrelator() = default;

void MouthTemplateCorrelator::correlateMouthTemplates(
    const MouthTemplateInitialiser& mouth_template_initialiser, const Pose& current_pose,
    const Image& current_image, const std::vector<double>& search_region_scales,
    const std::vector<double>& template_size_factors, const std::vector<dVector3>& h_template_offsets,
    const HeadModelPack::MouthV2& previous_mouth, std::vector<SurfacePtr>& surfaces, bool debug)
{
  // Without templates the call leaves surfaces and the debug lists as they were.
  if (mouth_template_initialiser.templateSets().empty())
    return;
  PK_REQUIRE_SCALES_PER_TEMPLATE();
  PK_REQUIRE_OFFSETS_PER_TEMPLATE();
  const MouthTemplateSet& set = mouth_template_initialiser.templateSets()[0];
  const std::size_t n = static_cast<std::size_t>(mouth_template_initialiser.numMouthTemplates());
  // Surfaces already present stay in place and are reused by correlateTemplates.
  surfaces.resize(n);

  // The plane of each template is set at its head point plus the offset, the same offset that
  // later moves the search centre.
  std::vector<dVector3> centres(n);
  for (std::size_t i = 0; i < n; ++i)
    centres[i] = checkedTemplateAt(set.headPoints(), i) + h_template_offsets[i];
  // Sized and cleared for this call, so a template that fails shows no values from an earlier
  // frame. The later steps write an entry only if its index is inside these lists.
  if (debug) {
    _template_outlines.assign(n, Outline{});
    _search_ranges.assign(n, ov::vector::iVector2(0, 0));
    _search_centres.assign(n, dVector2(0.0, 0.0));
  }
  std::vector<std::shared_ptr<Image>> warped;
  warpTemplates(set.image(), current_image, set.pose(), current_pose, centres, set.normals(),
                template_size_factors, warped, debug);
  // The search starts from where the mouth was last found, not from the template's own head
  // points. correlateTemplates requires as many of these points as there are templates.
  std::vector<dVector3> mouth_points;
  previous_mouth.translatedOuterHShape(mouth_points);
  correlateTemplates(current_image, warped, current_pose, mouth_points, h_template_offsets,
                     search_region_scales, surfaces, debug);
}

void MouthTemplateCorrelator::warpTemplates(const Image& template_image, const Image& current_image,
                                            const Pose& template_pose, const Pose& current_pose,
                                            const std::vector<dVector3>& h_points,
                                            const std::vector<dVector3>& h_normals,
                                            const std::vector<double>& template_size_factors,
                                            std::vector<std::shared_ptr<Image>>& warped_templates,
                                            bool debug)
{
  DEBUG_PRECONDITION(h_points.size() == h_normals.size());
  const double half = (static_cast<double>(_template_size) - 1.0) / 2.0;
  // The centre pixel of a patch of the basic size: for 17 pixels, (17 - 1) / 2 = 8, so q is (8,
  // 8).
  const dVector2 q(half, half);
  warped_templates.resize(h_points.size());
  // Each entry gets a new empty image, so a template whose homography fails stays empty and is
  // recognised as such by correlateTemplates.
  for (auto& warped : warped_templates)
    warped = std::make_shared<Image>();
  if (h_points.empty())
    return;
  const ov::projgeom::CameraMatrix camera1 = pixelCamera(template_image);
  const ov::projgeom::CameraMatrix camera2 = pixelCamera(current_image);
  for (std::size_t i = 0; i < h_points.size(); ++i) {
    Image& warped = *warped_templates[i];
    // Caught per template, so a degenerate plane or pose costs that one template and the others
    // are still warped.
    try {
      // Maps template-image pixels through the plane at the head point into the current image,
      // which gives the patch the scale and tilt of the current pose.
      dMatrix3x3 H = ProjGeom::computePlaneHomographyBetweenPoses(h_points[i], h_normals[i], camera1,
                                                                  camera2, template_pose, current_pose);
      const dVector2 D = template_image.p_from_w(template_pose.transformPoint(h_points[i]));
      // Moves H's image of D onto q; a D mapped to infinity is a VectorException.
      ProjGeom::computeTranslationAdjustedHomography(D, q, H);
      const double factor = checkedTemplateAt(template_size_factors, i);
      // The cast drops the fraction: a factor of 1.5 gives 25.5 and so a side of 25.
      const auto side = static_cast<std::int32_t>(static_cast<double>(_template_size) * factor);
      warped.resize(ov::vector::iVector2(side, side));
      dMatrix3x3 backward;
      // The warp looks up a source pixel for each target pixel, so it needs the map from patch to
      // template image.
      ov::matrix::ops::inverse3x3(H, backward);
      // The affine warp reads only the first two rows, so they are taken at the scale that
      // makes the third coordinate 1 at q: q then samples D exactly and its neighbours
      // nearly so. Unscaled, a homography whose w at q is not 1 would centre the template
      // elsewhere.
      const double wq = backward(2, 0) * q[0] + backward(2, 1) * q[1] + backward(2, 2);
      dMatrix3x3 affine;
      for (unsigned r = 0; r < 2; ++r)
        for (unsigned k = 0; k < 3; ++k)
          affine(r, k) = backward(r, k) / wq;
      affine(2, 0) = 0.0;
      affine(2, 1) = 0.0;
      affine(2, 2) = 1.0;
      ov::image::ops::geom::warpAffine(template_image, template_image.rect(), affine, warped,
                                       warped.rect(), ov::image::ops::INTERPOLATION_LINEAR);
      // The patch takes over the template image's chain and adds the full homography, so its
      // pixels can be converted to the template's lens coordinates. The affine form used for
      // reading agrees with it at q.
      warped.setImageTransformChain(template_image.transformChain());
      ov::image::coords::HomographyTransform warp;
      warp.setBackwardHomography(backward);
      warped.appendTransform(warp, false);
      if (debug && i < _template_outlines.size()) {
        const double w = warped.cols();
        const double h = warped.rows();
        const dVector2 corners[4] = {{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}};
        for (unsigned k = 0; k < 4; ++k) {
          const dVector2 l = warped.l_from_p(corners[k]);
          _template_outlines[i][k] = ov::vector::fVector2(static_cast<float>(l[0]), static_cast<float>(l[1]));
        }
      }
    } catch (const ov::exception::MatrixException&) {
    } catch (const ov::exception::VectorException&) {
    } catch (const ov::exception::ImageOperationException&) {
    }
  }
}

void MouthTemplateCorrelator::correlateTemplates(const Image& current_image,
                                                 const std::vector<std::shared_ptr<Image>>& warped_templates,
                                                 const Pose& current_pose,
                                                 const std::vector<dVector3>& h_points,
                                                 const std::vector<dVector3>& h_template_offsets,
                                                 const std::vector<double>& search_region_scales,
                                                 std::vector<SurfacePtr>& surfaces, bool debug)
{
  DEBUG_PRECONDITION(h_points.size() == warped_templates.size());
  DEBUG_PRECONDITION(h_points.size() == h_template_offsets.size());
  // The list only grows here; surfaces beyond the number of points are left alone.
  if (surfaces.size() < h_points.size())
    surfaces.resize(h_points.size());
  const auto S = static_cast<std::int32_t>(_search_size);
  const auto T = static_cast<std::int32_t>(_template_size);
  for (std::size_t i = 0; i < h_points.size(); ++i) {
    const dVector2 c =
        current_image.p_from_w(current_pose.transformPoint(h_points[i] + h_template_offsets[i]));
    // The scale stretches the search in height alone: 15 with a scale of 2 gives 30 rows, and the
    // width stays 15.
    const auto V = static_cast<std::int32_t>(checkedTemplateAt(search_region_scales, i) * S);
    // The template size is added so the whole patch fits at the ends of the range. With S = 15, V
    // = 30 and T = 17 the window is 32 x 47, which leaves a 17-pixel patch 16 positions across and
    // 31 down.
    const ov::geom::iRect2D search(c, ov::vector::iVector2(S + T, V + T));
    if (!surfaces[i])
      surfaces[i] = std::make_shared<Surface>();
    Surface& surface = *surfaces[i];
    const Image& tpl = *warped_templates[i];
    // Starts as a failure, so a window that crosses the image border or an empty template takes
    // the same path as a failed correlation.
    int status = 1;
    if (search.isInside(current_image.rect()) && !tpl.rect().isEmpty())
      status = ov::image::ops::stats::nccCorrelationMap(current_image, search, tpl, tpl.rect(), surface,
                                                        _workspace.get());
    // A reused surface may still hold values of an earlier call; emptying it marks that there is
    // no match data for this template.
    if (status != 0)
      surface.resize(ov::vector::iVector2(0, 0));
    // Recorded after a failure too, so the debug drawing also shows regions that gave no surface.
    if (debug && i < _search_centres.size()) {
      _search_centres[i] = c;
      _search_ranges[i] = ov::vector::iVector2(S, V);
    }
    if (status != 0)
      continue;
    // The point without its template offset. The shift c - b is added to the surface's chain to
    // account for the offset: c = (103, 60) and b = (100, 60) give (3, 0), and a zero offset gives
    // no shift.
    const dVector2 b = current_image.p_from_w(current_pose.transformPoint(h_points[i]));
    surface.appendTransform(ov::image::coords::HomographyTransform(dVector2(1.0, 1.0), c - b), false);
  }
}

} // namespace FaceTrackerPack
