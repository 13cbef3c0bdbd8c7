#pragma once
// The level-0 (whole-frame) face detector of the version-2 face search. It runs
// its window cascade over image pyramids at a grid of rolls and depths, keeps
// the raw responses of the last frames in a frame-result cache, groups them
// into faces, fits a motion model to each face and follows the faces it knows
// from frame to frame.
//
// The model (roll step, depth factor and cascade) is read once, in the
// constructor, from the level-0 model bundle that the bundle list chooses. A
// bundle that is not installed leaves the detector disabled: search and
// update then return false at once, while settings, constraints, hints and
// face counts still work. Whether the detector is enabled never changes.
//
// Ownership: the detector owns its model, its caches, its motion detector and
// its face history; a SearchState belongs to the caller and is only passed in.
//
// Threading: bound to one thread at a time (the face searcher's caller).
// Inside search and update the frame scans and refits run as OpenMP parallel
// loops; only the steps documented as reentrant are called from them.
// Not copyable.

#include "posekit/facedetection/CachedPyramid.h"
#include "posekit/facedetection/DiscretisedPoseGrid.h"
#include "posekit/facedetection/FaceCountConfidence.h"
#include "posekit/facedetection/FaceCounter.h"
#include "posekit/facedetection/FaceDetectorSettings.h"
#include "posekit/facedetection/FaceHistory.h"
#include "posekit/facedetection/FaceResult.h"
#include "posekit/facedetection/FaceResultMerging.h"
#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/facedetection/FaceSearcherHints.h"
#include "posekit/facedetection/ForgetfulCache.h"
#include "posekit/facedetection/FrameResult.h"
#include "posekit/facedetection/RawResult.h"
#include "posekit/facedetection/RawResultExtraction.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/String.h"
#include "posekit/image/Image.h"
#include "posekit/learning/ImageClassificationCascade.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/IRect2D.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace ov::camera {
class VideoFrame;
} // namespace ov::camera

namespace ov::image::coords {
class ImageTransformChain;
} // namespace ov::image::coords

namespace ov_ks_fsv2::motiondetector {
class MotionDetectorV1;
} // namespace ov_ks_fsv2::motiondetector

namespace ov_ks_fsv2::facedetector {

struct FaceDetectorTestAccess;
namespace detail {
class DetectionBufferPool;
} // namespace detail

/// The cached frames' results by frame time; the values point into one frame-result vector,
/// which must outlive the map.
using FrameResultMap = std::map<ov::timer::PreciseTimeValue, const FrameResult*>;

/// The map of `frame_results`, one entry per frame time (a repeated time keeps its first).
FrameResultMap makeFrameResultMap(const std::vector<FrameResult>& frame_results);

class FaceDetector
{
public:
  using Settings = FaceDetectorSettings;
  using FramePtr = std::shared_ptr<ov::camera::VideoFrame>;
  using FrameResultCache =
      ov_ks_fsv2::container::ForgetfulCache<ov::timer::PreciseTimeValue, FrameResult>;

  /// What search and update hand back to their caller and take in again: the faces of the
  /// last step and a copy of the cached frame results, oldest first.
  struct SearchState
  {
    std::vector<FaceResult> face_results;
    std::vector<FrameResult> frame_results;
  };

