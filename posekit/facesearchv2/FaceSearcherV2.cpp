/*
 * Finds faces in video frames by levels: a detector proposes head poses, a landmark search fits
 * them, and optional lip, eyebrow and glasses steps refine the fitted faces. The outcome is
 * converted into results with poses in the chain's world frame, then thinned by overlap,
 * constraints, result count and eye validation, while an account notes the step that refused a
 * detected face. Detections and the time filter outlive a call: an update can only follow faces
 * whose detections an earlier search or update left behind, and tracking starts from the filter's
 * last results. The public class forwards to Impl, which owns this state.
 */
#include "posekit/facesearchv2/FaceSearcherV2.h"

#include "posekit/facedetection/FaceSearchFilter.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facedetection/LandmarkPointLookup.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/SearchLevel.h"
#include "posekit/facefeatures/FaceModelUtils.h"
#include "posekit/facefeatures/FitSupport.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/ReferencePointIds.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/facesearchv2/SearchAccount.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace ov::facesearchv2 {

using ov::facesearch::FaceSearcherResult;
using ov::facesearch::FaceSearcherResultPtr;
using ov::facesearch::FaceSearcherResults;
using ov::facesearch::FaceSearchFilter;
using ov::facesearch::VideoFramePtr;
using ov::image::coords::ImageTransformChain;
using ov::projgeom::dEuclidean3D;
using ov::string::String;
using ov::vector::dVector2;
using ov::vector::dVector3;
namespace searchlevel = ov::facesearch::searchlevel;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// Written by convert for every fitted face, however well the fit went. Level-0 results carry the
// detection's own confidence instead, so the two levels' values are not on one scale.
constexpr double kLevel1HeadConfidence = 0.8;
// The third value beside the 0 and 1 that searchGlasses writes; a result keeps it when the glasses
// step does not run.
constexpr std::uint8_t kGlassesNotDetermined = 2;

// The order of these ids is the index order of the reference point vectors below. writeHead
// depends on it, as it takes entries 0 to 3 as the two pairs that enclose the eyeballs.
const std::vector<std::int32_t>& referenceLandmarkIds()
{
  return ov_ks_fsv2::facemodel::referencePointLandmarkIds();
}

const std::vector<std::int32_t>& coreLandmarkIds()
{
  static const std::vector<std::int32_t> ids{0, 1, 2, 3, 4, 5, 6, 7};
  return ids;
}

// The mouth corners 4 and 5 are left out because they are core landmarks, which a result must hold
// before the lip search runs; lipTable still moves them.
const std::vector<std::int32_t>& lipLandmarkIds()
{
  static const std::vector<std::int32_t> ids{100, 101, 102, 103, 104, 105, 200,
                                             201, 202, 203, 204, 205, 206, 207};
  return ids;
}

const std::vector<std::int32_t>& eyebrowLandmarkIds()
{
  static const std::vector<std::int32_t> ids{300, 301, 302, 400, 401, 402};
  return ids;
}

/// (landmark id, shape point index) of the lip shape; the mouth corners share their points
/// with the lip points 200 and 204.
using ShapeTable = std::vector<std::pair<std::int32_t, std::size_t>>;

// Sixteen ids map onto the fourteen points 0 to 13. Since 4 and 200 both take point 0, and 5 and
// 204 both take point 4, applying a lip shape also shifts two core landmarks, which later steps
// then read.
const ShapeTable& lipTable()
{
  static const ShapeTable table{{4, 0},    {100, 1},  {101, 2},  {102, 3},  {5, 4},    {103, 5},
                                {104, 6},  {105, 7},  {200, 0},  {201, 8},  {202, 9},  {203, 10},
                                {204, 4},  {205, 11}, {206, 12}, {207, 13}};
  return table;
}

// Points 0 and 1 of the eyebrow shape have no entry here or in the left table, so applyShape does
// not copy them into a result.
const ShapeTable& rightEyebrowTable()
{
  static const ShapeTable table{{300, 2}, {301, 3}, {302, 4}};
  return table;
}

const ShapeTable& leftEyebrowTable()
{
  static const ShapeTable table{{400, 2}, {401, 3}, {402, 4}};
  return table;
}

dEuclidean3D cameraTransform(const ImageTransformChain& chain)
{
  return ov::image::coords::toEuclidean3D(chain.worldToCameraTransform());
}

/// Head in camera coordinates -> head in the chain's world, and back.
dEuclidean3D worldPose(const ImageTransformChain& chain, const dEuclidean3D& c_pose)
{
  // a.compose(b) applies b first: the head goes into the camera, then the inverse takes the camera
  // into the world. Detector and level-1 poses are in the camera frame while results store world
  // poses, so a pose crosses this function or cameraPose whenever it passes between them.
  return cameraTransform(chain).inverse().compose(c_pose);
}

dEuclidean3D cameraPose(const ImageTransformChain& chain, const dEuclidean3D& w_pose)
{
  return cameraTransform(chain).compose(w_pose);
}

dEuclidean3D headPose(const FaceSearcherResult& result)
{
  return ov::facesearch::headPoseFromOutputData(*result.headOutputData);
}

/// The camera-frame depth of a result's head position.
double headDepth(const FaceSearcherResult& result)
{
  // Goes through the result's own chain because the stored pose is in the world frame, where the
  // third coordinate need not be the distance along the viewing axis.
  const ImageTransformChain& chain = ov::facesearch::sourceImageTransformChain(result);
  return chain.c_from_w(headPose(result).translation())[2];
}

std::vector<double> toStd(const dVector3& v)
{
  return {v[0], v[1], v[2]};
}

/// The landmark record of id at head point h, and its pixel through pose and chain.
void writeLandmark(FaceSearcherResult& result, std::int32_t id, const dVector3& h,
                   const dVector2& pixel)
{
  // One landmark lives in two stores: its pixel in the result's map, its head point in the output
  // data. Constraints read the first and corePoints reads the second, so a landmark should be
  // moved through this function to keep the two in step.
  result.landmarks[id] = pixel;
  ov::eod::FaceLandmark record;
  record.id = id;
  // The record takes single precision, so points that corePoints reads back differ from the fitted
  // doubles by the rounding.
  record.x = static_cast<float>(h[0]);
  record.y = static_cast<float>(h[1]);
  record.z = static_cast<float>(h[2]);
  result.faceOutputData->setLandmark(record);
}

void writeProjectedLandmark(FaceSearcherResult& result, std::int32_t id, const dVector3& h,
                            const dEuclidean3D& pose, const ImageTransformChain& chain)
{
  // The pose must lead from the head to the world, not to the camera, because the chain projects
  // from world coordinates here.
  writeLandmark(result, id, h, chain.p_from_w(pose.transformPoint(h)));
}

/// Track state 1, the pose, the eyeball centres between reference points 0 and 1 and between
/// 2 and 3, and the confidence.
void writeHead(FaceSearcherResult& result, const dEuclidean3D& pose,
               const std::vector<dVector3>& h_reference_points, double confidence)
{
  // Needs at least four points, given in the head frame that the pose maps from. An eyeball centre
  // is the midpoint of its pair, taken through the pose: corners at x = 0.02 and x = 0.05 give
  // 0.035 in the head frame before the transform. As the pose is a world pose, the stored centres
  // are world positions too.
  ov::eod::HeadOutputDataV2& head = *result.headOutputData;
  head.setTrackState(1);
  ov::facesearch::setHeadPoseOfOutputData(head, pose);
  head.setEyeballPos(0, toStd(pose.transformPoint((h_reference_points[0] + h_reference_points[1]) * 0.5)));
  head.setEyeballPos(1, toStd(pose.transformPoint((h_reference_points[2] + h_reference_points[3]) * 0.5)));
  head.setHeadConfidence(confidence);
}

FaceSearcherResultPtr newResult(const VideoFramePtr& frame, std::int32_t face_count, int level)
{
  auto result = std::make_shared<FaceSearcherResult>();
  // The output data has to exist before the face id and the glasses value can be written into it.
  // The frame is attached here as well, so that the converters can ask the new result for its
  // transform chain straight away.
  result->createOutputData();
  result->faceOutputData->setFaceId(face_count);
  result->faceOutputData->setGlasses(kGlassesNotDetermined);
  result->setSearchLevel(level);
  result->videoFrame = frame;
  return result;
}

// A signed count of the searcher's settings as the detector's unsigned one. A negative count
// becomes 0, which the detector's checks refuse, instead of wrapping to a huge count they pass.
std::uint32_t detectorCount(int count)
{
  return count < 0 ? 0u : static_cast<std::uint32_t>(count);
}

