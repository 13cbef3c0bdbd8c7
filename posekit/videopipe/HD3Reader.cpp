/*
 * Turns the frames of an HD3Stream into numbered video frames held in pooled memory. start must
 * come before reading, because it opens the pools at the stream's frame size; each read then
 * borrows an image and a frame, fills the image, converts it if asked and joins the two.
 */
#include "posekit/videopipe/HD3Reader.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/image/ImageCode.h"


namespace VideoSourcePack {

HD3Reader::HD3Reader(const QString& path, int bufferCount)
    : _bufferCount(bufferCount)
{
  _stream.open(path);
}

HD3Reader::~HD3Reader() = default;

void HD3Reader::start()
{
  _pools.open(ov::image::GRAY_8U, _stream.size(), _bufferCount);
  rewind();
}

void HD3Reader::stop()
{
  _pools.close();
}

int HD3Reader::readOneImage(ov::image::ImageBase& image)
{
  if (atEnd())
    return -1;
  return _stream.readFrame(image);
}

std::shared_ptr<CameraPack::VideoFrame> HD3Reader::readNextImage(const ImageConversion& conversion)
{
  ReaderPools::Lent lent = _pools.take();
  if (!lent)
    return nullptr;
  std::shared_ptr<ov::image::ImageBase>& image = lent.image;
  std::shared_ptr<CameraPack::VideoFrame>& frame = lent.frame;
  // A pooled image of another size, after open has switched files, is resized by the stream
  // itself.
  int number = readOneImage(*image);
  if (number == -1) {
    if (!_loop) {
      Debug::logMessage("WARNING: End of video sequence reached.", DEBUG_CODE_LOCATION);
      return nullptr;
    }
    rewind();
    // A stream that failed stays at its end; it has no frame to give again.
    number = readOneImage(*image);
    if (number == -1)
      return nullptr;
  }
  frame->setFrameNumber(static_cast<std::uint32_t>(number));
  // The number is already fixed here, so a conversion may hand back a different image without
  // touching it.
  if (conversion)
    image = conversion(image);
  frame->setSourceImage(image);
  return frame;
}

CameraPack::VideoFormat HD3Reader::videoFormat() const
{
  return CameraPack::VideoFormat(ov::image::GRAY_8U, 50.0, _stream.size()[0], _stream.size()[1]);
}

int HD3Reader::imageCode() const
{
  return ov::image::GRAY_8U;
}

} // namespace VideoSourcePack
