/*
 * Sets up the face detector and keeps its stores in step with its settings. Construction looks up
 * the model resource of the chosen bundle, copies the grid steps, cascade and window out of it,
 * and passes the window size on to the motion detector. The frame-result cache, the face history
 * and the motion detector work with the same frame count, so setSettings changes them together and
 * reset empties them together.
 */
#include "posekit/facedetection/FaceDetector.h"

#include "posekit/facedetection/FaceDetectorModel.h"
#include "posekit/facedetection/MotionDetectorV1.h"
#include "posekit/facedetection/detail/DetectionBufferPool.h"
#include "posekit/foundation/DataStreamIo.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/foundation/ResourceBundleName.h"
#include "posekit/foundation/ResourceLibraryNaming.h"
#include "posekit/foundation/ScopedResourceBundle.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

namespace ov_ks_fsv2::facedetector {

namespace {

using ov::string::String;

/// The cascade's orientation as the rotation of every raw result and motion model: of unit
/// norm (the model reader normalised it) and canonical (w >= 0).
ov::projgeom::dRotationQuaternion canonicalOrientation(const ov::vector::dVector4& orientation)
{
  const ov::vector::dVector4 u = ov::vector::ops::unitVector(orientation);
  return ov::projgeom::dRotationQuaternion(u[0], u[1], u[2], u[3]);
}

} // namespace

FrameResultMap makeFrameResultMap(const std::vector<FrameResult>& frame_results)
{
  // The map stores addresses of the vector's elements, so growing or reordering the vector
  // afterwards invalidates them.
  FrameResultMap map;
  for (const FrameResult& frame_result : frame_results)
    map.emplace(frame_result.time, &frame_result);
  return map;
}

// The initialisers read `_settings`, which works because it is declared before the cache and the
// history and so already holds its defaults.
FaceDetector::FaceDetector(const ov::string::String& bundle_list)
    : _frame_result_cache(_settings.number_of_frames_temporal_filtering),
      _detection_buffers(std::make_unique<detail::DetectionBufferPool>()),
      _motion_detector(std::make_unique<ov_ks_fsv2::motiondetector::MotionDetectorV1>()),
      _face_result_history(_settings.number_of_frames_temporal_filtering)
{
  const String variant =
      ov::io::resourceBundleVariant(bundle_list, String("facesearchv2"), String("level0"));
  const String bundle =
      ov::io::resourceBundleName(String("facesearchv2"), String("level0"), variant);
  {
    // The registry loads the library from its own absolute folder only; the model is copied
    // out before the bundle is released.
    const ov::io::ScopedResourceBundle registered(
        ov::string::concat3(bundle, String(ov::io::kModelResourceLibraryPrefix),
                            String(ov::io::kModelResourceLibrarySuffix)));
    QFile file(QStringLiteral(":/") + bundle.qString() +
               QStringLiteral("/face_detector_coefficient"));
    // An absent resource is the one case that leaves the detector disabled without an exception; a
    // resource that exists but cannot be opened throws.
    if (file.exists()) {
      if (!file.open(QIODevice::ReadOnly))
        ov::io::detail::throwLoadFailed(String("cannot open ") + String(file.fileName()));
      QDataStream stream(&file);
      // Must precede load, because the stream version governs how QDataStream decodes what
      // follows.
      setFaceDetectorModelInputQDataStreamVersion(stream);
      FaceDetectorModel model;
      load(stream, model);
      _roll_step_deg = model.roll_step_deg;
      _depth_factor = model.depth_ratio;
      _cascade = model.cascade_data;
      _detection_window.window_size = model.cascade_data.window_size;
      _detection_window.anchor = model.cascade_data.anchor;
      _detection_window.reference_rotation = canonicalOrientation(model.cascade_data.orientation);
      _enabled = true;
    }
  }

  if (_enabled) {
    // Starts from the motion detector's present settings, so the fields not assigned here keep
    // their values. The patch size needs the loaded cascade, hence the test for `_enabled`.
    ov_ks_fsv2::motiondetector::MotionDetectorV1::Settings motion = _motion_detector->settings();
    motion.max_number_of_cached_frames = _settings.number_of_frames_temporal_filtering;
    motion.min_number_of_used_frames = _settings.min_number_of_used_frames_temporal_filtering;
    motion.min_patch_size = _cascade.data().window_size;
    _motion_detector->setSettings(motion);
  } else {
    OV_LOG(1, String("Face searching level 0 disabled - no resources could be loaded"));
  }
  // Runs for a disabled detector as well, since its settings remain usable.
  applyPeriodLimit();
}

// Defined here because the header only forward-declares the buffer pool and the motion detector,
// and destroying their unique_ptrs needs the complete types.
FaceDetector::~FaceDetector() = default;

void FaceDetector::reset()
{
  _frame_result_cache.clear();
  _face_result_history.clear();
  _motion_detector->clear();
}

void FaceDetector::setSettings(const Settings& settings)
{
  // Has to stay first: a refused set must not reach the motion detector, the history or the cache.
  checkFaceDetectorSettings(settings);
  const std::uint32_t frames = settings.number_of_frames_temporal_filtering;
  // Compares with the old settings, so `_settings` may be overwritten only after this block.
  if (frames != _settings.number_of_frames_temporal_filtering) {
    ov_ks_fsv2::motiondetector::MotionDetectorV1::Settings motion = _motion_detector->settings();
    motion.max_number_of_cached_frames = frames;
    motion.min_number_of_used_frames = settings.min_number_of_used_frames_temporal_filtering;
    _motion_detector->setSettings(motion);
    _face_result_history.setCapacity(frames);
    _frame_result_cache.set_capacity(frames);
  }
  _settings = settings;
  // Reads the period from `_settings`, so it follows the assignment; it runs even when the frame
  // count is unchanged, because the period may differ.
  applyPeriodLimit();
}

void FaceDetector::setCurrentFaceCount(std::uint32_t current_face_count)
{
  _face_counter.setCurrentFaceCount(current_face_count);
}

void FaceDetector::applyPeriodLimit()
{
  // A default-constructed time value means no limit, so the limit is removed instead of being set
  // to a span of zero.
  if (_settings.max_temporal_filtering_period == ov::timer::PreciseTimeValue())
    _frame_result_cache.clear_key_difference_limit();
  else
    _frame_result_cache.set_key_difference_limit(_settings.max_temporal_filtering_period);
}

} // namespace ov_ks_fsv2::facedetector
