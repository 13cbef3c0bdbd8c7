#pragma once
// CameraPack::ImagePool: the pool of the images that file readers fill, all
// of one image code and size (see ObjectPool.h). An element is a holder of
// one image, made on first lending; a returned image drops any outside memory
// it was given, takes the pool's size again and loses its transform chain
// before it is lent again.
//
//   auto pool = std::make_shared<CameraPack::ImagePool>();
//   pool->reset(pool, ov::image::GRAY_8U, ov::vector::iVector2(640, 480), 4);
//   pool->open();
//   std::shared_ptr<ov::image::ImageBase> image = pool->getImage(1000);
//
// Thread-safe, as every pool; held by a std::shared_ptr.

#include "posekit/cameras/ObjectPool.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <memory>

namespace CameraPack {

/// One pooled image; the image is made by the pool when it is first lent.
struct PooledImage
{
  std::shared_ptr<ov::image::ImageBase> image;
};

class ImagePool : public Container::Pool<ImagePool, PooledImage>
{
public:
  ImagePool();
  ~ImagePool() override;

  /// Images of code and size from now on: when either changes, every buffered image is
  /// dropped (a lent one when it comes back) and n new ones are buffered; otherwise the
  /// buffer only takes n.
  /// - requires: "this_pool.get() == this".
  void reset(const std::shared_ptr<ImagePool>& this_pool, ov::image::ImageCode code,
             const ov::vector::iVector2& size, unsigned int n);

  /// An image of the pool's code and size (its pixels undefined), kept out of the pool while
  /// the handle lives; empty as Pool::get.
  /// - throws: the image errors of ops::create::create for the pool's code and size.
  std::shared_ptr<ov::image::ImageBase> getImage(int timeout_ms);

  ov::image::ImageCode imageCode() const;
  ov::vector::iVector2 imageSize() const;

  /// Drops outside memory, resizes to the pool's size and clears the transform chain.
  void resetElement(PooledImage& element);

private:
  // Makes or remakes the element's image for the pool's code and size.
  void prepare(PooledImage& element) const;

  ov::image::ImageCode _code = ov::image::GRAY_8U;
  ov::vector::iVector2 _size{0, 0};
  mutable ov::thread::Mutex _settingsMutex;
};

} // namespace CameraPack
