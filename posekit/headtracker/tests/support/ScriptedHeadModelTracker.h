#pragma once
// Test support: a rendered-model tracker that renders nothing. Its features are the model
// points projected through the frame's chain at the head pose the test's scene gives for
// the frame, located exactly, with their motion since the scene's pose of the frame before;
// a frame the scene gives no pose has no features. Options add located features that were
// not found, set the scores, and the numbers the frame-to-frame tracker reads back. Every
// call it receives is counted.

#include "posekit/headmodel/HeadModelTracker.h"
#include "posekit/numerics/Vector.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace headtracker_testing {

class ScriptedHeadModelTracker : public HeadTrackerPack::HeadModelTracker
{
public:
  using Pose = ov::projgeom::dEuclidean3D;
  /// The true head-to-world pose of a frame; none for a frame meant to fail.
  using Scene = std::function<std::optional<Pose>(const CameraPack::VideoFrame&)>;

  ScriptedHeadModelTracker(std::shared_ptr<HeadTrackerPack::RdHeadTrackerSettings> settings, Scene scene);

  bool usesGpu() const override { return false; }
  void reset() override;
  void track(const std::shared_ptr<CameraPack::VideoFrame>& frame, const Pose& previous_pose,
             const Pose& predicted_pose) override;
  void setHeadModel(
      const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model) override;

  DebugImages debugImages() const override { return images; }
  /// The last frame's chain; an empty chain before one.
  ov::image::coords::ImageTransformChain transformChain() const override;
  std::pair<std::int32_t, std::int32_t> searchWindowSize() const override { return window; }
  std::vector<TrackingFeature> trackingFeatures() const override;
  std::size_t numTrackingFeatures() const override;
  std::vector<TrackingFeature> inlierFeatures() const override;
  std::size_t numInlierFeatures() const override;
  /// `headBrightness` after a frame with features, else 128.
  double brightness() const override;

  Scene scene;
  /// Head-frame points, metres (the front of a head-sized ellipsoid).
  std::vector<ov::vector::dVector3> points;
  /// The found features' location score.
  float score = 1.0f;
  /// Located features that were not found, with this score, after the found ones.
  std::size_t unfound = 0;
  float unfoundScore = 0.0f;
  /// Run on the frame's features last, to shape them further.
  std::function<void(std::vector<TrackingFeature>&)> edit;
  std::pair<std::int32_t, std::int32_t> window{40, 40};
  double headBrightness = 90.0;
  DebugImages images;

  // What it was asked.
  int resets = 0;
  int tracks = 0;
  std::vector<std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>> modelsSet;
  /// The head model held at each track.
  std::vector<std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>> modelsTracked;
  std::vector<Pose> previousPoses;
  std::vector<Pose> predictedPoses;

private:
  std::vector<TrackingFeature> _features;
  std::optional<Pose> _last_truth;
  std::optional<ov::image::coords::ImageTransformChain> _chain;
};

} // namespace headtracker_testing
