#pragma once
// One face found by a face search. Always held by shared handle: the lists
// that pass through the face search interface share results with each other
// and with the result filter, so one result may sit in several lists.
//
// A new result has every handle empty and no landmarks; the searcher's
// converters create the three output records and fill the rest. Plain value;
// not synchronised.

#include "posekit/numerics/Vector.h"

#include <map>
#include <memory>

namespace ov::camera {
class VideoFrame;
} // namespace ov::camera

namespace ov::eod {
class FaceSetOutputData;
class HeadOutputDataV2;
class FaceOutputDataV2;
} // namespace ov::eod

namespace ov::facesearch {

class FaceSearcherResult
{
public:
  /// The parent record of the next two.
  std::shared_ptr<ov::eod::FaceSetOutputData> outputData;
  /// Track state, head pose in the world frame of the frame's transform chain (the camera frame
  /// when the chain has no camera pose), eyeball centres and head confidence.
  std::shared_ptr<ov::eod::HeadOutputDataV2> headOutputData;
  /// Landmarks in head-frame coordinates; its trailing 32-bit value carries the face count, its
  /// trailing byte the glasses state (0 none, 1 glasses, 2 not determined).
  std::shared_ptr<ov::eod::FaceOutputDataV2> faceOutputData;
  /// The frame in which the face was found.
  std::shared_ptr<ov::camera::VideoFrame> videoFrame;
  /// Landmark id to pixel position in the frame's source image.
  std::map<int, ov::vector::dVector2> landmarks;

  /// 0, 1 or 2 (searchlevel::LEVEL_0 to LEVEL_2).
  int searchLevel() const noexcept { return _search_level; }
  void setSearchLevel(int search_level) noexcept { _search_level = search_level; }

private:
  int _search_level = 0;
};

} // namespace ov::facesearch
