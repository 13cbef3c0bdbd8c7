#include "posekit/videopipe/VideoSource.h"

namespace VideoSourcePack {

void VideoSource::applyControlDefaults()
{
  controlInterface().setDefaults();
  if (VideoSourceControlInterface* extra = extraControlInterface())
    extra->setDefaults();
}

} // namespace VideoSourcePack