ov_ks_fsv2::facedetector::FaceDetectorSettings
detectorSettings(const FaceSearcherV2AlgorithmSettings& s)
{
  // Fields that are not copied below keep the detector's defaults. The same conversion serves the
  // check of new settings and the creation of a detector, so both see identical values.
  ov_ks_fsv2::facedetector::FaceDetectorSettings d;
  d.epsilon_2d_clustering = s.epsilon_2d_clustering;
  d.min_raw_responses_per_face = detectorCount(s.min_raw_responses_per_face);
  d.number_of_frames_temporal_filtering = detectorCount(s.number_of_frames_temporal_filtering);
  d.min_number_of_used_frames_temporal_filtering =
      detectorCount(s.min_number_of_used_frames_temporal_filtering);
  d.max_temporal_filtering_period = s.max_temporal_filtering_period;
  d.motion_prediction_factor = s.motion_prediction_factor;
  d.motion_search_factor = s.motion_search_factor;
  d.search_update_motion_detection = s.search_update_motion_detection;
  return d;
}

String pointText(int x, int y)
{
  return String("[%1,%2]").arg(String::number(x), String::number(y));
}

String rangeMessage(const char* what, double value, const ov::facesearch::dRange& range)
{
  return String("Discarding result, %1 %2 not in [%3,%4]")
      .arg(String(what), String::number(value))
      .arg(String::number(range.min), String::number(range.max));
}

bool outside(double value, const ov::facesearch::dRange& range)
{
  // Both ends of the range belong to it: with [-30, 30], a value of 30 passes and 30.1 does not.
  return value < range.min || value > range.max;
}

/// Restores what a call changed for its duration when the call is left by an exception.
class RestoreOnUnwind
{
public:
  explicit RestoreOnUnwind(std::function<void()> restore) : _restore(std::move(restore)) {}
  ~RestoreOnUnwind()
  {
    if (_armed) {
      try {
        _restore();
      } catch (...) {
        // The exception already in flight is the one the caller needs to see.
      }
    }
  }
  // A copy would run the same restoration a second time.
  RestoreOnUnwind(const RestoreOnUnwind&) = delete;
  RestoreOnUnwind& operator=(const RestoreOnUnwind&) = delete;
  /// Restores now, letting a failure of the restoration through.
  void restoreNow()
  {
    // Disarmed before the call: if the restoration throws, the destructor that runs during the
    // unwinding must not try it again.
    _armed = false;
    _restore();
  }

private:
  std::function<void()> _restore;
  bool _armed = true;
};

} // namespace

// Holds the whole state of a searcher. From construction on, the settings, the level-0 detector
// and the level-1 search are set; the lip, eyebrow, glasses and validation parts stay null until a
// step first needs them, so their models are not asked for when the options leave those steps out.
class FaceSearcherV2::Impl
{
public:
  Impl(const String& bundle_list, SearcherParts parts);

  void doSetHints(const ov::facesearch::FaceSearcherHints& hints);
  void doSetConstraints(const ov::facesearch::FaceSearcherConstraints& constraints);
  void doSetVersionSpecificSettings(
      const std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>& given);
  void doClear();
  bool doSearchFrames(int level, const std::vector<VideoFramePtr>& frames,
                      FaceSearcherResults& results);
  bool doTrack(int level, const VideoFramePtr& frame, FaceSearcherResults& results);
  bool doSearch(int level, const VideoFramePtr& frame, FaceSearcherResults& results);
  bool doRefine(int level, FaceSearcherResults& results);
  bool doUpdate(const VideoFramePtr& frame, FaceSearcherResults& results);

  ov_ks_fsv2::FaceDetectorAdaptorPtr createFaceDetector(const FaceSearcherV2AlgorithmSettings& s);
  void resetTracking();
  void setLevel1Settings();

  void convertLevel0(const ov_ks_fsv2::FaceResults& detections, const FaceSearcherResults& earlier,
                     bool lips, bool eyebrows, FaceSearcherResults& results);
  void convert(const Level1Outputs& outputs, const FaceSearcherResults& earlier, bool lips,
               bool eyebrows, FaceSearcherResults& results);
  void addModelLandmarks(const FaceSearcherResults& earlier, bool lips, bool eyebrows,
                         const std::vector<double>& shape, FaceSearcherResult& result);
  void addLandmarks(const std::vector<double>& shape, const std::vector<std::int32_t>& ids,
                    FaceSearcherResult& result);
  void applyConstraints(FaceSearcherResults& results) const;
  void applyResultOptions(FaceSearcherResults& results) const;
  void validate(FaceSearcherResults& results);

  void searchLips(FaceSearcherResults& results);
  void searchEyebrows(FaceSearcherResults& results);
  void searchGlasses(FaceSearcherResults& results);
  void searchFeatures(FaceSearcherResults& results);

  void searchLevel1(const VideoFramePtr& frame, FaceSearcherResults& results);
  void refineLevel1(FaceSearcherResults& results);
  void circleSuppression(FaceSearcherResults& results) const;
  void nearestFirstSuppression(FaceSearcherResults& results) const;
  void releaseDetectionFrames();
  void accountLevel0(const VideoFramePtr& frame);
  void accountLevel1(const Level1Outputs& outputs);
  void findUnsupportedEyes(const Level1Outputs& outputs);
  void refuse(std::int32_t face_count, RefusalStep step, const String& detail) const;
  void refuseMissing(const FaceSearcherResults& results, RefusalStep step) const;
  void logFoundResults(const FaceSearcherResults& results) const;
  std::vector<Level1Face> level1Faces(const ov_ks_fsv2::FaceResults& detections) const;

  String _bundle_list;
  // After construction this is a private clone, replaced as a whole by
  // doSetVersionSpecificSettings, so outside holders of a settings object cannot alter a running
  // searcher.
  std::shared_ptr<FaceSearcherV2AlgorithmSettings> _settings;
  ov::facesearch::FaceSearcherConstraints _constraints;
  ov::facesearch::FaceSearcherResultOptions _result_options;
  ov::facesearch::FaceSearcherHints _hints;
  SearcherParts _parts;
  ov_ks_fsv2::FaceDetectorAdaptorPtr _face_detector;
  // The faces of the last search or update, kept with pose and face count but without their
  // frames. doUpdate picks from them the faces it is to follow.
  ov_ks_fsv2::FaceResults _detections;
  std::unique_ptr<Level1Search> _level1;
  std::unique_ptr<LipSearch> _mouth_searcher;
  std::unique_ptr<EyebrowSearch> _eyebrow_searcher;
  std::unique_ptr<GlassesClassification> _glasses_detector;
  std::unique_ptr<ResultValidation> _eye_validator;
  FaceSearchFilter _filter;
  /// What the last search step did with every face; the thinning steps, const otherwise,
  /// write their verdicts into it.
  mutable SearchAccount _account;
  /// The faces of the last full level-1 search whose fit places an eye where neither of its
  /// corners was found, with the figures; the thinning refuses them.
  std::map<std::int32_t, String> _unsupported_eyes;
  // When set, the next doTrack updates the filter's last results instead of searching the full
  // frame.
  bool _tracking = false;
  // Full searches by doTrack since the last reset; compared with the configured minimum before
  // tracking may begin.
  unsigned _consecutive_searches = 0;
  ov::timer::PreciseTimeValue _last_full_search;
  /// The head model whose mean and fitted shapes give the model landmarks; never changed.
  ov_ks_fsv2::kelp::HeadModelMesh _head_model;
  // In the order of referenceLandmarkIds, and shared by all level-0 results, as a detection
  // supplies no face shape.
  std::vector<dVector3> _mean_h_reference_points;
};

FaceSearcherV2::Impl::Impl(const String& bundle_list, SearcherParts parts)
    : _bundle_list(bundle_list), _settings(std::make_shared<FaceSearcherV2AlgorithmSettings>()),
      _parts(std::move(parts))
{
  // Both searches must exist before the calls at the end of this constructor, which write
  // constraints and settings into them.
  _face_detector = createFaceDetector(*_settings);
  _level1 = _parts.make_level1(_bundle_list);

  // The nine reference points of the mean face, in its adjusted face frame.
  _mean_h_reference_points = _head_model.adjustedShapeLandmarks({}, referenceLandmarkIds());
  // convertLevel0 indexes this vector by the position of each reference id, and writeHead reads
  // its first four entries, so a model that yields another number of points has to fail here.
  OV_PRECONDITION(_mean_h_reference_points.size() == 9);

  _face_detector->setHints(_hints);
  doSetConstraints(_constraints);
  // The defaults take the same path as a caller's settings: they are checked, replaced by a clone
  // and pushed into both searches. This also means that creating a searcher sets the process-wide
  // thread counts, including those another searcher asked for.
  doSetVersionSpecificSettings(_settings);
  resetTracking();
}

