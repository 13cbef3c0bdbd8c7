#pragma once
// The level-1 search of the version-2 face searcher: for every face the level-0 detector
// found in a frame it detects the nine facial landmarks under the face's level-0 pose, fits
// the head pose and the five shape weights of the head model's landmark shape model to
// them, first by sampling (SamplingPoseShapeOptimiser) and then by robust least squares
// (LSQPoseShapeOptimiser), and, in the multi-frame search, refines pose and shape jointly
// over the recent frames in which it fitted the same face. A face keeps its shape from frame
// to frame once it has been refined jointly.
//
// Bound to one thread: a search runs on the caller's thread, with its per-face refinements
// in an OpenMP team of omp_threads_level1_search (or _search_single_frame) threads (0: the
// run time's default) joined before it returns. The head model mesh is read only during
// construction; results hold the frame they were found in.

#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/facedetection/ForgetfulCache.h"
#include "posekit/facefeatures/FaceFrameResult.h"
#include "posekit/facefeatures/FacialFeaturesDetectorV2.h"
#include "posekit/facefeatures/LSQPoseShapeOptimiser.h"
#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/facefeatures/SamplingPoseShapeOptimiser.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/foundation/String.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ov::camera {
class VideoFrame;
}
namespace ov_ks_fsv2::kelp {
class HeadModelMesh;
}

namespace ov_ks_fsv2::facialfeaturedetector {

/// One face the level-0 detector found.
struct Level0Face
{
  /// Level-0 head pose, head model to camera.
  ov::projgeom::Euclidean3D<double> c_Rt_h;
  /// The face's identity, stable over frames.
  std::uint32_t face_count = 0;
};

/// The fits of the faces of one frame by face count.
using face_frame_result_map = std::map<std::uint32_t, FaceFrameResult>;

/// The level-1 result of one face.
struct Result
{
  struct TrailEntry
  {
    ov::timer::PreciseTimeValue time;
    ov::projgeom::Euclidean3D<double> c_Rt_h;
  };

  /// Head-model positions of landmarks 0 to 7 and 500 for the fitted shape.
  std::map<std::int32_t, ov::vector::dVector3> h_landmarks;
  std::vector<double> shape_coeffs;
  ov::projgeom::Euclidean3D<double> c_Rt_h;
  std::shared_ptr<ov::camera::VideoFrame> frame;
  std::int32_t face_count = 0;
  /// Whether the last fitting step run for the face succeeded.
  bool fitted = false;
  /// Multi-frame search only: the face's detections in every remembered frame, oldest first.
  std::vector<FaceFrameFeatures> face_frame_features;
  /// Multi-frame search only: the face's pose in every remembered frame in which it was
  /// fitted, oldest first.
  std::vector<TrailEntry> trail;
};

class FaceSearcherLevel1V2
{
public:
  struct Settings
  {
    FacialFeaturesDetectorV2::Settings features_detector;
    LSQPoseShapeOptimiser::Settings lsq_optimiser;
    /// Frames the multi-frame search remembers.
    std::int32_t history_size = 10;
  };

  /// The landmark shape model of 5 bases for the ids 0 to 7 and 500 from the mesh, the
  /// features detector with its models from the bundle list (disabled when they are missing:
  /// every search then finds nothing), default settings and an empty history.
  /// - throws what the mesh and the features detector throw.
  FaceSearcherLevel1V2(const ov_ks_fsv2::kelp::HeadModelMesh& head_model_mesh,
                       const ov::string::String& bundle_list);
  ~FaceSearcherLevel1V2();

  const Settings& settings() const noexcept { return _settings; }
  /// Stores the settings, passes them on and resizes the history (a smaller history keeps its
  /// newest entries).
  /// - requires: "settings.history_size > 0"; a failure changes nothing.
  void setSettings(const Settings& settings);
  const ov::facesearch::FaceSearcherConstraints& constraints() const noexcept { return _constraints; }
  void setConstraints(const ov::facesearch::FaceSearcherConstraints& constraints);

  /// Forgets every remembered frame.
  void reset();

  /// Searches the faces in the frame (its up-time and source pyramid) and remembers the fits
  /// under the frame's up-time, replacing an entry of that time. results is replaced by one
  /// result per face whose landmarks were detected, fitted or not, in face order.
  /// - requires: "frame != nullptr" when there are faces.
  /// - returns whether there is a result; false without touching the history for no faces.
  /// - throws std::out_of_range "key is out of range" for a frame older than the newest one
  ///   remembered and not remembered itself, before anything is fitted; the first exception of
  ///   the per-face refinements after all of them ended.
  bool search(const std::shared_ptr<ov::camera::VideoFrame>& frame,
              const std::vector<Level0Face>& faces, std::vector<std::shared_ptr<Result>>& results);

  /// The same for the frame alone: neither reads nor writes the history, and gives results
  /// only for the faces it fitted (without detections or trail).
  bool searchSingleFrame(const std::shared_ptr<ov::camera::VideoFrame>& frame,
                         const std::vector<Level0Face>& faces,
                         std::vector<std::shared_ptr<Result>>& results);

  /// The remembered frames, oldest first.
  using History = ov_ks_fsv2::container::ForgetfulCache<ov::timer::PreciseTimeValue,
                                                        face_frame_result_map>;
  const History& history() const noexcept { return _history; }

private:
  void propagateSettings();
  face_frame_result_map detectLandmarks(const ov::camera::VideoFrame& frame,
                                        const std::vector<Level0Face>& faces);
  /// The sampling fit of a record: with its shape held when shape_from_history (cleared when
  /// that fails), else from zero weights; fit level 1 when it succeeds.
  bool fitBySampling(FaceFrameResult& record, bool& shape_from_history) const;
  std::shared_ptr<Result> makeResult(const std::shared_ptr<ov::camera::VideoFrame>& frame,
                                     const FaceFrameResult& record, std::uint32_t face_count,
                                     bool fitted) const;

  Settings _settings;
  ov::facesearch::FaceSearcherConstraints _constraints;
  ov_ks_fsv2::kelp::LinearShapeModel3D _h_shape_model;
  FacialFeaturesDetectorV2 _features_detector;
  SamplingPoseShapeOptimiser _sampling_optimiser;
  LSQPoseShapeOptimiser _lsq_optimiser;
  History _history;
};

} // namespace ov_ks_fsv2::facialfeaturedetector
