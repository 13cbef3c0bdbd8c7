#pragma once
// HeadTrackerPack::HeadModelUpdaterInterface: what the frame-to-frame tracker
// asks of the piece that improves the head model while it tracks.

#include "posekit/numerics/Euclidean3D.h"

#include <memory>

namespace ov::camera {
class VideoFrame;
}
namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace HeadTrackerPack {

class HeadModelUpdaterInterface
{
public:
  virtual ~HeadModelUpdaterInterface();
  /// Offers a tracked frame with the head's camera-from-head pose and the
  /// tracking confidence; true when the head model has just been improved
  /// (the caller then hands it again to its users and to setHeadModel).
  virtual bool updateHeadModel(const ov::camera::VideoFrame& video_frame,
                               const ov::projgeom::dEuclidean3D& c_RT_h, double tracking_confidence) = 0;
  /// The model to improve.
  virtual void setHeadModel(const std::shared_ptr<RenderedHeadModelPack::HeadModelV1>& head_model) = 0;
};

} // namespace HeadTrackerPack