  /// Reads the level-0 model of the bundle that `bundle_list` chooses for facesearchv2_level0
  /// ("resource_facesearchv2_level0_" + variant, "default" without an entry), through the
  /// model resource registry, from ":/" + bundle + "/face_detector_coefficient". Without that
  /// resource the detector is disabled and logs the warning "Face searching level 0 disabled
  /// - no resources could be loaded". With it, the motion detector takes the frame count, the
  /// minimum of used frames and the cascade's window size as its patch size.
  /// - throws the model reader's LoadException for a resource that is present but unreadable.
  explicit FaceDetector(const ov::string::String& bundle_list);
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  /// Searches the first of `frames` whole into the cached frame result of its up time (a new
  /// one for a new frame, the reused one for a cached time) and builds faces over the cached
  /// frames into `state` once the cache holds min_number_of_used_frames_temporal_filtering
  /// frames. True when faces were found; then the raw results' labels and face counts are
  /// written back into the cache and the history gains the faces. A frame without raw results
  /// stays cached, empties the face results and returns false. False at once, with `state`
  /// untouched, while disabled.
  /// - requires: "!frames.empty() && frames.front()";
  /// - throws std::out_of_range "key is out of range" for a frame older than the newest
  ///   cached one and not cached itself (the cache unchanged, `state` untouched).
  bool search(const std::vector<FramePtr>& frames, SearchState& state);
  /// Searches the first of `frames` around the faces of `state` and refits each of them over
  /// the cached frames: the faces that keep their face count are the new face results; a face
  /// whose windows gave no raw result, and a result that took another face count, are dropped.
  /// False at once while disabled, and without searching for a state without faces. With a
  /// temporal window of one frame there is nothing to refit over: the frame is searched whole
  /// (search). On an exception `state` is as it was.
  /// - requires and throws as search;
  /// - requires: the frame is the newest cached one or newer
  ///   ("&frame_result == &_frame_result_cache.back().second"; a frame entered then stays
  ///   cached).
  bool update(const std::vector<FramePtr>& frames, SearchState& state);

  /// Empties the frame-result cache (its period limit stays) and the face history and clears
  /// the motion detector. The face count and the pyramids stay.
  void reset();

  const Settings& settings() const noexcept { return _settings; }
  /// Checks `settings` (checkFaceDetectorSettings; a refusal changes nothing). A new frame
  /// count goes to the motion detector with the new minimum of used frames and resizes the
  /// face history and the frame-result cache, each keeping its newest entries; an unchanged
  /// one leaves all three alone. Then the settings are taken and the period limit applied: a
  /// non-zero period limits the cache's time span (which may forget frames at once), zero
  /// removes the limit (nothing forgotten comes back).
  void setSettings(const Settings& settings);

  const ov::facesearch::FaceSearcherConstraints& constraints() const noexcept
  {
    return _constraints;
  }
  void setConstraints(const ov::facesearch::FaceSearcherConstraints& constraints)
  {
    _constraints = constraints;
  }
  const ov::facesearch::FaceSearcherHints& hints() const noexcept { return _hints; }
  void setHints(const ov::facesearch::FaceSearcherHints& hints) { _hints = hints; }

  std::uint32_t currentFaceCount() const noexcept { return _face_counter.currentFaceCount(); }
  /// - requires: "current_face_count >= _current_face_count".
  void setCurrentFaceCount(std::uint32_t current_face_count);

  // The single-frame searches (FaceDetectorFrameSearch.cpp). Each prepares `frame_result`
  // first: the frame's up time and the chain of its gray image, no raw results and no
  // response regions; its search areas are only appended to. The jobs, one (roll, depth) scan
  // each, run in a parallel loop of omp_threads_face_detector_search threads and are joined
  // in job order, so the frame result never depends on the thread count. The first exception
  // of a job is rethrown after the loop, with no raw result added; the pyramids are released
  // after every search, also after a failed one.

  /// The pyramid of roll `roll_index`, holding the first frame's gray image (rolls within
  /// ±3°, both bounds open) or that image turned about its centre by -rolls[roll_index],
  /// linearly, into an image of the frame's size whose chain still maps each pixel to the
  /// camera direction it shows. Made once a search under the cached pyramid's mutex; the jobs
  /// of one roll share it. Thread-safe among the jobs of one search.
  /// - checks: "roll_index < _pyramids.size()",
  ///   "cached_pyramid.has_source_image == pyramid.hasSourceImage()".
  const ov::image::ImagePyramid&
  buildPyramid(const FramePtr& frame, const std::vector<double>& rolls, std::uint32_t roll_index);

