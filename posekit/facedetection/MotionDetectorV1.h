#pragma once
// The motion detector of the version-2 face search: frame differencing on a
// reduced pyramid level over a grid of fixed-size patches.
//
// It keeps a short cache of recent frames (their grey images of pyramid level
// (0, 0) and of the comparison level) keyed by up time, compares the current
// frame with the newest cached frame at least min_frame_difference_period
// older (with a full cache of younger frames, with the oldest), marks the
// patches whose mean absolute grey difference exceeds difference_threshold,
// groups marked patches into 8-connected regions and merges regions that touch
// (grown by one patch) or that fill enough of their union into rectangles.
//
// Until it has a frame to compare with, and whenever the source image is
// smaller than one patch, the one region is the whole source image. A new
// source image size rebuilds the patch grid and empties the frame cache.
//
// Decisions are logged at the debug level (3). Bound to one thread at a time,
// as its interface; the cached images are shared, read-only, with the frames'
// pyramids.

#include "posekit/facedetection/MotionDetectorInterface.h"
#include "posekit/facedetection/MotionDetectorV1Settings.h"

#include <memory>
#include <vector>

namespace ov_ks_fsv2::motiondetector {

namespace detail {
class MotionDetectorCore;
}

class MotionDetectorV1 final : public ov::facesearch::motiondetector::MotionDetectorInterface
{
public:
  using Settings = MotionDetectorV1Settings;

  /// The default settings, an empty cache of 10 frames, no grid.
  MotionDetectorV1();
  ~MotionDetectorV1() override;

  Settings settings() const;
  /// - requires, in this order: "settings.max_number_of_cached_frames > 0",
  ///   "settings.min_number_of_used_frames <= settings.max_number_of_cached_frames",
  ///   "settings.min_patch_size[0] > 0", "settings.min_patch_size[1] > 0"; a refusal changes
  ///   nothing;
  /// - ensures: a new patch size forgets the grid and the cached frames; otherwise both stay,
  ///   and a smaller capacity keeps the newest frames.
  void setSettings(const Settings& settings);

private:
  void doClear() override;
  bool doSearch(const std::shared_ptr<const ov::camera::VideoFrame>& video_frame,
                std::vector<ov::geom::iRect2D>& regions_of_interest) override;

  std::unique_ptr<detail::MotionDetectorCore> _core;
};

} // namespace ov_ks_fsv2::motiondetector
