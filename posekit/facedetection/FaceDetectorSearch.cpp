// The level-0 detector's multi-frame search and update: the frame-result
// cache, faces built from all cached raw results, and known faces refitted
// from their own.

#include "posekit/facedetection/FaceDetector.h"

#include "posekit/facedetection/FaceResultSelection.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/detail/ParallelJobs.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <algorithm>
#include <set>

namespace ov_ks_fsv2::facedetector {

namespace {

/// The size of the image the frame search scanned.
ov::vector::iVector2 searchedImageSize(const ov::camera::VideoFrame& frame)
{
  return frame.image().sourceImageSize();
}

void sortFaceResults(std::vector<FaceResult>& face_results)
{
  std::stable_sort(face_results.begin(), face_results.end(), faceResultPrecedes);
}

} // namespace

bool FaceDetector::search(const std::vector<FramePtr>& frames, SearchState& state)
{
  static ov::debug::profiling::ProfileEvent event{
      "facesearchv2!private/facedetector/facedetector!FaceDetector::search!"};
  const ov::debug::profiling::CodeRegion region(&event);
  if (!_enabled)
    return false;
  OV_PRECONDITION(!frames.empty() && frames.front());

  FrameResult& frame_result = _frame_result_cache[frames.front()->upTime()];
  searchFrame(frames, frame_result);
  copyCachedFrameResults(state);
  if (frame_result.raw_results.empty() ||
      state.frame_results.size() < _settings.min_number_of_used_frames_temporal_filtering) {
    state.face_results.clear();
    return false;
  }
  searchFrames(frames, state.frame_results, state.face_results);
  for (const FrameResult& cached : state.frame_results)
    _frame_result_cache[cached.time] = cached;
  pushFaceHistory(state.face_results, _face_result_history);
  return !state.face_results.empty();
}

bool FaceDetector::update(const std::vector<FramePtr>& frames, SearchState& state)
{
  static ov::debug::profiling::ProfileEvent event{
      "facesearchv2!private/facedetector/facedetector!FaceDetector::update!"};
  const ov::debug::profiling::CodeRegion region(&event);
  if (!_enabled)
    return false;
  OV_PRECONDITION(!frames.empty() && frames.front());
  if (state.face_results.empty())
    return false;
  // One cached frame leaves nothing to follow a face over: the frame is searched whole.
  if (_settings.number_of_frames_temporal_filtering <= 1)
    return search(frames, state);

  // The new state is built apart and taken over at the end, so that a failure leaves the
  // caller's state as it was.
  const std::vector<FaceResult>& old_face_results = state.face_results;
  SearchState next;
  FrameResult& frame_result = _frame_result_cache[frames.front()->upTime()];
  // The refits take the new raw results as the newest cached frame's: an older cached frame
  // cannot be updated.
  OV_PRECONDITION(&frame_result == &_frame_result_cache.back().second);
  std::vector<std::vector<RawResultIndex>> raw_result_indices_vec;
  searchFrame(frames, old_face_results, frame_result, raw_result_indices_vec);
  copyCachedFrameResults(next);
  if (frame_result.raw_results.empty() ||
      next.frame_results.size() < _settings.min_number_of_used_frames_temporal_filtering) {
    state = std::move(next);
    return false;
  }
  searchFrames(frames, old_face_results, raw_result_indices_vec, next.frame_results,
               next.face_results);

  std::set<std::uint32_t> old_face_counts;
  for (const FaceResult& face_result : old_face_results)
    old_face_counts.insert(face_result.face_count);
  std::erase_if(next.face_results, [&](const FaceResult& face_result) {
    return old_face_counts.count(face_result.face_count) == 0;
  });

  for (const FrameResult& cached : next.frame_results)
    _frame_result_cache[cached.time] = cached;
  pushFaceHistory(next.face_results, _face_result_history);
  state = std::move(next);
  return !state.face_results.empty();
}

void FaceDetector::searchFrames(const std::vector<FramePtr>& frames,
                                std::vector<FrameResult>& frame_results,
                                std::vector<FaceResult>& face_results)
{
  const FramePtr& frame = frames.front();
  face_results.clear();
  FaceGroups face_groups;
  segmentFrames(searchedImageSize(*frame), frame_results, face_groups);
  const FrameResultMap frame_result_map = makeFrameResultMap(frame_results);
  FaceResultMap face_result_map;
  initialFaceResults(frame, face_groups, frame_results, frame_result_map, face_result_map);
  mergeFaceResults(frame, frame_results, frame_result_map, face_result_map);
  currentFaceResults(frame, face_result_map, face_results);
  sortFaceResults(face_results);
  const FrameResultMap frame_result_map_paranoid = makeFrameResultMap(frame_results);
  OV_POSTCONDITION(frame_result_map == frame_result_map_paranoid);
}

void FaceDetector::searchFrames(
    const std::vector<FramePtr>& frames, const std::vector<FaceResult>& old_face_results,
    const std::vector<std::vector<RawResultIndex>>& raw_result_indices_vec,
    std::vector<FrameResult>& frame_results, std::vector<FaceResult>& face_results)
{
  OV_PRECONDITION(old_face_results.size() == raw_result_indices_vec.size());
  const FramePtr& frame = frames.front();
  face_results.clear();
  const FrameResultMap frame_result_map = makeFrameResultMap(frame_results);
  const ov::vector::iVector2 image_size = searchedImageSize(*frame);

  // Each job reads the shared frame results and writes only the labels and face counts of the
  // raw results of its own face.
  const int job_count = static_cast<int>(old_face_results.size());
  // Each job's results, joined in job order afterwards, so that their order before the
  // sort does not hang on which job ends first.
  std::vector<std::vector<FaceResult>> job_results(old_face_results.size());

  // New face counts are reserved in job order, so that they do not depend on which job draws
  // first: job i draws from a block of as many counts as it has new raw results (a face that
  // needs a new count holds one of them at least), and the blocks are closed up afterwards.
  const std::uint32_t first_count = _face_counter.currentFaceCount();
  std::vector<FaceCounter> job_counters(old_face_results.size());
  std::vector<std::uint32_t> block_starts(old_face_results.size());
  std::uint32_t reserved = first_count;
  for (std::size_t i = 0; i < job_counters.size(); ++i) {
    block_starts[i] = reserved;
    job_counters[i].setCurrentFaceCount(reserved);
    reserved += static_cast<std::uint32_t>(raw_result_indices_vec[i].size());
  }

  static ov::thread::LoopSite site(omp_threads_face_detector_search_frames.region());
  detail::runParallelJobs(
      site, omp_threads_face_detector_search_frames, job_count >= 2,
      ov::exception::SourceLocation(__LINE__, __FILE__,
                                    "ov_ks_fsv2::facedetector::FaceDetector::searchFrames"),
      job_count, [&](int i) {
        const std::vector<RawResultIndex>& new_raw_result_indices = raw_result_indices_vec[i];
        // Without an earlier frame (one frame cached) the face cannot be refitted.
        if (new_raw_result_indices.empty() || frame_results.size() < 2)
          return;
        FaceGroups face_groups;
        segment(image_size, old_face_results[i].face_count, new_raw_result_indices, frame_results,
                face_groups);
        FaceResultMap face_result_map;
        facedetector::initialFaceResults(face_groups, frame_results,
                                         faceResultFitter(frame, frame_results, frame_result_map),
                                         job_counters[i], _confidence_curve, face_result_map);
        OV_CHECKCONDITION(job_counters[i].currentFaceCount() <=
                          block_starts[i] + new_raw_result_indices.size());
        mergeFaceResults(frame, frame_results, frame_result_map, face_result_map);
        currentFaceResults(frame, face_result_map, job_results[i]);
      });
  for (const std::vector<FaceResult>& current : job_results)
    face_results.insert(face_results.end(), current.begin(), current.end());

  // Close up the blocks: the counts drawn, in job order, follow the counter without gaps, as
  // one job after the other would have drawn them.
  std::vector<std::uint32_t> final_count(reserved - first_count, 0);
  std::uint32_t issued = first_count;
  for (std::size_t i = 0; i < job_counters.size(); ++i)
    for (std::uint32_t c = block_starts[i] + 1; c <= job_counters[i].currentFaceCount(); ++c)
      final_count[c - first_count - 1] = ++issued;
  const auto close_up = [&](std::uint32_t& face_count) {
    if (face_count > first_count)
      face_count = final_count[face_count - first_count - 1];
  };
  for (FrameResult& frame_result : frame_results)
    for (RawResult& raw_result : frame_result.raw_results)
      close_up(raw_result.face_count);
  for (FaceResult& face_result : face_results)
    close_up(face_result.face_count);
  _face_counter.setCurrentFaceCount(issued);
  sortFaceResults(face_results);
  const FrameResultMap frame_result_map_paranoid = makeFrameResultMap(frame_results);
  OV_POSTCONDITION(frame_result_map == frame_result_map_paranoid);
}

void FaceDetector::copyCachedFrameResults(SearchState& state) const
{
  state.frame_results.clear();
  state.frame_results.reserve(_frame_result_cache.size());
  for (const auto& entry : _frame_result_cache)
    state.frame_results.push_back(entry.second);
}

} // namespace ov_ks_fsv2::facedetector
