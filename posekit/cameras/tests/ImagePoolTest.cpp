/*
 * Checks a pool that lends images as shared pointers and takes an image back when its last
 * reference goes. A pool is first given its own pointer, an image code, a size and a number by
 * reset, then opened, and only then asked for images.
 */
#include "posekit/cameras/ImagePool.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Matrix.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace image_pool_test {

using CameraPack::ImagePool;
using ov::vector::iVector2;

TEST(ImagePool, LendsImagesOfItsCodeAndSizeAndResetsThemOnReturn)
{
  auto pool = std::make_shared<ImagePool>();
  pool->reset(pool, ov::image::GRAY_16U, iVector2(20, 10), 1);
  pool->open();
  std::shared_ptr<ov::image::ImageBase> image = pool->getImage(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->imageCode(), ov::image::GRAY_16U);
  EXPECT_EQ(image->size(), iVector2(20, 10));
  // A raw pointer, so that it does not count as a reference and keep the image from going back.
  ov::image::ImageBase* lent = image.get();

  // Outside memory of another size: gone when it comes back.
  alignas(32) static unsigned char outside[64 * 4];
  image->shareMemory(iVector2(4, 4), outside, 64, nullptr);
  image.reset();

  std::shared_ptr<ov::image::ImageBase> again = pool->getImage(0);
  ASSERT_EQ(again.get(), lent) << "the buffered image is lent again";
  EXPECT_EQ(again->size(), iVector2(20, 10));
  EXPECT_FALSE(again->sharesMemory());
  EXPECT_TRUE(again->transformChain().isEmpty());
}

TEST(ImagePool, ANewCodeOrSizeDropsTheBufferedImages)
{
  auto pool = std::make_shared<ImagePool>();
  pool->setHeapLimit(0);
  pool->reset(pool, ov::image::GRAY_8U, iVector2(8, 8), 2);
  pool->open();
  std::shared_ptr<ov::image::ImageBase> held = pool->getImage(0);
  ASSERT_TRUE(held);
  // The 8x8 image is still on loan here, so it outlives the settings it was made for.
  pool->reset(pool, ov::image::BGR_24U, iVector2(6, 4), 2);
  // Both images stay referenced, which leaves the pool with nothing more to lend. A null after
  // held is released therefore shows that the 8x8 image was not taken back.
  std::vector<std::shared_ptr<ov::image::ImageBase>> images{pool->getImage(0), pool->getImage(0)};
  for (const auto& image : images) {
    ASSERT_TRUE(image);
    EXPECT_EQ(image->imageCode(), ov::image::BGR_24U);
    EXPECT_EQ(image->size(), iVector2(6, 4));
  }
  held.reset();
  EXPECT_FALSE(pool->getImage(0)) << "the old image is not buffered again";
  pool->close();
  EXPECT_FALSE(pool->getImage(-1)) << "a closed pool lends nothing";
}

} // namespace image_pool_test