  /// The full-frame search of the first of `frames`: nothing for a frame below 24 × 20 pixels
  /// (or without an image). The regions are the whole frame or, with
  /// search_update_motion_detection, the motion detector's regions and, unless those are
  /// exactly the whole frame, the regions around the faces of the history, united where they
  /// overlap. Every region is scanned at
  /// every roll of the roll grid and every depth of the depth grid, the largest depth first;
  /// each region other than the whole frame is recorded as a search area where it holds a
  /// cascade window in the detection image, and skipped where it does not.
  /// - requires: "!frames.empty() && frames.front()".
  void searchFrame(const std::vector<FramePtr>& frames, FrameResult& frame_result);

  /// The search around `face_results`: each face's pose predicted at the frame's up time
  /// (motion_prediction_factor of the way from its pose to its motion model's), scanned in a
  /// window around it at the grid rolls and depths near the prediction. A raw result whose
  /// response region covers most of the predicted centre's 3 × 3 neighbourhood carries the
  /// face's face count. `raw_result_indices_vec` gets one list per face result, in order: the
  /// indices (frame index 0) of the raw results its windows found.
  /// - requires: "!frames.empty() && frames.front()";
  /// - checks: "it != c_Rt_hs.end()", "raw_result_indices_vec.size() == face_results.size()",
  ///   "raw_result_count == frame_result.raw_results.size()".
  void searchFrame(const std::vector<FramePtr>& frames, const std::vector<FaceResult>& face_results,
                   FrameResult& frame_result,
                   std::vector<std::vector<RawResultIndex>>& raw_result_indices_vec);

  // The multi-frame steps of search and update (FaceDetectorSearch.cpp).

  /// Faces from all raw results of `frame_results` (the cached frames, oldest first): the
  /// segmentation into face groups, one face result per face count, merged where two are one
  /// face, then those of the first frame's up time that are confident enough, in the face
  /// result order. The raw results' labels and face counts are written into `frame_results`.
  /// - ensures: "frame_result_map == frame_result_map_paranoid" (no frame result moved).
  void searchFrames(const std::vector<FramePtr>& frames, std::vector<FrameResult>& frame_results,
                    std::vector<FaceResult>& face_results);
  /// Each old face refitted from its own raw results: its earlier ones and the new ones of
  /// `raw_result_indices_vec` (frame index 0, the newest of `frame_results`), one job per face
  /// in a parallel loop of omp_threads_face_detector_search_frames threads (forked for two
  /// faces or more), the results appended in one critical section and then put in the face
  /// result order. A face without new raw results, or with no earlier frame to refit it over,
  /// gives nothing. New face counts are handed out in job order, whatever the thread count.
  /// - requires: "old_face_results.size() == raw_result_indices_vec.size()";
  /// - ensures: "frame_result_map == frame_result_map_paranoid".
  void searchFrames(const std::vector<FramePtr>& frames,
                    const std::vector<FaceResult>& old_face_results,
                    const std::vector<std::vector<RawResultIndex>>& raw_result_indices_vec,
                    std::vector<FrameResult>& frame_results, std::vector<FaceResult>& face_results);
  /// The state's frame results become copies of the cached ones, oldest first.
  void copyCachedFrameResults(SearchState& state) const;

  // The steps of search and update, public so that each can be tested on its own.

  /// The cascade's window as raw results need it.
  const DetectionWindow& detectionWindow() const noexcept { return _detection_window; }

  /// Fits a motion model to the face group and fills `face_result`: the model (no motion for
  /// one distinct frame time, linear for two to four, quadratic for five or more, fitted by QR
  /// least squares to every raw result of the group's dominant scale, scaleClusterForFit under
  /// the settings' depth_fit_scale_gap, so frames with more responses weigh more), its trail
  /// (one pose per distinct frame time of the whole group, in increasing time), `pose` (the
  /// trail's last), `frame` and `raw_result_count` (the whole group's). Face count and confidence
  /// are left alone. Returns false, leaving `face_result` unchanged, when the least-squares solve
  /// fails or a fitted coefficient is not finite (non-finite raw results).
  /// - requires: "!face_group.empty()"; every index names a raw result of `frame_results`
  ///   and every frame time of the group is a key of `frame_result_map`;
  /// - ensures: "!face_result.trail.empty()",
  ///   "face_result.trail.front().second <= face_result.trail.back().second".
  /// Reentrant on distinct face results.
  bool searchFace(const FramePtr& frame, const std::vector<FrameResult>& frame_results,
                  const FaceGroup& face_group, const FrameResultMap& frame_result_map,
                  FaceResult& face_result) const;