ov_ks_fsv2::FaceDetectorAdaptorPtr
FaceSearcherV2::Impl::createFaceDetector(const FaceSearcherV2AlgorithmSettings& s)
{
  // Only the CPU detector can be built, so where the run time supports CUDA the settings have to
  // disable GPU acceleration; otherwise this throws before any detector is made.
  if (ov::cuda::Runtime::isSupported() && !s.disable_gpu_acceleration)
    throw ov::exception::NotImplementedException(String("CUDA option is currently not supported"),
                                                 OV_SOURCE_LOCATION());
  ov_ks_fsv2::FaceDetectorAdaptorPtr detector = _parts.make_cpu_detector(_bundle_list);
  // A new detector knows nothing of what was set on an earlier one, so hints, constraints and
  // settings are all handed over before anyone can use it.
  detector->setHints(_hints);
  detector->setConstraints(_constraints);
  detector->setSettings(detectorSettings(s));
  return detector;
}

void FaceSearcherV2::Impl::resetTracking()
{
  // With the flag and the count both back at their start, the next doTrack makes a full search and
  // has to collect the required number of searches anew.
  _tracking = false;
  _consecutive_searches = 0;
  _last_full_search = ov::timer::PreciseTimeValue();
}

void FaceSearcherV2::Impl::doSetHints(const ov::facesearch::FaceSearcherHints& hints)
{
  _hints = hints;
  _face_detector->setHints(_hints);
}

void FaceSearcherV2::Impl::doSetConstraints(const ov::facesearch::FaceSearcherConstraints& constraints)
{
  // One set of constraints feeds three consumers: the detector, the level-1 search and the time
  // filter. The copy kept here is used by applyConstraints and for detectors created later.
  _constraints = constraints;
  _face_detector->setConstraints(_constraints);
  _level1->setConstraints(_constraints);

  // Begins with default filter settings each time, so a tolerance or period missing from the new
  // constraints falls back to its default rather than keeping the value of the previous
  // constraints.
  FaceSearchFilter::Settings filter_settings;
  if (_constraints.target_pose) {
    const auto& q = *_constraints.target_pose;
    // The filter takes the quaternion with w first. Without a target pose it gets 1, 0, 0, 0, the
    // identity rotation.
    filter_settings.target_pose = ov::vector::dVector4(q.w(), q.x(), q.y(), q.z());
  } else {
    filter_settings.target_pose = ov::vector::dVector4(1.0, 0.0, 0.0, 0.0);
  }
  if (_constraints.target_pose_pitch_tolerance_deg)
    filter_settings.pitch_tolerance_deg = *_constraints.target_pose_pitch_tolerance_deg;
  if (_constraints.target_pose_yaw_tolerance_deg)
    filter_settings.yaw_tolerance_deg = *_constraints.target_pose_yaw_tolerance_deg;
  if (_constraints.min_period_to_accept_target_pose)
    filter_settings.min_period_to_accept_target_pose = *_constraints.min_period_to_accept_target_pose;
  if (_constraints.min_period_to_accept_non_target_pose)
    filter_settings.min_period_to_accept_non_target_pose =
        *_constraints.min_period_to_accept_non_target_pose;
  // A face in the target pose must not have to wait longer than one in another pose. With 2 s set
  // for the target pose and 1 s for other poses, the target period is lowered to 1 s; the other
  // period stays as it is.
  if (filter_settings.min_period_to_accept_non_target_pose <
      filter_settings.min_period_to_accept_target_pose)
    filter_settings.min_period_to_accept_target_pose =
        filter_settings.min_period_to_accept_non_target_pose;
  _filter.setSettings(filter_settings);
}

void FaceSearcherV2::Impl::doSetVersionSpecificSettings(
    const std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>& given)
{
  // Everything is checked before anything is stored or the process-wide counts change.
  const std::shared_ptr<const FaceSearcherV2AlgorithmSettings> settings =
      std::dynamic_pointer_cast<const FaceSearcherV2AlgorithmSettings>(given);
  // The cast gives null both for a null argument and for settings of another searcher's type, so
  // this one check refuses both.
  OV_CHECKCONDITION(settings);
  const bool wants_cuda = ov::cuda::Runtime::isSupported() && !settings->disable_gpu_acceleration;
  if (wants_cuda)
    throw ov::exception::NotImplementedException(String("CUDA option is currently not supported"),
                                                 OV_SOURCE_LOCATION());
  const ov_ks_fsv2::facedetector::FaceDetectorSettings detector_settings =
      detectorSettings(*settings);
  // Run on the converted values, where a negative count has already become 0, and before the
  // stored settings are touched, so a refused object leaves the searcher as it was.
  ov_ks_fsv2::facedetector::checkFaceDetectorSettings(detector_settings);
  // The loops' thread counts: 0 for the run time's default, never negative.
  OV_PRECONDITION(settings->omp_threads_face_detector_search >= 0);
  OV_PRECONDITION(settings->omp_threads_face_detector_search_frames >= 0);
  OV_PRECONDITION(settings->omp_threads_level1_search >= 0);
  OV_PRECONDITION(settings->omp_threads_level1_search_single_frame >= 0);
  OV_PRECONDITION(settings->omp_threads_detect_features >= 0);
  OV_PRECONDITION(settings->omp_threads_pose_shape_optimiser >= 0);
  OV_PRECONDITION(settings->omp_threads_segmentation >= 0);

  // A copy, so that the caller's object stays the caller's.
  _settings = std::static_pointer_cast<FaceSearcherV2AlgorithmSettings>(settings->clone());

  // These counts belong to the process and not to this searcher: with several searchers, the one
  // whose settings were applied last decides for all.
  ov_ks_fsv2::omp_threads_face_detector_search.setRequested(_settings->omp_threads_face_detector_search);
  ov_ks_fsv2::omp_threads_face_detector_search_frames.setRequested(
      _settings->omp_threads_face_detector_search_frames);
  ov_ks_fsv2::omp_threads_level1_search.setRequested(_settings->omp_threads_level1_search);
  ov_ks_fsv2::omp_threads_level1_search_single_frame.setRequested(
      _settings->omp_threads_level1_search_single_frame);
  ov_ks_fsv2::omp_threads_detect_features.setRequested(_settings->omp_threads_detect_features);
  ov_ks_fsv2::omp_threads_pose_shape_optimiser.setRequested(_settings->omp_threads_pose_shape_optimiser);
  ov_ks_fsv2::omp_threads_segmentation.setRequested(_settings->omp_threads_segmentation);

  // wants_cuda is false by now, so a swap happens only if the present detector reports that it
  // uses CUDA.
  if (_face_detector->usesCuda() != wants_cuda) {
    // The largest face count issued moves to the new detector. Starting again from its own count
    // could give a new face an id that the filter or a caller still links with an earlier one.
    const std::uint32_t face_count = _face_detector->currentFaceCount();
    ov_ks_fsv2::FaceDetectorAdaptorPtr detector = createFaceDetector(*_settings);
    _face_detector = detector;
    _face_detector->setCurrentFaceCount(face_count);
  }
  // Needed also without a swap, as the existing detector still runs on the previous settings.
  _face_detector->setSettings(detector_settings);
  setLevel1Settings();
  // Faces tracked under the old settings are not carried on; doTrack returns to full searches
  // first.
  resetTracking();
}

ov_ks_fsv2::facialfeaturedetector::LSQPoseShapeOptimiser::Settings
level1FitSettings(bool lip_points)
{
  // The lip option changes two values: the mouth corner weight rises from 0.5 to 0.9, and the
  // number of mouth corners that may be outliers falls from two to one.
  ov_ks_fsv2::facialfeaturedetector::LSQPoseShapeOptimiser::Settings lsq;
  lsq.eyeCornerWeight = 1.0;
  // Lip points ask for a tighter mouth fit.
  lsq.mouthCornerWeight = lip_points ? 0.9 : 0.5;
  lsq.noseWeight = 0.5;
  // In head-model units. findUnsupportedEyes derives its own limit from this value, 4 x 0.0075 =
  // 0.03, so a change here also changes which faces are refused for an eye without candidates.
  lsq.eyeCornerMaxDistance = 0.0075;
  lsq.mouthCornerMaxDistance = 0.015;
  lsq.noseMaxDistance = 0.015;
  lsq.maxEyeCornerOutliers = 2;
  lsq.maxMouthCornerOutliers = lip_points ? 1 : 2;
  lsq.maxNoseOutliers = 3;
  lsq.maxMouthAndNoseOutliers = 3;
  return lsq;
}

void FaceSearcherV2::Impl::setLevel1Settings()
{
  // Starts from the settings in force, so that fields other than the two assigned below keep their
  // values.
  Level1Settings s = _level1->settings();
  s.features_detector.minimumResponse = 0;
  // The lip option as it stands now.
  s.lsq_optimiser = level1FitSettings(_result_options.define_lip_points);
  _level1->setSettings(s);
}

void FaceSearcherV2::Impl::doClear()
{
  // Clears the history in the detector, the level-1 search and the filter together, since tracking
  // combines all three; leaving one behind would mix old faces with new frames. The stored
  // settings, constraints, hints and result options are not touched.
  _face_detector->reset();
  _level1->reset();
  _filter.clear();
  resetTracking();
}

// ---- Conversion ------------------------------------------------------------------------------

