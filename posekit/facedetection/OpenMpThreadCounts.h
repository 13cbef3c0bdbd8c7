#pragma once
// The process-wide thread counts of the face search's parallel loops: the
// level-0 detector's single-frame and frame-sequence searches, the lossy-coding
// segmentation, the level-1 search (whole and single frame), the facial
// features detection and the sampling pose and shape optimiser. Each is 2
// until the version-2 face searcher writes its settings into them; the loops
// read them on every run and pass teamSize to OpenMP as num_threads, so one
// rule holds for every loop: a count of 0 stands for the run time's default,
// a negative count is refused where it is set. Every face searcher of the
// process shares them: the last one to apply its settings sets them for all.
//
// Thread-safe: the counts are atomics, written by the searcher's thread and
// read by the loops of any thread.

#include <atomic>

namespace ov_ks_fsv2 {

/// One loop's thread count, the name it goes by in the settings and the name of
/// its parallel region.
class OpenMpThreadCount
{
public:
  constexpr OpenMpThreadCount(const char* key, const char* region, int requested = 2) noexcept
      : _key(key), _region(region), _requested(requested)
  {
  }
  OpenMpThreadCount(const OpenMpThreadCount&) = delete;
  OpenMpThreadCount& operator=(const OpenMpThreadCount&) = delete;

  /// The name of the count, as the settings call it ("omp_threads_segmentation", ...).
  const char* key() const noexcept { return _key; }
  /// The parallel region's name ("keelsolve.facesearcherv2.facedetector.search_frame", ...).
  const char* region() const noexcept { return _region; }
  /// The count as written: 0 for the run time's default, else the number of threads.
  int requested() const noexcept { return _requested.load(std::memory_order_relaxed); }
  /// - requires: "requested >= 0" (the count stays as it was).
  void setRequested(int requested);
  /// The num_threads of every loop of this count: the run time's default
  /// (omp_get_max_threads()) for 0, else the count.
  int teamSize() const noexcept;

private:
  const char* _key;
  const char* _region;
  std::atomic<int> _requested;
};

extern OpenMpThreadCount omp_threads_face_detector_search;
extern OpenMpThreadCount omp_threads_face_detector_search_frames;
extern OpenMpThreadCount omp_threads_segmentation;
extern OpenMpThreadCount omp_threads_level1_search;
extern OpenMpThreadCount omp_threads_level1_search_single_frame;
extern OpenMpThreadCount omp_threads_detect_features;
extern OpenMpThreadCount omp_threads_pose_shape_optimiser;

} // namespace ov_ks_fsv2
