// The face detector's motion models: the fits of a face group's raw results
// over time, the consistency of one face's motion with another face's raw
// results, and the search regions around the faces it knows.

#include "posekit/facedetection/FaceDetector.h"

#include "posekit/facedetection/ScaleClusters.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Create.h"
#include "posekit/numerics/LinearLeastSquares.h"
#include "posekit/numerics/SignalAdaptor.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ov_ks_fsv2::facedetector {

namespace {

using ov::projgeom::dEuclidean3D;
using ov::vector::dVector2;
using ov::vector::dVector3;

// The lookup is by exact time, so the map must hold an entry for the very time asked for; a miss
// fails the check instead of yielding an empty result. The reference is to the entry the map
// points at, not to a copy.
const FrameResult& frameResultOf(const FrameResultMap& frame_result_map,
                                 const ov::timer::PreciseTimeValue& time)
{
  const auto found = frame_result_map.find(time);
  OV_CHECKCONDITION(found != frame_result_map.end());
  return *found->second;
}

// An index means something only for the frame results it was made from: reordering the frames, or
// the raw results within a frame, would make it name another raw result. Neither subscript is
// checked here.
const RawResult& rawResultOf(const std::vector<FrameResult>& frame_results,
                             const RawResultIndex& index)
{
  return frame_results[index.frame_index].raw_results[index.raw_result_index];
}

// One NaN or infinite coefficient is enough to refuse the whole polynomial.
bool finite(const FaceMotionModel::Polynomial& p)
{
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

/// The observations of the fits, one row per raw result of the group: dt in seconds since
/// t0, then x, y, ln z and roll.
struct Observations
{
  ov::vector::dVector dt;
  // The order 0 x, 1 y, 2 ln z, 3 roll carries on into the columns of B and X and into the
  // coefficients, which completeFaceResult takes back by the same numbers. Change it in all of
  // these places or in none.
  std::array<ov::vector::dVector, 4> values;

  Observations(const std::vector<FrameResult>& frame_results, const FaceGroup& face_group,
               const ov::timer::PreciseTimeValue& t0)
      : dt(static_cast<unsigned>(face_group.size()))
  {
    const auto m = static_cast<unsigned>(face_group.size());
    // The arrays start without elements and must get their length before the loop below writes by
    // index.
    for (ov::vector::dVector& v : values)
      v = ov::vector::dVector(m);
    for (unsigned i = 0; i < m; ++i) {
      const RawResultIndex& index = face_group[i];
      const RawResult& raw = rawResultOf(frame_results, index);
      // The times are subtracted first and converted afterwards, so dt is a small number of
      // seconds and its square stays well scaled in the fit.
      dt[i] = (frame_results[index.frame_index].time - t0).toSeconds();
      values[0][i] = raw.x;
      values[1][i] = raw.y;
      // In the logarithm equal depth ratios are equal steps: going from 1 to 2 and from 2 to 4
      // both add 0.693. A depth of 0 gives minus infinity and a negative one NaN; both reach the
      // coefficients, where completeFaceResult refuses them.
      values[2][i] = std::log(raw.z);
      values[3][i] = raw.roll;
    }
  }
};

/// The four face-plane corners (z = 0) of a square 2v window extents across, centred where
/// the window's anchor lies: c = anchor − (0.5, 0.5), corners ((c.x ∓ v)·ex, (c.y ∓ v)·ey),
/// top-left, top-right, bottom-right, bottom-left.
std::array<dVector2, 4> faceSquare(const DetectionWindow& window, const dVector2& extent, double v)
{
  // An anchor of (0.5, 0.5) gives c = 0, a square centred on the face plane's origin; with v = 0.5
  // its corners then lie at half an extent to either side, exactly one window across.
  const double cx = window.anchor.x() - 0.5;
  const double cy = window.anchor.y() - 0.5;
  return {dVector2((cx - v) * extent.x(), (cy - v) * extent.y()),
          dVector2((cx + v) * extent.x(), (cy - v) * extent.y()),
          dVector2((cx + v) * extent.x(), (cy + v) * extent.y()),
          dVector2((cx - v) * extent.x(), (cy + v) * extent.y())};
}

/// The bounding pixel rectangle of the corners placed by `face` and projected through `chain`.
ov::geom::iRect2D projectedBounds(const std::array<dVector2, 4>& corners, const dEuclidean3D& face,
                                  const ov::image::coords::ImageTransformChain& chain)
{
  // All four corners are needed: a turned or tilted face projects to a general quadrilateral,
  // whose extremes may come from any of them.
  std::vector<dVector2> points;
  points.reserve(corners.size());
  for (const dVector2& corner : corners)
    points.push_back(chain.p_from_c(face.transformPoint(dVector3(corner.x(), corner.y(), 0.0))));
  ov::geom::iRect2D bounds;
  return bounds.boundingRect(points);
}

/// The distinct frame times of the group's raw results, in increasing order.
std::vector<ov::timer::PreciseTimeValue>
distinctTimes(const std::vector<FrameResult>& frame_results, const FaceGroup& face_group)
{
  // A frame often gives a face several raw results, so its time is collected repeatedly. Sorting
  // has to come before the removal, since std::unique drops only neighbouring duplicates: 3, 1, 3
  // becomes 1, 3, 3 and then 1, 3.
  std::vector<ov::timer::PreciseTimeValue> times;
  times.reserve(face_group.size());
  for (const RawResultIndex& index : face_group)
    times.push_back(frame_results[index.frame_index].time);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

/// The model's pose at each of the times, in their order.
std::vector<std::pair<dEuclidean3D, ov::timer::PreciseTimeValue>>
trailOf(const FaceMotionModel& model, const std::vector<ov::timer::PreciseTimeValue>& times,
        const FrameResultMap& frame_result_map)
{
  // Each pose is made with the transform chain of its own frame, because the model holds image
  // positions, which only that frame's chain relates to camera space.
  std::vector<std::pair<dEuclidean3D, ov::timer::PreciseTimeValue>> trail;
  trail.reserve(times.size());
  for (const ov::timer::PreciseTimeValue& t : times)
    trail.emplace_back(model.poseAt(t, frameResultOf(frame_result_map, t).transform_chain), t);
  return trail;
}

/// Root mean square distance of the locations to p.
double rmsDistance(const std::vector<dVector2>& locations, const dVector2& p)
{
  // The locations must not be empty, or the mean becomes 0 / 0; isMotionConsistent checks this
  // before it calls. Distances of 3 and 4 give the square root of 12.5, about 3.54.
  double sum = 0.0;
  for (const dVector2& l : locations) {
    const double dx = l.x() - p.x();
    const double dy = l.y() - p.y();
    sum += dx * dx + dy * dy;
  }
  return std::sqrt(sum / static_cast<double>(locations.size()));
}

} // namespace

// Chooses the order of the motion polynomial by the number of distinct frame times, lets the
// matching fit fill the result, and then widens it to the whole group if only part of it was
// fitted. When it returns false, face_result is as it was, since the fits write to it only once
// they have succeeded.
bool FaceDetector::searchFace(const FramePtr& frame, const std::vector<FrameResult>& frame_results,
                              const FaceGroup& face_group, const FrameResultMap& frame_result_map,
                              FaceResult& face_result) const
{
  OV_PRECONDITION(!face_group.empty());
  const Times times = distinctTimes(frame_results, face_group);
  OV_CHECKCONDITION(!times.empty());

  // The pose is fitted on the group's dominant scale; the trail still covers every frame of the
  // group, and the result counts all of its raw results.
  const FaceGroup fit_group =
      scaleClusterForFit(frame_results, face_group, _settings.depth_fit_scale_gap);
  // Equal sizes are taken to mean that the scale selection left nothing out, so the times already
  // gathered serve again.
  const bool whole_group = fit_group.size() == face_group.size();
  const Times fit_times = whole_group ? times : distinctTimes(frame_results, fit_group);

  // Times count here, not raw results: twelve raw results from one frame say nothing about motion
  // and get the constant fit, while two to four times get a line and five or more a parabola.
  bool fitted = false;
  if (fit_times.size() == 1)
    fitted = searchFaceNoMotion(frame, frame_results, fit_group, fit_times, frame_result_map,
                                face_result);
  else if (fit_times.size() <= 4)
    fitted = searchFaceLinearMotion(frame, frame_results, fit_group, fit_times, frame_result_map,
                                    face_result);
  else
    fitted = searchFaceQuadraticMotion(frame, frame_results, fit_group, fit_times, frame_result_map,
                                       face_result);
  if (!fitted)
    return false;
  // The fit filled trail, pose and count from its subset alone. The trail is evaluated again at
  // all the group's times, including any before the model's t0 or after the last fitted one, so
  // the pose becomes the one at the group's latest time.
  if (!whole_group) {
    face_result.trail = trailOf(face_result.motion_model, times, frame_result_map);
    face_result.pose = face_result.trail.back().first;
    face_result.raw_result_count = static_cast<std::uint32_t>(face_group.size());
  }
  OV_POSTCONDITION(!face_result.trail.empty());
  OV_POSTCONDITION(face_result.trail.front().second <= face_result.trail.back().second);
  return true;
}

// With a single frame time every dt is 0, so only the constant terms can be determined, and plain
// means give them. The mean of ln z amounts to the geometric mean of the depths: 1 and 4 give 2.
bool FaceDetector::searchFaceNoMotion(const FramePtr& frame,
                                      const std::vector<FrameResult>& frame_results,
                                      const FaceGroup& face_group, const Times& times,
                                      const FrameResultMap& frame_result_map,
                                      FaceResult& face_result) const
{
  const ov::timer::PreciseTimeValue& t0 = times.front();
  const ov::timer::PreciseTimeValue& tn = times.back();
  OV_CHECKCONDITION(tn >= t0);
  const Observations observations(frame_results, face_group, t0);

  Coefficients coefficients;
  for (unsigned j = 0; j < 4; ++j)
    coefficients[j] = {ov::ipps::detail::mean(observations.values[j]), 0.0, 0.0};
  return completeFaceResult(frame, face_group, times, frame_result_map, coefficients, face_result);
}

bool FaceDetector::searchFaceLinearMotion(const FramePtr& frame,
                                          const std::vector<FrameResult>& frame_results,
                                          const FaceGroup& face_group, const Times& times,
                                          const FrameResultMap& frame_result_map,
                                          FaceResult& face_result) const
{
  // Order 1 has two unknowns per quantity, and searchFace comes here with at least two distinct
  // times.
  return fitMotion(frame, frame_results, face_group, times, frame_result_map, 1, face_result);
}

bool FaceDetector::searchFaceQuadraticMotion(const FramePtr& frame,
                                             const std::vector<FrameResult>& frame_results,
                                             const FaceGroup& face_group, const Times& times,
                                             const FrameResultMap& frame_result_map,
                                             FaceResult& face_result) const
{
  // Order 2 needs three distinct times to be determined; searchFace asks for five, so the parabola
  // smooths the observations rather than passing through each of them.
  return fitMotion(frame, frame_results, face_group, times, frame_result_map, 2, face_result);
}

bool FaceDetector::fitMotion(const FramePtr& frame, const std::vector<FrameResult>& frame_results,
                             const FaceGroup& face_group, const Times& times,
                             const FrameResultMap& frame_result_map, unsigned order,
                             FaceResult& face_result) const
{
  const ov::timer::PreciseTimeValue& t0 = times.front();
  const ov::timer::PreciseTimeValue& tn = times.back();
  // If all times were equal, the dt column would be all zeros and the slopes undetermined.
  OV_CHECKCONDITION(tn > t0);
  const Observations observations(frame_results, face_group, t0);

  // One solve for the four quantities: A·X = B with design rows [1, dt, (dt²)] and
  // observation rows [x, y, ln z, roll]; column j of X holds quantity j's coefficients.
  const auto m = static_cast<unsigned>(face_group.size());
  // For order 2, dt values of 0, 0.5 and 1 give the rows [1, 0, 0], [1, 0.5, 0.25] and [1, 1, 1].
  // Each raw result adds a row of equal weight, so a frame with many of them pulls the fit harder
  // than a frame with one.
  ov::matrix::dMatrix A(m, order + 1);
  ov::matrix::dMatrix B(m, 4);
  for (unsigned i = 0; i < m; ++i) {
    const double dt = observations.dt[i];
    A(i, 0) = 1.0;
    A(i, 1) = dt;
    if (order == 2)
      A(i, 2) = dt * dt;
    for (unsigned j = 0; j < 4; ++j)
      B(i, j) = observations.values[j][i];
  }
  ov::matrix::dMatrix X(order + 1, 4);
  if (!ov::linalg::detail::solveLinearLeastSquares(A, B, X, 0))
    return false;

  // Rows of X are powers of dt and columns are quantities, so this transposes them into one
  // polynomial per quantity. For order 1, X has no third row, and the square term is set to 0
  // instead of being read.
  Coefficients coefficients;
  for (unsigned j = 0; j < 4; ++j)
    coefficients[j] = {X(0, j), X(1, j), order == 2 ? X(2, j) : 0.0};
  return completeFaceResult(frame, face_group, times, frame_result_map, coefficients, face_result);
}

// The common end of all the fits: it checks the coefficients before touching face_result, then
// builds the model and derives the trail and pose from it.
bool FaceDetector::completeFaceResult(const FramePtr& frame, const FaceGroup& face_group,
                                      const Times& times, const FrameResultMap& frame_result_map,
                                      const Coefficients& coefficients,
                                      FaceResult& face_result) const
{
  // A raw result that is not finite (or a depth of 0 or less) spoils every coefficient it
  // enters; such a face is not made at all.
  for (const FaceMotionModel::Polynomial& p : coefficients)
    if (!finite(p))
      return false;
  FaceMotionModel model;
  // This must be the time from which the observations measured dt. Both take times.front();
  // another origin would shift the whole motion in time.
  model.t0 = times.front();
  model.reference_rotation = _detection_window.reference_rotation;
  model.x = coefficients[0];
  model.y = coefficients[1];
  model.log_z = coefficients[2];
  model.roll = coefficients[3];

  face_result.motion_model = model;
  face_result.trail = trailOf(model, times, frame_result_map);
  // The times are in increasing order, so the last trail entry is the latest pose.
  face_result.pose = face_result.trail.back().first;
  face_result.frame = frame;
  face_result.raw_result_count = static_cast<std::uint32_t>(face_group.size());
  return true;
}

// The test is one-sided: it asks whether the motion of a explains the raw results of b nearly as
// well as b's own motion does, in every frame of b's trail. One failing frame is enough to refuse.
// face_group_b must be the group face_result_b was made from.
bool FaceDetector::isMotionConsistent(
    const std::vector<FrameResult>& frame_results, const FrameResultMap& frame_result_map,
    const FaceResult& face_result_a, const FaceResult& face_result_b, const FaceGroup& face_group_b,
    const std::pair<double, double>& z_range, double max_ratio) const
{
  for (const auto& [pose_b, t] : face_result_b.trail) {
    const FrameResult& frame_result = frameResultOf(frame_result_map, t);
    const ov::image::coords::ImageTransformChain& chain = frame_result.transform_chain;
    const dEuclidean3D pose_a = face_result_a.motion_model.poseAt(t, chain);
    // The motion of a may be evaluated at times outside its own fit, where the depth can run away;
    // leaving the range, whose ends are included, refuses the pair.
    const double z = pose_a.translation().z();
    if (z < z_range.first || z > z_range.second)
      return false;

    std::vector<dVector2> l_locations;
    for (const RawResultIndex& index : face_group_b)
      if (frame_results[index.frame_index].time == t) {
        const RawResult& raw = rawResultOf(frame_results, index);
        l_locations.emplace_back(raw.x, raw.y);
      }
    // Each trail time stems from a raw result of the group, so an empty list means that the trail
    // and the group do not belong together.
    OV_CHECKCONDITION(!l_locations.empty());

    // Both errors are in pixels of the same frame, so their ratio has no unit. With e_b = 2 and
    // max_ratio = 3, an e_a of 5.9 passes and 6 is refused. If e_b is 0 and e_a is not, the ratio
    // is infinite and fails any finite limit.
    const double e_b = rmsDistance(l_locations, chain.p_from_c(pose_b.translation()));
    const double e_a = rmsDistance(l_locations, chain.p_from_c(pose_a.translation()));
    // 0 / 0 is not a number and passes: both explain the responses exactly.
    if (e_a / e_b >= max_ratio)
      return false;
  }
  return true;
}

void FaceDetector::predictedFaceRegions(
    const ov::image::coords::ImageTransformChain& transform_chain,
    std::vector<ov::geom::iRect2D>& regions) const
{
  // Newest first, so that each face count keeps its newest pose.
  std::map<std::uint32_t, dEuclidean3D> newest;
  // The decrement inside the condition lets the unsigned index run down to 0 without wrapping,
  // also for an empty history. emplace leaves an existing key alone, which is what makes the first
  // pose met for a face count the one kept.
  for (std::size_t i = _face_result_history.size(); i-- > 0;)
    for (const FaceHistoryEntry& entry : _face_result_history[i])
      newest.emplace(entry.face_count, entry.pose);
  if (newest.empty())
    return;

  // Having no translation, the reference only turns the square about the pose's origin; the
  // placement comes from the pose.
  const dEuclidean3D reference(_detection_window.reference_rotation, dVector3(0.0, 0.0, 0.0));
  // The last argument is half the side: a factor of 1.5 gives 0.9, a square 1.8 extents across.
  // The 1.2 makes it a fifth larger than the square cropAroundPredictedFace uses for the same
  // factor.
  const std::array<dVector2, 4> corners = faceSquare(_detection_window, _cascade.data().object_size,
                                                     _settings.motion_search_factor * 1.2 * 0.5);
  // Regions are appended to what the caller already has, and they are not clipped to the image
  // here.
  for (const auto& [face_count, pose] : newest)
    regions.push_back(projectedBounds(corners, pose.compose(reference), transform_chain));
}

bool FaceDetector::cropAroundPredictedFace(const ov::image::Image<ov::image::GRAY_8U>& level_image,
                                           const dEuclidean3D& predicted_pose, double c_roll,
                                           ov::image::Image<ov::image::GRAY_8U>& cropped) const
{
  const dEuclidean3D reference(_detection_window.reference_rotation, dVector3(0.0, 0.0, 0.0));
  const dEuclidean3D face = predicted_pose.compose(reference);
  // The roll still missing between the face's predicted roll and the roll to be searched; the
  // square is turned by it so that the crop suits a window at c_roll.
  const double alpha =
      c_roll - faceRoll(predicted_pose.rotation(), _detection_window.reference_rotation);

  std::array<dVector2, 4> corners = faceSquare(_detection_window, _cascade.data().object_size,
                                               _settings.motion_search_factor * 0.5);
  if (alpha != 0.0) {
    // Turns each corner in the face plane about its origin, before the projection: at a quarter
    // turn (1, 0) goes to (0, 1).
    const double c = std::cos(alpha);
    const double s = std::sin(alpha);
    for (dVector2& p : corners)
      p = dVector2(p.x() * c - p.y() * s, p.x() * s + p.y() * c);
  }
  // The level image's own chain is used, so the region comes out in pixels of that level and can
  // be intersected with its rectangle.
  ov::geom::iRect2D region = projectedBounds(corners, face, level_image.transformChain());
  if (!region.intersect(level_image.rect()))
    return false;
  // The size is tested after the cut to the image, so a face at the border counts with its visible
  // part only. A region narrower or lower than the window has no room for even one window
  // position.
  const ov::vector::iVector2& window = _detection_window.window_size;
  if (region.cols() < window.x() || region.rows() < window.y())
    return false;
  // Reached only when all tests have passed; on a false return cropped is left as it was.
  ov::image::ops::create::copy(level_image, region, cropped);
  return true;
}

} // namespace ov_ks_fsv2::facedetector
