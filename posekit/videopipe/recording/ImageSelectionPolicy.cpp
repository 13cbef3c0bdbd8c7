/*
 * Gives one list per pipeline item with a slot for each camera: the item's frame number is tested
 * once, then each camera taken has one level of its source pyramid fetched into its slot, and the
 * others stay null.
 */
#include "posekit/videopipe/recording/ImageSelectionPolicy.h"

#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/videopipe/VideoData.h"

#include <algorithm>

namespace VideoPipePack {

bool ImageSelectionPolicyRaw::passes(int frame_number) const noexcept
{
  if (_selection.parityMode)
    return (frame_number % 2 == 0) == _selection.evenFrames;
  // A divisor of 0 or less passes no item; testing it first also keeps the modulo from dividing by
  // zero.
  return _selection.frameDivisor > 0 && frame_number % _selection.frameDivisor == 0;
}

ImageSelectionPolicy::ImageList
ImageSelectionPolicyRaw::selectImages(const std::shared_ptr<VideoData>& item) const
{
  ImageList images(static_cast<std::size_t>(item->numCameras()));
  const bool pass = passes(item->frameNumber);
  const std::vector<int>& cameras = _selection.cameras;
  for (int i = 0; i < item->numCameras(); ++i) {
    const bool listed = std::find(cameras.begin(), cameras.end(), i) != cameras.end();
    if (!((pass && cameras.empty()) || listed))
      continue;
    const ov::image::ImagePyramid& pyramid = item->videoFrame(i).sourceImage();
    ov::vector::iVector2 level = _selection.level;
    // A target of 0 by 0 counts as none, leaving level at _selection.level.
    if (!_selection.levelGiven && (_selection.targetSize[0] != 0 || _selection.targetSize[1] != 0))
      pyramid.sizeToLevel(_selection.targetSize, level);
    images[static_cast<std::size_t>(i)] = pyramid.image(pyramid.sourceImageCode(), level);
  }
  return images;
}

} // namespace VideoPipePack
