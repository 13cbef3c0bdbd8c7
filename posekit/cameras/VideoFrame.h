#pragma once
// CameraPack::VideoFrame: the frame that cameras fill and lend from their
// frame pools. For now the video frame itself; its clear hook, run when a
// pool takes the frame back, has nothing of its own to drop yet.

#include "posekit/imagetransform/VideoFrame.h"

namespace CameraPack {

class VideoFrame : public ov::camera::VideoFrame
{
};

} // namespace CameraPack
