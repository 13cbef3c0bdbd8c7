/*
 * Turns coarse face poses into landmark-based pose and shape fits, in one frame or over remembered
 * frames. Both searches detect landmarks and run the sampling fit serially, then refine by least
 * squares in a parallel loop that writes one result slot per face. A record's fit_level tracks its
 * progress: 1 after sampling, 2 after least squares in its frame, 3 after joint refinement over
 * several frames. The multi-frame search keeps its records in _history, where a level 3 record
 * supplies the held shape for later frames; the single-frame search uses a local map instead.
 */
#include "posekit/facefeatures/FaceSearcherLevel1V2.h"

#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facefeatures/HeadModelMesh.h"
#include "posekit/facefeatures/ReferencePointIds.h"
#include "posekit/facefeatures/detail/ParallelLoop.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/ExceptionCollector.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <algorithm>

namespace ov_ks_fsv2::facialfeaturedetector {

namespace {

// Also the number of zero weights from which a fresh shape fit starts, so the model and the weight
// vectors must agree on it.
constexpr int kShapeBases = 5;

// The order of these ids is the order of the shape model's points; makeResult pairs the two by
// index.
const std::vector<std::int32_t>& landmarkIds()
{
  return ov_ks_fsv2::facemodel::referencePointLandmarkIds();
}

/// What the first pass of a search leaves for the second, per face.
struct FaceState
{
  bool fitted = false;
  // True while the face's shape weights come from an earlier joint refinement; it decides whether
  // least squares may change them.
  bool shape_from_history = false;
  // Points into the frame's result map and stays null when no landmarks were detected; the map
  // must outlive the parallel loop.
  FaceFrameResult* record = nullptr;
};

// Faces without a result leave a null slot; erasing those keeps the rest in face order.
void removeEmpty(std::vector<std::shared_ptr<Result>>& results)
{
  std::erase_if(results, [](const std::shared_ptr<Result>& r) { return !r; });
}

} // namespace

// Members are initialised in the order of their declaration, so the settings and the shape model
// must stay declared ahead of the history and the features detector that use them.
FaceSearcherLevel1V2::FaceSearcherLevel1V2(const ov_ks_fsv2::kelp::HeadModelMesh& head_model_mesh,
                                           const ov::string::String& bundle_list)
    : _h_shape_model(head_model_mesh.referencePointPCAModel(kShapeBases, landmarkIds())),
      _features_detector(bundle_list, landmarkIds(), _h_shape_model.mean()),
      _history(static_cast<std::size_t>(_settings.history_size))
{
  propagateSettings();
}

FaceSearcherLevel1V2::~FaceSearcherLevel1V2() = default;

void FaceSearcherLevel1V2::setSettings(const Settings& settings)
{
  // Checked before the first assignment, so a refused call leaves settings and history as they
  // were.
  OV_PRECONDITION(settings.history_size > 0);
  _settings = settings;
  _history.set_capacity(static_cast<std::size_t>(_settings.history_size));
  propagateSettings();
}

void FaceSearcherLevel1V2::setConstraints(const ov::facesearch::FaceSearcherConstraints& constraints)
{
  _constraints = constraints;
  propagateSettings();
}

void FaceSearcherLevel1V2::reset()
{
  _history.clear();
}

// Has to run after each change of _settings, since the detector and the least-squares optimiser
// are handed their parts here.
void FaceSearcherLevel1V2::propagateSettings()
{
  _features_detector.setSettings(_settings.features_detector);
  _lsq_optimiser.setSettings(_settings.lsq_optimiser);
}

face_frame_result_map FaceSearcherLevel1V2::detectLandmarks(const ov::camera::VideoFrame& frame,
                                                            const std::vector<Level0Face>& faces)
{
  face_frame_result_map map;
  const ov::image::ImagePyramid& pyramid = frame.sourceImage();
  const ov::image::coords::ImageTransformChain chain = pyramid.sourceImage()->transformChain();
  for (const Level0Face& face : faces) {
    FaceFrameResult record;
    // Must equal the key under which search files the record, because the joint refinement later
    // finds the record again by this time.
    record.time = frame.upTime();
    record.transform_chain = chain;
    // A face whose detection fails gets no entry at all; the searches read a missing entry as not
    // detected.
    if (_features_detector.detectFeatures(pyramid, face.c_Rt_h, record.detector_results))
      map[face.face_count] = std::move(record);
  }
  return map;
}

bool FaceSearcherLevel1V2::fitBySampling(FaceFrameResult& record, bool& shape_from_history) const
{
  bool fitted = false;
  if (shape_from_history) {
    fitted = _sampling_optimiser.computePose(_h_shape_model, record.shape_coeffs,
                                             record.transform_chain, record.detector_results,
                                             record.c_Rt_h);
    // A failed fit with the held shape clears the flag, which both starts the free fit below and
    // makes the later least squares solve for the shape too.
    shape_from_history = fitted;
  }
  if (!shape_from_history) {
    // Zero weights stand for the model's mean shape; this also discards held weights that did not
    // fit.
    record.shape_coeffs.assign(kShapeBases, 0.0);
    fitted = _sampling_optimiser.computePoseAndShape(_h_shape_model, record.transform_chain,
                                                     record.detector_results, record.c_Rt_h,
                                                     record.shape_coeffs);
  }
  // Copied whether or not the fit succeeded, so it mirrors the pose the optimiser left behind.
  record.single_frame_c_Rt_h = record.c_Rt_h;
  if (fitted)
    record.fit_level = 1;
  return fitted;
}

std::shared_ptr<Result> FaceSearcherLevel1V2::makeResult(
    const std::shared_ptr<ov::camera::VideoFrame>& frame, const FaceFrameResult& record,
    std::uint32_t face_count, bool fitted) const
{
  auto result = std::make_shared<Result>();
  std::vector<ov::vector::dVector3> shape;
  _h_shape_model.computeShape(record.shape_coeffs, shape);
  for (std::size_t k = 0; k < shape.size(); ++k)
    result->h_landmarks[landmarkIds()[k]] = shape[k];
  result->shape_coeffs = record.shape_coeffs;
  result->c_Rt_h = record.c_Rt_h;
  result->frame = frame;
  result->face_count = static_cast<std::int32_t>(face_count);
  result->fitted = fitted;
  return result;
}

bool FaceSearcherLevel1V2::search(const std::shared_ptr<ov::camera::VideoFrame>& frame,
                                  const std::vector<Level0Face>& faces,
                                  std::vector<std::shared_ptr<Result>>& results)
{
  OV_PROFILE_CODE_REGION(region, "facesearchv2!private/facialfeaturedetector/"
                                 "facesearcherlevel1v2!FaceSearcherLevel1V2::search!");
  results.clear();
  // Tested ahead of the frame, so a call without faces may pass a null frame.
  if (faces.empty())
    return false;
  OV_PRECONDITION(frame != nullptr);

  face_frame_result_map detected = detectLandmarks(*frame, faces);
  const ov::timer::PreciseTimeValue now = frame->upTime();
  // Looked up only after detection has finished, so an exception there leaves the history
  // unchanged. The states below point into this map, so no entry may be added to or dropped from
  // the history until the parallel loop has ended.
  face_frame_result_map& current = _history[now];
  current = std::move(detected);

  // Pose and shape of every face by sampling, its shape held when a joint refinement of an
  // earlier frame fixed it.
  std::vector<FaceState> states(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    OV_PROFILE_CODE_REGION(iteration, "facesearchv2!private/facialfeaturedetector/"
                                      "facesearcherlevel1v2!FaceSearcherLevel1V2::search!"
                                      "iteration0");
    const auto found = current.find(faces[i].face_count);
    if (found == current.end())
      continue;
    FaceState& state = states[i];
    FaceFrameResult& record = found->second;
    state.record = &record;
    // Runs from newest to oldest and stops at the first joint fit. With earlier frames at levels
    // 3, 3 and 2, oldest first, the shape comes from the middle one.
    for (auto entry = _history.rbegin(); entry != _history.rend(); ++entry) {
      if (entry->first == now)
        continue;
      const auto earlier = entry->second.find(faces[i].face_count);
      if (earlier != entry->second.end() && earlier->second.fit_level == 3) {
        record.shape_coeffs = earlier->second.shape_coeffs;
        state.shape_from_history = true;
        break;
      }
    }
    state.fitted = fitBySampling(record, state.shape_from_history);
  }

  // Least squares in this frame, then jointly over the remembered frames of the face. Each
  // iteration writes only the records of its own face (face counts are distinct).
  std::vector<std::shared_ptr<Result>> slots(faces.size());
  // An exception must not leave an OpenMP region, so the iterations hand theirs to the collector,
  // and the calling thread rethrows after the join.
  ov::thread::openmp::ExceptionCollector collector;
  const auto where = OV_SOURCE_LOCATION();
  const auto face_total = static_cast<std::int64_t>(faces.size());
  static ov::thread::LoopSite site(omp_threads_level1_search.region());
  ov::thread::parallelFor(site, detail::teamSize(omp_threads_level1_search), static_cast<int>(face_total),
                          [&](int n, int) {
    // Once one face has failed, iterations that have not yet started are skipped, as the search
    // will throw anyway.
    if (collector.hasException())
      return;
    detail::runCollected(collector, where, [&] {
      OV_PROFILE_CODE_REGION(iteration, "facesearchv2!private/facialfeaturedetector/"
                                        "facesearcherlevel1v2!FaceSearcherLevel1V2::search!"
                                        "iteration1");
      const auto i = static_cast<std::size_t>(n);
      FaceState& state = states[i];
      if (state.record == nullptr)
        return;
      FaceFrameResult& record = *state.record;
      const std::uint32_t face_count = faces[i].face_count;
      // A face whose sampling fit failed has no usable starting pose, so it skips the refinements
      // but still gets a result marked as not fitted.
      if (state.fitted) {
        state.fitted =
            state.shape_from_history
                ? _lsq_optimiser.computePose(_h_shape_model, record.shape_coeffs,
                                             record.transform_chain, record.detector_results,
                                             record.c_Rt_h)
                : _lsq_optimiser.computePoseAndShape(_h_shape_model, record.transform_chain,
                                                     record.detector_results, record.c_Rt_h,
                                                     record.shape_coeffs);
        // Taken before the joint refinement, which overwrites c_Rt_h but leaves this copy as the
        // pose found from this frame alone.
        record.single_frame_c_Rt_h = record.c_Rt_h;
      }
      if (state.fitted) {
        record.fit_level = 2;
        std::vector<const FaceFrameResult*> face_frame_results;
        // Gathers the face's usable fits, oldest first; the current record is among them because
        // its level has just become 2.
        for (const auto& entry : _history) {
          const auto j = entry.second.find(face_count);
          if (j != entry.second.end() && j->second.fit_level >= 1)
            face_frame_results.push_back(&j->second);
        }
        // One frame has nothing to be refined jointly with. A new face therefore stays at level 2
        // in its first frame; if the joint fit in its second frame succeeds, both records rise to
        // 3 and its third frame starts with a held shape.
        if (face_frame_results.size() >= 2) {
          std::vector<ov::projgeom::Euclidean3D<double>> c_Rt_hs;
          std::vector<double> shape_coeffs;
          // When this fails the result reports not fitted, yet the record keeps level 2 and its
          // single-frame pose, so later frames can still include it.
          state.fitted = _lsq_optimiser.computePoseAndShapeMotion(
              _h_shape_model, face_frame_results, c_Rt_hs, shape_coeffs);
          if (state.fitted) {
            OV_CHECKCONDITION(c_Rt_hs.size() == face_frame_results.size());
            for (std::size_t k = 0; k < face_frame_results.size(); ++k) {
              // The collected pointers are const, so the writable record is fetched again by time
              // and face count; the time is already a key, so this adds no entry.
              face_frame_result_map& face_frame_result_map = _history[face_frame_results[k]->time];
              const auto j = face_frame_result_map.find(face_count);
              OV_CHECKCONDITION(j != face_frame_result_map.end());
              j->second.c_Rt_h = c_Rt_hs[k];
              // The frames share one set of weights and differ only in pose, as a head keeps its
              // shape while it moves.
              j->second.shape_coeffs = shape_coeffs;
              j->second.fit_level = 3;
            }
          }
        }
      }
      // The joint refinement also wrote to this record through the history, so the result carries
      // the refined pose and shape.
      std::shared_ptr<Result> result = makeResult(frame, record, face_count, state.fitted);
      for (const auto& entry : _history) {
        const auto j = entry.second.find(face_count);
        if (j == entry.second.end())
          continue;
        // The cast copies just the detection part of the record. Frames with detections but no fit
        // are listed here and left out of the trail, so the two lists can differ in length and
        // must not be paired by index.
        result->face_frame_features.push_back(static_cast<const FaceFrameFeatures&>(j->second));
        if (j->second.fit_level >= 1)
          result->trail.push_back({entry.first, j->second.c_Rt_h});
      }
      slots[i] = std::move(result);
    });
  });
  // Comes before the results are handed over, so a search that throws here leaves the caller with
  // an empty list.
  collector.rethrow();

  results = std::move(slots);
  removeEmpty(results);
  return !results.empty();
}

bool FaceSearcherLevel1V2::searchSingleFrame(const std::shared_ptr<ov::camera::VideoFrame>& frame,
                                             const std::vector<Level0Face>& faces,
                                             std::vector<std::shared_ptr<Result>>& results)
{
  OV_PROFILE_CODE_REGION(region, "facesearchv2!private/facialfeaturedetector/"
                                 "facesearcherlevel1v2!FaceSearcherLevel1V2::searchSingleFrame!");
  results.clear();
  if (faces.empty())
    return false;
  OV_PRECONDITION(frame != nullptr);
  // The records live in this local map until the function returns, which is long enough for the
  // pointers held in the states.
  face_frame_result_map map = detectLandmarks(*frame, faces);

  std::vector<FaceState> states(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    OV_PROFILE_CODE_REGION(iteration, "facesearchv2!private/facialfeaturedetector/"
                                      "facesearcherlevel1v2!FaceSearcherLevel1V2::"
                                      "searchSingleFrame!iteration0");
    const auto found = map.find(faces[i].face_count);
    if (found == map.end())
      continue;
    states[i].record = &found->second;
    // The flag is still false here, so the fit starts from zero weights and solves for pose and
    // shape together.
    states[i].fitted = fitBySampling(found->second, states[i].shape_from_history);
  }

  std::vector<std::shared_ptr<Result>> slots(faces.size());
  ov::thread::openmp::ExceptionCollector collector;
  const auto where = OV_SOURCE_LOCATION();
  const auto face_total = static_cast<std::int64_t>(faces.size());
  static ov::thread::LoopSite site(omp_threads_level1_search_single_frame.region());
  ov::thread::parallelFor(site, detail::teamSize(omp_threads_level1_search_single_frame),
                          static_cast<int>(face_total), [&](int n, int) {
    if (collector.hasException())
      return;
    detail::runCollected(collector, where, [&] {
      OV_PROFILE_CODE_REGION(iteration, "facesearchv2!private/facialfeaturedetector/"
                                        "facesearcherlevel1v2!FaceSearcherLevel1V2::"
                                        "searchSingleFrame!iteration1");
      const auto i = static_cast<std::size_t>(n);
      // Also covers faces without landmarks, whose record is null and whose fitted flag was never
      // set.
      if (!states[i].fitted)
        return;
      FaceFrameResult& record = *states[i].record;
      const bool fitted = _lsq_optimiser.computePoseAndShape(
          _h_shape_model, record.transform_chain, record.detector_results, record.c_Rt_h,
          record.shape_coeffs);
      record.single_frame_c_Rt_h = record.c_Rt_h;
      // Leaves the slot null, so unlike in the multi-frame search a face that fails least squares
      // drops out of the results.
      if (!fitted)
        return;
      record.fit_level = 2;
      slots[i] = makeResult(frame, record, faces[i].face_count, true);
    });
  });
  collector.rethrow();

  results = std::move(slots);
  removeEmpty(results);
  return !results.empty();
}

} // namespace ov_ks_fsv2::facialfeaturedetector
