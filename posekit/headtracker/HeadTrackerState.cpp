/*
 * Gives the head tracker's states their common base: it holds the current frame, measures
 * brightness and reaches the owner's members. A frame enters through processVideoData, which
 * stores it and hands over to the state's own doProcessVideoData. The accessors ask the owner on
 * each call and cache nothing in the state. The idle and brightness control states are also
 * completed here.
 */
#include "posekit/headtracker/HeadTrackerState.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/headtracker/HeadTrackerV4.h"
#include "posekit/imagetransform/CentreBrightness.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/videopipe/VideoData.h"

#include <cmath>

namespace HeadTrackerPack {

namespace {

constexpr float kTargetBrightness = 127.5f;

PoseLimits stateLimits()
{
  PoseLimits limits;
  limits.setPositionLimits(ov::vector::dVector3(-5.0, -5.0, 0.2), ov::vector::dVector3(5.0, 5.0, 5.0));
  limits.setRotationLimits(ov::vector::dVector3(-M_PI, -M_PI / 2.0, -2.0 * M_PI / 3.0),
                           ov::vector::dVector3(M_PI, M_PI / 2.0, 2.0 * M_PI / 3.0));
  // The planes equal the z range of the position limits, 0.2 to 5, so a head position within the
  // limits also lies between them; change the two together. Angles are in radians, 2pi/3 being 120
  // degrees.
  limits.setNearAndFarClipPlanes(0.2, 5.0);
  limits.setMaxAngleHeadCamZAxes(2.0 * M_PI / 3.0);
  return limits;
}

} // namespace

// The owner is a plain pointer that the accessors dereference, so it must be non-null and outlive
// the state. The two brightness vectors get two slots each, which sets the highest camera index at
// 1.
HeadTrackerState::HeadTrackerState(HeadTrackerV4* owner)
    : _owner(owner), _pose_limits(stateLimits()), _measured_brightness(2, 0.0f), _target_brightness(2, 0.0f)
{
}

HeadTrackerState::~HeadTrackerState() = default;

ov::projgeom::dEuclidean3D HeadTrackerState::currentPose() const { return {}; }

HeadTrackerState::Result HeadTrackerState::processVideoData(const std::shared_ptr<VideoPipePack::VideoData>& frame,
                                                            int& nextId)
{
  // Stored before the call because doProcessVideoData receives no frame and reads it through
  // frame().
  _frame = frame;
  return doProcessVideoData(nextId);
}

void HeadTrackerState::computeDefaultBrightnessControl(const VideoPipePack::VideoData& frame_data,
                                                       unsigned camera_id)
{
  const VideoPipePack::VideoData* const data = &frame_data;
  // Two bounds apply. With one camera in the frame, id 1 fails here; with three cameras, id 2
  // passes here and is refused by at() below, as there are only two slots.
  DEBUG_PRECONDITION(data->numCameras() > static_cast<int>(camera_id));
  // Checked before anything is computed, so that a bad index changes nothing.
  (void)_measured_brightness.at(camera_id);
  const ov::image::ImagePyramid& pyramid = data->videoFrame(static_cast<int>(camera_id)).sourceImage();
  _measured_brightness.at(camera_id) = static_cast<float>(ov::image::centreBrightness(pyramid));
  _target_brightness.at(camera_id) = kTargetBrightness;
}

void HeadTrackerState::applyDefaultBrightnessControl(const VideoPipePack::VideoData& data)
{
  // On a frame with more than two cameras, the first two are measured and stored before camera 2
  // throws.
  for (int camera = 0; camera < data.numCameras(); ++camera)
    computeDefaultBrightnessControl(data, static_cast<unsigned>(camera));
}

std::shared_ptr<AutoInitThread> HeadTrackerState::autoInitThread() const { return _owner->autoInitThread(); }

std::shared_ptr<HeadModelBuilderThread> HeadTrackerState::headModelBuilderThread() const
{
  return _owner->headModelBuilderThread();
}

std::shared_ptr<RenderedHeadModelPack::HeadModelV1> HeadTrackerState::headModel() const
{
  return _owner->headModel();
}

ov::pattern::signalslot::Signal<void()>& HeadTrackerState::headModelChangedSignal() const
{
  // Returned by reference, so a state fires the very signal that the owner's listeners are
  // connected to.
  return _owner->headModelChangedSignal;
}

ov::pattern::signalslot::Signal<void(ov::projgeom::dEuclidean3D)>& HeadTrackerState::poseSignal() const
{
  return _owner->poseSignal;
}

void HeadTrackerState::setAutoInitCompleted() const { _owner->setAutoInitCompleted(); }

const std::string& IdleState::name() const
{
  // Static, so the returned reference stays valid after the call and is shared by all instances.
  static const std::string text = "IDLE";
  return text;
}

const std::string& BrightnessControlState::name() const
{
  static const std::string text = "BRIGHTNESS_CONTROL";
  return text;
}

HeadTrackerState::Result BrightnessControlState::doProcessVideoData(int&)
{
  // Dereferences the stored frame, so this state must not be given an empty one. The next id is
  // left untouched, so it does not ask for a switch itself.
  applyDefaultBrightnessControl(*frame());
  return {};
}

StateFactoryInterface::~StateFactoryInterface() = default;


} // namespace HeadTrackerPack