  /// Whether the motion model of `face_result_a` explains the raw results of `face_group_b`
  /// (the group of `face_result_b`) about as well as b's own trail: false as soon as, at one
  /// trail time t of b, a's predicted depth leaves `z_range` (near, far) or the root mean
  /// square image distance of the group's responses at t to a's prediction, e_A, is at least
  /// `max_ratio` times that to b's trail pose, e_B. An empty trail is consistent.
  /// - checks "!l_locations.empty()" (the group has responses at every trail time of b).
  bool isMotionConsistent(const std::vector<FrameResult>& frame_results,
                          const FrameResultMap& frame_result_map, const FaceResult& face_result_a,
                          const FaceResult& face_result_b, const FaceGroup& face_group_b,
                          const std::pair<double, double>& z_range, double max_ratio) const;

  /// Appends to `regions`, for each face count of the face history in increasing order, the
  /// bounding pixel rectangle (through `transform_chain`) of a square of 1.2 ×
  /// motion_search_factor window extents on the face plane around its newest pose. Nothing
  /// for an empty history.
  void predictedFaceRegions(const ov::image::coords::ImageTransformChain& transform_chain,
                            std::vector<ov::geom::iRect2D>& regions) const;

  /// Copies into `cropped` (pixels and chain) the part of `level_image` covered by a square of
  /// motion_search_factor window extents around `predicted_pose`, turned in the face plane by
  /// c_roll (radians) minus the pose's roll, so that it lines up with the level's rotation.
  /// Returns false, leaving `cropped` untouched, when that part lies outside the level or is
  /// narrower or lower than the cascade window. Reentrant: it only reads the detector.
  bool cropAroundPredictedFace(const ov::image::Image<ov::image::GRAY_8U>& level_image,
                               const ov::projgeom::dEuclidean3D& predicted_pose, double c_roll,
                               ov::image::Image<ov::image::GRAY_8U>& cropped) const;

  // Segmentation of the raw results and the face results built from it
  // (FaceDetectorSegmentation.cpp, FaceDetectorFaceResults.cpp). `image_size` is the (columns,
  // rows) of the searched frame's source image; `frame` the current video frame.

  /// The segmentation of all raw results of all cached frames into face groups, with the
  /// detector's clustering settings and current face count (segmentFrames of
  /// SegmentationData.h).
  void segmentFrames(const ov::vector::iVector2& image_size,
                     std::vector<FrameResult>& frame_results, FaceGroups& face_groups) const;
  /// The segmentation of one known face with the new frame's raw results (segment of
  /// SegmentationData.h).
  void segment(const ov::vector::iVector2& image_size, std::uint32_t face_count,
               const std::vector<RawResultIndex>& new_raw_result_indices,
               std::vector<FrameResult>& frame_results, FaceGroups& face_groups) const;

  /// One face result per face count from the face groups, fitted with searchFace; new face
  /// counts are drawn from the detector's (initialFaceResults of FaceResultMerging.h).
  void initialFaceResults(const FramePtr& frame, const FaceGroups& groups_by_label,
                          std::vector<FrameResult>& frame_results,
                          const FrameResultMap& frame_result_map, FaceResultMap& face_results);
  /// Merges the face results that are one face (mergeFaceResults of FaceResultMerging.h), the
  /// motion consistency judged within the depth range of the frame's source image under the
  /// constraints.
  void mergeFaceResults(const FramePtr& frame, std::vector<FrameResult>& frame_results,
                        const FrameResultMap& frame_result_map, FaceResultMap& face_results) const;
  void tryMergeFaceResults(const FramePtr& frame, std::uint32_t face_count0,
                           std::uint32_t face_count1, std::vector<FrameResult>& frame_results,
                           const FrameResultMap& frame_result_map,
                           FaceResultMap& face_results) const;
  /// Appends the face results of the frame (seen at its up time) that are at least
  /// min_level0_head_position_confidence confident.
  void currentFaceResults(const FramePtr& frame, const FaceResultMap& face_results,
                          std::vector<FaceResult>& output) const;

