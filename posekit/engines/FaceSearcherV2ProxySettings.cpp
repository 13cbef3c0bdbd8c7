/*
 * Holds the version-2 search's tuning values and the choice of model coefficients, and turns them
 * into a settings record and a model selection text. The constructor registers the parameters,
 * fits the thread counts to the machine and fills the coefficient list from the resource bundles
 * it finds. After that, changes pass through notifyParameterChanged, which keeps the two frame
 * counts consistent and marks the group changed. The processor then compares modelSelection with
 * the text its searcher was built from, and takes algorithmSettings when a new hand-over is due.
 */
#include "posekit/engines/FaceSearcherV2ProxySettings.h"

#include "platform/openmp/OpenMpRuntime.h"
#include "posekit/facedetection/ModelResourceBundleLists.h"
#include "posekit/facesearchv2/FaceSearcherV2AlgorithmSettings.h"
#include "posekit/foundation/Lock.h"

#include <initializer_list>

namespace ov::engine {

using ov::string::String;

namespace {

// The range of 1 to 1 is provisional; the constructor widens it once the number of OpenMP threads
// is known.
Property::ParamInt threadCountParameter(const char* loop)
{
  return Property::ParamInt(1, 1, 1, std::string("OpenMP threads for ") + loop);
}

} // namespace

FaceSearcherV2ProxySettings::FaceSearcherV2ProxySettings()
    : _epsilon_2d_clustering(0.01f, 0.001f, 0.05f, "epsilon_2d_clustering_fd"),
      _min_raw_responses_per_face(5, 1, 20, "min_raw_responses_per_face_fd"),
      _motion_prediction_factor(0.25f, 0.0f, 1.0f, "motion_prediction_factor_fd"),
      _motion_search_factor(1.5f, 1.0f, 4.0f, "motion_search_factor_fd"),
      _search_update_motion_detection(true, "search_update_motion_detection"),
      _frames_temporal_filtering(10, 1, 30, "number_of_frames_temporal_filtering"),
      _min_used_frames_temporal_filtering(2, 1, 30, "min_used_number_of_frames_temporal_filtering"),
      _max_temporal_filtering_period(0.0f, 0.0f, 5.0f, "max_temporal_filtering_period"),
      _disable_gpu_acceleration(true, "disable_gpu_acceleration"), _strict(false, "strict"),
      _coefficient_set(0, "coefficient_set"),
      _thread_counts{threadCountParameter("FaceDetector search"),
                     threadCountParameter("FaceDetector search frames"),
                     threadCountParameter("FaceSearcherLevel1V2 search"),
                     threadCountParameter("FaceSearcherLevel1V2 search single frame"),
                     threadCountParameter("FacialFeaturesDetectorV2 detect features"),
                     threadCountParameter("SamplingPoseShapeOptimiser compute jobs"),
                     threadCountParameter("LossyCodingSegmentation")},
      _track_full_frame_restart_interval(2, 1, 300, "track_full_frame_restart_interval")
{
  // The coupling reads one count while the other's change holds the lock.
  shareLockWithParameters();
  for (Property::ParameterBase* parameter : std::initializer_list<Property::ParameterBase*>{
           &_epsilon_2d_clustering, &_min_raw_responses_per_face, &_motion_prediction_factor,
           &_motion_search_factor, &_search_update_motion_detection, &_frames_temporal_filtering,
           &_min_used_frames_temporal_filtering, &_max_temporal_filtering_period,
           &_disable_gpu_acceleration, &_strict, &_coefficient_set})
    addParameter(parameter, true);
  for (Property::ParamInt& count : _thread_counts)
    addParameter(&count, true);
  addParameter(&_track_full_frame_restart_interval, true);

  const int max_threads = ::platform::openmp::maxThreads();
  // On a machine reporting 8 threads each count may then run from 0 to 8, and the initial 1 lies
  // inside that range.
  for (Property::ParamInt& count : _thread_counts)
    count.setRange(0, max_threads, false);
  loadCoefficientSets();
  // Comes last, so a new group reports no change whatever the steps above did to the flag. The
  // processor's setter marks the group when it takes it over.
  _settings_changed.store(false);
}

FaceSearcherV2ProxySettings::~FaceSearcherV2ProxySettings() = default;

// Offers one entry per level-0 bundle, its value being its position in the list. For variants a,
// default and b the values are 0, 1 and 2, and entry 1 is selected; without a variant called
// default the first entry is. All bundles are kept in _bundles, not just level 0, because the
// selection methods search the whole list.
void FaceSearcherV2ProxySettings::loadCoefficientSets()
{
  _bundles = ov::facesearch::findResourceBundles(ov::facesearchv2::faceSearcherV2LibraryName());
  const auto level0 = ov::facesearch::level0ResourceBundles(_bundles);
  std::vector<Property::ParamEnum::Entry> entries;
  std::size_t selected = 0;
  for (std::size_t i = 0; i < level0.size(); ++i) {
    const std::string variant = level0[i].first.toStdString();
    if (variant == "default")
      selected = i;
    entries.push_back({variant, static_cast<std::int32_t>(i)});
  }
  // Keeps the list from being empty. The negative value is what selectedVariant tests to tell this
  // entry from a real variant.
  if (entries.empty())
    entries.push_back({kNoCoefficients, -1});
  _coefficient_set.setEnums(entries);
  _coefficient_set.selectEntry(selected);
}

void FaceSearcherV2ProxySettings::notifyParameterChanged(Property::ParameterBase* /*parameter*/)
{
  ov::thread::Lock lock(&_mutex);
  // The correction is this group's own change, made without notify.
  const int frames = _frames_temporal_filtering.value();
  // The minimum may not exceed the number of frames. With 10 frames, raising the minimum to 15
  // brings it back to 10; lowering the frames to 1 pulls a minimum of 2 down to 1, and raising
  // them again does not restore it. Both ranges are 1 to 30, so the corrected value is in range.
  if (frames < _min_used_frames_temporal_filtering.value())
    _min_used_frames_temporal_filtering.set(frames, false, false);
  _settings_changed.store(true);
}

std::shared_ptr<ov::facesearchv2::FaceSearcherV2AlgorithmSettings>
FaceSearcherV2ProxySettings::algorithmSettings()
{
  ov::thread::Lock lock(&_mutex);
  // Each call makes a new record, so later parameter changes do not reach one that was already
  // handed over.
  auto settings = std::make_shared<ov::facesearchv2::FaceSearcherV2AlgorithmSettings>();
  settings->epsilon_2d_clustering = _epsilon_2d_clustering.value();
  settings->min_raw_responses_per_face = _min_raw_responses_per_face.value();
  settings->motion_prediction_factor = _motion_prediction_factor.value();
  settings->motion_search_factor = _motion_search_factor.value();
  settings->search_update_motion_detection = _search_update_motion_detection.value();
  settings->number_of_frames_temporal_filtering = _frames_temporal_filtering.value();
  settings->min_number_of_used_frames_temporal_filtering = _min_used_frames_temporal_filtering.value();
  settings->max_temporal_filtering_period =
      ov::timer::PreciseTimeValue(static_cast<double>(_max_temporal_filtering_period.value()));
  settings->disable_gpu_acceleration = _disable_gpu_acceleration.value();
  settings->strict = _strict.value();
  settings->track_full_frame_restart_interval =
      ov::timer::PreciseTimeValue(static_cast<double>(_track_full_frame_restart_interval.value()));
  // The indices rely on the order in which the constructor lists the loops: index 2 is the level-1
  // search, index 6 the segmentation. A loop inserted in the middle there shifts the assignments
  // after it.
  settings->omp_threads_face_detector_search = _thread_counts[0].value();
  settings->omp_threads_face_detector_search_frames = _thread_counts[1].value();
  settings->omp_threads_level1_search = _thread_counts[2].value();
  settings->omp_threads_level1_search_single_frame = _thread_counts[3].value();
  settings->omp_threads_detect_features = _thread_counts[4].value();
  settings->omp_threads_pose_shape_optimiser = _thread_counts[5].value();
  settings->omp_threads_segmentation = _thread_counts[6].value();
  return settings;
}

// Takes no lock itself; both callers already hold it, so the value and the name come from the same
// selection.
std::optional<String> FaceSearcherV2ProxySettings::selectedVariant()
{
  if (_coefficient_set.value() < 0)
    return std::nullopt;
  return String(_coefficient_set.selectedName());
}

std::vector<ov::io::ResourceBundleInfo> FaceSearcherV2ProxySettings::selectedCoefficientSet()
{
  ov::thread::Lock lock(&_mutex);
  std::vector<ov::io::ResourceBundleInfo> selected;
  const std::optional<String> variant = selectedVariant();
  if (!variant)
    return selected;
  // One variant can match several bundles, and all of them are returned in the order they were
  // found.
  for (const ov::io::ResourceBundleInfo& bundle : _bundles) {
    if (bundle.variantName() == *variant)
      selected.push_back(bundle);
  }
  return selected;
}

// The processor compares this text with its previous one and builds a new searcher when they
// differ, so the text must change only when the selected coefficients do.
String FaceSearcherV2ProxySettings::modelSelection()
{
  ov::thread::Lock lock(&_mutex);
  const std::optional<String> variant = selectedVariant();
  if (!variant)
    return String();
  return String(ov::facesearch::resourceBundleCoefficientString(_bundles, *variant));
}

} // namespace ov::engine
