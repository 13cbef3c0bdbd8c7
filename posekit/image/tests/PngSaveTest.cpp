// PNG writing: the PNG form of every image code, the chunks of the written
// file, the chain carried in it, and saves that fail without harming what
// was there.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/ImageEvent.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/png/PngLoad.h"
#include "posekit/image/png/PngSave.h"
#include "posekit/image/serialization/TransformSerializers.h"
#include "posekit/image/tests/PngTestFiles.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace png_save_test {

using namespace ov::image;
using namespace ov::image::io::png;
using ov::string::String;
using posekit::test::failureOf;
using posekit::test::PngBytes;

// The prefix that a SaveException's message carries, put before the expected texts below.
const std::string kSave = "File save failed: ";

// An image of the code and size whose plane p's rows all hold `row` (repeated to fill).
std::shared_ptr<ImageBase> filled(ImageCode code, const PngBytes& row,
                                  ov::vector::iVector2 size = ov::vector::iVector2(4, 2))
{
  auto image = ops::create::create(code, size);
  // Goes through every plane, so the chroma planes of I420 are filled too. The pattern restarts in
  // each row: {10, 20, 30} over 12 bytes gives four equal BGR pixels. It must not be empty, as its
  // size is the divisor of the remainder.
  for (unsigned p = 0; p < image->numPlanes(); ++p) {
    ImagePlane& plane = image->plane(p);
    for (std::int32_t y = 0; y < plane.rows(); ++y)
      for (std::int64_t x = 0; x < plane.rowBytes(); ++x)
        plane.rowPointer(y)[x] = row[static_cast<std::size_t>(x) % row.size()];
  }
  return image;
}

// Reads from row 1, so the image needs at least two rows, and n must not exceed the bytes of a
// row. Using the second row also shows that more than the first one was stored.
PngBytes firstBytes(const ImageBase& image, std::size_t n)
{
  return PngBytes(image.rowPointer(1), image.rowPointer(1) + n);
}

