#pragma once
// HeadTrackerPack::SearcherV2: one step of the search for a lost head. It draws a head pose
// hypothesis from the discretised pose matrix, has the head pose evaluator test and refine
// it against the frame, and accepts the refined pose only when more features than
// minFoundFeatures agree with it, the head faces the camera (pose limits) and its depth lies
// strictly between 0.2 and 4.5 metres. Tracked poses feed the matrix.
//
// The searcher renders with an OpenGL 1.1 renderer of its own, whose drawing context is
// bound to the calling thread for each rendering.
//
// Not thread-safe: its search worker calls everything under the worker's lock.

#include "posekit/headmodel/PoseLimits.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"

#include <memory>

namespace CameraPack {
class VideoFrame;
}
namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace HeadTrackerPack {

class DiscretizedPoseMatrix;
class HeadPoseEvaluator;
class SearchStateV2Settings;

class SearcherV2
{
public:
  /// Default settings shared by the searcher, its matrix (rotations ±90°, depths 0.2 to 4.5 m)
  /// and its evaluator; pose limits with clip planes 0.2 and 4.5 and a largest head-to-camera
  /// angle of 120°.
  SearcherV2();
  ~SearcherV2();
  SearcherV2(const SearcherV2&) = delete;
  SearcherV2& operator=(const SearcherV2&) = delete;

  /// One step: true, with pose set to the accepted refined pose (head to world), or false
  /// with pose untouched. An empty matrix logs "Pose out of bounds when trying to generate
  /// head pose hypothesis. Are the camera lens parameters correct?". A frame rate that is not
  /// positive (a camera that has not measured it yet) draws nothing and logs a warning once
  /// per searcher.
  bool search(const std::shared_ptr<CameraPack::VideoFrame>& frame, double frame_rate,
              ov::projgeom::dEuclidean3D& pose);

  /// Whether a refined pose with this many inliers passes the acceptance tests for chain.
  bool accepts(unsigned inliers, const ov::projgeom::dEuclidean3D& refined,
               const ov::image::coords::ImageTransformChain& chain) const;

  /// One more visit of a tracked pose.
  void addPose(const ov::projgeom::dEuclidean3D& pose);
  void initialiseFromPose(const ov::projgeom::dEuclidean3D& pose);
  void setReferencePose(const ov::projgeom::dEuclidean3D& pose);
  void setHeadModel(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model);
  const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& headModel() const;
  /// The evaluator's rendering of the last hypothesis.
  const ov::image::Image<ov::image::GRAY_8U>& renderedImage() const;
  /// Shared with the matrix and the evaluator.
  void setSettings(const std::shared_ptr<SearchStateV2Settings>& settings);
  const std::shared_ptr<SearchStateV2Settings>& settings() const noexcept { return _settings; }
  void setPoseLimits(const PoseLimits& limits) { _pose_limits = limits; }
  const PoseLimits& poseLimits() const noexcept { return _pose_limits; }

  const DiscretizedPoseMatrix& poseMatrix() const noexcept { return *_pose_matrix; }
  const HeadPoseEvaluator& evaluator() const noexcept { return *_evaluator; }

private:
  std::shared_ptr<SearchStateV2Settings> _settings;
  std::unique_ptr<DiscretizedPoseMatrix> _pose_matrix;
  std::unique_ptr<HeadPoseEvaluator> _evaluator;
  PoseLimits _pose_limits;
  bool _rate_warning_given = false;
};

} // namespace HeadTrackerPack
