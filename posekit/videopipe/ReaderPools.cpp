/*
 * Lends a file reader its image and frame buffers in pairs from two pools that are opened and
 * closed together. Until open is called, both pools have a heap limit of 0 and no count set here.
 */
#include "posekit/videopipe/ReaderPools.h"

#include "posekit/cameras/ImagePool.h"
#include "posekit/cameras/VideoFramePool.h"

#include <algorithm>

namespace VideoSourcePack {

namespace {
constexpr int poolTimeoutMs = 1000;
}

ReaderPools::ReaderPools()
    : _images(std::make_shared<CameraPack::ImagePool>()),
      _frames(std::make_shared<CameraPack::VideoFramePool>())
{
  _images->setHeapLimit(0);
  _frames->setHeapLimit(0);
}

ReaderPools::~ReaderPools() = default;

void ReaderPools::open(ov::image::ImageCode code, const ov::vector::iVector2& size, int count)
{
  // A negative count becomes 0 before the cast; -1 would otherwise ask for 4294967295 buffers.
  const auto n = static_cast<unsigned int>(std::max(count, 0));
  _images->reset(_images, code, size, n);
  _images->open();
  _frames->setBufferSize(_frames, n);
  _frames->open();
}

void ReaderPools::close()
{
  _images->close();
  _frames->close();
}

bool ReaderPools::isOpen() const
{
  return _images->isOpen() && _frames->isOpen();
}

ReaderPools::Lent ReaderPools::take()
{
  Lent lent;
  lent.image = _images->getImage(poolTimeoutMs);
  // Without an image no frame is asked for, so a failed take waits for one timeout, not two.
  if (lent.image)
    lent.frame = _frames->get(poolTimeoutMs);
  return lent;
}

} // namespace VideoSourcePack
