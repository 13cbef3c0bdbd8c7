/*
 * Empties the cached legacy forms in both hooks of the base frame, so none is taken for a newer
 * image.
 */
#include "posekit/cameras/VideoFrame.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"

namespace CameraPack {

// The base class is constructed first, so its source pyramid exists when the adapter binds to it.
VideoFrame::VideoFrame() : _pyramidAdapter(sourceImage()) {}

VideoFrame::~VideoFrame()
{
  _pyramidAdapter.clearCache();
}

void VideoFrame::onClear()
{
  // Only the flag drops; _legacyImage keeps its old contents, so readers must test the flag first.
  _legacyImageValid = false;
  _legacyObject.reset();
  _pyramidAdapter.clearCache();
}

void VideoFrame::onSetSourceImage(const std::shared_ptr<const ov::image::ImageBase>& source_image)
{
  DEBUG_PRECONDITION(source_image);
  _pyramidAdapter.clearCache();
  _legacyObject.reset();
  _legacyImageValid = false;
  _pyramidAdapter.setBaseImage(source_image->size()[0], source_image->size()[1]);
}

} // namespace CameraPack