void FaceSearcherV2::Impl::convertLevel0(const ov_ks_fsv2::FaceResults& detections,
                                         const FaceSearcherResults& earlier, bool lips,
                                         bool eyebrows, FaceSearcherResults& results)
{
  // The output is emptied before the earlier results are read, so the two arguments must not be
  // the same list. doUpdate passes separate ones for this reason.
  results.clear();
  for (const ov_ks_fsv2::facedetector::FaceResult& detection : detections) {
    FaceSearcherResultPtr result = newResult(
        detection.frame, static_cast<std::int32_t>(detection.face_count), searchlevel::LEVEL_0);
    const ImageTransformChain& chain = ov::facesearch::sourceImageTransformChain(*result);
    // Reads the chain through the detection's frame, so the conversion has to run before
    // releaseDetectionFrames drops that frame.
    const dEuclidean3D pose = worldPose(chain, detection.pose);
    // A detection gives a pose but no landmarks, so the mean face's reference points are projected
    // through the pose to stand in for them.
    for (std::size_t i = 0; i < referenceLandmarkIds().size(); ++i)
      writeProjectedLandmark(*result, referenceLandmarkIds()[i], _mean_h_reference_points[i], pose,
                             chain);
    writeHead(*result, pose, _mean_h_reference_points, detection.confidence);
    // The empty coefficient list selects the mean shape, in line with the reference points written
    // above.
    addModelLandmarks(earlier, lips, eyebrows, {}, *result);
    results.push_back(result);
  }
}

void FaceSearcherV2::Impl::convert(const Level1Outputs& outputs, const FaceSearcherResults& earlier,
                                   bool lips, bool eyebrows, FaceSearcherResults& results)
{
  results.clear();
  for (const std::shared_ptr<Level1Output>& output : outputs) {
    // A face without a fit yields no result and simply disappears from the list. Its reason is
    // kept by accountLevel1, not here.
    if (!output || !output->fitted)
      continue;
    FaceSearcherResultPtr result = newResult(output->frame, output->face_count, searchlevel::LEVEL_1);
    std::vector<dVector3> h_reference_points;
    const bool ok = collectLandmarkPoints(output->h_landmarks, referenceLandmarkIds(),
                                          h_reference_points);
    // The adjustment and the eyeball centres are computed from fixed positions in this vector, so
    // a fit that lacks a reference landmark is an error and not a smaller result.
    OV_CHECKCONDITION(ok && h_reference_points.size() == 9);
    dEuclidean3D adjustment;
    ov_ks_fsv2::facemodel::facemodelutils::computeReferencePointsAdjustmentTransform(
        h_reference_points, adjustment);
    const ImageTransformChain& chain = ov::facesearch::sourceImageTransformChain(*result);
    // The points move into the adjusted face frame while the pose takes up the inverse, so their
    // world positions stay the same. If the adjustment shifts x by 0.01, a point at 0.03 becomes
    // 0.04, and the inverse brings it back to 0.03 before the fitted pose applies. Changing only
    // one of the two would displace the face.
    const dEuclidean3D pose = worldPose(chain, output->c_Rt_h).compose(adjustment.inverse());
    for (dVector3& h : h_reference_points)
      h = adjustment.transformPoint(h);
    for (std::size_t i = 0; i < referenceLandmarkIds().size(); ++i)
      writeProjectedLandmark(*result, referenceLandmarkIds()[i], h_reference_points[i], pose, chain);
    writeHead(*result, pose, h_reference_points, kLevel1HeadConfidence);
    // Passes the fitted shape coefficients, so that lip and eyebrow points come from this face's
    // shape and not from the mean one.
    addModelLandmarks(earlier, lips, eyebrows, output->shape_coeffs, *result);
    results.push_back(result);
  }
}

void FaceSearcherV2::Impl::addModelLandmarks(const FaceSearcherResults& earlier, bool lips,
                                             bool eyebrows, const std::vector<double>& shape,
                                             FaceSearcherResult& result)
{
  std::vector<std::int32_t> ids;
  // With earlier results at hand, the lip and eyebrow flags are ignored: the face gets the points
  // it had before, so its set of landmarks stays stable over updates. A face that is absent from
  // the earlier results gets none. Only when there are no earlier results do the flags decide.
  if (!earlier.empty()) {
    const std::int32_t face_count = result.faceOutputData->faceId();
    const auto same_face = std::find_if(earlier.begin(), earlier.end(), [&](const auto& e) {
      return e && e->faceOutputData && e->faceOutputData->faceId() == face_count;
    });
    if (same_face != earlier.end()) {
      const FaceSearcherResult& before = **same_face;
      // Either store counts as having had the point. Each id stands once in the two lists, so the
      // collected ids hold no duplicates.
      for (const std::vector<std::int32_t>* list : {&lipLandmarkIds(), &eyebrowLandmarkIds()})
        for (std::int32_t id : *list)
          if (before.landmarks.count(id) != 0 || before.faceOutputData->hasLandmark(id))
            ids.push_back(id);
    }
  } else {
    if (lips)
      ids.insert(ids.end(), lipLandmarkIds().begin(), lipLandmarkIds().end());
    if (eyebrows)
      ids.insert(ids.end(), eyebrowLandmarkIds().begin(), eyebrowLandmarkIds().end());
  }
  if (!ids.empty())
    addLandmarks(shape, ids, result);
}

void FaceSearcherV2::Impl::addLandmarks(const std::vector<double>& shape,
                                        const std::vector<std::int32_t>& ids,
                                        FaceSearcherResult& result)
{
  const std::vector<dVector3> h_landmarks = _head_model.adjustedShapeLandmarks(shape, ids);
  OV_CHECKCONDITION(h_landmarks.size() == ids.size());
  // The pose is read back from the output data, so writeHead must have run on this result before.
  const dEuclidean3D pose = headPose(result);
  const ImageTransformChain& chain = ov::facesearch::sourceImageTransformChain(result);
  for (std::size_t i = 0; i < ids.size(); ++i)
    writeProjectedLandmark(result, ids[i], h_landmarks[i], pose, chain);
}

// ---- Thinning --------------------------------------------------------------------------------

