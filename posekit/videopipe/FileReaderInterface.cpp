/*
 * Gives the reader without a file a fixed, valid format, so a source can be asked before a file is
 * opened.
 */
#include "posekit/videopipe/FileReaderInterface.h"

#include "posekit/image/ImageCode.h"

namespace VideoSourcePack {

CameraPack::VideoFormat NullReader::videoFormat() const
{
  return CameraPack::VideoFormat(ov::image::GRAY_8U, 60.0, 640, 480);
}

int NullReader::imageCode() const
{
  return ov::image::GRAY_8U;
}

} // namespace VideoSourcePack
