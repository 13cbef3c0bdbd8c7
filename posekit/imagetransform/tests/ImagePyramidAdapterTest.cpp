/*
 * Checks how the adapter places a base image among the levels of a pyramid and how it caches the
 * level images it hands out. The tests set a base size against a patterned source and compare the
 * resulting offsets, the copied pixels and the cache size. Failing calls are tested too, for the
 * error raised and, with a bad base size, for state left as it was.
 */
#include "posekit/imagetransform/ImagePyramidAdapter.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/legacy/SImage.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/ImagePyramid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace image_pyramid_adapter_test {

using Adapter = imageLib::ImagePyramidAdapter<imageLib::SImage>;
using ov::vector::iVector2;

std::shared_ptr<ov::image::ImageBase> patterned(int cols, int rows)
{
  std::shared_ptr<ov::image::ImageBase> image = ov::image::ops::create::create(ov::image::GRAY_8U, iVector2(cols, rows));
  // Values wrap at 256: pixel (10, 100) gets 310 & 0xff = 54. Neighbours differ along both axes,
  // so a shifted row or column shows up in a comparison.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image->rowPointer(y)[x] = static_cast<unsigned char>((x + 3 * y) & 0xff);
  return image;
}

TEST(ImagePyramidAdapterTest, LevelOffsetsOfTheBaseAgainstTheSource)
{
  // The expected offset is the base-2 logarithm of base over source, per axis: 120 rows of 480 are
  // a quarter, giving -2.
  struct Row
  {
    const char* what;
    iVector2 source;
    iVector2 base;
    int cols;
    int rows;
  } rows[] = {
      {"a half-size base", {640, 480}, {320, 240}, -1, -1},
      {"a double-size base", {320, 240}, {640, 480}, 1, 1},
      {"equal sizes", {640, 480}, {640, 480}, 0, 0},
      {"smaller by 2 and 4", {640, 480}, {320, 120}, -1, -2},
      {"larger by 2 and 4", {160, 120}, {320, 480}, 1, 2},
  };
  for (const Row& row : rows) {
    ov::image::ImagePyramid pyramid;
    pyramid.setSourceImage(patterned(row.source[0], row.source[1]));
    Adapter adapter(pyramid);
    adapter.setBaseImage(row.base[0], row.base[1]);
    EXPECT_EQ(adapter.baseLevelOffsetCols(), row.cols) << row.what;
    EXPECT_EQ(adapter.baseLevelOffsetRows(), row.rows) << row.what;
  }
  // log2(300 / 640) is about -1.09, so no whole level fits, and the expected offset is the next
  // one below, -2.
  EXPECT_FALSE(imageLib::pyramidLevelOffset(300, 640).exact);
  EXPECT_EQ(imageLib::pyramidLevelOffset(300, 640).offset, -2);
}

TEST(ImagePyramidAdapterTest, ABaseOfNoPowerOfTwoChangesNothing)
{
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(patterned(640, 480));
  Adapter adapter(pyramid);
  adapter.setBaseImage(320, 240);
  // Puts one entry in the cache, so that the last check can tell whether the failed call emptied
  // it.
  ASSERT_TRUE(adapter.levelImage(0));
  try {
    // The columns alone would fit with offset 0, but 360 of 480 rows is 0.75, no power of two. The
    // old -1 must survive on both axes.
    adapter.setBaseImage(640, 360);
    ADD_FAILURE() << "no failure";
  } catch (const imageLib::ImagePyramidError& error) {
    EXPECT_STREQ(error.what(), "ImagePyramid::setBaseImage() - non power of 2 size");
  }
  EXPECT_EQ(adapter.baseLevelOffsetCols(), -1);
  EXPECT_EQ(adapter.baseLevelOffsetRows(), -1);
  EXPECT_EQ(adapter.cacheSize(), 1u);
}

TEST(ImagePyramidAdapterTest, SetBaseImageAtLevelNeedsASource)
{
  ov::image::ImagePyramid pyramid;
  Adapter adapter(pyramid);
  try {
    adapter.setBaseImageAtLevel(0, 0);
    ADD_FAILURE() << "no failure";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), "Precondition failure: _pyramid.hasSourceImage()");
  }
}

TEST(ImagePyramidAdapterTest, LevelImagesAreLegacyCopiesOfThePyramidsLevels)
{
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(patterned(64, 48));
  Adapter adapter(pyramid);
  adapter.setBaseImage(32, 24);

  const std::shared_ptr<const imageLib::SImage> level0 = adapter.levelImage(0);
  const std::shared_ptr<const imageLib::SImage> level1 = adapter.levelImage(1);
  EXPECT_EQ(adapter.levelImage(0), level0) << "cached";
  EXPECT_EQ(adapter.cacheSize(), 2u);
  // The base is half the source (offset -1), so adapter level 0 is pyramid level 1 and adapter
  // level 1 is pyramid level 2.
  struct Expected
  {
    std::shared_ptr<const imageLib::SImage> copy;
    iVector2 pyramidLevel;
  } expected[] = {{level0, {1, 1}}, {level1, {2, 2}}};
  for (const Expected& entry : expected) {
    const auto gray = pyramid.imageY800(entry.pyramidLevel);
    ASSERT_EQ(entry.copy->cols(), gray->size()[0]);
    ASSERT_EQ(entry.copy->rows(), gray->size()[1]);
    EXPECT_EQ(entry.copy->pixelType(), imageLib::SImage::U8);
    // Compared row by row, over the image columns only, because the two images may have different
    // row steps.
    for (int y = 0; y < entry.copy->rows(); ++y)
      ASSERT_EQ(std::memcmp(entry.copy->data() + y * entry.copy->stepBytes(), gray->rowPointer(y),
                            std::size_t(entry.copy->cols())),
                0)
          << "row " << y;
  }
  adapter.setBaseImageAtLevel(0, 0);
  EXPECT_EQ(adapter.cacheSize(), 0u) << "new offsets empty the cache";
}

} // namespace image_pyramid_adapter_test