void FaceSearcherV2::Impl::applyConstraints(FaceSearcherResults& results) const
{
  // The tests run in the order pose range, unsupported eye, face width, landmark regions. Once a
  // result is dropped the remaining tests are skipped, so the account names the first failure
  // only.
  const ov::facesearch::FaceSearcherConstraints& c = _constraints;
  const std::size_t before = results.size();
  FaceSearcherResults kept;
  for (const FaceSearcherResultPtr& result : results) {
    const ImageTransformChain& chain = ov::facesearch::sourceImageTransformChain(*result);
    bool drop = false;
    if (c.c_roll_deg || c.c_pitch_deg || c.c_yaw_deg || c.c_z) {
      // The pose limits are meant relative to the camera, so the stored world pose is taken back
      // into the camera frame first.
      const dEuclidean3D pose = cameraPose(chain, headPose(*result));
      // The ZXY decomposition delivers roll, pitch and yaw in this order, in radians; 0.5 becomes
      // about 28.6 degrees.
      const dVector3 angles = pose.rotation().toEulerAngles(ov::geom::ZXY) * kDegreesPerRadian;
      const double roll = angles[0], pitch = angles[1], yaw = angles[2];
      const double z = pose.translation()[2];
      const auto drop_for = [&](const char* what, double value, const ov::facesearch::dRange& range) {
        const String message = rangeMessage(what, value, range);
        OV_LOG(3, message);
        refuse(result->faceOutputData->faceId(), RefusalStep::PoseRange,
               String("%1 %2 not in [%3,%4]")
                   .arg(String(what), String::number(value, 'f', 1))
                   .arg(String::number(range.min), String::number(range.max)));
        drop = true;
      };
      // The chain of else branches reports one range per result. The depth range comes last and is
      // skipped when a face width range is set, since that range then takes its place.
      if (c.c_roll_deg && outside(roll, *c.c_roll_deg))
        drop_for("roll", roll, *c.c_roll_deg);
      else if (c.c_pitch_deg && outside(pitch, *c.c_pitch_deg))
        drop_for("pitch", pitch, *c.c_pitch_deg);
      else if (c.c_yaw_deg && outside(yaw, *c.c_yaw_deg))
        drop_for("yaw", yaw, *c.c_yaw_deg);
      else if (c.c_z && !c.l_face_width_pixels && outside(z, *c.c_z))
        drop_for("c_z", z, *c.c_z);
    }
    if (!drop) {
      // A fit that rests on one side of the face only: the pose it gives is no start.
      const auto unsupported = _unsupported_eyes.find(result->faceOutputData->faceId());
      // Looked up by face id. The map describes the last full level-1 search and is emptied by a
      // level-0 search, so an entry found here belongs to the search now being thinned.
      if (unsupported != _unsupported_eyes.end()) {
        OV_LOG(3, String("Discarding result, ") + unsupported->second);
        refuse(unsupported->first, RefusalStep::UnsupportedEye, unsupported->second);
        drop = true;
      }
    }
    if (!drop && c.l_face_width_pixels) {
      // The width is the pixel distance between landmarks 0 and 3: at (100, 200) and (160, 280) it
      // is 100.
      const auto l0 = result->landmarks.find(0), l3 = result->landmarks.find(3);
      // A result without both eye corners has no width to test and does not pass.
      const double width = (l0 == result->landmarks.end() || l3 == result->landmarks.end())
                               ? std::nan("")
                               : (l0->second - l3->second).length();
      // Written as the negation of being inside, because comparisons with NaN are false: a width
      // of NaN fails the inner test and the result is dropped. The helper outside() would let it
      // through.
      if (!(width >= c.l_face_width_pixels->min && width <= c.l_face_width_pixels->max)) {
        OV_LOG(3, rangeMessage("l_face_width", width, *c.l_face_width_pixels));
        refuse(result->faceOutputData->faceId(), RefusalStep::FaceWidth,
               String("eye corners %1 px apart, not in [%2,%3]")
                   .arg(String::number(width, 'f', 1), String::number(c.l_face_width_pixels->min),
                        String::number(c.l_face_width_pixels->max)));
        drop = true;
      }
    }
    // Every landmark must lie in every region, so several regions act as their intersection, and
    // one stray landmark is enough to drop the face. An empty list restricts nothing.
    for (std::size_t r = 0; !drop && r < c.landmark_rois.size(); ++r) {
      const ov::geom::iRect2D& roi = c.landmark_rois[r];
      for (const auto& [id, position] : result->landmarks) {
        // Cuts off the fraction, so a landmark at 12.9 is tested as column 12.
        const int x = static_cast<int>(position[0]), y = static_cast<int>(position[1]);
        if (!roi.contains(ov::vector::iVector2(x, y))) {
          // The printed corners are both inclusive, hence the minus one: a region that starts at
          // column 10 with 5 columns is shown as 10 to 14.
          const String message = String("landmark id %1 at %2 not in roi %3")
                                     .arg(String::number(id), pointText(x, y),
                                          pointText(roi.x(), roi.y()) + "-" +
                                              pointText(roi.x() + roi.cols() - 1, roi.y() + roi.rows() - 1));
          OV_LOG(3, String("Discarding result, ") + message);
          refuse(result->faceOutputData->faceId(), RefusalStep::LandmarkRegion, message);
          drop = true;
          break;
        }
      }
    }
    if (!drop)
      kept.push_back(result);
  }
  results = std::move(kept);
  if (results.size() != before)
    OV_LOG(3, String("FaceSearcherV2 constraints reduced %1 results to %2.")
                  .arg(String::number(static_cast<std::uint64_t>(before)),
                       String::number(static_cast<std::uint64_t>(results.size()))));
}

void FaceSearcherV2::Impl::applyResultOptions(FaceSearcherResults& results) const
{
  // Cuts the list from its end, so its order decides who stays. Neither suppression reorders the
  // list it is given, which means that the faces kept are the first ones the search returned and
  // not the nearest ones.
  const std::size_t count = _result_options.resultCount(results.size());
  if (count < results.size()) {
    OV_LOG(3, String("FaceSearcherV2 result options reduced %1 results to %2.")
                  .arg(String::number(static_cast<std::uint64_t>(results.size())),
                       String::number(static_cast<std::uint64_t>(count))));
    results.resize(count);
    refuseMissing(results, RefusalStep::ResultCount);
  }
}

void FaceSearcherV2::Impl::validate(FaceSearcherResults& results)
{
  // Built on first use, as only strict settings ask for validation.
  if (!_eye_validator)
    _eye_validator = _parts.make_validation(_bundle_list);
  const std::size_t before = results.size();
  FaceSearcherResults kept;
  for (const FaceSearcherResultPtr& result : results)
    if (_eye_validator->passes(*result, _settings->min_validation_eye_confidence))
      kept.push_back(result);
  // The comparison is with the kept list, before it replaces the results; the account entries of
  // faces that just fell out are marked here.
  refuseMissing(kept, RefusalStep::EyeValidation);
  if (kept.size() != before)
    OV_LOG(3, String("FaceSearcherV2 validation reduced %1 results to %2.")
                  .arg(String::number(static_cast<std::uint64_t>(before)),
                       String::number(static_cast<std::uint64_t>(kept.size()))));
  results = std::move(kept);
}

// ---- Lips, eyebrows, glasses -----------------------------------------------------------------

namespace {

std::vector<dVector3> corePoints(const FaceSearcherResult& result)
{
  // Returns the head points of ids 0 to 7, so the index equals the id. They come from the output
  // data, which makes this usable only on converted results; a missing one is an error.
  std::vector<dVector3> points;
  const bool ok = collectLandmarkPoints(result.faceOutputData->landmarks(), coreLandmarkIds(), points);
  OV_CHECKCONDITION(ok);
  return points;
}

/// Moves the landmarks of the table that the result holds onto the shape's points.
void applyShape(const ShapeTable& table, const FeatureShape& shape, FaceSearcherResult& result)
{
  // Only landmarks the result already holds are moved and none is added, so addModelLandmarks
  // decides beforehand which points a face has. A shape that is empty or too short leaves the
  // affected landmarks at their model positions.
  for (const auto& [id, index] : table)
    if (result.faceOutputData->hasLandmark(id) && index < shape.h_points.size() &&
        index < shape.l_points.size())
      writeLandmark(result, id, shape.h_points[index], shape.l_points[index]);
}

} // namespace

void FaceSearcherV2::Impl::searchLips(FaceSearcherResults& results)
{
  if (!_mouth_searcher)
    _mouth_searcher = _parts.make_lips(_bundle_list);
  for (const FaceSearcherResultPtr& result : results) {
    // Read anew for each result, before applyShape changes the mouth corners among these points.
    const std::vector<dVector3> core = corePoints(*result);
    const FeatureShape shape = _mouth_searcher->search(*result->videoFrame, headPose(*result), core);
    applyShape(lipTable(), shape, *result);
  }
}

void FaceSearcherV2::Impl::searchEyebrows(FaceSearcherResults& results)
{
  if (!_eyebrow_searcher)
    _eyebrow_searcher = _parts.make_eyebrows(_bundle_list);
  for (const FaceSearcherResultPtr& result : results) {
    const std::vector<dVector3> core = corePoints(*result);
    FeatureShape right, left;
    // The right eyebrow is guided by core points 0 and 1, the left by 2 and 3. These are eye
    // points that the lip step does not move, so the outcome does not depend on whether lips were
    // searched first.
    _eyebrow_searcher->search(*result->videoFrame, headPose(*result), {core[0], core[1]},
                              {core[2], core[3]}, right, left);
    applyShape(rightEyebrowTable(), right, *result);
    applyShape(leftEyebrowTable(), left, *result);
  }
}

void FaceSearcherV2::Impl::searchGlasses(FaceSearcherResults& results)
{
  if (!_glasses_detector)
    _glasses_detector = _parts.make_glasses(_bundle_list);
  for (const FaceSearcherResultPtr& result : results) {
    const std::vector<dVector3> core = corePoints(*result);
    const dEuclidean3D pose = headPose(*result);
    const ov::image::ConstImagePtr<ov::image::GRAY_8U> image =
        result->videoFrame->image().grayImageAtLevel(1);
    const bool glasses = _glasses_detector->wearsGlasses(*image, core, pose);
    // Replaces the not-determined value of newResult by a definite 1 or 0.
    result->faceOutputData->setGlasses(glasses ? 1 : 0);
  }
}

void FaceSearcherV2::Impl::searchFeatures(FaceSearcherResults& results)
{
  // Lips come first: they move the core landmarks 4 and 5, and the glasses step, which is given
  // all core points, then works with the refined mouth corners.
  if (_result_options.define_lip_points)
    searchLips(results);
  if (_result_options.define_eyebrow_points)
    searchEyebrows(results);
  if (_result_options.detect_glasses)
    searchGlasses(results);
}

// ---- Flows -----------------------------------------------------------------------------------

namespace {

bool isKnownLevel(int level)
{
  return level == searchlevel::LEVEL_0 || level == searchlevel::LEVEL_1 ||
         level == searchlevel::LEVEL_2;
}

// The location is a parameter so that the exception names the flow that was called and not this
// helper.
[[noreturn]] void refuseLevel(const ov::exception::SourceLocation& location)
{
  throw ov::exception::NotImplementedException(String("Unimplemented face search level"), location);
}

// Level 2 has no search of its own here. It is the level-1 result with another level number, which
// a later doUpdate reads to choose its path.
void markLevel2(FaceSearcherResults& results)
{
  for (const FaceSearcherResultPtr& result : results)
    result->setSearchLevel(searchlevel::LEVEL_2);
}

} // namespace

