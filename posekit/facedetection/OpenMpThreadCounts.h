#pragma once
// The process-wide thread counts of the face search's parallel loops: the
// level-0 detector's single-frame and frame-sequence searches, the lossy-coding
// segmentation, the level-1 search (whole and single frame), the facial
// features detection and the sampling pose and shape optimiser. Each is 2
// until the version-2 face searcher writes its settings into them; the loops
// read them on every run and pass them to OpenMP as num_threads. Every face
// searcher of the process shares them: the last one to apply its settings
// sets them for all.
//
// Thread-safe: the counts are atomics, written by the searcher's thread and
// read by the loops of any thread.

#include <atomic>

namespace ov_ks_fsv2 {

/// One loop's thread count and the name it goes by.
class OpenMpThreadCount
{
public:
  constexpr explicit OpenMpThreadCount(const char* key, int requested = 2) noexcept
      : _key(key), _requested(requested)
  {
  }
  OpenMpThreadCount(const OpenMpThreadCount&) = delete;
  OpenMpThreadCount& operator=(const OpenMpThreadCount&) = delete;

  /// The name of the count, as the settings call it ("omp_threads_segmentation", ...).
  const char* key() const noexcept { return _key; }
  /// The count as written, whatever its value.
  int requested() const noexcept { return _requested.load(std::memory_order_relaxed); }
  void setRequested(int requested) noexcept
  {
    _requested.store(requested, std::memory_order_relaxed);
  }
  /// The team size for num_threads: the count, or 1 for a count below 1 (which OpenMP refuses).
  int numThreads() const noexcept
  {
    const int n = requested();
    return n < 1 ? 1 : n;
  }
  /// The team size of a loop that takes a count of 0 for the run time's default
  /// (omp_get_max_threads()); any other count as numThreads.
  int teamSize() const noexcept;

private:
  const char* _key;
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
