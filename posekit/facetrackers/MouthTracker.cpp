/*
 * Tracks the lip shape in the head frame, each frame's result steering the next. A face search
 * result must come first, for templates and mesh, then a neutral mouth; until both are in,
 * tracking yields nothing. A tracked frame cuts a scaled mouth image, measures motion against the
 * previous one, correlates templates around the previous mouth, fits a contour and, once two
 * earlier poses exist, tries to refine it. Mouth, poses, image and tracks then become the next
 * frame's history. A blend weight, lowered while the head is out of range and raised while it is
 * tracked, mixes in the neutral mouth.
 */
#include "posekit/facetrackers/MouthTracker.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facetrackers/MouthContourFitterV2.h"
#include "posekit/facetrackers/MouthMinimizer.h"
#include "posekit/facetrackers/MouthModelResource.h"
#include "posekit/facetrackers/MouthTemplateCorrelator.h"
#include "posekit/facetrackers/MouthTemplateInitialiser.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/headmodel/HeadModelDataUtils.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/NccMatch.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Plane3.h"
#include "posekit/numerics/RotationOrder.h"
#include "posekit/outputdata/FaceLandmarkIds.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace IO {
class IOError;
}

namespace FaceTrackerPack {

using HeadModelPack::MouthV2;
using ov::image::coords::ImageTransformChain;

namespace {

// The scale of the mouth region images. buildMouthRegionImage asks the pyramid for the same 55 as
// a literal, so the two must change together.
constexpr double kPixelsPer6cm = 55.0;
// Blend weight steps per frame: falling from 1 to 0 takes 50 frames outside the gate, climbing
// back at 0.04 takes 25 tracked frames.
constexpr double kFadeStep = 0.02;
constexpr double kGainStep = 0.04;
constexpr double kRobustThreshold = 3.0;
constexpr int kMinimiserIterations = 15;

[[noreturn]] void raiseModelError(const char* message, const QString& path)
{
  throw Debug::Error<IO::IOError>("IO::IOError", message, path.toStdString(), DEBUG_CODE_LOCATION);
}

/// The point and whether an NCC search of a template_size window of `previous` around p0 found
/// it in a search_size region of `current` around p1.
bool searchMatch(const MouthTracker::Image& previous, const MouthTracker::dVector2& p0,
                 const MouthTracker::Image& current, const MouthTracker::dVector2& p1,
                 const ov::vector::iVector2& template_size, const ov::vector::iVector2& search_size,
                 MouthTracker::dVector2& match)
{
  ov::image::ops::stats::NccMatchResult result;
  // A nonzero return means failure and leaves match as the caller set it.
  if (ov::image::ops::stats::nccMatch(current, search_size, previous, template_size, p1, p0, result, false, {}) != 0)
    return false;
  match = result.position;
  return true;
}

/// The in-plane coordinates where the viewing ray through image point p meets the plane.
bool planeCoordinates(const geomLib::Plane3& plane, const ImageTransformChain& frame_chain,
                      const ImageTransformChain& image_chain, const MouthTracker::dVector2& p,
                      MouthTracker::dVector2& out)
{
  // The ray starts at the camera centre of the frame's chain, while its direction comes from the
  // chain of the image that holds p. Points of differently cropped images thus land in one plane
  // coordinate system.
  const MouthTracker::dVector3 centre = frame_chain.w_from_c(MouthTracker::dVector3(0.0, 0.0, 0.0));
  const MouthTracker::dVector3 direction = image_chain.w_dir_l(image_chain.l_from_p(p));
  MouthTracker::dVector3 hit;
  if (!plane.intersectLine(centre, direction, hit))
    return false;
  const MouthTracker::dVector3 d = hit - plane.origin();
  out = MouthTracker::dVector2(ov::vector::ops::dot(d, plane.u()), ov::vector::ops::dot(d, plane.v()));
  return true;
}

// Converts by way of lens coordinates. Each mouth image has its own crop and scale, so positions
// from two frames can be subtracted only after this step.
MouthTracker::dVector2 toFramePixels(const ImageTransformChain& frame_chain, const ImageTransformChain& image_chain,
                                     const MouthTracker::dVector2& p)
{
  return frame_chain.p_from_l(image_chain.l_from_p(p));
}

MouthTracker::dVector2 project(const MouthTracker::Image& image, const MouthTracker::Pose& pose,
                               const MouthTracker::dVector3& h)
{
  return image.transformChain().p_from_w(pose.transformPoint(h));
}

} // namespace

QString MouthTracker::defaultModelFile()
{
  return mouthModelFilePath(QString::fromLatin1(kMouthModelFile));
}

MouthTracker::MouthTracker(const QString& model_file)
    : _shape_model(std::make_shared<ShapeModel>()), _settings(std::make_shared<MouthTrackerSettings>())
{
  QFile file(model_file);
  if (!file.open(QIODevice::ReadOnly))
    raiseModelError("Unable to open file: ", model_file);
  QDataStream stream(&file);
  stream >> *_shape_model;
  const auto& bases = _shape_model->bases();
  // A readable stream may still hold a model of another layout, so the mode count, the point count
  // (outer plus inner lip points) and the length of each basis are checked too.
  if (stream.status() != QDataStream::Ok || _shape_model->numBases() < 4 ||
      _shape_model->modeValues().size() < 4 ||
      _shape_model->numPoints() != MouthV2::numOuterPoints() + MouthV2::numInnerPoints() ||
      std::any_of(bases.begin(), bases.end(),
                  [&](const auto& basis) { return basis.size() != _shape_model->numPoints(); }))
    raiseModelError("Unable to read file: ", model_file);

  // Offsets in metres along the head axes, one per entry of _template_point_indices; the
  // correlator treats a differing count as fatal. Templates 0 and 4 are shifted 3 mm in opposite x
  // directions.
  _template_offsets = {{0.003, 0.005, 0.0}, {0.0, 0.003, 0.0}, {0.0, 0.0, 0.0},  {0.0, 0.003, 0.0},
                       {-0.003, 0.005, 0.0}, {0.0, 0.0, 0.0},  {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  _template_initialiser = std::make_unique<MouthTemplateInitialiser>();
  _template_correlator = std::make_unique<MouthTemplateCorrelator>();
  _contour_fitter = std::make_unique<MouthContourFitterV2>(_template_point_indices);
  _minimizer = std::make_unique<MouthMinimizer>(_shape_model);
  // Empty images, so that currentMouthImage() has an object to refer to before the first tracked
  // frame.
  _current_mouth_image = std::make_shared<Image>();
  _previous_mouth_image = std::make_shared<Image>();
  const auto& core = ov::eod::landmarkIdsCore();
  const auto& mouth = ov::eod::landmarkIds100Group();
  _core_landmark_ids.assign(core.begin(), core.end());
  _mouth_landmark_ids.assign(mouth.begin(), mouth.end());
}

MouthTracker::~MouthTracker() = default;

bool MouthTracker::initialiseTemplates(const ov::facesearch::FaceSearcherResult& result)
{
  if (!result.faceOutputData || !result.headOutputData || !result.videoFrame)
    return false;
  const ov::eod::FaceOutputDataV2& face = *result.faceOutputData;
  std::vector<dVector3> core_points;
  std::vector<dVector3> mouth_points;
  float x, y, z;
  for (int id : _core_landmark_ids)
    if (face.faceCoordinate(id, x, y, z))
      core_points.emplace_back(x, y, z);
  for (int id : _mouth_landmark_ids)
    if (face.faceCoordinate(id, x, y, z))
      mouth_points.emplace_back(x, y, z);
  // Landmarks absent from the record were skipped by the loops above and show up here as a short
  // list. The test stands before the first change to a member, so a refused result leaves the
  // present state usable.
  if (mouth_points.size() != MouthV2::numOuterPoints() || core_points.size() != _core_landmark_ids.size())
    return false;

  // The mesh must be fitted first, because the template rays are intersected with it below.
  HeadModel::HeadModelDataUtils::loadAndFitMeshToReferencePoints(core_points, _head_model);
  _contour_fitter->initialise(_shape_model, core_points);
  const Image level1(*result.videoFrame->image().grayImageAtLevel(1));
  const Pose pose = ov::facesearch::headPoseFromOutputData(*result.headOutputData);
  _template_initialiser->initialise(level1, pose, _head_model, mouth_points, _template_point_indices);
  _templates_ready = true;
  // The stored neutral mouth belongs to the earlier initialisation, so tracking stops until
  // initialiseShape runs again. Calling initialiseShape before this method has no lasting effect
  // for the same reason.
  _shape_ready = false;
  reset();
  return true;
}

bool MouthTracker::initialiseShape(const ov::eod::FaceOutputDataV2& face)
{
  std::vector<dVector3> points;
  float x, y, z;
  for (int id : _mouth_landmark_ids)
    if (face.faceCoordinate(id, x, y, z))
      points.emplace_back(x, y, z);
  if (points.size() != MouthV2::numOuterPoints())
    return false;
  _neutral_mouth = MouthV2(*_shape_model, points);
  // Gives the fade outside the gate a shape to start from even when no frame has been tracked yet.
  _previous_mouth = _neutral_mouth;
  _shape_ready = true;
  return true;
}

// Leaves _previous_mouth and _blend_weight alone: track calls this on each frame outside the gate,
// and the fade there carries on from both.
void MouthTracker::reset()
{
  _has_previous_frame = false;
  _pose_two_back = Pose();
  _previous_pose = Pose();
  _previous_feature_tracks.clear();
  _feature_tracks.clear();
}

bool MouthTracker::headInGate(const Pose& pose) const
{
  // The pose is head to camera, and a camera of the library has x towards the image's left
  // and y up, the head frame's axes: a head upright in the image, facing the camera, has
  // angles near 0, and the limits hold for its turn from there.
  const dVector3 angles = pose.rotation().toEulerAngles(ov::geom::RotationOrder::XYZ);
  constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
  // Limits are in degrees and exclusive. The negated comparison also turns away a NaN angle, which
  // a plain "greater or equal" test would let through.
  if (!(std::abs(angles[0]) < _settings->maxRotationX.value() * kRadiansPerDegree))
    return false;
  if (!(std::abs(angles[1]) < _settings->maxRotationY.value() * kRadiansPerDegree))
    return false;
  if (!(std::abs(angles[2]) < _settings->maxRotationZ.value() * kRadiansPerDegree))
    return false;
  // A zero depth is refused, so an accepted pose never has a zero translation; track relies on
  // that to tell real poses from the identity ones set by reset.
  return pose.translation()[2] != 0.0;
}

bool MouthTracker::track(const ov::image::ImagePyramid& pyramid, const Pose& pose, MouthV2& mouth)
{
  _minimiser_ran = false;
  if (_settings->mouthTrackingConfig.value() != 1 || !isInitialised()) {
    reset();
    return false;
  }
  if (!headInGate(pose)) {
    reset();
    // The faded mouth is stored and fed in again, so the fade compounds: starting at weight 1, the
    // first frame keeps 0.98 of the departure from neutral, the second 0.96 of that, about 0.94 in
    // all, before the shape model is applied.
    _blend_weight = std::max(0.0, _blend_weight - kFadeStep);
    mouth = filterMouth(_previous_mouth, _neutral_mouth, _blend_weight);
    _previous_mouth = mouth;
    return true;
  }
  // After a reset the last mouth may be old or half faded, so the template search starts from the
  // neutral one.
  if (!_has_previous_frame)
    _previous_mouth = _neutral_mouth;

  // A new image each frame, because _previous_mouth_image shares the old one; resizing that in
  // place would overwrite the picture the motion searches compare against.
  _current_mouth_image = std::make_shared<Image>();
  buildMouthRegionImage(pyramid, pose, *_current_mouth_image);

  const ImageTransformChain& frame_chain = pyramid.sourceImage()->transformChain();
  double jaw_motion = 0.0;
  dVector2 jaw_vector(0.0, 0.0);
  if (_has_previous_frame) {
    std::vector<dVector3> outer;
    _previous_mouth.translatedOuterHShape(outer);
    outer.resize(MouthV2::numOuterPoints());
    // The jaw comes first, since its image motion stands in for the lower-lip searches in the
    // feature tracks. Outer point 6 is the lower-lip point from which the jaw point is derived.
    estimateJawMotion(frame_chain, *_previous_mouth_image, _previous_pose, *_current_mouth_image, pose, outer.at(6),
                      jaw_motion, jaw_vector);
    estimateFeatureTracks(frame_chain, *_previous_mouth_image, _previous_pose, *_current_mouth_image, pose, outer,
                          jaw_vector, _feature_tracks);
  } else {
    _feature_tracks.clear();
  }
  _last_jaw_motion = jaw_motion;

  const bool debug = _settings->debugMode.value();
  _template_correlator->setSearchSize(static_cast<std::uint32_t>(_settings->templateSearchSize.value()));
  _template_correlator->setTemplateSize(static_cast<std::uint32_t>(_settings->templateSize.value()));
  // Uses _previous_mouth to place the search rectangles, so it must run before that member is
  // updated below.
  _template_correlator->correlateMouthTemplates(*_template_initialiser, pose, *_current_mouth_image,
                                                _search_region_scales, _template_size_factors, _template_offsets,
                                                _previous_mouth, _correlation_surfaces, debug);

  MouthV2 fitted;
  _contour_fitter->fitMouthContours(*pyramid.grayImageAtLevel(1), pose, _correlation_surfaces, jaw_motion,
                                    _shape_model.get(), fitted);

  // A zero translation marks a pose slot still empty after a reset. The first two tracked frames
  // therefore keep the fitted mouth, and the third is the earliest that can be refined.
  const bool history = _pose_two_back.translation().squaredLength() != 0.0 && _previous_pose.translation().squaredLength() != 0.0;
  if (history && !_feature_tracks.empty() && _settings->filterMouth.value()) {
    try {
      _minimizer->computeShape(frame_chain, _pose_two_back, _previous_pose, pose, _previous_feature_tracks,
                               _feature_tracks, _previous_mouth, fitted, 1, kRobustThreshold, kMinimiserIterations,
                               mouth);
      _minimiser_ran = true;
    } catch (const Debug::Error<MouthMinimizer>&) {
      // Overwrites whatever the failed minimisation may have left in mouth.
      mouth = fitted;
    }
  } else {
    mouth = fitted;
  }

  // Stored before the blend with the neutral mouth, so a low weight affects the output but does
  // not pull the next frame's searches and refinement towards neutral.
  _previous_mouth = mouth;
  _has_previous_frame = true;
  _previous_mouth_image = _current_mouth_image;
  // Must precede the next assignment, or both slots would hold the current pose.
  _pose_two_back = _previous_pose;
  _previous_pose = pose;
  _previous_feature_tracks = _feature_tracks;

  _blend_weight = std::min(1.0, _blend_weight + kGainStep);
  mouth = filterMouth(mouth, _neutral_mouth, _blend_weight);
  return true;
}

// Blends linearly, then passes the points through the shape model, so the result need not equal
// the plain blend. With w = 0.75, coordinates 0.010 and 0.002 blend to 0.0075 + 0.0005 = 0.008.
MouthV2 MouthTracker::filterMouth(const MouthV2& first, const MouthV2& second, double w) const
{
  std::vector<dVector3> h_points1;
  std::vector<dVector3> h_points2;
  first.translatedHShape(h_points1);
  second.translatedHShape(h_points2);
  DEBUG_CONDITION(h_points1.size() == h_points2.size());
  std::vector<dVector3> blended(h_points1.size());
  for (std::size_t i = 0; i < blended.size(); ++i)
    blended[i] = h_points1[i] * w + h_points2[i] * (1.0 - w);
  return MouthV2(*_shape_model, blended);
}

void MouthTracker::buildMouthRegionImage(const ov::image::ImagePyramid& pyramid, const Pose& pose,
                                         Image& target) const
{
  const dVector3& t = pose.translation();
  ov::vector::iVector2 level = pyramid.smallestImage(ov::image::GRAY_8U, dVector2(0.06, 0.06), t[2],
                                                     ov::vector::iVector2(55, 55));
  for (unsigned k = 0; k < 2; ++k)
    level[k] = std::max(level[k], 0);
  const auto level_image = pyramid.imageY800(level);
  const ImageTransformChain& chain = level_image->transformChain();
  // The two points lie 3 cm either side of the head origin at its depth, which makes d the pixels
  // per 6 cm on this level.
  const dVector2 a = chain.p_from_w(t + dVector3(0.03, 0.0, 0.0));
  const dVector2 b = chain.p_from_w(t - dVector3(0.03, 0.0, 0.0));
  const double d = (a - b).length();
  const dVector2 centre = chain.p_from_w(pose.transformPoint(dVector3(0.0, -0.08, 0.0)));
  const int side = static_cast<int>(4.0 * d);
  ov::geom::iRect2D crop(static_cast<int>(centre[0]) - side / 2, static_cast<int>(centre[1]) - side / 2, side, side);
  crop.intersect(level_image->rect());
  // With d = 80 the square has side 320 and s is 55 / 80 = 0.6875, giving a 220 × 220 target. A
  // crop clipped at the border gives a smaller target at the same scale, up to rounding.
  const double s = kPixelsPer6cm / d;
  target.resize(ov::vector::iVector2(static_cast<int>(crop.cols() * s), static_cast<int>(crop.rows() * s)));
  ov::image::ops::geom::resize(*level_image, crop, target, ov::image::ops::InterpolationMode::linear());
}

void MouthTracker::estimateJawMotion(const ImageTransformChain& frame_chain, const Image& previous_image,
                                     const Pose& previous_pose, const Image& current_image, const Pose& current_pose,
                                     const dVector3& lower_lip_point, double& jaw_motion, dVector2& jaw_vector) const
{
  jaw_motion = 0.0;
  jaw_vector = dVector2(0.0, 0.0);
  // Two centimetres below the lip point. Projected under both poses, it shows where head motion
  // alone would carry it.
  const dVector3 jaw_point = lower_lip_point - dVector3(0.0, 0.02, 0.0);
  const dVector2 p0 = project(previous_image, previous_pose, jaw_point);
  const dVector2 p1 = project(current_image, current_pose, jaw_point);
  const auto& q = current_pose.rotation();
  // One plane, through the current head origin along its x and y axes, serves both frames, so
  // differences of its coordinates are comparable lengths in metres.
  const geomLib::Plane3 plane(current_pose.translation(), q.rotate(dVector3(1.0, 0.0, 0.0)),
                               q.rotate(dVector3(0.0, 1.0, 0.0)));
  dVector2 a1, a0;
  const bool head_ok = planeCoordinates(plane, frame_chain, current_image.transformChain(), p1, a1) &&
                       planeCoordinates(plane, frame_chain, previous_image.transformChain(), p0, a0);

  dVector2 match;
  if (!searchMatch(previous_image, p0, current_image, p1, {17, 50}, {24, 100}, match))
    return;
  // Set before the plane test below, so the image motion is still reported when a ray misses the
  // plane and jaw_motion stays 0.
  jaw_vector = toFramePixels(frame_chain, current_image.transformChain(), match) -
               toFramePixels(frame_chain, previous_image.transformChain(), p0);
  dVector2 b1, b0;
  if (head_ok && planeCoordinates(plane, frame_chain, current_image.transformChain(), match, b1) &&
      planeCoordinates(plane, frame_chain, previous_image.transformChain(), p0, b0)) {
    // Observed motion minus the motion explained by the head pose. Both start from p0, so what
    // remains is the offset of the match from its predicted place.
    const dVector2 c = (b1 - b0) - (a1 - a0);
    const double sign = c[1] > 0.0 ? 1.0 : (c[1] < 0.0 ? -1.0 : 0.0);
    // The length includes sideways motion; only the sign comes from the second coordinate. For c =
    // (0.003, -0.004) the length is 0.005 and the sign -1, giving about +0.005. With c[1] = 0 the
    // result is practically 0, however large c[0] is.
    jaw_motion = -c.length() * (sign + 2.220446049250313e-16);
  }
}

void MouthTracker::estimateFeatureTracks(const ImageTransformChain& frame_chain, const Image& previous_image,
                                         const Pose& previous_pose, const Image& current_image,
                                         const Pose& current_pose, const std::vector<dVector3>& points,
                                         const dVector2& jaw_vector, std::vector<dVector3>& tracks) const
{
  // Every point keeps its slot, and a third component of 0 marks it as not found, so indices still
  // match the lip points after a failed search.
  tracks.assign(points.size(), dVector3(0.0, 0.0, 0.0));
  const bool jaw_found = !(jaw_vector[0] == 0.0 && jaw_vector[1] == 0.0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Without a jaw vector the lower-lip points 5 to 7 fall through to their own searches like the
    // others.
    if (jaw_found && i >= 5 && i <= 7) {
      tracks[i] = dVector3(jaw_vector[0], jaw_vector[1], 1.0);
      continue;
    }
    const dVector2 q0 = project(previous_image, previous_pose, points[i]);
    const dVector2 q1 = project(current_image, current_pose, points[i]);
    dVector2 match;
    if (!searchMatch(previous_image, q0, current_image, q1, {8, 8}, {31, 31}, match))
      continue;
    const dVector2 motion = toFramePixels(frame_chain, current_image.transformChain(), match) -
                            toFramePixels(frame_chain, previous_image.transformChain(), q0);
    tracks[i] = dVector3(motion[0], motion[1], 1.0);
  }
}

} // namespace FaceTrackerPack