std::vector<Level1Face> FaceSearcherV2::Impl::level1Faces(const ov_ks_fsv2::FaceResults& detections) const
{
  std::vector<Level1Face> faces;
  // The pose stays in the camera frame, as the level-1 search expects it. The face count travels
  // along, so that its outputs can be matched to the detections again.
  for (const auto& detection : detections)
    faces.push_back({detection.pose, detection.face_count});
  return faces;
}

void FaceSearcherV2::Impl::releaseDetectionFrames()
{
  // Without this the stored detections would keep the frame alive until the next search. Pose and
  // face count remain, which is what doUpdate needs, and finished results hold their own handle to
  // the frame.
  for (auto& detection : _detections)
    detection.frame.reset();
}

void FaceSearcherV2::Impl::circleSuppression(FaceSearcherResults& results) const
{
  if (results.size() < 2)
    return;
  struct Circle
  {
    dVector2 centre;
    double radius;
  };
  std::vector<Circle> circles;
  FaceSearcherResults kept;
  // Greedy and dependent on order: a result is compared only with those already kept, so of two
  // overlapping faces the earlier in the list survives. A dropped face adds no circle and
  // therefore cannot suppress others.
  for (const FaceSearcherResultPtr& result : results) {
    const ImageTransformChain& chain = ov::facesearch::sourceImageTransformChain(*result);
    const dVector3 w_position = headPose(*result).translation();
    const dVector2 centre = chain.p_from_w(w_position);
    const bool inside = std::any_of(circles.begin(), circles.end(), [&](const Circle& c) {
      return (centre - c.centre).length() < c.radius;
    });
    if (inside)
      continue;
    const double z = chain.c_from_w(w_position)[2];
    // The radius is the number of pixels that 0.1 units span at the depth of the kept head. For a
    // plain pinhole camera of focal length 500 that is 50 pixels at depth 1 and 25 at depth 2, so
    // a second head centred 30 pixels away is dropped in the first case and kept in the second.
    const double radius =
        (chain.p_from_c(dVector3(0.1, 0.0, z)) - chain.p_from_c(dVector3(0.0, 0.0, z))).length();
    circles.push_back({centre, radius});
    kept.push_back(result);
  }
  results = std::move(kept);
}

void FaceSearcherV2::Impl::nearestFirstSuppression(FaceSearcherResults& results) const
{
  if (results.size() < 2)
    return;
  // Sorting by depth lets the nearest face win in circleSuppression. The work is done on a
  // separate list, because the caller's order has to survive for applyResultOptions.
  std::vector<std::pair<double, FaceSearcherResultPtr>> by_depth;
  for (const FaceSearcherResultPtr& result : results)
    by_depth.emplace_back(headDepth(*result), result);
  // Stable: of two results at equal depth the earlier one always wins.
  std::stable_sort(by_depth.begin(), by_depth.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  FaceSearcherResults sorted;
  for (auto& entry : by_depth)
    sorted.push_back(entry.second);
  circleSuppression(sorted);
  const std::set<const FaceSearcherResult*> survivors = [&] {
    std::set<const FaceSearcherResult*> s;
    for (const auto& r : sorted)
      s.insert(r.get());
    return s;
  }();
  // The survivors are matched by address, which holds because both lists share the same result
  // objects. Erasing from the original list keeps its order.
  std::erase_if(results, [&](const FaceSearcherResultPtr& r) { return survivors.count(r.get()) == 0; });
}

void FaceSearcherV2::Impl::accountLevel0(const VideoFramePtr& frame)
{
  // Starts a new account with one entry per detection. It has to run before accountLevel1, refuse
  // and refuseMissing, which only fill in entries that exist.
  _account.faces.clear();
  const ImageTransformChain chain = frame->sourceImage().sourceImage()->transformChain();
  for (const auto& detection : _detections) {
    FaceAccount face;
    face.faceCount = static_cast<std::int32_t>(detection.face_count);
    // Detection poses are in the camera frame, hence the projections from camera and not world
    // coordinates below. As an example of the width, a focal length of 500 at depth 0.7 gives 0.14
    // x 500 / 0.7 = 100 pixels.
    const dVector3 centre = detection.pose.translation();
    face.centre = chain.p_from_c(centre);
    // The pixels that 14 cm, about a face's width, span at the head's depth.
    face.width = (chain.p_from_c(centre + dVector3(0.07, 0.0, 0.0)) - chain.p_from_c(centre - dVector3(0.07, 0.0, 0.0)))
                     .length();
    face.confidence = detection.confidence;
    _account.faces.push_back(std::move(face));
  }
}

void FaceSearcherV2::Impl::accountLevel1(const Level1Outputs& outputs)
{
  // The fewest landmarks the sampling fit starts from.
  constexpr int kFewestLandmarks = 3;
  for (FaceAccount& face : _account.faces) {
    // Matched by face count, as outputs may be null and need not be in the order of the account.
    const auto output = std::find_if(outputs.begin(), outputs.end(), [&](const auto& o) {
      return o && o->face_count == face.faceCount;
    });
    if (output == outputs.end()) {
      face.refused = RefusalStep::Landmarks;
      face.detail = "no level-1 search of the face";
      continue;
    }
    const Level1Output& o = **output;
    face.fitted = o.fitted;
    if (!o.face_frame_features.empty()) {
      // The current frame's detections are the newest of the face's history.
      const auto& features = o.face_frame_features.back();
      for (const auto& detection : features.detector_results) {
        LandmarkFinding finding;
        finding.id = detection.landmarkId;
        if (!detection.candidates.empty())
          finding.response = detection.candidates.front().response;
        face.landmarks.push_back(finding);
      }
      if (o.fitted) {
        // The residual is the mean, over landmarks with both a fitted point and a candidate, of
        // the pixel distance from the projected point to its nearest candidate. Distances of 2, 3
        // and 4 give 3. Landmarks without candidates are left out, so a small residual says
        // nothing about how many were found.
        double sum = 0.0;
        int count = 0;
        for (const auto& detection : features.detector_results) {
          const auto h = o.h_landmarks.find(detection.landmarkId);
          if (detection.candidates.empty() || h == o.h_landmarks.end())
            continue;
          const dVector2 pixel = features.transform_chain.p_from_c(o.c_Rt_h.transformPoint(h->second));
          double nearest = std::numeric_limits<double>::max();
          for (const auto& candidate : detection.candidates)
            nearest = std::min(nearest, (candidate.position - pixel).length());
          sum += nearest;
          ++count;
        }
        // Without a comparable landmark the residual keeps its initial value, and a division by
        // zero is avoided.
        if (count > 0)
          face.fitResidual = sum / count;
      }
    }
    // Separates two causes of a missing fit: with two landmarks found the landmark step is named,
    // with three or more the pose fit is.
    if (!o.fitted)
      face.refused = face.landmarksFound() < kFewestLandmarks ? RefusalStep::Landmarks : RefusalStep::PoseFit;
  }
}

void FaceSearcherV2::Impl::findUnsupportedEyes(const Level1Outputs& outputs)
{
  // Findings hold for one search only; old ones would refuse a face by figures from another frame.
  _unsupported_eyes.clear();
  // The fit counts an eye corner further than its outlier distance from every candidate as
  // missing; an eye is unsupported only with nothing within four times that distance of either
  // corner (about the eye's own width), so that a fit that sits off a found eye is not refused:
  // what this is for is a turned face whose far eye has no candidate anywhere near it. (At twice
  // the distance a held-out face whose nearest eye candidate lay 0.016 off was refused, and its
  // track started eight frames later on a wrongly sized head.)
  const double max_distance = 4.0 * _level1->settings().lsq_optimiser.eyeCornerMaxDistance;
  for (const std::shared_ptr<Level1Output>& output : outputs) {
    if (!output || !output->fitted || output->face_frame_features.empty())
      continue;
    // The current frame's detections are the newest of the face's history; a fit without a
    // record of every reference landmark is not judged.
    const auto& features = output->face_frame_features.back();
    std::vector<dVector3> h_points;
    std::vector<ov_ks_fsv2::facialfeaturedetector::LandmarkDetection> detections;
    for (std::int32_t id : referenceLandmarkIds()) {
      const auto h = output->h_landmarks.find(id);
      const auto d = std::find_if(features.detector_results.begin(), features.detector_results.end(),
                                  [id](const auto& r) { return r.landmarkId == id; });
      // Leaving the loop early makes the point list shorter than the id list, and the size test
      // after the loop uses this to skip the face.
      if (h == output->h_landmarks.end() || d == features.detector_results.end())
        break;
      h_points.push_back(h->second);
      detections.push_back(*d);
    }
    if (h_points.size() != referenceLandmarkIds().size())
      continue;
    using namespace ov_ks_fsv2::facialfeaturedetector;
    const std::optional<UnsupportedEye> eye = unsupportedEye(
        nearestCandidateDistances(h_points, output->c_Rt_h, features.transform_chain, detections), detections,
        max_distance);
    if (!eye)
      continue;
    // An infinite distance means that neither corner had a candidate at all, which reads better as
    // words than as a number.
    const String nearest = std::isinf(eye->nearest) ? String("none found")
                                                    : String("nearest %1").arg(String::number(eye->nearest, 'f', 3));
    // Keyed by face count, the same number that newResult stores as face id and applyConstraints
    // uses for its lookup.
    _unsupported_eyes[output->face_count] =
        String("eye corners %1 and %2: no candidate within %3 of the fit (%4)")
            .arg(String::number(eye->corners[0]), String::number(eye->corners[1]), String::number(max_distance))
            .arg(nearest);
  }
}

void FaceSearcherV2::Impl::refuse(std::int32_t face_count, RefusalStep step, const String& detail) const
{
  // The first refusal stays. Later steps may report the same face again without overwriting the
  // step that really removed it.
  for (FaceAccount& face : _account.faces)
    if (face.faceCount == face_count && face.refused == RefusalStep::None) {
      face.refused = step;
      face.detail = detail.toStdString();
    }
}

void FaceSearcherV2::Impl::refuseMissing(const FaceSearcherResults& results, RefusalStep step) const
{
  for (FaceAccount& face : _account.faces) {
    // Finds the dropped faces by comparison with the list that is left, so it must be called
    // directly after the thinning step it names; called later, it would put the losses of other
    // steps under this one.
    if (face.refused != RefusalStep::None)
      continue;
    const bool kept = std::any_of(results.begin(), results.end(), [&](const FaceSearcherResultPtr& r) {
      return r && r->faceOutputData && r->faceOutputData->faceId() == face.faceCount;
    });
    if (!kept)
      face.refused = step;
  }
}

void FaceSearcherV2::Impl::logFoundResults(const FaceSearcherResults& results) const
{
  // Returns before building any text, so the formatting costs nothing at lower logging levels.
  if (ov::debug::log::loggingLevel() < 3)
    return;
  std::ostringstream text;
  text << "Found " << results.size() << " results\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    text << "#" << i;
    for (int id : {0, 3, 4, 5}) {
      const auto found = results[i]->landmarks.find(id);
      if (found != results[i]->landmarks.end())
        text << " " << found->second[0] << " " << found->second[1];
    }
    text << "\n";
  }
  ov::debug::log::log(3, String(text.str().c_str()), "ov::facesearchv2::FaceSearcherV2::Impl::doSearch");
}

