// Textures: what each kind reports of its pixels, and the refused images and codes.

#include "posekit/image/Image.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace texture_test {

using namespace RenderPack;
using rendering_test::failureOf;
using ov::vector::iVector2;

TEST(ImageTexture, ReportsItsImagePlane)
{
  const auto image = std::make_shared<ov::image::Image<ov::image::RGB_24U>>(iVector2(640, 480));
  ImageTexture texture(image);
  EXPECT_EQ(texture.type(), TextureTypes::Image);
  EXPECT_EQ(texture.format(), ov::image::RGB_24U);
  EXPECT_EQ(texture.channels(), 3u);
  EXPECT_EQ(texture.bitsPerPixel(), 24u);
  // The stride comes from the image's own row step, not from 640 * 3 = 1920, so padding at the end
  // of a row would be counted.
  EXPECT_EQ(texture.stride(), static_cast<unsigned>(image->stepBytes()));
  EXPECT_EQ(texture.numPlanes(), 1u);
  EXPECT_EQ(texture.columns(), 640u);
  EXPECT_EQ(texture.rows(), 480u);
  const std::uint8_t* first = image->rowPointer(0);
  // The first, second and last rows: row 1 shows the step between rows and row 479 the far end.
  // Both the const and the non-const accessor must give the same address.
  for (unsigned row : {0u, 1u, 479u}) {
    EXPECT_EQ(texture.data(row), first + row * texture.stride());
    EXPECT_EQ(static_cast<const ImageTexture&>(texture).data(row), first + row * texture.stride());
  }
  EXPECT_EQ(texture.image(), image);
}

TEST(ImageTexture, RefusesNullAndMultiPlaneImages)
{
  EXPECT_TRUE(rendering_test::isPrecondition(failureOf([] { ImageTexture texture(nullptr); }),
                                             "image_ptr"));
  const auto planes = std::make_shared<ov::image::Image<ov::image::I420>>(iVector2(64, 48));
  // Guards the next check: with a single-plane image the constructor would have nothing to refuse.
  ASSERT_GT(planes->numPlanes(), 1u);
  EXPECT_TRUE(rendering_test::isPrecondition(failureOf([&] { ImageTexture texture(planes); }),
                                             "_image->numPlanes() == 1"));
}

TEST(DeviceTextures, ReportTheirCodeAndSizeAndRefuseClientAccess)
{
  TextureObject object(ov::image::GRAY_32F, iVector2(640, 480));
  EXPECT_EQ(object.type(), TextureTypes::Object);
  EXPECT_EQ(object.channels(), 1u);
  EXPECT_EQ(object.bitsPerPixel(), 32u);
  // 640 columns of 32 bits, or 4 bytes, make 2560 bytes.
  EXPECT_EQ(object.stride(), 2560u);
  EXPECT_EQ(object.columns(), 640u);
  EXPECT_EQ(object.rows(), 480u);
  EXPECT_EQ(object.numPlanes(), 1u);
  const std::string objectText = "Client-side memory access to TextureObject's is not yet supported!";
  // Only the message is compared here, not the family of the exception.
  EXPECT_EQ(failureOf([&] { object.data(0); }).message, objectText);
  EXPECT_EQ(failureOf([&] { static_cast<const TextureObject&>(object).data(0); }).message, objectText);

  TextureBuffer buffer(ov::image::BIT, iVector2(640, 480));
  EXPECT_EQ(buffer.type(), TextureTypes::Buffer);
  // One bit per pixel is no whole byte: 1 / 8 is 0 in integer arithmetic, so the stride is 0
  // whatever the width.
  EXPECT_EQ(buffer.stride(), 0u);
  const std::string bufferText = "Client-side memory access to TextureBuffer's is not yet supported!";
  EXPECT_EQ(failureOf([&] { buffer.data(0); }).message, bufferText);
  EXPECT_EQ(failureOf([&] { static_cast<const TextureBuffer&>(buffer).data(1); }).message, bufferText);
}

TEST(DeviceTextures, ChannelsAndBitsOfEveryCodeAndOfAnUnknownOne)
{
  using namespace ov::image;
  const struct
  {
    ImageCode code;
    unsigned channels, bits;
  } table[] = {{BIT, 1, 1},       {BGRA_32U, 4, 32}, {ARGB_32U, 4, 32}, {BGR_24U, 3, 24},
               {RGB_24U, 3, 24},  {GRAY_16U, 1, 16}, {GRAY_32U, 1, 32}, {GRAY_64U, 1, 64},
               {GRAY_32F, 1, 32}, {GRAY_64F, 1, 64}, {GRAY_8S, 1, 8},   {GRAY_16S, 1, 16},
               {GRAY_32S, 1, 32}, {GRAY_8U, 1, 8},   {I420, 3, 12},     {YUY2, 3, 16}};
  for (const auto& row : table) {
    const TextureBuffer texture(row.code, iVector2(10, 2));
    EXPECT_EQ(texture.channels(), row.channels) << row.code;
    EXPECT_EQ(texture.bitsPerPixel(), row.bits) << row.code;
    // The division comes first and drops the remainder. I420 has 12 bits, so 12 / 8 = 1 and the
    // stride for 10 columns is 10, not 15; BIT gives 0.
    EXPECT_EQ(texture.stride(), row.bits / 8 * 10) << row.code;
  }
  // Constructing a texture with an unknown code succeeds, as this line runs outside failureOf. The
  // refusal comes when the channels or bits are asked for.
  const TextureBuffer unknown(static_cast<ImageCode>(7), iVector2(10, 2));
  // std::function gives the two lambdas, which have different types, one common type to loop over.
  for (const auto& call : {std::function<void()>([&] { unknown.channels(); }),
                           std::function<void()>([&] { unknown.bitsPerPixel(); })}) {
    const auto f = failureOf(call);
    EXPECT_EQ(f.family, rendering_test::Family::Runtime);
    EXPECT_EQ(f.message, "Unsupported pixel format!");
  }
}

} // namespace texture_test
