#pragma once
// HeadTrackerPack::RdHeadTrackerV3: follows the head from frame to frame. Per frame the
// installed rendered-model tracker renders the head model at the last pose, locates its
// tracking features in the frame and keeps the ones its robust estimate accepts; the pose
// minimiser that "headPoseMinimizerType" names refines the pose from them, and six tests,
// in this order, decide whether the frame counts as tracked:
//  1. the minimiser found a pose;
//  2. a reference point of the head model's mesh lies inside the view volume;
//  3. the head faces the camera (the pose limits' test);
//  4. the found fraction of the located features is not below "minTrackFraction";
//  5. the found features are not fewer than "minTrackFeatures";
//  6. the tracking confidence (the found features' score sum over the located count) is not
//     below "trackingConfidenceThreshold".
// With "debugMode" on, the first failing test is logged. A tracked frame extends the run,
// the poses of the next two frames are predicted by the last frame's motion, and once more
// than "minTrackingFrames" frames are tracked the automatic head model updater may improve
// the head model.
//
// The minimiser is built on the first frame and again whenever its type setting changes; a
// failed minimisation keeps the poses, a later failed test keeps the minimiser's pose.
//
// Threading: track, endTracking, startTracking and setHeadModelUpdater run on the tracking
// thread. The accessors and drawTrackingFeatures take the recursive lock, so that settings,
// head model and pose limits may be replaced from other threads while tracking runs.

#include "posekit/headtracker/RdHeadTracker.h"
#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
}
namespace videoLib {
class OverlayData;
}

namespace HeadTrackerPack {

class AutoInitThread;
class AutomaticHeadModelUpdater;
class HeadModelBuilderThread;
class HeadModelTracker;
template <typename T> class PoseMinimizerInterface;

class RdHeadTrackerV3 : public RdHeadTracker
{
public:
  /// Makes the head model updater on both threads; the poses the identity; pose limits with
  /// the planes 0.2 and 4.5 m and the largest head-to-camera angle 2π/3. The velocity limits
  /// of the settings, which this tracker does not use, are made inactive.
  RdHeadTrackerV3(const std::shared_ptr<AutoInitThread>& auto_init_thread,
                  const std::shared_ptr<HeadModelBuilderThread>& head_model_builder,
                  const std::shared_ptr<RdHeadTrackerSettings>& settings);
  ~RdHeadTrackerV3() override;

  /// Resets the rendered-model tracker, the face search of auto-initialisation and the
  /// minimiser (kept); the count 0 and every pose the start pose.
  void startTracking(const ov::projgeom::dEuclidean3D& pose) override;
  /// The rendered-model tracker's inliers of the frame through endTracking.
  /// - requires (fatal): "head_model_tracker" (one is installed).
  std::shared_ptr<HeadTrackerData> track(const Frame& frame) override;

  /// Also hands the settings to the rendered-model tracker.
  void setSettings(const std::shared_ptr<RdHeadTrackerSettings>& settings) override;
  /// Also hands the model to the rendered-model tracker and to the updater.
  void setHeadModel(const HeadModel& head_model) override;
  /// The rendered-model tracker's; 128 without one.
  double brightness() const override;
  PoseLimits poseLimits() const override;
  void setPoseLimits(const PoseLimits& limits) override;
  std::uint32_t numTrackedFrames() const override;
  ov::projgeom::dEuclidean3D currentPose() const override;
  /// The rendered-model tracker's; empty without one.
  DebugImages debugImages() const override;

  std::shared_ptr<AutomaticHeadModelUpdater> headModelUpdater() const;
  /// The updater already held does nothing; another one gets both threads and the head
  /// model.
  void setHeadModelUpdater(const std::shared_ptr<AutomaticHeadModelUpdater>& updater);
  ov::projgeom::dEuclidean3D predictedPose() const;
  /// The prediction for the frame after the next one.
  ov::projgeom::dEuclidean3D predictedPose2() const;
  /// Estimates the frame's pose from the features, runs the six tests and returns the
  /// frame's record (state 4; valid when tracked; the minimiser's pose whatever the
  /// outcome).
  std::shared_ptr<HeadTrackerData> endTracking(const std::vector<TrackingFeature>& features,
                                               const Frame& frame);

  /// Installs the rendered-model tracker.
  void setHeadModelTracker(const std::shared_ptr<HeadModelTracker>& tracker);
  std::shared_ptr<HeadModelTracker> headModelTracker() const;
  /// The minimiser of the last frame; empty before the first.
  std::shared_ptr<PoseMinimizerInterface<double>> poseMinimizer() const;
  /// Keeps the vectorised cost functions out of the minimisers built from now on (to
  /// compare the two forms); off by default.
  void setForbidSSE(bool forbid);

  /// True as soon as one point, placed by pose and taken through the chain, passes the
  /// pose limits' view-volume test for an image of imageSize (columns, rows).
  bool isAnyPointInsideViewVolume(const ov::image::coords::ImageTransformChain& chain,
                                  const ov::projgeom::dEuclidean3D& pose,
                                  const std::vector<ov::vector::dVector3>& points,
                                  const ov::vector::iVector2& imageSize) const;
  /// Draws the rendered-model tracker's features of the last frame, mapped from its level's
  /// pixels to lens-image coordinates, in green when found, else white when their score
  /// exceeds "correlationThreshold", else red. Mode 1: a cross at the predicted position.
  /// Mode 0: with "debugMode" a blue segment from there to the found position (score above
  /// 0) and a white cross at the predicted position; then a cross in the feature's colour at
  /// the found position. With "debugMode", both modes add the search window (green) and the
  /// template square (red) around the pixel (25, 25).
  void drawTrackingFeatures(int mode, videoLib::OverlayData& overlay) const;

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace HeadTrackerPack
