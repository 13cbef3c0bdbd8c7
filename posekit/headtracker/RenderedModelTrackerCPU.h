#pragma once
// HeadTrackerPack::RenderedModelTrackerCPU: the rendered-model tracker that does all its
// work on the calling thread and the CPU. Per frame it picks a pyramid level, takes the
// tracking features of the head model at the previous pose from its features cache (or
// renders the model off screen with an OpenGL 1.1 renderer and extracts them), updates the
// level's background estimate, locates the features in the frame, estimates the pose by
// RANSAC, measures the features' motion since the last frame, and keeps the results for
// the frame-to-frame tracker to read.
//
// The four OpenMP thread-count settings are tied to the process-wide counts of their
// loops: a change of one reaches every tracker of the process.
//
// Threading: every operation holds the base's recursive lock for its whole run; the
// renderer draws on the off-screen context of the calling thread.

#include "posekit/foundation/Signal.h"
#include "posekit/headmodel/RenderedHeadModelTracker.h"
#include "posekit/image/Image.h"

#include <map>
#include <memory>
#include <optional>

namespace HeadTrackerPack {

class TrackingFeaturesCache;
class TrackingFeaturesExtractor;
class TrackingFeaturesLocator;
class BackgroundEstimator;

class RenderedModelTrackerCPU : public RenderedHeadModelTracker
{
public:
  /// The images of the rendered model at one pyramid level.
  struct CacheItem
  {
    ov::image::Image<ov::image::GRAY_8U> rendered;
    ov::image::Image<ov::image::GRAY_32F> depth;
    ov::image::Image<ov::image::GRAY_8U> mask;
  };

  /// Makes its OpenGL 1.1 renderer (textures registered when first drawn) and ties the
  /// OpenMP settings, widened to [0, processors], to the process-wide counts.
  explicit RenderedModelTrackerCPU(std::shared_ptr<RdHeadTrackerSettings> settings);
  ~RenderedModelTrackerCPU() override;

  bool usesGpu() const override { return false; }
  /// Forgets the last frame, the features, the level, the poses, the view and the
  /// background; the features cache stays.
  void reset() override;
  void track(const std::shared_ptr<CameraPack::VideoFrame>& frame,
             const ov::projgeom::dEuclidean3D& previous_pose,
             const ov::projgeom::dEuclidean3D& predicted_pose) override;
  void setHeadModel(
      const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model) override;

  /// "Rendered Image", "Depth Buffer" (depth 0 to 1 as 0 to 255) and, once the level has
  /// one, "Background Estimate"; empty before the first frame.
  DebugImages debugImages() const override;
  /// - requires (fatal): "_last_frame", then "_last_pyramid_level".
  ov::image::coords::ImageTransformChain transformChain() const override;
  std::pair<std::int32_t, std::int32_t> searchWindowSize() const override;
  std::vector<TrackingFeature> trackingFeatures() const override;
  std::size_t numTrackingFeatures() const override;
  std::vector<TrackingFeature> inlierFeatures() const override;
  std::size_t numInlierFeatures() const override;
  /// The mean grey value of the last frame's level image over the template squares of the
  /// inliers; 128 without a frame or inliers.
  /// - requires (fatal): "_last_pyramid_level", "cache_item!=_cache.end()".
  double brightness() const override;

  /// The RANSAC pose of the last frame (camera coordinates of its level image), if any.
  std::optional<ov::projgeom::dEuclidean3D> ransacPose() const;
  /// The level of the last frame, if any.
  std::optional<std::int32_t> lastPyramidLevel() const;

private:
  void work(std::int32_t level, const ov::image::Image<ov::image::GRAY_8U>& level_image, CacheItem& item,
            const ov::projgeom::dEuclidean3D& previous_pose,
            const ov::projgeom::dEuclidean3D& predicted_pose, int& view);

  void onOmpFeatureLocations();
  void onOmpFeaturesMotion();
  void onOmpCandidateVertices();
  void onOmpRansacMinimise();

  std::map<std::int32_t, std::shared_ptr<CacheItem>> _cache;
  std::vector<TrackingFeature> _tracking_features;
  std::vector<TrackingFeature> _inlier_features;
  std::shared_ptr<CameraPack::VideoFrame> _last_frame;
  std::pair<std::int32_t, std::int32_t> _search_window_size{0, 0};
  std::optional<std::int32_t> _last_pyramid_level;
  std::int32_t _model_index = 0;
  std::optional<ov::projgeom::dEuclidean3D> _ransac_pose;
  std::optional<ov::projgeom::dEuclidean3D> _predicted_camera_pose;
  std::unique_ptr<TrackingFeaturesCache> _features_cache;
  std::unique_ptr<TrackingFeaturesExtractor> _features_extractor;
  std::unique_ptr<TrackingFeaturesLocator> _features_locator;
  std::unique_ptr<BackgroundEstimator> _background_estimator;
  ov::pattern::signalslot::Slot<void()> _omp_feature_locations_slot;
  ov::pattern::signalslot::Slot<void()> _omp_features_motion_slot;
  ov::pattern::signalslot::Slot<void()> _omp_candidate_vertices_slot;
  ov::pattern::signalslot::Slot<void()> _omp_ransac_minimise_slot;
};

} // namespace HeadTrackerPack
