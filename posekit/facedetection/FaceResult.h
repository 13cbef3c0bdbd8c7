#pragma once
// The level-0 face detector's record of one face followed over the cached
// frames: its pose, identity (face count), the size of its face group, its
// pose trail, motion model and confidence. It travels with its face group.
// Plain value.

#include "posekit/facedetection/FaceMotionModel.h"
#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/numerics/Euclidean3D.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ov::camera {
class VideoFrame;
} // namespace ov::camera

namespace ov_ks_fsv2::facedetector {

struct FaceResult
{
  /// c_Rt_h, head in camera coordinates: the pose of the last trail entry.
  ov::projgeom::dEuclidean3D pose;
  /// The frame of the search that produced the result.
  std::shared_ptr<ov::camera::VideoFrame> frame;
  /// The face's identity; 0 while none is assigned.
  std::uint32_t face_count = 0;
  /// The number of raw results of the face group.
  std::uint32_t raw_result_count = 0;
  /// (pose, time) for every distinct frame time of the group, oldest first.
  std::vector<std::pair<ov::projgeom::dEuclidean3D, ov::timer::PreciseTimeValue>> trail;
  FaceMotionModel motion_model;
  /// The number of the group's raw results in its latest frame.
  std::uint32_t raw_response_count = 0;
  /// 0 to 1: the face-count confidence of raw_response_count.
  double confidence = 0.0;
};

} // namespace ov_ks_fsv2::facedetector
