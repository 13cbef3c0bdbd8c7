#pragma once
// CameraPack::VideoFramePool: the pool of the frames that cameras and video
// sources lend (see ObjectPool.h). A returned frame is cleared - images and
// map dropped, writable again - before it is lent again. The pool logs its
// report when it goes.
//
// Thread-safe, as every pool; held by a std::shared_ptr.

#include "posekit/cameras/ObjectPool.h"
#include "posekit/cameras/VideoFrame.h"

#include <string>

namespace CameraPack {

class VideoFramePool : public Container::Pool<VideoFramePool, VideoFrame>
{
public:
  VideoFramePool();
  /// Logs report() as a plain line, then closes the pool.
  ~VideoFramePool() override;

  /// "VideoFramePool @0x" + the pool's address in hexadecimal, a line end, then the pool's
  /// statistics.
  std::string report() const override;

  /// ov::camera::VideoFrame::clear, which ends in the frame's own clear hook.
  void resetElement(VideoFrame& frame);
};

} // namespace CameraPack
