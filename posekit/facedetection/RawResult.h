#pragma once
// The level-0 face detector's record of one accepted detection window in one
// frame, and the index that names it among the cached frames. Plain values.

#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ov_ks_fsv2::facedetector {

/// One raw result among the frame results: frame `frame_index` (oldest frame first, so the
/// newest has the largest index), entry `raw_result_index` of its raw results.
struct RawResultIndex
{
  std::uint32_t frame_index = 0;
  std::uint32_t raw_result_index = 0;

  bool operator==(const RawResultIndex&) const noexcept = default;
};

/// The raw results that belong to one face: never empty where a face group is expected.
using FaceGroup = std::vector<RawResultIndex>;

struct RawResult
{
  /// Position of the response in frame image coordinates.
  double x = 0.0;
  double y = 0.0;
  /// The corners of the detection window in frame image coordinates.
  std::array<ov::vector::dVector2, 4> window_corners;
  /// Depth (camera z) of the scan that found the response.
  double z = 0.0;
  /// In-plane rotation of that scan, radians.
  double roll = 0.0;
  /// Connected response region of the window within its frame: 1 to the frame result's
  /// number_of_groups once appended to it.
  int response_label = 0;
  /// Head rotation and the point at depth z on the camera ray through (x, y): the raw result's
  /// pose.
  ov::projgeom::dRotationQuaternion rotation;
  ov::vector::dVector3 translation;
  /// Cluster number of the latest grouping; -1 until one is written.
  int label = -1;
  /// The face the response belongs to; 0 for none yet.
  std::uint32_t face_count = 0;
};

} // namespace ov_ks_fsv2::facedetector
