/*
 * Follows a head from frame to frame: features matched by a head model tracker go to a pose
 * minimiser, and the pose it finds is checked, stored and returned in a record. startTracking sets
 * the start pose; track then matches a frame using the last and the predicted pose and passes the
 * inlier features to endTracking, which does the rest and extrapolates the motion for the next
 * frame. Accepted frames past the warm-up also let the updater refine the head model. Poses,
 * limits and exchangeable parts are guarded by the base class's mutex, which is not held while the
 * pose is minimised.
 */
#include "posekit/headtracker/RdHeadTrackerV3.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/headmodel/HeadModelTracker.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/headmodel/PoseLimits.h"
#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headtracker/AutoInitThread.h"
#include "posekit/headtracker/AutomaticHeadModelUpdater.h"
#include "posekit/headtracker/CVFPMinimizer.h"
#include "posekit/headtracker/ConstDynamicsMinimizer.h"
#include "posekit/headtracker/HeadModelBuilderThread.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/videopipe/OverlayData.h"

#include <QString>

#include <numbers>

namespace HeadTrackerPack {

using ov::projgeom::dEuclidean3D;

namespace {

// QRgb packs a colour as 0xAARRGGBB, so the leading FF makes each of these opaque.
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;

QString number(double value) { return QString::number(value, 'g', 6); }

/// Whether the minimiser is the one the type setting names.
bool matches(const PoseMinimizerInterface<double>& minimizer, const std::string& type)
{
  // The type is checked through the object's class, so no separate record of the chosen type has
  // to be kept in step with the minimiser.
  if (type == kCvfpMinimizerName)
    return dynamic_cast<const CVFPMinimizer*>(&minimizer) != nullptr;
  if (type == kOldHeadPoseMinimizerName)
    return dynamic_cast<const HeadPoseMinimizerProxy*>(&minimizer) != nullptr;
  if (kinematicModels().count(type) != 0) {
    // One class serves the different kinematic models, so the class alone does not tell them apart
    // and the model name has to agree as well.
    const auto* dynamics = dynamic_cast<const ConstDynamicsMinimizer<double, 256>*>(&minimizer);
    return dynamics && dynamics->function().dynamics().modelName() == type;
  }
  // A name that fits no known kind counts as a mismatch, which makes endTracking ask for a new
  // minimiser.
  return false;
}

ov::vector::fVector2 toFloat(const ov::vector::dVector2& p)
{
  return ov::vector::fVector2(static_cast<float>(p.x()), static_cast<float>(p.y()));
}

} // namespace

// The base class's mutex guards the limits, the poses, the frame count and the pointers to the
// head model tracker and the updater. The minimiser, the current frame and the SSE flag are used
// without it, so they belong to the thread that tracks.
struct RdHeadTrackerV3::Impl
{
  std::shared_ptr<AutoInitThread> _auto_init_thread;
  std::shared_ptr<HeadModelBuilderThread> _head_model_builder;
  std::shared_ptr<AutomaticHeadModelUpdater> _head_model_updater;
  std::shared_ptr<HeadModelTracker> _head_model_tracker;
  std::shared_ptr<PoseMinimizerInterface<double>> _pose_minimizer;
  PoseLimits _pose_limits;
  std::uint32_t _num_tracked_frames = 0;
  dEuclidean3D _current_pose;
  // The expected poses one and two frames ahead, if the last motion repeats.
  dEuclidean3D _predicted_pose;
  dEuclidean3D _predicted_pose2;
  Frame _current_frame;
  bool _forbid_sse = false;
};

RdHeadTrackerV3::RdHeadTrackerV3(const std::shared_ptr<AutoInitThread>& auto_init_thread,
                                 const std::shared_ptr<HeadModelBuilderThread>& head_model_builder,
                                 const std::shared_ptr<RdHeadTrackerSettings>& settings)
    : RdHeadTracker(settings), _impl(std::make_unique<Impl>())
{
  _impl->_auto_init_thread = auto_init_thread;
  _impl->_head_model_builder = head_model_builder;
  _impl->_head_model_updater = std::make_shared<AutomaticHeadModelUpdater>(auto_init_thread, head_model_builder);
  PoseLimits limits;
  limits.setNearAndFarClipPlanes(0.2, 4.5);
  // 2π/3 is 120 degrees. The limits set here hold until the owner passes its own.
  limits.setMaxAngleHeadCamZAxes(2.0 * std::numbers::pi / 3.0);
  setPoseLimits(limits);
  // This changes the shared settings object itself, so other holders of it see both velocity
  // limits switched off too. The settings must not be null.
  settings->maxRotationVelocity().setActive(false);
  settings->maxTranslationVelocity().setActive(false);
}

RdHeadTrackerV3::~RdHeadTrackerV3() = default;

void RdHeadTrackerV3::startTracking(const dEuclidean3D& pose)
{
  // The parts are reset outside the lock, which is taken only to change the poses and the count
  // together.
  if (const auto tracker = headModelTracker())
    tracker->reset();
  if (_impl->_auto_init_thread)
    _impl->_auto_init_thread->reset();
  {
    ov::thread::Lock lock(&_mutex);
    _impl->_num_tracked_frames = 0;
    _impl->_current_pose = pose;
    // Both predictions equal the start pose, so the first frame is matched as if the head stood
    // still.
    _impl->_predicted_pose = pose;
    _impl->_predicted_pose2 = pose;
  }
  if (_impl->_pose_minimizer)
    _impl->_pose_minimizer->reset();
}

std::shared_ptr<HeadTrackerData> RdHeadTrackerV3::track(const Frame& frame)
{
  OV_PROFILE_CODE_REGION(region, "zezarededuzuzi!rdheadtrackerv3!RdHeadTrackerV3::track!");
  // The local shared pointer keeps this tracker alive for the whole frame, even if
  // setHeadModelTracker replaces it meanwhile.
  const std::shared_ptr<HeadModelTracker> head_model_tracker = headModelTracker();
  DEBUG_PRECONDITION(head_model_tracker);
  const dEuclidean3D previous = currentPose();
  _impl->_current_frame = frame;
  head_model_tracker->track(frame, previous, predictedPose());
  return endTracking(head_model_tracker->inlierFeatures(), frame);
}

std::shared_ptr<HeadTrackerData> RdHeadTrackerV3::endTracking(const std::vector<TrackingFeature>& features,
                                                              const Frame& frame)
{
  // The shared pointer is kept beside the reference so that the settings outlive a replacement by
  // setSettings during this frame.
  const std::shared_ptr<RdHeadTrackerSettings> settings_ptr = settings();
  RdHeadTrackerSettings& settings = *settings_ptr;
  const std::shared_ptr<HeadModelTracker> head_model_tracker = headModelTracker();
  const HeadModel head_model = headModel();

  const auto image = frame->sourceImage().sourceImage();
  const ov::image::coords::ImageTransformChain& chain = image->transformChain();
  const bool debug = settings.debugMode().value();
  dEuclidean3D pose = currentPose();
  // The scale is taken at the depth of the last pose, since the new one is not known yet. Dividing
  // by 1000 converts it to millimetres: a scale of 1500 becomes 1.5 pixels per mm.
  const double pixels_per_mm =
      HeadPoseMinimizer::pixelScale(chain, ov::image::coords::worldToCameraPose(chain, pose).translation()) /
      1000.0;

  const std::string type = settings.headPoseMinimizerType().selectedName();
  // A minimiser is built on the first frame and whenever the selected type changes; otherwise it
  // is kept, so that it can carry its state from frame to frame. The old one is released before
  // its successor is made.
  if (!_impl->_pose_minimizer || !matches(*_impl->_pose_minimizer, type)) {
    _impl->_pose_minimizer.reset();
    _impl->_pose_minimizer = createPoseMinimizer(settings, pixels_per_mm, _impl->_forbid_sse);
  }
  PoseMinimizerInterface<double>* const minimizer = _impl->_pose_minimizer.get();
  DEBUG_CONDITION(minimizer);
  // Runs on each frame because the settings may have been replaced and the pixel scale changes
  // with the head's distance.
  minimizer->updateSettings(settings, pixels_per_mm);

  std::vector<double> velocity;
  bool ok;
  {
    OV_PROFILE_CODE_REGION(minimize, "zezarededuzuzi!rdheadtrackerv3!RdHeadTrackerV3::track!minimize_pose");
    // pose goes in as the last pose and comes out as the new one. velocity starts empty and is
    // filled by the minimiser.
    ok = minimizer->computePose(*frame, features, pose, velocity);
  }

  QString failure;
  if (ok) {
    const dEuclidean3D current = currentPose();
    // _current_pose still holds the previous frame's pose here, so delta is the motion between the
    // two frames. Applying it again gives the predictions: a head that moved from x = 10 to x = 14
    // without turning is expected at 18 and then at 22. Storing the new pose before this step
    // would make delta the identity.
    const dEuclidean3D delta = current.inverse().compose(pose);
    {
      ov::thread::Lock lock(&_mutex);
      _impl->_predicted_pose = pose.compose(delta);
      _impl->_predicted_pose2 = _impl->_predicted_pose.compose(delta);
    }
    const std::vector<ov::vector::dVector3> no_points;
    // Without a head model the point list is empty and the test returns false, so the frame is
    // rejected. One visible reference point is enough to pass.
    ok = isAnyPointInsideViewVolume(chain, pose, head_model ? head_model->referencePoints() : no_points,
                                    image->size());
    if (!ok)
      failure = QStringLiteral("Failed due to !isAnyPointInsideViewVolume()");
    if (ok) {
      ok = poseLimits().facingCamera(chain, pose);
      if (!ok)
        failure = QStringLiteral("Failed due to !pose_limits.facingCamera");
    }
  } else {
    failure = QStringLiteral("Failed due to HeadPoseMinimizer");
  }

  std::size_t num_good_features = 0;
  double score_sum = 0.0;
  for (const TrackingFeature& feature : features)
    if (feature.inlier) {
      ++num_good_features;
      score_sum += static_cast<double>(feature.location_score);
    }
  // The total comes from the tracker and not from the list passed in, because track passes inliers
  // only and a fraction of that list would hide the lost features.
  const std::size_t n = head_model_tracker ? head_model_tracker->numTrackingFeatures() : 0;
  const double tracking_fraction = static_cast<double>(num_good_features) / static_cast<double>(n);

  // The tests run in order and the first to fail supplies the message. With 200 features of which
  // 120 are good, the fraction is 0.6: a minimum fraction of 0.5 lets the frame pass, but a
  // minimum count of 150 then rejects it.
  if (ok) {
    const double min_fraction = settings.minTrackFraction().value();
    const int min_features = settings.minTrackFeatures().value();
    if (tracking_fraction < min_fraction) {
      ok = false;
      failure = QStringLiteral("Failed due to tracking_fraction (%1) < _settings->minTrackFraction() (%2)")
                    .arg(number(tracking_fraction), number(min_fraction));
    } else if (static_cast<double>(num_good_features) < min_features) {
      ok = false;
      failure = QStringLiteral("Failed due to num_good_features (%1) < _settings->minTrackFeatures() (%2)")
                    .arg(QString::number(num_good_features), QString::number(min_features));
    }
  }
  double tracking_confidence = 0.0;
  if (ok) {
    // The sum over the good features is divided by the number of all features, so lost ones lower
    // the confidence. If 120 good features out of 200 have scores adding up to 90, it is 0.45,
    // although their own mean is 0.75.
    tracking_confidence = score_sum / static_cast<double>(n);
    const double threshold = settings.trackingConfidenceThreshold().value();
    if (tracking_confidence < threshold) {
      ok = false;
      failure = QStringLiteral(
                    "Failed due to tracking_confidence (%1) < _settings->trackingConfidenceThreshold() (%2)")
                    .arg(number(tracking_confidence), number(threshold));
    }
  }
  if (debug && !failure.isEmpty())
    Debug::logMessage(failure, DEBUG_CODE_LOCATION);

  std::shared_ptr<HeadTrackerData> record = HeadTrackerData::create();
  record->stateId = 4;
  record->valid = ok;
  record->imageTransformChain = chain;
  record->w_RT_h = pose;
  // Stays 0 if an earlier test failed; a frame rejected for low confidence keeps the value that
  // was measured.
  record->confidence = tracking_confidence;
  {
    ov::thread::Lock lock(&_mutex);
    // Stored for rejected frames as well, so validity has to be read from the record and not from
    // currentPose(). This must come after the motion has been computed above.
    _impl->_current_pose = pose;
  }

  if (ok) {
    const ov::vector::dVector3 angles = pose.rotation().toEulerAngles(ov::geom::XYZ);
    for (unsigned k = 0; k < 3; ++k) {
      // The state vector holds the XYZ Euler angles in 0 to 2, the translation in 3 to 5 and the
      // six velocity values in 6 to 11. A minimiser that reports success must therefore have
      // filled at least six velocities.
      record->w_kalman_state[k] = angles[k];
      record->w_kalman_state[3 + k] = pose.translation()[k];
      record->w_kalman_state[6 + k] = velocity[k];
      record->w_kalman_state[9 + k] = velocity[3 + k];
    }
    std::uint32_t tracked;
    {
      ov::thread::Lock lock(&_mutex);
      // The new count is copied under the lock, so the test below uses this frame's number even if
      // the counter is reset meanwhile.
      tracked = ++_impl->_num_tracked_frames;
    }
    const std::shared_ptr<AutomaticHeadModelUpdater> updater = headModelUpdater();
    updater->setBlockOnWorkerThread(settings.blockOnWorkerThread().value());
    const dEuclidean3D head_pose = ov::image::coords::worldToCameraPose(chain, pose);
    // The count is tested first, so the updater is not asked during the warm-up: with a minimum of
    // 10, frame 11 is the first that may change the model. It is given the pose relative to the
    // camera, not the world.
    if (tracked > static_cast<std::uint32_t>(settings.minTrackingFrames().value()) &&
        updater->updateHeadModel(*frame, head_pose, tracking_confidence)) {
      const HeadModel model = headModel();
      if (head_model_tracker)
        head_model_tracker->setHeadModel(model);
      updater->setHeadModel(model);
      // Sent last and without the mutex held, so that listeners find the tracker and the updater
      // already supplied with the model and may call back into this object.
      if (model)
        model->changedSignal().send();
    }
  }
  _impl->_current_frame = frame;
  return record;
}

void RdHeadTrackerV3::setSettings(const std::shared_ptr<RdHeadTrackerSettings>& settings)
{
  // Held across both steps, so no other thread sees the new settings stored here while the head
  // model tracker still has the old ones. The base setter locks the same mutex again, which works
  // because it is recursive.
  ov::thread::Lock lock(&_mutex);
  RdHeadTracker::setSettings(settings);
  if (_impl->_head_model_tracker)
    _impl->_head_model_tracker->setSettings(settings);
}

void RdHeadTrackerV3::setHeadModel(const HeadModel& head_model)
{
  ov::thread::Lock lock(&_mutex);
  RdHeadTracker::setHeadModel(head_model);
  if (_impl->_head_model_tracker)
    _impl->_head_model_tracker->setHeadModel(head_model);
  // Called without a null test, so an updater has to be present; the constructor provides the
  // first one.
  _impl->_head_model_updater->setHeadModel(head_model);
}

double RdHeadTrackerV3::brightness() const
{
  const auto tracker = headModelTracker();
  // Without a tracker there is no measurement, and the middle of the 0 to 255 range is reported.
  return tracker ? tracker->brightness() : 128.0;
}

PoseLimits RdHeadTrackerV3::poseLimits() const
{
  ov::thread::Lock lock(&_mutex);
  return _impl->_pose_limits;
}

void RdHeadTrackerV3::setPoseLimits(const PoseLimits& limits)
{
  ov::thread::Lock lock(&_mutex);
  _impl->_pose_limits = limits;
}

std::uint32_t RdHeadTrackerV3::numTrackedFrames() const
{
  ov::thread::Lock lock(&_mutex);
  return _impl->_num_tracked_frames;
}

dEuclidean3D RdHeadTrackerV3::currentPose() const
{
  ov::thread::Lock lock(&_mutex);
  return _impl->_current_pose;
}

dEuclidean3D RdHeadTrackerV3::predictedPose() const
{
  ov::thread::Lock lock(&_mutex);
  return _impl->_predicted_pose;
}

dEuclidean3D RdHeadTrackerV3::predictedPose2() const
{
  ov::thread::Lock lock(&_mutex);
  return _impl->_predicted_pose2;
}

RdHeadTracker::DebugImages RdHeadTrackerV3::debugImages() const
{
  ov::thread::Lock lock(&_mutex);
  return _impl->_head_model_tracker ? _impl->_head_model_tracker->debugImages() : DebugImages();
}

std::shared_ptr<AutomaticHeadModelUpdater> RdHeadTrackerV3::headModelUpdater() const
{
  ov::thread::Lock lock(&_mutex);
  return _impl->_head_model_updater;
}

void RdHeadTrackerV3::setHeadModelUpdater(const std::shared_ptr<AutomaticHeadModelUpdater>& updater)
{
  if (updater == headModelUpdater())
    return;
  // The new updater gets its threads and the model before it is published under the lock, so
  // headModelUpdater() does not hand out one that is half set up. A null updater is not accepted.
  updater->setThreads(_impl->_auto_init_thread, _impl->_head_model_builder);
  const HeadModel model = headModel();
  // With no model set here, the updater keeps whatever it already has.
  if (model)
    updater->setHeadModel(model);
  ov::thread::Lock lock(&_mutex);
  _impl->_head_model_updater = updater;
}

void RdHeadTrackerV3::setHeadModelTracker(const std::shared_ptr<HeadModelTracker>& tracker)
{
  ov::thread::Lock lock(&_mutex);
  // Only the pointer is stored. The caller builds the tracker on the right settings and passes the
  // head model afterwards through setHeadModel, as settings and a model set earlier are not handed
  // on here.
  _impl->_head_model_tracker = tracker;
}

std::shared_ptr<HeadModelTracker> RdHeadTrackerV3::headModelTracker() const
{
  ov::thread::Lock lock(&_mutex);
  return _impl->_head_model_tracker;
}

std::shared_ptr<PoseMinimizerInterface<double>> RdHeadTrackerV3::poseMinimizer() const
{
  return _impl->_pose_minimizer;
}

// Read only when a minimiser is created, so a change leaves the existing one as it is until the
// type changes.
void RdHeadTrackerV3::setForbidSSE(bool forbid) { _impl->_forbid_sse = forbid; }

bool RdHeadTrackerV3::isAnyPointInsideViewVolume(const ov::image::coords::ImageTransformChain& chain,
                                                 const dEuclidean3D& pose,
                                                 const std::vector<ov::vector::dVector3>& points,
                                                 const ov::vector::iVector2& imageSize) const
{
  // One copy of the limits serves the whole loop, which avoids a lock for each point and tests
  // them all against the same limits.
  const PoseLimits limits = poseLimits();
  for (const ov::vector::dVector3& point : points)
    if (limits.isInsideViewVolume(chain, pose, point, imageSize))
      return true;
  return false;
}

void RdHeadTrackerV3::drawTrackingFeatures(int mode, videoLib::OverlayData& overlay) const
{
  // Held for the whole drawing, so the tracker and the settings cannot be exchanged between two
  // features.
  ov::thread::Lock lock(&_mutex);
  const std::shared_ptr<HeadModelTracker>& tracker = _impl->_head_model_tracker;
  if (!tracker)
    return;
  const bool debug = _settings->debugMode().value();
  const double correlation_threshold = _settings->correlationThreshold().value();
  const ov::image::coords::ImageTransformChain chain = tracker->transformChain();
  const std::vector<TrackingFeature> features = tracker->trackingFeatures();
  // Projected positions are mapped through the chain before drawing, whereas located ones are
  // drawn as they are and so must already be in overlay coordinates.
  const auto mapped = [&chain](const ov::vector::dVector2& p) { return chain.l_from_p(p); };

  for (const TrackingFeature& feature : features) {
    // Inliers are green whatever their score. With a threshold of 0.6, an outlier scoring 0.7 is
    // white, since it matched well but does not fit the pose, and one scoring 0.5 is red.
    const QRgb colour = feature.inlier ? kGreen
                        : static_cast<double>(feature.location_score) > correlation_threshold ? kWhite
                                                                                              : kRed;
    const ov::vector::fVector2 predicted =
        toFloat(mapped(ov::vector::dVector2(feature.projected.x(), feature.projected.y())));
    // Mode 1 marks only the projected positions and skips the located ones; it is used for the
    // debug images.
    if (mode == 1) {
      overlay.addCross(predicted, 1.0f, colour, 1.0f);
      continue;
    }
    if (debug) {
      // The blue line shows how far the feature was found from its projected place, and is drawn
      // only for a positive score.
      if (feature.location_score > 0.0f)
        overlay.addSegment(predicted, feature.located, kBlue, 0.5f);
      overlay.addCross(predicted, 1.0f, kWhite, 1.0f);
    }
    overlay.addCross(feature.located, 1.0f, colour, 1.0f);
  }

  if (!debug)
    return;
  // The two rectangles are a size key at a fixed place, not tied to a feature: green for the
  // search window and red for the template.
  const ov::vector::dVector2 centre(25.0, 25.0);
  const auto [window_cols, window_rows] = tracker->searchWindowSize();
  const auto mappedRect = [&](const ov::vector::iVector2& size) {
    std::vector<ov::vector::dVector2> corners;
    // All four corners are mapped and then enclosed, because the mapping may turn the rectangle
    // and two opposite corners would not give its full extent.
    for (const ov::vector::dVector2& corner : ov::geom::iRect2D(centre, size).dcorners())
      corners.push_back(mapped(corner));
    ov::geom::iRect2D bounds;
    bounds.boundingRect(corners);
    return bounds;
  };
  overlay.addRect(mappedRect(ov::vector::iVector2(window_cols, window_rows)), kGreen, 1.0f);
  const int template_size = _settings->templateSize().value();
  overlay.addRect(mappedRect(ov::vector::iVector2(template_size, template_size)), kRed, 1.0f);
}

} // namespace HeadTrackerPack