void FaceSearcherV2::Impl::searchLevel1(const VideoFramePtr& frame, FaceSearcherResults& results)
{
  _face_detector->search(frame, _detections);
  OV_LOG(3, String("FaceDetector found %1 face results")
                .arg(String::number(static_cast<std::uint64_t>(_detections.size()))));
  Level1Outputs outputs;
  _level1->search(frame, level1Faces(_detections), outputs);
  OV_LOG(3, String("FaceFacialDetector found %1 face results")
                .arg(String::number(static_cast<std::uint64_t>(outputs.size()))));
  // The account is filled in two passes, first the detections and then what level 1 made of them.
  // The eye findings must also be ready before doSearch applies the constraints.
  accountLevel0(frame);
  accountLevel1(outputs);
  findUnsupportedEyes(outputs);
  FaceSearcherResults found;
  // With no earlier results the option flags choose the lip and eyebrow points. convert places
  // them by the model first, because searchFeatures can only move points that are already there.
  convert(outputs, {}, _result_options.define_lip_points, _result_options.define_eyebrow_points,
          found);
  results = found;
  searchFeatures(results);
}

bool FaceSearcherV2::Impl::doSearch(int level, const VideoFramePtr& frame,
                                    FaceSearcherResults& results)
{
  // An unknown level is refused before the detector runs, so the detections and the account stay
  // as they were.
  if (!isKnownLevel(level))
    refuseLevel(OV_SOURCE_LOCATION());
  if (level == searchlevel::LEVEL_0) {
    _face_detector->search(frame, _detections);
    // applyConstraints also runs on level-0 results and would otherwise refuse faces for eyes
    // judged in an earlier level-1 search.
    _unsupported_eyes.clear();
    accountLevel0(frame);
    convertLevel0(_detections, {}, _result_options.define_lip_points,
                  _result_options.define_eyebrow_points, results);
    // Level 0 keeps the order of the detections when faces overlap, whereas level 1 below prefers
    // the nearest face.
    circleSuppression(results);
    refuseMissing(results, RefusalStep::Suppressed);
  } else {
    searchLevel1(frame, results);
    nearestFirstSuppression(results);
    refuseMissing(results, RefusalStep::Suppressed);
    if (level == searchlevel::LEVEL_2)
      markLevel2(results);
  }
  // Overlap is resolved before the constraints: a face suppressed by a nearer one does not come
  // back when the nearer one then fails a constraint.
  applyConstraints(results);
  applyResultOptions(results);
  // Runs last, on the few results still left, and is skipped at level 0, whose landmarks are only
  // projections of the mean face. As the count limit comes earlier, fewer results than the limit
  // may remain.
  if (level != searchlevel::LEVEL_0 && _settings->strict)
    validate(results);
  releaseDetectionFrames();
  logFoundResults(results);
  // The filter sees the list after all thinning, so refused faces do not enter the history that
  // doTrack continues from.
  _filter.update(frame->upTime(), results);
  return !results.empty();
}

void FaceSearcherV2::Impl::refineLevel1(FaceSearcherResults& results)
{
  // Only level-0 results are searched again. Those already refined are set aside and pass through
  // unchanged.
  FaceSearcherResults level0, others;
  for (const FaceSearcherResultPtr& result : results) {
    if (result->searchLevel() <= searchlevel::LEVEL_0) {
      OV_CHECKCONDITION(result->searchLevel() == searchlevel::LEVEL_0);
      level0.push_back(result);
    } else {
      others.push_back(result);
    }
  }
  if (level0.empty()) {
    results = others;
    return;
  }
  // One single-frame search per distinct frame, frames in the order they first appear.
  std::vector<VideoFramePtr> frames;
  for (const FaceSearcherResultPtr& result : level0)
    if (std::find(frames.begin(), frames.end(), result->videoFrame) == frames.end())
      frames.push_back(result->videoFrame);
  FaceSearcherResults refined;
  for (const VideoFramePtr& frame : frames) {
    std::vector<Level1Face> faces;
    for (const FaceSearcherResultPtr& result : level0) {
      if (result->videoFrame != frame)
        continue;
      const ImageTransformChain& chain = ov::facesearch::sourceImageTransformChain(*result);
      // The level-1 search works from camera poses, so the world pose of the result is converted
      // back with the chain of its own frame.
      faces.push_back({cameraPose(chain, headPose(*result)),
                       static_cast<std::uint32_t>(result->faceOutputData->faceId())});
    }
    Level1Outputs outputs;
    _level1->searchSingleFrame(frame, faces, outputs);
    FaceSearcherResults converted;
    convert(outputs, {}, _result_options.define_lip_points, _result_options.define_eyebrow_points,
            converted);
    // Done frame by frame on the newly converted results only, so that faces refined before are
    // not searched for features a second time.
    searchFeatures(converted);
    refined.insert(refined.end(), converted.begin(), converted.end());
  }
  // The order changes: results that were already refined come first, then the new ones grouped by
  // frame. A level-0 result whose fit failed is missing from the list, so it may also become
  // shorter.
  results = others;
  results.insert(results.end(), refined.begin(), refined.end());
}

bool FaceSearcherV2::Impl::doRefine(int level, FaceSearcherResults& results)
{
  if (!isKnownLevel(level))
    refuseLevel(OV_SOURCE_LOCATION());
  // Results are at least at level 0 already, so there is nothing to refine.
  if (level == searchlevel::LEVEL_0)
    return !results.empty();
  refineLevel1(results);
  if (level == searchlevel::LEVEL_2)
    markLevel2(results);
  if (_settings->strict)
    validate(results);
  return !results.empty();
}

