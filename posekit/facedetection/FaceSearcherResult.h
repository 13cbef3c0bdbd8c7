#pragma once
// One face found by a face search. Always held by shared handle: the lists
// that pass through the face search interface share results with each other
// and with the result filter, so one result may sit in several lists.
//
// A new result has every handle empty and no landmarks; the searcher's
// converters create the three output records (createOutputData) and fill the
// rest. Plain value; not synchronised.

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <map>
#include <memory>
#include <vector>

namespace ov::camera {
class VideoFrame;
} // namespace ov::camera

namespace ov::eod {
class FaceSetOutputData;
class HeadOutputDataV2;
class FaceOutputDataV2;
} // namespace ov::eod

namespace ov::image::coords {
class ImageTransformChain;
} // namespace ov::image::coords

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

  /// Replaces the output records with new empty ones made by the record factory: a face set
  /// holding a new head record and a new face record, which the two handles then point at.
  void createOutputData();

  /// A deep copy: the output records are cloned (head and face then point into the clone;
  /// all three stay empty when this result has none), the landmarks and the search level
  /// copied, the video frame shared.
  std::shared_ptr<FaceSearcherResult> clone() const;

private:
  int _search_level = 0;
};

using FaceSearcherResultPtr = std::shared_ptr<FaceSearcherResult>;
/// The lists of the face search interface (declared there too, as the same type).
using FaceSearcherResults = std::vector<FaceSearcherResultPtr>;

/// result->clone(), or an empty handle for an empty one.
FaceSearcherResultPtr cloneResult(const FaceSearcherResultPtr& result);
/// cloneResult of every entry, in order; empty entries stay empty in their place.
FaceSearcherResults cloneResults(const FaceSearcherResults& results);

/// The head pose of a head record: its position and its rotation quaternion (w, x, y, z),
/// negated as a whole when w is negative.
/// throws: the check condition "Unit norm error : " and the deviation when the quaternion's
/// norm differs from 1 by more than 1e-15.
ov::projgeom::Euclidean3D<double> headPoseFromOutputData(const ov::eod::HeadOutputDataV2& head);
/// Writes the pose's rotation and translation into the record's rotation and position.
void setHeadPoseOfOutputData(ov::eod::HeadOutputDataV2& head,
                             const ov::projgeom::Euclidean3D<double>& pose);

/// The transform chain of the source image of the result's video frame; valid while the
/// frame holds that image.
/// requires: "result.videoFrame" (the frame's pyramid then requires its source image).
const ov::image::coords::ImageTransformChain& sourceImageTransformChain(
    const FaceSearcherResult& result);

} // namespace ov::facesearch
