#pragma once
// Where in a frame something has moved: the regions the level-0 face
// detector searches instead of the whole frame when it is so set.
//
// The interface holds the checks every implementation shares: a search takes
// only frames that are newer, by number and by up time, than the last one it
// was given (also when that search failed), and frames whose source image
// carries lens parameters. clear() forgets the last frame and the
// implementation's state.
//
// Not copyable. Bound to one thread at a time (the face detector's caller);
// the frames it is given may be shared with other readers.

#include "posekit/numerics/IRect2D.h"

#include <memory>
#include <vector>

namespace ov::camera {
class VideoFrame;
}

namespace ov::facesearch::motiondetector {

class MotionDetectorInterface
{
public:
  virtual ~MotionDetectorInterface();
  MotionDetectorInterface(const MotionDetectorInterface&) = delete;
  MotionDetectorInterface& operator=(const MotionDetectorInterface&) = delete;

  /// Fills `regions_of_interest` (emptied first) with the regions of `video_frame`, in
  /// source-image pixels, where something moved; true when there is at least one.
  /// - requires, in this order: "video_frame" (not null), "hasLensParameters(*video_frame)"
  ///   (the frame's source image has them), "videoFrameNewer(*video_frame)" (a frame number
  ///   at least one above, and an up time at least 1 us after, the last frame's); the frame
  ///   then counts as seen, whatever the search does.
  bool search(const std::shared_ptr<const ov::camera::VideoFrame>& video_frame,
              std::vector<ov::geom::iRect2D>& regions_of_interest);

  /// Accepts any frame again and clears the implementation's state.
  void clear();

protected:
  MotionDetectorInterface();

  virtual void doClear() = 0;
  /// Called with a checked frame and an empty list.
  virtual bool doSearch(const std::shared_ptr<const ov::camera::VideoFrame>& video_frame,
                        std::vector<ov::geom::iRect2D>& regions_of_interest) = 0;

private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

} // namespace ov::facesearch::motiondetector