  /// The grid rolls (radians) and grid depths of the level-0 model around predicted poses
  /// (DiscretisedPoseGrid.h).
  void computeCDiscretisedRoll(const std::vector<ov::projgeom::dEuclidean3D>& poses,
                               PosesByGridValue& c_roll_map, std::vector<double>& c_rolls) const;
  void computeCDiscretisedZ(const std::vector<ov::projgeom::dEuclidean3D>& poses,
                            PosesByGridValue& c_z_map, std::vector<double>& c_zs) const;

private:
  friend struct FaceDetectorTestAccess;

  /// searchFace and isMotionConsistent over these frames, for the face result steps.
  FaceResultFitter faceResultFitter(const FramePtr& frame,
                                    const std::vector<FrameResult>& frame_results,
                                    const FrameResultMap& frame_result_map) const;

  using Times = std::vector<ov::timer::PreciseTimeValue>;

  void applyPeriodLimit();

  bool searchFaceNoMotion(const FramePtr& frame, const std::vector<FrameResult>& frame_results,
                          const FaceGroup& face_group, const Times& times,
                          const FrameResultMap& frame_result_map, FaceResult& face_result) const;
  bool searchFaceLinearMotion(const FramePtr& frame, const std::vector<FrameResult>& frame_results,
                              const FaceGroup& face_group, const Times& times,
                              const FrameResultMap& frame_result_map,
                              FaceResult& face_result) const;
  bool searchFaceQuadraticMotion(const FramePtr& frame,
                                 const std::vector<FrameResult>& frame_results,
                                 const FaceGroup& face_group, const Times& times,
                                 const FrameResultMap& frame_result_map,
                                 FaceResult& face_result) const;
  /// Least squares over the design rows [1, dt, dt²] cut to `order` + 1 columns.
  bool fitMotion(const FramePtr& frame, const std::vector<FrameResult>& frame_results,
                 const FaceGroup& face_group, const Times& times,
                 const FrameResultMap& frame_result_map, unsigned order,
                 FaceResult& face_result) const;
  /// Coefficients of x, y, ln z and roll, in this order.
  using Coefficients = std::array<FaceMotionModel::Polynomial, 4>;
  /// Stores the model of these coefficients from the first of `times`, its trail and the rest
  /// of the result; false, storing nothing, when a coefficient is not finite.
  bool completeFaceResult(const FramePtr& frame, const FaceGroup& face_group, const Times& times,
                          const FrameResultMap& frame_result_map, const Coefficients& coefficients,
                          FaceResult& face_result) const;

  Settings _settings;
  ov::facesearch::FaceSearcherConstraints _constraints;
  ov::facesearch::FaceSearcherHints _hints;
  double _roll_step_deg = 0.0;
  double _depth_factor = 0.0;
  ov::learning::cascade::ImageClassificationCascade _cascade;
  /// The cascade's window and its orientation made canonical, shared by every raw result and
  /// motion model.
  DetectionWindow _detection_window;
  FrameResultCache _frame_result_cache;
  FaceCounter _face_counter;
  CachedPyramids _pyramids;
  /// The detection images the search jobs write, kept from frame to frame.
  std::unique_ptr<detail::DetectionBufferPool> _detection_buffers;
  std::unique_ptr<ov_ks_fsv2::motiondetector::MotionDetectorV1> _motion_detector;
  FaceHistory _face_result_history;
  bool _enabled = false;
  FaceCountConfidence _confidence_curve;
};

} // namespace ov_ks_fsv2::facedetector
