#pragma once
// HeadTrackerPack::AutomaticHeadModelUpdater: improves the head model while
// the head is tracked. When the head is seen, with a tracking confidence above
// 0.4, from a direction the model's views do not cover yet, the frame becomes
// a new view of the model and the builder fits the model again; the fitted
// parameters are adopted on the call that finds the build done.
//
// The view direction of a camera-from-head pose P is (x / |z|, y / |z|), with
// (x, y, z) the camera's position in head coordinates (the translation of
// P⁻¹); its azimuth is atan(x / |z|) and its elevation -atan(y / |z|), in
// degrees. A frame is wanted when
// - its direction lies strictly between 25 and 35 degrees from the nearest
//   view's, at an azimuth within ±75 and an elevation strictly between 0 and
//   50 degrees; or
// - the reference view (the view nearest the direction (0, -0.2), slightly
//   below straight ahead) lies more than 8 degrees to the side while the frame
//   is within 8 degrees of straight ahead, at an elevation strictly between 0
//   and 20 degrees.
// A wanted view that the model does not accept (the head not wholly inside
// the image) is dropped, and later frames are tried again.
//
// Threading: bound to the tracker's thread. The builder works on the same
// model object; views are added only while the builder is idle.

#include "posekit/headtracker/HeadModelUpdaterInterface.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace HeadTrackerPack {

class AutoInitThread;
class HeadModelBuilderThread;

class AutomaticHeadModelUpdater : public HeadModelUpdaterInterface
{
public:
  /// Keeps both threads; no head model, the block flag off.
  /// - requires: "builder".
  AutomaticHeadModelUpdater(const std::shared_ptr<AutoInitThread>& auto_init_thread,
                            const std::shared_ptr<HeadModelBuilderThread>& builder);
  ~AutomaticHeadModelUpdater() override;

  /// Replaces both threads.
  /// - requires: "builder".
  void setThreads(const std::shared_ptr<AutoInitThread>& auto_init_thread,
                  const std::shared_ptr<HeadModelBuilderThread>& builder);
  /// Whether a requested build is waited for in the same call.
  void setBlockOnWorkerThread(bool block) noexcept { _block = block; }

  /// By the builder's state: "In Progress" false; "Fail" warns
  /// "HeadModelBuilderThread has failed", resets the builder, false; "Ready"
  /// captures a wanted view and requests a build (waited for with the block
  /// flag); then "Success" adopts the fitted parameters, resets the builder and
  /// returns true.
  /// - requires: "_head_model".
  bool updateHeadModel(const ov::camera::VideoFrame& video_frame, const ov::projgeom::dEuclidean3D& c_RT_h,
                       double tracking_confidence) override;
  /// Keeps the model and the view directions of its views' poses (the fitted
  /// pose where there is one, else the captured one).
  void setHeadModel(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model) override;

  const std::shared_ptr<AutoInitThread>& autoInitThread() const noexcept { return _auto_init_thread; }
  const std::vector<ov::vector::dVector2>& viewDirections() const noexcept { return _view_directions; }

  /// The view direction of the camera-from-head pose.
  static ov::vector::dVector2 viewDirection(const ov::projgeom::dEuclidean3D& c_RT_h);

private:
  bool wantsView(const ov::vector::dVector2& direction, double tracking_confidence) const;

  bool _block = false;
  std::shared_ptr<AutoInitThread> _auto_init_thread;
  std::shared_ptr<HeadModelBuilderThread> _builder;
  std::shared_ptr<RenderedHeadModelPack::HeadModelV1> _head_model;
  std::vector<ov::vector::dVector2> _view_directions;
};

} // namespace HeadTrackerPack
