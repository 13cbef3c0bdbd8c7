/*
 * Keeps pooled images matched to the current code and size. reset stores the settings and refills
 * the buffer, getImage lends an element through a handle to its image, and resetElement readies
 * one for reuse; the last two rely on prepare for the image itself. The settings have their own
 * mutex, which is released before any call into the pool or the image code.
 */
#include "posekit/cameras/ImagePool.h"

#include "posekit/image/ops/Create.h"

namespace CameraPack {

ImagePool::ImagePool() = default;
ImagePool::~ImagePool() = default;

void ImagePool::reset(const std::shared_ptr<ImagePool>& this_pool, ov::image::ImageCode code,
                      const ov::vector::iVector2& size, unsigned int n)
{
  DEBUG_PRECONDITION(this_pool.get() == this);
  bool changed = false;
  {
    ov::thread::Lock lock(_settingsMutex);
    changed = code != _code || size != _size;
    _code = code;
    _size = size;
  }
  // Going through 0 drops the buffered elements made for the old settings.
  if (changed)
    setBufferSize(this_pool, 0);
  setBufferSize(this_pool, n);
}

std::shared_ptr<ov::image::ImageBase> ImagePool::getImage(int timeout_ms)
{
  std::shared_ptr<PooledImage> element = get(timeout_ms);
  if (!element)
    return nullptr;
  // The element may still lack an image, or reset may have changed the settings since it was
  // buffered.
  prepare(*element);
  ov::image::ImageBase* image = element->image.get();
  // The handle keeps the element, and so the image, out of the pool.
  return std::shared_ptr<ov::image::ImageBase>(std::move(element), image);
}

ov::image::ImageCode ImagePool::imageCode() const
{
  ov::thread::Lock lock(_settingsMutex);
  return _code;
}

ov::vector::iVector2 ImagePool::imageSize() const
{
  ov::thread::Lock lock(_settingsMutex);
  return _size;
}

void ImagePool::resetElement(PooledImage& element)
{
  if (!element.image)
    return;
  prepare(element);
  element.image->clearImageTransformChain();
}

void ImagePool::prepare(PooledImage& element) const
{
  ov::image::ImageCode code;
  ov::vector::iVector2 size;
  {
    // Both values are copied under one lock, so a concurrent reset cannot mix an old code with a
    // new size.
    ov::thread::Lock lock(_settingsMutex);
    code = _code;
    size = _size;
  }
  if (!element.image || element.image->imageCode() != code)
    element.image = ov::image::ops::create::create(code, size);
  else if (element.image->size() != size ||
           (element.image->numPlanes() > 0 && element.image->sharesMemory()))
    element.image->resize(size);
}

} // namespace CameraPack
