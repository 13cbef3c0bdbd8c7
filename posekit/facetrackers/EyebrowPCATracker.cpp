/*
 * Follows both eyebrows from frame to frame in small images rectified onto a plane fixed to the
 * head. initialise warps a reference image per eyebrow, derives the starting shape parameters from
 * the landmarks and must succeed before track is called. track samples the last shape, warps the
 * new camera image, matches points against the reference and previous images, fits one joint shape
 * to them and intersects the viewing rays with the eyebrow planes to get head coordinates. _state
 * carries the last accepted parameters between steps; while it is empty, a step starts from the
 * reference positions.
 */
#include "posekit/facetrackers/EyebrowPCATracker.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facetrackers/EyebrowModelResource.h"
#include "posekit/facetrackers/EyebrowPCAMinimizer.h"
#include "posekit/facetrackers/EyebrowPCAShapeModel.h"
#include "posekit/facetrackers/EyebrowUtilities.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/NccMatch.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Plane3.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <algorithm>

namespace IO {
// Only names the error type in the constructor's throw, so a declaration is enough.
class IOError;
}

namespace FaceTrackerPack {

namespace {

using dVector2 = EyebrowPCATracker::dVector2;
using dVector3 = EyebrowPCATracker::dVector3;
using fVector2 = EyebrowPCATracker::fVector2;

// Size of each rectified eyebrow image. Positions are stored as fractions of it, so x = 0.5 is
// pixel 32 and y = 0.25 is pixel 12.
const ov::vector::iVector2 kImageSize(64, 48);
// The reference pass and the frame-to-frame step pass each have their own template and search
// sizes.
const ov::vector::iVector2 kReferenceTemplate(9, 14);
const ov::vector::iVector2 kReferenceSearch(12, 24);
const ov::vector::iVector2 kStepTemplate(9, 9);
const ov::vector::iVector2 kStepSearch(16, 16);
// In pixels: pTemplateRois adds it to a point's pixel position, so a point in row 24 has its
// window centred on row 20.
const fVector2 kWindowOffset(0.0f, -4.0f);
// Used for the reference pass only; the step pass takes the algorithm from the caller of track.
constexpr int kNccAlgorithm = 1;
constexpr std::size_t kShapePoints = 6;

// The eye corners and eyebrow landmarks of each eyebrow.
constexpr int kFirstCornerId[2] = {0, 2};
constexpr int kFirstEyebrowId[2] = {300, 400};

dVector2 toPixel(const EyebrowPCATracker::Image& image, const fVector2& p)
{
  return dVector2(static_cast<double>(p[0]) * image.cols(), static_cast<double>(p[1]) * image.rows());
}

dVector2 toLens(const EyebrowPCATracker::Image& image, const fVector2& p)
{
  return image.transformChain().l_from_p(toPixel(image, p));
}

// The other eyebrow's positions seen in this eyebrow's image: x → 1 − x, in reversed order so
// that they run in increasing x like this eyebrow's model points.
std::vector<fVector2> mirroredPositions(const std::vector<fVector2>& positions)
{
  // Positions x = 0.2, 0.5, 0.9 come out as 0.1, 0.5, 0.8: without the reversal they would run
  // downwards and pair with the wrong model points.
  std::vector<fVector2> out(positions.rbegin(), positions.rend());
  for (fVector2& p : out)
    p[0] = 1.0f - p[0];
  return out;
}

// The same for motions: x → −x, reversed.
std::vector<fVector2> mirroredMotions(const std::vector<fVector2>& motions)
{
  // A displacement has no origin, so only its sign changes; the reversal keeps motion i with
  // position i of mirroredPositions.
  std::vector<fVector2> out(motions.rbegin(), motions.rend());
  for (fVector2& m : out)
    m[0] = -m[0];
  return out;
}

// The other eyebrow's head points with x negated, in reversed order.
void mirrorPoints(const std::vector<dVector3>& from, std::vector<dVector3>& to)
{
  // Both lists must hold three points and be different objects: in place, entry 0 would be
  // overwritten before j = 2 reads it.
  for (std::size_t j = 0; j < 3; ++j) {
    const dVector3& p = from[2 - j];
    to[j] = dVector3(-p[0], p[1], p[2]);
  }
}

} // namespace

// Asking for the path also registers the embedded folder, so a compiled-in model can be opened
// straight afterwards.
QString EyebrowPCATracker::defaultModelFile()
{
  return eyebrowModelFilePath(QString::fromLatin1(kEyebrowModelFile));
}

EyebrowPCATracker::EyebrowPCATracker(const QString& model_file)
    : _workspace(ov::image::ops::stats::makeNccWorkspace()), _eyebrow_data(2),
      _model(std::make_shared<EyebrowPCAShapeModel>()), _minimizer(std::make_unique<EyebrowPCAMinimizer>())
{
  // All three images get the same size, so a normalised position means the same pixel in each of
  // them.
  for (EyebrowData& eyebrow : _eyebrow_data) {
    eyebrow.referenceImage.resize(kImageSize);
    eyebrow.currentImage.resize(kImageSize);
    eyebrow.previousImage.resize(kImageSize);
  }
  reset();
  QFile file(model_file);
  if (!file.open(QIODevice::ReadOnly))
    throw Debug::Error<IO::IOError>("IO::IOError", "Unable to open file: ", model_file.toStdString(),
                                    DEBUG_CODE_LOCATION);
  QDataStream stream(&file);
  // A damaged model is not refused here: it cannot give a shape, so initialise fails.
  stream >> *_model;
}

// Defined where EyebrowPCAMinimizer is a complete type, which destroying the object behind its
// unique_ptr requires.
EyebrowPCATracker::~EyebrowPCATracker() = default;

// Drops the geometry that initialise found and marks the tracker unusable for track. Images,
// sampled positions and parameters are left as they are; a later initialise overwrites what it
// needs.
void EyebrowPCATracker::reset()
{
  _initialised = false;
  for (EyebrowData& eyebrow : _eyebrow_data) {
    eyebrow.rectangleCorners.clear();
    eyebrow.initialPoints.clear();
    eyebrow.eyeCorners.clear();
  }
}

// Samples both curves at count points each and stores them as floats in the list that the member
// pointer selects, so one routine serves reference and previous positions. When the shape cannot
// be sampled it returns before writing, and the old lists stay.
bool EyebrowPCATracker::samplePositions(const std::vector<double>& parameters, unsigned count,
                                        std::vector<fVector2> EyebrowData::*positions)
{
  std::vector<dVector2> sampled0(count);
  std::vector<dVector2> sampled1(count);
  if (!_model->computeEyebrowPoints(parameters, sampled0, sampled1))
    return false;
  const std::vector<dVector2>* sampled[2] = {&sampled0, &sampled1};
  for (std::size_t k = 0; k < 2; ++k) {
    std::vector<fVector2>& out = _eyebrow_data[k].*positions;
    out.resize(count);
    for (unsigned i = 0; i < count; ++i)
      out[i] = fVector2(static_cast<float>((*sampled[k])[i][0]), static_cast<float>((*sampled[k])[i][1]));
  }
  return true;
}

// Builds the reference state from one face search result. Each failure goes through fail, which
// resets the tracker, so a half-built reference is never left marked as initialised.
bool EyebrowPCATracker::initialise(const ov::facesearch::FaceSearcherResult& result, unsigned shape_config,
                                   unsigned num_tracking_points, double max_view_angle, bool force_mean_shape)
{
  DEBUG_PRECONDITION(num_tracking_points>=3);
  reset();
  auto fail = [this] {
    reset();
    return false;
  };
  // The control point count is where a model that was not read properly is caught, since the
  // constructor does not look at the stream status.
  if (!result.headOutputData || !result.videoFrame || _model->shapeModel().numPoints() != kShapePoints)
    return fail();
  const Pose pose = ov::facesearch::headPoseFromOutputData(*result.headOutputData);
  const auto level1 = result.videoFrame->sourceImage().grayImageAtLevel(1);
  const ov::vector::iVector2 rectangle_size(static_cast<int>(_model->rectangleSize()[0]),
                                            static_cast<int>(_model->rectangleSize()[1]));

  std::vector<dVector2> control_points;
  for (std::size_t k = 0; k < 2; ++k) {
    EyebrowData& eyebrow = _eyebrow_data[k];
    std::vector<dVector2> landmarks;
    if (!eyebrowLandmarksFromSearchResult(result, kFirstCornerId[k], kFirstEyebrowId[k], eyebrow.eyeCorners,
                                          landmarks))
      return fail();
    computeEyebrowRectangle(eyebrow.eyeCorners[0], eyebrow.eyeCorners[1], _model->rectangleOffset(), rectangle_size,
                            _model->sideShift(), _model->planeTilt(), eyebrow.planeNormal, eyebrow.rectangleCorners);
    if (!warpEyebrowImage(*level1, pose, eyebrow.planeNormal, eyebrow.rectangleCorners, max_view_angle,
                          eyebrow.referenceImage))
      return fail();
    // The first track call already runs the step pass, because _state is set at the end of
    // initialise; it then compares with this copy of the reference. compute3DEyebrowPoints below
    // reads the current image's chain.
    ov::image::ops::create::copyImageBase(eyebrow.referenceImage, eyebrow.currentImage);
    ov::image::ops::create::copyImageBase(eyebrow.referenceImage, eyebrow.previousImage);
    const auto& chain = eyebrow.referenceImage.transformChain();
    std::vector<dVector2> normalised;
    for (const dVector2& l : landmarks) {
      // Landmarks arrive in lens coordinates; the warped image's own chain takes them to its
      // pixels, and the division makes them fractions, for example pixel 48 of 64 columns becomes
      // 0.75.
      const dVector2 p = chain.p_from_l(l);
      normalised.emplace_back(p[0] / eyebrow.referenceImage.cols(), p[1] / eyebrow.referenceImage.rows());
    }
    if (!isXOrdered(normalised[0], normalised[1], normalised[2]))
      return fail();
    // Eyebrow 0 goes in first, giving the six points in the order in which the shape model holds
    // them.
    control_points.insert(control_points.end(), normalised.begin(), normalised.end());
  }

  const auto& shape_model = _model->shapeModel();
  const ov::vector::dVector coefficients = shape_model.computeCoefficients(control_points, shape_model.numBases());
  _initial_parameters.assign(shape_model.numBases(), 0.0);
  // Keeps the leading shape_config coefficients and zeroes the rest: with 5 bases and shape_config
  // 3, entries 3 and 4 are 0. With force_mean_shape all are 0, which leaves the mean shape.
  for (std::size_t k = 0; k < _initial_parameters.size(); ++k)
    _initial_parameters[k] = force_mean_shape || k >= shape_config ? 0.0 : coefficients[k];

  if (!samplePositions(_initial_parameters, num_tracking_points, &EyebrowData::referencePositions))
    return fail();
  // Checked once on the reference points, so that a template window that does not fit is found
  // here and not during tracking.
  for (const EyebrowData& eyebrow : _eyebrow_data)
    if (!checkTemplateWindows(eyebrow.referenceImage, kReferenceTemplate, eyebrow.referencePositions, kWindowOffset))
      return fail();
  // Set before the call below because compute3DEyebrowPoints requires it; fail takes it back if
  // that call does not succeed.
  _initialised = true;
  if (!compute3DEyebrowPoints(pose, _initial_parameters, _eyebrow_data[0].initialPoints,
                              _eyebrow_data[1].initialPoints))
    return fail();
  _state = _initial_parameters;
  return true;
}

// Runs one tracking step and writes three head points per eyebrow. The output lists may already be
// changed when it returns false, so they are to be used only on true.
bool EyebrowPCATracker::track(const Image& image, const Pose& pose, unsigned shape_config,
                              unsigned num_tracking_points, double max_view_angle, int motion_algorithm,
                              std::vector<dVector3>& eyebrow0, std::vector<dVector3>& eyebrow1)
{
  DEBUG_PRECONDITION(_initialised);
  auto fail = [this] {
    clearState();
    return false;
  };
  // The caller may change the point count between steps. Looking at eyebrow 0 is enough, since
  // samplePositions resizes both lists together.
  if (num_tracking_points != _eyebrow_data[0].referencePositions.size() &&
      !samplePositions(_initial_parameters, num_tracking_points, &EyebrowData::referencePositions))
    return fail();
  if (_state.empty()) {
    for (EyebrowData& eyebrow : _eyebrow_data)
      eyebrow.previousPositions = eyebrow.referencePositions;
  } else if (!samplePositions(_state, num_tracking_points, &EyebrowData::previousPositions)) {
    return fail();
  }

  // Both eyebrows are tried before the result is judged, because one tracked eyebrow is enough to
  // go on.
  for (EyebrowData& eyebrow : _eyebrow_data)
    eyebrow.tracking = trackEyebrow(image, pose, max_view_angle, motion_algorithm, eyebrow);
  if (!_eyebrow_data[0].tracking && !_eyebrow_data[1].tracking)
    return fail();

  std::vector<dVector2> positions;
  std::vector<dVector2> motions;
  for (std::size_t k = 0; k < 2; ++k) {
    EyebrowData& eyebrow = _eyebrow_data[k];
    // The other eyebrow was tracked here, as the case of both failing has already returned. Its
    // mirrored measurements fill the gap, so the joint fit still gets data for both halves.
    if (!eyebrow.tracking) {
      const EyebrowData& other = _eyebrow_data[1 - k];
      eyebrow.matchedPositions = mirroredPositions(other.matchedPositions);
      eyebrow.motions = mirroredMotions(other.motions);
    }
    // Appending eyebrow 0 before eyebrow 1 matches the halves that computeEyebrowsPoints samples;
    // another order would compare points of different eyebrows.
    for (const fVector2& p : eyebrow.matchedPositions)
      positions.emplace_back(p[0], p[1]);
    for (const fVector2& m : eyebrow.motions)
      motions.emplace_back(m[0], m[1]);
  }

  if (_state.empty())
    _state = _initial_parameters;
  // Parameters outside the fit return to their initial values: if shape_config drops from 5 to 3,
  // entries 3 and 4 lose what earlier steps fitted.
  for (std::size_t k = shape_config; k < _state.size(); ++k)
    _state[k] = _initial_parameters.at(k);

  bool fitted = false;
  try {
    // _state serves as the starting point and as the previous shape, because the motions were
    // measured from positions sampled from it. The result goes to a separate vector, so a failed
    // fit does not alter _state.
    fitted = _minimizer->computeShape(_model, shape_config, _state, _state, positions, motions, _fitted_parameters) !=
             EyebrowPCAMinimizer::kNoFit;
  } catch (const Debug::ProgramError&) {
    fitted = false;
  }
  bool placed = false;
  if (fitted) {
    placed = compute3DEyebrowPoints(pose, _fitted_parameters, eyebrow0, eyebrow1);
    if (placed) {
      // An untracked eyebrow takes the mirrored head points of the tracked one instead of its own
      // ray intersections. At most one of the two tests holds, so a mirrored list is never
      // mirrored back.
      if (!_eyebrow_data[0].tracking)
        mirrorPoints(eyebrow1, eyebrow0);
      if (!_eyebrow_data[1].tracking)
        mirrorPoints(eyebrow0, eyebrow1);
      // Accepted only after the 3D points were found, so the next step never starts from a shape
      // that could not be placed.
      _state = _fitted_parameters;
    }
  }
  if (!fitted || !placed)
    return fail();
  return true;
}

// Matches one eyebrow in two passes: against the reference image for absolute positions, then
// against the previous image for motions. Returns false when the warp or either pass fails.
bool EyebrowPCATracker::trackEyebrow(const Image& image, const Pose& pose, double max_view_angle,
                                     int motion_algorithm, EyebrowData& eyebrow)
{
  if (!warpEyebrowImage(image, pose, eyebrow.planeNormal, eyebrow.rectangleCorners, max_view_angle,
                        eyebrow.currentImage))
    return false;
  // The list goes in holding the previous positions and comes out holding the matches.
  eyebrow.matchedPositions = eyebrow.previousPositions;
  if (!computeEyebrowCorrespondances(eyebrow.referenceImage, eyebrow.currentImage, kReferenceTemplate,
                                     kReferenceSearch, eyebrow.referencePositions, kWindowOffset, kNccAlgorithm,
                                     _workspace, eyebrow.matchedPositions))
    return false;
  // After a failed step only the reference pass runs, and the previous image stays.
  if (_state.empty())
    return true;
  eyebrow.currentPositions = eyebrow.previousPositions;
  if (!computeEyebrowCorrespondances(eyebrow.previousImage, eyebrow.currentImage, kStepTemplate, kStepSearch,
                                     eyebrow.previousPositions, kWindowOffset, motion_algorithm, _workspace,
                                     eyebrow.currentPositions))
    return false;
  const std::size_t count = std::min(eyebrow.motions.size(), eyebrow.currentPositions.size());
  // Motions stay in normalised image units, the same as the positions: from x = 0.50 to 0.53 is a
  // motion of 0.03.
  for (std::size_t i = 0; i < count; ++i)
    eyebrow.motions[i] = eyebrow.currentPositions[i] - eyebrow.previousPositions[i];
  // Done last, because the step pass still needs the older image; a failure above leaves that
  // image in place.
  ov::image::ops::create::copyImageBase(eyebrow.currentImage, eyebrow.previousImage);
  return true;
}

// Samples three points per eyebrow curve and sends a ray through each onto that eyebrow's plane,
// then brings the hit back to head coordinates. Both lists are resized first, so they lose their
// old length even on failure.
bool EyebrowPCATracker::compute3DEyebrowPoints(const Pose& pose, const std::vector<double>& parameters,
                                               std::vector<dVector3>& eyebrow0, std::vector<dVector3>& eyebrow1) const
{
  DEBUG_PRECONDITION(_initialised);
  eyebrow0.resize(3);
  eyebrow1.resize(3);
  // The camera origin in world coordinates, from which the rays of both eyebrows start.
  const dVector3 centre = _eyebrow_data[0].currentImage.transformChain().w_from_c(dVector3(0.0, 0.0, 0.0));
  std::vector<dVector2> points(kShapePoints);
  if (!computeEyebrowsPoints(parameters, *_model, points))
    return false;
  std::vector<dVector3>* out[2] = {&eyebrow0, &eyebrow1};
  for (std::size_t k = 0; k < 2; ++k) {
    const EyebrowData& eyebrow = _eyebrow_data[k];
    // The normal and a rectangle corner are stored relative to the head, so the pose moves them
    // into world coordinates, where the rays are.
    const geomLib::Plane3 plane(pose.rotation().rotate(eyebrow.planeNormal),
                                pose.transformPoint(eyebrow.rectangleCorners.at(0)));
    const Image& image = eyebrow.currentImage;
    for (std::size_t j = 0; j < 3; ++j) {
      // The six samples lie in one list, three per eyebrow: k = 1 and j = 1 pick entry 4, the
      // middle point of eyebrow 1.
      const dVector2& p = points[3 * k + j];
      const dVector3 direction = image.transformChain().w_dir_p(dVector2(p[0] * image.cols(), p[1] * image.rows()));
      dVector3 hit;
      if (!plane.intersectLine(centre, direction, hit))
        return false;
      (*out[k])[j] = pose.inverseTransformPoint(hit);
    }
  }
  return true;
}

// The index check shared by the accessors below; 0 and 1 are the valid values. The references they
// hand out show later changes made by initialise and track.
const EyebrowPCATracker::EyebrowData& EyebrowPCATracker::checkedEyebrow(unsigned eyebrow_index) const
{
  DEBUG_PRECONDITION(eyebrow_index<_eyebrow_data.size());
  return _eyebrow_data[eyebrow_index];
}

const EyebrowPCATracker::EyebrowData& EyebrowPCATracker::eyebrowData(unsigned eyebrow_index) const
{
  return checkedEyebrow(eyebrow_index);
}

// Filled by a successful initialise and empty after reset; track does not change these points.
const std::vector<dVector3>& EyebrowPCATracker::hInitialEyebrowPoints(unsigned eyebrow_index) const
{
  return checkedEyebrow(eyebrow_index).initialPoints;
}

const EyebrowPCATracker::Image& EyebrowPCATracker::warpImage(unsigned eyebrow_index) const
{
  return checkedEyebrow(eyebrow_index).currentImage;
}

// False also when the last step succeeded but this eyebrow's points were mirrored from the other
// one.
bool EyebrowPCATracker::isTracking(unsigned eyebrow_index) const
{
  return checkedEyebrow(eyebrow_index).tracking;
}

std::vector<std::array<double, 4>> EyebrowPCATracker::pMotions(unsigned eyebrow_index) const
{
  const EyebrowData& eyebrow = checkedEyebrow(eyebrow_index);
  std::vector<std::array<double, 4>> out;
  // The lists can differ in length when the point count changed and the step pass has not yet run
  // with the new count; there are then no pairs to report.
  if (eyebrow.currentPositions.size() != eyebrow.previousPositions.size())
    return out;
  for (std::size_t i = 0; i < eyebrow.currentPositions.size(); ++i) {
    const dVector2 a = toLens(eyebrow.previousImage, eyebrow.previousPositions[i]);
    const dVector2 b = toLens(eyebrow.currentImage, eyebrow.currentPositions[i]);
    out.push_back({a[0], a[1], b[0], b[1]});
  }
  return out;
}

// For an eyebrow that was not tracked, these can be the mirrored positions that went into the fit.
std::vector<dVector2> EyebrowPCATracker::pCurrPositions(unsigned eyebrow_index) const
{
  const EyebrowData& eyebrow = checkedEyebrow(eyebrow_index);
  std::vector<dVector2> out;
  for (const fVector2& p : eyebrow.matchedPositions)
    out.push_back(toLens(eyebrow.currentImage, p));
  return out;
}

std::vector<dVector2> EyebrowPCATracker::pCurrState(unsigned eyebrow_index) const
{
  const EyebrowData& eyebrow = checkedEyebrow(eyebrow_index);
  const std::size_t count = eyebrow.referencePositions.size();
  // The model samples both curves together, so both lists are made although only the requested one
  // is returned.
  std::vector<dVector2> sampled[2] = {std::vector<dVector2>(count), std::vector<dVector2>(count)};
  if (!_model->computeEyebrowPoints(_fitted_parameters, sampled[0], sampled[1]))
    return {};
  std::vector<dVector2> out;
  const Image& image = eyebrow.currentImage;
  for (const dVector2& p : sampled[eyebrow_index])
    out.push_back(image.transformChain().l_from_p(dVector2(p[0] * image.cols(), p[1] * image.rows())));
  return out;
}

std::vector<std::vector<dVector2>> EyebrowPCATracker::pTemplateRois(unsigned eyebrow_index) const
{
  const EyebrowData& eyebrow = checkedEyebrow(eyebrow_index);
  std::vector<std::vector<dVector2>> out;
  for (const fVector2& p : eyebrow.matchedPositions) {
    // A match at (0.5, 0.5) is pixel (32, 24), and the window offset puts the centre at (32, 20),
    // around which the 9 x 14 reference template lies.
    const dVector2 centre = toPixel(eyebrow.currentImage, p) + dVector2(kWindowOffset[0], kWindowOffset[1]);
    std::vector<dVector2> corners = ov::geom::iRect2D(centre, kReferenceTemplate).dcorners();
    // Each corner goes through the chain on its own, so the outline in lens coordinates need not
    // be an upright rectangle.
    for (dVector2& c : corners)
      c = eyebrow.currentImage.transformChain().l_from_p(c);
    out.push_back(std::move(corners));
  }
  return out;
}

} // namespace FaceTrackerPack