bool FaceSearcherV2::Impl::doUpdate(const VideoFramePtr& frame, FaceSearcherResults& results)
{
  // Needs a list that is not empty. The level of its first result decides for all of them, so
  // results of different levels should not be mixed in one update.
  const int level = results.front()->searchLevel();
  if (!isKnownLevel(level))
    refuseLevel(OV_SOURCE_LOCATION());
  // Selects the stored detections of the faces to follow, in the order of the results. A face
  // whose detection is no longer stored is not passed to the detector and so drops out.
  ov_ks_fsv2::FaceResults detections;
  for (const FaceSearcherResultPtr& result : results)
    for (const auto& detection : _detections)
      if (detection.face_count == static_cast<std::uint32_t>(result->faceOutputData->faceId()))
        detections.push_back(detection);
  _face_detector->update(frame, detections);
  _detections = std::move(detections);

  // Keeps the old results at hand while new ones are built: the converters look up in them which
  // lip and eyebrow points a face had. That is why both flags are passed as false below.
  const FaceSearcherResults earlier = results;
  FaceSearcherResults updated;
  accountLevel0(frame);
  if (level == searchlevel::LEVEL_0) {
    convertLevel0(_detections, earlier, false, false, updated);
    results = updated;
    circleSuppression(results);
    refuseMissing(results, RefusalStep::Suppressed);
  } else {
    Level1Outputs outputs;
    _level1->search(frame, level1Faces(_detections), outputs);
    accountLevel1(outputs);
    convert(outputs, earlier, false, false, updated);
    // The options still decide which feature searches run, but only points carried over from the
    // earlier results are moved. Unlike doSearch, an update applies neither the constraints nor
    // the result count.
    searchFeatures(updated);
    results = updated;
    nearestFirstSuppression(results);
    refuseMissing(results, RefusalStep::Suppressed);
    if (level == searchlevel::LEVEL_2)
      markLevel2(results);
    if (_settings->strict)
      validate(results);
  }
  releaseDetectionFrames();
  _filter.update(frame->upTime(), results);
  return !results.empty();
}

bool FaceSearcherV2::Impl::doTrack(int level, const VideoFramePtr& frame, FaceSearcherResults& results)
{
  // Falls back to full searches when there is nothing to follow, or when the last full search is
  // longer ago than the restart interval. The second case lets faces that entered the picture
  // later be found.
  if (_filter.hasNoResults() ||
      frame->upTime() - _last_full_search > _settings->track_full_frame_restart_interval)
    resetTracking();
  if (_tracking) {
    // Works on clones, so that the update cannot alter the results the filter holds as history.
    results = ov::facesearch::cloneResults(_filter.lastResults());
    const std::size_t tracked = results.size();
    doUpdate(frame, results);
    // A lost face ends tracking for the next call, which searches the full frame again. This call
    // still returns the faces that remain.
    if (results.size() < tracked)
      resetTracking();
  } else {
    doSearch(level, frame, results);
    _last_full_search = frame->upTime();
    ++_consecutive_searches;
    // Tracking begins once the search count reaches the minimum and the latest search found a
    // face. With a minimum of 3, faces in each frame and no reset in between, three calls search
    // and the fourth updates.
    if (!results.empty() &&
        _consecutive_searches >=
            static_cast<unsigned>(_settings->min_number_of_used_frames_temporal_filtering))
      _tracking = true;
  }
  return !results.empty();
}

bool FaceSearcherV2::Impl::doSearchFrames(int level, const std::vector<VideoFramePtr>& frames,
                                          FaceSearcherResults& results)
{
  std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings> kept_settings;
  const int min_frames = _settings->min_number_of_used_frames_temporal_filtering;
  // A short sequence could never reach the required number of frames, so the minimum is lowered
  // for this call: with 5 required and 3 frames given it becomes 3.
  if (min_frames > 0 && frames.size() < static_cast<std::size_t>(min_frames)) {
    kept_settings = _settings->clone();
    const auto lowered = std::static_pointer_cast<FaceSearcherV2AlgorithmSettings>(_settings->clone());
    lowered->min_number_of_used_frames_temporal_filtering = static_cast<int>(frames.size());
    doSetVersionSpecificSettings(lowered);
  }
  const FaceSearchFilter::Settings kept_filter_settings = _filter.settings();
  bool filter_replaced = false;
  // Settings and filter settings come back on every exit.
  RestoreOnUnwind restore([&] {
    if (kept_settings)
      doSetVersionSpecificSettings(kept_settings);
    if (filter_replaced)
      _filter.setSettings(kept_filter_settings);
  });

  // Needs at least one frame, in order of time, as the span is the last time minus the first. A
  // single frame gives a span of zero.
  const ov::timer::PreciseTimeValue span = frames.back()->upTime() - frames.front()->upTime();
  if (span < kept_filter_settings.min_period_to_accept_target_pose ||
      span < kept_filter_settings.min_period_to_accept_non_target_pose) {
    // The filter could not accept a face whose required period exceeds the sequence. For a span of
    // 0.5 s and periods of 1 s and 2 s, a face in the target pose is accepted at once and any
    // other after the full 0.5 s, so the target pose keeps its advantage.
    FaceSearchFilter::Settings lowered = kept_filter_settings;
    lowered.min_period_to_accept_target_pose = ov::timer::PreciseTimeValue();
    lowered.min_period_to_accept_non_target_pose = span;
    _filter.setSettings(lowered);
    filter_replaced = true;
  }

  // Each sequence stands alone: history from earlier calls must not count towards its temporal
  // filtering. The resets come after the settings are lowered, so that the run starts clean under
  // them.
  _face_detector->reset();
  _level1->reset();
  _filter.clear();
  resetTracking();
  for (const VideoFramePtr& frame : frames) {
    results.clear();
    doSearch(level, frame, results);
    _filter.update(frame->upTime(), results);
  }
  // Replaces the results of the last frame by the filter's choice from the whole sequence.
  _filter.pickBestSuitableResults(results);
  // On the normal path the restoration is run openly, so that its failure reaches the caller. The
  // destructor, which swallows such a failure, is left for the exceptional path.
  restore.restoreNow();
  return !results.empty();
}

// ---- The public class ------------------------------------------------------------------------

FaceSearcherV2::FaceSearcherV2(const String& bundle_list)
    : FaceSearcherV2(bundle_list, SearcherParts::defaults())
{
}

// Takes the makers of the searcher's parts from outside, so that other detectors or searches can
// be put in; the constructor above passes the default ones.
FaceSearcherV2::FaceSearcherV2(const String& bundle_list, SearcherParts parts)
    : _impl(std::make_unique<Impl>(bundle_list, std::move(parts)))
{
}

// Defined here, where Impl is a complete type, as the unique pointer needs that to delete it.
FaceSearcherV2::~FaceSearcherV2() = default;

ov::facesearch::FaceSearcherHints FaceSearcherV2::hints() const
{
  return _impl->_hints;
}

ov::facesearch::FaceSearcherConstraints FaceSearcherV2::constraints() const
{
  return _impl->_constraints;
}

ov::facesearch::FaceSearcherResultOptions FaceSearcherV2::resultOptions() const
{
  return _impl->_result_options;
}

std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings> FaceSearcherV2::algorithmSettings() const
{
  // Returns a clone, so changes by the caller take effect only when they are set again and pass
  // the checks.
  return _impl->_settings->clone();
}

const FaceSearchFilter& FaceSearcherV2::resultFilter() const noexcept
{
  // A reference into the living searcher: its content changes with the next search, and it must
  // not be used after the searcher is gone.
  return _impl->_filter;
}

const SearchAccount& FaceSearcherV2::lastSearchAccount() const noexcept
{
  return _impl->_account;
}

void FaceSearcherV2::doSetHints(const ov::facesearch::FaceSearcherHints& hints)
{
  _impl->doSetHints(hints);
}

void FaceSearcherV2::doSetConstraints(const ov::facesearch::FaceSearcherConstraints& constraints)
{
  _impl->doSetConstraints(constraints);
}

void FaceSearcherV2::doSetResultOptions(const ov::facesearch::FaceSearcherResultOptions& result_options)
{
  _impl->_result_options = result_options;
}

void FaceSearcherV2::doSetVersionSpecificSettings(
    const std::shared_ptr<ov::facesearch::FaceSearcherAlgorithmSettings>& settings)
{
  _impl->doSetVersionSpecificSettings(settings);
}

void FaceSearcherV2::doClear()
{
  _impl->doClear();
}

bool FaceSearcherV2::doSearchFrames(int search_level, const std::vector<VideoFramePtr>& video_frames,
                                    FaceSearcherResults& search_results)
{
  return _impl->doSearchFrames(search_level, video_frames, search_results);
}

bool FaceSearcherV2::doTrack(int search_level, const VideoFramePtr& video_frame,
                             FaceSearcherResults& search_results)
{
  return _impl->doTrack(search_level, video_frame, search_results);
}

bool FaceSearcherV2::doSearch(int search_level, const VideoFramePtr& video_frame,
                              FaceSearcherResults& search_results)
{
  return _impl->doSearch(search_level, video_frame, search_results);
}

bool FaceSearcherV2::doRefine(int search_level, FaceSearcherResults& search_results)
{
  return _impl->doRefine(search_level, search_results);
}

bool FaceSearcherV2::doUpdate(const VideoFramePtr& video_frame, FaceSearcherResults& search_results)
{
  return _impl->doUpdate(video_frame, search_results);
}

bool FaceSearcherV2::doFindPreferredResults(FaceSearcherResults& search_results)
{
  // Answers from the filter's history alone, without a new search, so it depends on earlier
  // searches or updates having filled it.
  _impl->_filter.pickBestSuitableResults(search_results);
  return !search_results.empty();
}

} // namespace ov::facesearchv2
