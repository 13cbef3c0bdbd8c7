/*
 * Decides frame by frame whether the head is seen from a direction worth adding to its model, and
 * drives the worker that refits the model. setHeadModel reduces the model's views to directions,
 * wantsView compares a frame with them, and updateHeadModel acts on the worker's state. Without
 * blocking, a build requested in one call is normally adopted by a later one. A model must be set
 * before updateHeadModel is called.
 */
#include "posekit/headtracker/AutomaticHeadModelUpdater.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headmodel/HeadModelRawData.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headtracker/AutoInitThread.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace HeadTrackerPack {

namespace {

using ov::vector::dVector2;
using ov::vector::dVector3;

constexpr double kDegreesPerRadian = 180.0 / M_PI;

// The component is already divided by the depth, so a one-argument atan is enough and the result
// stays within ±90: 0.5 gives about 26.6 degrees.
double azimuth(const dVector2& d)
{
  return std::atan(d.x()) * kDegreesPerRadian;
}

double elevation(const dVector2& d)
{
  return -std::atan(d.y()) * kDegreesPerRadian;
}

// The angle between the rays (a, -1) and (b, -1), in degrees.
double angleBetween(const dVector2& a, const dVector2& b)
{
  // The 1.0 is the product of the two third components, -1 times -1. For (0, 0) and (0.5, 0) the
  // quotient is 1 / 1.118, about 26.6 degrees.
  const double dot = a.x() * b.x() + a.y() * b.y() + 1.0;
  const double norms = std::sqrt(a.x() * a.x() + a.y() * a.y() + 1.0) * std::sqrt(b.x() * b.x() + b.y() * b.y() + 1.0);
  // Rounding can push the quotient for equal directions just past 1, where acos would return NaN.
  return std::acos(std::clamp(dot / norms, -1.0, 1.0)) * kDegreesPerRadian;
}

} // namespace

HeadModelUpdaterInterface::~HeadModelUpdaterInterface() = default;

AutomaticHeadModelUpdater::AutomaticHeadModelUpdater(const std::shared_ptr<AutoInitThread>& auto_init_thread,
                                                     const std::shared_ptr<HeadModelBuilderThread>& builder)
{
  setThreads(auto_init_thread, builder);
}

AutomaticHeadModelUpdater::~AutomaticHeadModelUpdater() = default;

// Only the builder is required, because updateHeadModel dereferences it unchecked; this class
// merely keeps the other thread for its accessor.
void AutomaticHeadModelUpdater::setThreads(const std::shared_ptr<AutoInitThread>& auto_init_thread,
                                           const std::shared_ptr<HeadModelBuilderThread>& builder)
{
  DEBUG_PRECONDITION(builder);
  _auto_init_thread = auto_init_thread;
  _builder = builder;
}

dVector2 AutomaticHeadModelUpdater::viewDirection(const ov::projgeom::dEuclidean3D& c_RT_h)
{
  // Inverting the pose gives the camera's place as seen from the head. Dividing by the depth then
  // removes the distance: cameras at (0.1, 0, 0.5) and (0.2, 0, 1) give the same direction.
  const dVector3 camera = c_RT_h.inverse().translation();
  const double depth = std::fabs(camera.z());
  return dVector2(camera.x() / depth, camera.y() / depth);
}

void AutomaticHeadModelUpdater::setHeadModel(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model)
{
  _head_model = head_model;
  // Cleared before the null check, so that removing the model also drops its directions.
  _view_directions.clear();
  if (!_head_model)
    return;
  for (unsigned i = 0; i < _head_model->numViews(); ++i)
    _view_directions.push_back(viewDirection(_head_model->viewPose(i)));
}

bool AutomaticHeadModelUpdater::wantsView(const dVector2& direction, double tracking_confidence) const
{
  const double h = azimuth(direction);
  const double v = elevation(direction);

  // Without stored views the angle is 0, which fails the 25 degree test below; otherwise infinity
  // lets the first view set the minimum.
  double nearest_angle = _view_directions.empty() ? 0.0 : std::numeric_limits<double>::infinity();
  for (const dVector2& stored : _view_directions)
    nearest_angle = std::min(nearest_angle, angleBetween(direction, stored));
  // With one view at (0, 0), a frame at (0.5, -0.1) is about 27 degrees away, at azimuth 26.6 and
  // elevation 5.7, and so qualifies.
  const bool new_angle = 25.0 < nearest_angle && nearest_angle < 35.0 && -75.0 < h && h < 75.0 && 0.0 < v && v < 50.0;

  // The stored view nearest to slightly below straight ahead; the first on ties.
  dVector2 reference(0.0, 0.0);
  double reference_distance = std::numeric_limits<double>::infinity();
  for (const dVector2& stored : _view_directions) {
    const double distance = std::hypot(stored.x(), stored.y() + 0.2);
    if (distance < reference_distance) {
      reference_distance = distance;
      reference = stored;
    }
  }
  // This can accept a frame closer than 25 degrees to a stored view: a reference at x = 0.2 is
  // 11.3 degrees aside, and a frame at (0.1, -0.1) has 5.7 for both angles. Without views the
  // reference stays (0, 0) and the test fails.
  const bool frontal_view = std::fabs(azimuth(reference)) > 8.0 && std::fabs(h) < 8.0 && 0.0 < v && v < 20.0;

  return tracking_confidence > 0.4 && (new_angle || frontal_view);
}

bool AutomaticHeadModelUpdater::updateHeadModel(const ov::camera::VideoFrame& video_frame,
                                                const ov::projgeom::dEuclidean3D& c_RT_h,
                                                double tracking_confidence)
{
  DEBUG_PRECONDITION(_head_model);
  switch (_builder->state()) {
  case RequestWorkerThread::IN_PROGRESS: return false;
  case RequestWorkerThread::FAIL:
    Debug::logMessage("WARNING: HeadModelBuilderThread has failed", DEBUG_CODE_LOCATION);
    // Without the reset, later calls would end up here again and no further view would be
    // captured.
    _builder->reset();
    return false;
  case RequestWorkerThread::SUCCESS: break;
  case RequestWorkerThread::READY:
    if (wantsView(viewDirection(c_RT_h), tracking_confidence)) {
      const RenderedHeadModelPack::HeadModelRawDataSingleView view(video_frame, c_RT_h,
                                                                   _head_model->referencePoints());
      if (_head_model->isMeshInsideView(view)) {
        // The view goes in before the request so that the build includes it.
        _head_model->addView(view);
        _builder->requestBuildHeadModel(_head_model);
        if (_block)
          _builder->waitWhileInProgress();
      }
    }
    break;
  }
  // The state is read again because a blocking build may have finished since the switch. If that
  // build failed, this call returns false and the next one handles the failure.
  if (_builder->state() != RequestWorkerThread::SUCCESS)
    return false;
  // Adopted before the reset, which ends the SUCCESS state so that the same result is not applied
  // again.
  _head_model->applyOptimalHeadModelParameters();
  _builder->reset();
  return true;
}

} // namespace HeadTrackerPack