TEST(PngSave, EveryCodeComesBackInItsPngForm)
{
  ov::test::TestDirectory dir("pngsave");
  // Codes without a PNG form of their own come back converted. RGB_24U returns with its bytes
  // reversed; ARGB_32U {40, 10, 20, 30} has alpha 40 first and returns as {30, 20, 10, 40}. YUV
  // bytes of 128 are a mid gray with neutral chroma, hence 128 in each channel. Two 0xFF bytes
  // make the 16-bit value 65535, which is scaled to 255.
  const struct
  {
    const char* what;
    ImageCode code;
    PngBytes row;
    ImageCode loaded;
    PngBytes expected;
  } cases[] = {
      {"BIT", BIT, {0xA0}, BIT, {0xA0}},
      {"GRAY_8U", GRAY_8U, {1, 2, 3, 4}, GRAY_8U, {1, 2, 3, 4}},
      {"BGR_24U", BGR_24U, {10, 20, 30, 40, 50, 60}, BGR_24U, {10, 20, 30, 40, 50, 60}},
      {"BGRA_32U", BGRA_32U, {10, 20, 30, 40}, BGRA_32U, {10, 20, 30, 40}},
      {"RGB_24U", RGB_24U, {10, 20, 30}, BGR_24U, {30, 20, 10, 30, 20, 10}},
      {"ARGB_32U", ARGB_32U, {40, 10, 20, 30}, BGRA_32U, {30, 20, 10, 40}},
      {"I420", I420, {128}, BGR_24U, {128, 128, 128}},
      {"YUY2", YUY2, {128}, BGR_24U, {128, 128, 128}},
      {"GRAY_16U 65535", GRAY_16U, {0xFF}, GRAY_8U, {255, 255}},
      {"GRAY_16U 0", GRAY_16U, {0}, GRAY_8U, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path(std::string(c.what) + ".png");
    save(String(path), *filled(c.code, c.row));
    const auto back = load(String(path));
    ASSERT_EQ(back->imageCode(), c.loaded);
    EXPECT_EQ(back->size(), ov::vector::iVector2(4, 2));
    PngBytes got = firstBytes(*back, c.expected.size());
    // The image is four pixels wide, so the low half of the byte is padding and its value does not
    // count.
    if (c.loaded == BIT)
      got[0] &= 0xF0;
    EXPECT_EQ(got, c.expected);
  }
}

TEST(PngSave, ColourIsStoredRedFirst)
{
  ov::test::TestDirectory dir("pngsave");
  const std::string path = dir.path("bgr.png");
  save(String(path), *filled(BGR_24U, {10, 20, 30}));
  // Reads the file with libpng's simplified interface instead of this library's loader, because a
  // channel swap made in both saving and loading would cancel out in a round trip.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  // The format has to be chosen after the header is read and before the buffer is sized, as
  // PNG_IMAGE_SIZE depends on it. The file holds red first, so blue-first {10, 20, 30} is read as
  // {30, 20, 10}.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(PngBytes(rgb.begin(), rgb.begin() + 3), (PngBytes{30, 20, 10}));
}

TEST(PngSave, TheFileHoldsTheChainChunkAfterTheImageDataAndNothingElse)
{
  ov::test::TestDirectory dir("pngsave");
  coords::ImageTransformChain lens;
  lens.setName(String("lens"));
  lens.setLensParameters(coords::LensParameters(300.0, 300.0, 60.0, 40.0, 0.0, 0.1, 120, 80));
  // Both an empty chain and one with a name and lens parameters are saved, so the chunk is written
  // even when there is nothing in the chain.
  for (const coords::ImageTransformChain& chain : {coords::ImageTransformChain(), lens}) {
    // A large, varied image, so that the image data takes several IDAT chunks.
    auto image = ops::create::create(GRAY_8U, ov::vector::iVector2(200, 100));
    // Noise hardly compresses, so close to all 20,000 sample bytes end up in the image data. The
    // fixed seed keeps the file the same from run to run.
    std::minstd_rand noise(7);
    for (std::int32_t y = 0; y < image->rows(); ++y)
      for (std::int32_t x = 0; x < image->cols(); ++x)
        image->rowPointer(y)[x] = static_cast<std::uint8_t>(noise());
    image->setImageTransformChain(chain);
    const std::string path = dir.path("chain.png");
    save(String(path), *image);

    const auto chunks = posekit::test::chunksOf(posekit::test::readBytes(path));
    // IHDR, at least two IDAT chunks, oiTC and IEND make five.
    ASSERT_GE(chunks.size(), 5u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    // Covers everything between the first chunk and the last two, so any other chunk type in the
    // file fails here. Adding 2 to i avoids subtracting from the unsigned size.
    for (std::size_t i = 1; i + 2 < chunks.size(); ++i)
      EXPECT_EQ(chunks[i].type, "IDAT");
    EXPECT_EQ(chunks[chunks.size() - 2].type, "oiTC");
    EXPECT_EQ(chunks.back().type, "IEND");
    coords::io::serialization::ByteBuffer blob;
    coords::io::serialization::ImageTransformChainSerializer().serialize(chain, blob);
    // Only the length is compared here; the content is checked by loading the file below.
    EXPECT_EQ(chunks[chunks.size() - 2].length, blob.size());

    EXPECT_TRUE(load(String(path))->transformChain().equals(chain));
  }
}

TEST(PngSave, AMissingFolderCreatesNothing)
{
  ov::test::TestDirectory dir("pngsave");
  const std::string path = dir.path("absent/image.png");
  EXPECT_EQ(failureOf([&] { save(String(path), *filled(GRAY_8U, {1})); }).message,
            kSave + "save() - could not open file: " + path);
  // Neither the missing folder nor a temporary file may appear in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.dir()));
}

// Converting the image fails when the image operations report event 7.
void throwingHook(const ov::image::detail::ImageEvent* event)
{
  // Other events pass without effect, so only the operations that report event 7 fail.
  if (event->event == 7)
    throw ov::exception::ImageOperationException(String("injected"), OV_SOURCE_LOCATION());
}

TEST(PngSave, AFailedSaveLeavesTheOlderFileAsItWas)
{
  ov::test::TestDirectory dir("pngsave");
  const std::string path = dir.path("kept.png");
  save(String(path), *filled(GRAY_8U, {42}));
  // The bytes of the good file, compared again after two failed saves to the same path.
  const PngBytes before = posekit::test::readBytes(path);

  // libpng refuses an image without pixels.
  EXPECT_EQ(failureOf([&] { save(String(path), *ops::create::create(BGR_24U, {0, 0})); }).message,
            kSave + "save() - a libpng functin failed.");

  // A failed conversion becomes the cause of the save's failure.
  const auto previous = ov::image::detail::setImageEventHook(throwingHook);
  // Catches the exception itself, because the test has to look at the cause attached to it.
  try {
    // RGB_24U is not stored as it is, so saving it needs a conversion, and that is where the hook
    // throws.
    save(String(path), *filled(RGB_24U, {1, 2, 3}));
    ADD_FAILURE() << "nothing thrown";
  } catch (const ov::exception::SaveException& e) {
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->code(), ov::exception::ImageOperationException::errorCode);
    EXPECT_EQ(e.cause()->message().toStdString(), "IPP function call failed: injected");
  }
  // The hook is shared by all image operations, so the former one is put back before other code
  // runs into it.
  ov::image::detail::setImageEventHook(previous);

  EXPECT_EQ(posekit::test::readBytes(path), before);
  // Counts the directory's entries; kept.png must be the only one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.dir()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";
}

} // namespace png_save_test
