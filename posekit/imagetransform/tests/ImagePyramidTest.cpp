/*
 * Exercises an image pyramid that derives scaled and converted versions of one source image on
 * request and caches them. Most tests set a source, start an event recorder and then ask for
 * levels, so the recorded events show which resize or conversion ran, from which image and in
 * which order. Image pointers are compared as identities to tell a cached image from a new one.
 * Refused calls are checked by the exact text of the failed condition. The later tests cover what
 * survives a change of source, and the queries that choose a level from a size or from the angle a
 * feature spans.
 */
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/detail/ImagePyramidImpl.h"

#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/GaussPyramid.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace image_pyramid_test {

using namespace ov::image;
using ov::vector::dVector2;
using ov::vector::iVector2;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::fillPattern;
using posekit::test::preconditionText;
using Key = ImagePyramidImpl::Key;

// Compared character for character with the failure message, so rewording the condition in the
// implementation means changing this text too.
constexpr const char* kKeyCondition =
    "static_cast<int>(convert_method) < (1 << CONVERT_BITS) && level.maxElement() <= "
    "MAX_LEVEL_VALUE && level.minElement() >= MIN_LEVEL_VALUE";
constexpr const char* kLevelCondition = "level.allElemsLessEqualThan(_max_level)";

// The salt varies the pattern, so that two images of the same size can hold different pixels. With
// salt 0, byte 5 of the first row is 5 * 7 = 35, which the luma view test relies on.
std::shared_ptr<ImageBase> patterned(ImageCode code, int cols, int rows, int salt = 0)
{
  std::shared_ptr<ImageBase> image = ops::create::create(code, iVector2(cols, rows));
  fillPattern(*image, salt);
  return image;
}

// The pixel bytes of plane 0, row by row without padding.
std::vector<unsigned char> pixelBytes(const ImageBase& image)
{
  std::vector<unsigned char> bytes;
  // The bits are multiplied out before the division, so 32 columns of 8 bits give 32 bytes. Bits
  // beyond the last whole byte of a row would be dropped.
  const int row_bytes = image.cols() * image.bitsPerPixel() / 8;
  for (int y = 0; y < image.rows(); ++y)
    bytes.insert(bytes.end(), image.rowPointer(y), image.rowPointer(y) + row_bytes);
  return bytes;
}

// A pinhole chain of focal length 500 for a 640 x 480 image.
coords::ImageTransformChain pinhole500()
{
  // The 64 x 48 sources carry this chain as well. Those tests only compare chains with one
  // another, so the mismatch in size does not matter there.
  return coords::ImageTransformChain(coords::LensParameters(500, 500, 320, 240, 0, 0, 640, 480));
}

// The resize and Gauss steps (event 5) an action raised, in order.
struct Step
{
  // Both pointers serve as identities only and own nothing. A test has to hold the images while it
  // compares them, or an address could belong to another image by then.
  const ImageBase* image;
  const ImageBase* source;
  int interpolation; // 5 for a Gauss step
  iVector2 size;
};

std::vector<Step> stepsOf(const EventRecorder& recorder)
{
  std::vector<Step> steps;
  // For event 5 the recorder's extra1 carries the address of the source image as an integer and
  // extra2 the interpolation number, while cols and rows are the size of the result.
  for (const auto& e : recorder.events())
    if (e.event == 5)
      steps.push_back({e.image, reinterpret_cast<const ImageBase*>(e.extra1),
                       static_cast<int>(e.extra2), iVector2(e.cols, e.rows)});
  return steps;
}

// The tests count kind 7 for code conversions and kind 0 for newly created images. Kind 5 goes
// through stepsOf, because its order and its sources matter as well.
int countEvents(const EventRecorder& recorder, int kind)
{
  int n = 0;
  for (const auto& e : recorder.events())
    n += e.event == kind ? 1 : 0;
  return n;
}

// -- Sizes and keys

TEST(ImagePyramidSizes, MaximumLevelPerAxisCountsHalvingsAboveThreePixels)
{
  struct Case
  {
    int size;
    int max_level;
  };
  // Halves round up, and counting stops once the size is 3 or less. 5 becomes 3 after one step, 7
  // becomes 4 and then 2 after two, and 480 runs 240, 120, 60, 30, 15, 8, 4, 2, which makes eight.
  const Case cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {7, 2}, {8, 2}, {640, 8}, {480, 8}};
  for (const Case& c : cases)
    EXPECT_EQ(ImagePyramidImpl::maxLevelForSize(c.size), c.max_level) << c.size;
  EXPECT_EQ(failureOf([] { ImagePyramidImpl::maxLevelForSize(0); }).message,
            preconditionText("size > 0"));

  ImagePyramid small;
  // The axes are limited separately: 4 columns allow one halving while 3 rows allow none.
  small.setSourceImage(patterned(GRAY_8U, 4, 3));
  EXPECT_EQ(small.maxLevel(), iVector2(1, 0));
}

// Level -30 at the end would need 640 * 2^30 columns, far more than an int holds.
TEST(ImagePyramidSizes, LevelSizesHalveRoundingUpAndDouble)
{
  ImagePyramid pyramid;
  pyramid.setSourceImage(patterned(GRAY_8U, 640, 480));
  EXPECT_EQ(pyramid.maxLevel(), iVector2(8, 8));
  EXPECT_EQ(pyramid.sourceImageSize(), iVector2(640, 480));
  struct Case
  {
    iVector2 level;
    iVector2 size;
  };
  // Each axis is divided by 2 to the power of its level and rounded up. At level 6, 480 / 64 = 7.5
  // gives 8 rows, and at level 8, 640 / 256 = 2.5 gives 3 columns. A negative level multiplies
  // instead.
  const Case cases[] = {
      {{0, 0}, {640, 480}},  {{8, 8}, {3, 2}},  {{1, 0}, {320, 480}},
      {{5, 5}, {20, 15}},    {{6, 6}, {10, 8}}, {{-1, -1}, {1280, 960}},
      {{2, -1}, {160, 960}}, {{9, 9}, {2, 1}} // beyond the maximum: sizeAtLevel does not check
  };
  for (const Case& c : cases)
    EXPECT_EQ(pyramid.sizeAtLevel(c.level), c.size) << c.level[0] << ", " << c.level[1];
  // A size beyond the int range is refused instead of wrapping.
  EXPECT_EQ(failureOf([&] { pyramid.sizeAtLevel(iVector2(-30, 0)); }).message,
            preconditionText("level_cols <= kIntMax && level_rows <= kIntMax"));
}

TEST(ImagePyramidSizes, KeyPacksCodeLevelBytesAndMethod)
{
  // The image code fills the upper 32 bits, followed by one byte each for the column level, the
  // row level and the method. The lowest byte stays zero. Level -1 is stored as 0xff and has to
  // come back signed.
  const Key key(GRAY_8U, 5, iVector2(-1, 2));
  EXPECT_EQ(key.value(), (std::uint64_t{0x30303859} << 32) | (std::uint64_t{0xff} << 24) |
                             (std::uint64_t{0x02} << 16) | (std::uint64_t{5} << 8));
  EXPECT_EQ(key.imageCode(), GRAY_8U);
  EXPECT_EQ(key.convertMethod(), 5);
  EXPECT_EQ(key.level(), iVector2(-1, 2));

  // The largest values each field can hold must not spill into the neighbouring field, and -128
  // must not come back as 128.
  const Key limits(I420, 255, iVector2(127, -128));
  EXPECT_EQ(limits.imageCode(), I420);
  EXPECT_EQ(limits.convertMethod(), 255);
  EXPECT_EQ(limits.level(), iVector2(127, -128));
  // Ordered as the unsigned value: a negative column byte sorts above a positive one.
  EXPECT_LT(Key(BIT, 0, iVector2(1, 0)), Key(BIT, 0, iVector2(-1, 0)));
  // The code sits in the highest bits, so it decides the order even when the level and method
  // bytes of the smaller code are all at 255.
  EXPECT_LT(Key(BIT, 255, iVector2(-1, -1)), Key(BGRA_32U, 0, iVector2(0, 0)));

  struct Refused
  {
    int method;
    iVector2 level;
    const char* condition;
  };
  // 128, -129 and 256 each lie one step outside the range of a byte field. A negative method fails
  // a condition of its own, with a different message.
  const Refused refused[] = {{1, {128, 0}, kKeyCondition},
                             {1, {0, -129}, kKeyCondition},
                             {256, {0, 0}, kKeyCondition},
                             {-1, {0, 0}, "convert_method >= 0"}};
  for (const Refused& r : refused)
    EXPECT_EQ(failureOf([&] { (void)Key(GRAY_8U, r.method, r.level); }).message,
              preconditionText(r.condition))
        << r.method << " (" << r.level[0] << ", " << r.level[1] << ")";
}

TEST(ImagePyramidSizes, RequestsCheckTheMaximumLevelThenTheKey)
{
  ImagePyramid pyramid;
  pyramid.setSourceImage(patterned(GRAY_8U, 640, 480));
  // The level check looks at both axes, so one axis at 9 with a maximum of 8 is enough to refuse
  // the call. hasImage refuses such a level too instead of answering false.
  const std::function<void()> calls[] = {
      [&] { pyramid.image(GRAY_8U, iVector2(9, 0)); },
      [&] { pyramid.hasImage(GRAY_8U, iVector2(0, 9)); },
      [&] { pyramid.transformChainAtLevel(GRAY_8U, iVector2(9, 9)); },
  };
  for (const auto& call : calls)
    EXPECT_EQ(failureOf(call).message, preconditionText(kLevelCondition));
  // A level of -129 is below the maximum and passes the first check, so only the range of the key
  // stops it.
  EXPECT_EQ(failureOf([&] { pyramid.image(GRAY_8U, iVector2(-129, 0)); }).message,
            preconditionText(kKeyCondition));
  // A code of another intensity type keeps its method, so the key sees 256.
  EXPECT_EQ(failureOf([&] { pyramid.image(GRAY_32F, iVector2(0, 0), 256); }).message,
            preconditionText(kKeyCondition));
  // A valid key that nobody has requested yet simply answers false.
  EXPECT_FALSE(pyramid.hasImage(GRAY_32F, iVector2(0, 0), 1));
}

// -- Building levels

class ImagePyramidBuild : public ::testing::TestWithParam<int>
{
protected:
  // The order matters: the generate method can only be set while there is no source, and the chain
  // is attached before the pyramid derives anything from the image.
  ImagePyramidBuild()
  {
    pyramid.setGenerateMethod(GetParam());
    source = patterned(GRAY_8U, 64, 48);
    source->setImageTransformChain(pinhole500());
    pyramid.setSourceImage(source);
  }
  // Selects the expected interpolation number for steps along the diagonal. Steps that change only
  // one axis are linear with either method.
  bool gauss() const { return GetParam() == ImagePyramid::GENERATE_GAUSS5X5; }

  ImagePyramid pyramid;
  std::shared_ptr<ImageBase> source;
};

TEST_P(ImagePyramidBuild, OffDiagonalLevelWalksFromTheDiagonal)
{
  EventRecorder recorder;
  // This one request builds the whole path. The two requests after it only fetch what the walk
  // left in the cache, which is why exactly three steps are expected below.
  const auto level31 = pyramid.image(GRAY_8U, iVector2(3, 1));
  const auto level11 = pyramid.image(GRAY_8U, iVector2(1, 1));
  const auto level21 = pyramid.image(GRAY_8U, iVector2(2, 1));
  const std::vector<Step> steps = stepsOf(recorder);
  ASSERT_EQ(steps.size(), 3u);
  // (1, 1) from the source, then (2, 1) and (3, 1), each from the one before.
  const int linear = 1;
  EXPECT_EQ(steps[0].image, level11.get());
  EXPECT_EQ(steps[0].source, source.get());
  // Only this step halves both axes, from 64 x 48 to 32 x 24, so only here does the generate
  // method show.
  EXPECT_EQ(steps[0].interpolation, gauss() ? 5 : linear);
  EXPECT_EQ(steps[0].size, iVector2(32, 24));
  EXPECT_EQ(steps[1].image, level21.get());
  EXPECT_EQ(steps[1].source, level11.get());
  EXPECT_EQ(steps[1].interpolation, linear);
  EXPECT_EQ(steps[1].size, iVector2(16, 24));
  EXPECT_EQ(steps[2].image, level31.get());
  EXPECT_EQ(steps[2].source, level21.get());
  EXPECT_EQ(steps[2].interpolation, linear);
  EXPECT_EQ(steps[2].size, iVector2(8, 24));

  // A repeat is the same object and costs nothing.
  recorder.clear();
  EXPECT_EQ(pyramid.image(GRAY_8U, iVector2(3, 1)).get(), level31.get());
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_TRUE(pyramid.hasImage(GRAY_8U, iVector2(3, 1)));
  // The path leaves the diagonal at (1, 1), so (2, 2) is never made on the way to (3, 1).
  EXPECT_FALSE(pyramid.hasImage(GRAY_8U, iVector2(2, 2)));

  // The pixels are those of the step itself.
  Image<GRAY_8U> expected(iVector2(32, 24));
  ov::memory::IppWorkBuffer buffer;
  if (gauss())
    ops::cv::pyramidDownGauss5x5(*source, expected, buffer);
  else
    ops::geom::resize(*source, expected, ops::InterpolationMode::linear());
  EXPECT_EQ(pixelBytes(*level11), pixelBytes(expected));
  // The operation also sets the chain of its destination, so the reference image holds the
  // source's chain as scaled by this one step.
  EXPECT_TRUE(level11->transformChain().equals(expected.transformChain()));
}

TEST_P(ImagePyramidBuild, LevelsGrowFromTheNearestCachedLevel)
{
  // Leaves (1, 1), (2, 2) and (3, 3) in the cache, so that (4, 4) below needs a single step from
  // (3, 3). Each block has a recorder of its own and therefore sees only its own requests.
  const auto level33 = pyramid.image(GRAY_8U, iVector2(3, 3));
  {
    EventRecorder recorder;
    pyramid.image(GRAY_8U, iVector2(4, 4));
    const std::vector<Step> steps = stepsOf(recorder);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].source, level33.get());
  }
  {
    // (2, -1) walks (2, -1), (1, -1) to the diagonal (0, 0).
    EventRecorder recorder;
    // The first step goes straight from (0, 0) to (1, -1), halving 64 columns to 32 and doubling
    // 48 rows to 96 in one resize. The second only halves the columns to 16.
    const auto level = pyramid.image(GRAY_8U, iVector2(2, -1));
    const std::vector<Step> steps = stepsOf(recorder);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].source, source.get());
    EXPECT_EQ(steps[0].size, iVector2(32, 96));
    EXPECT_EQ(steps[1].image, level.get());
    EXPECT_EQ(steps[1].size, iVector2(16, 96));
  }
  {
    EventRecorder recorder;
    const auto level = pyramid.image(GRAY_8U, iVector2(-1, -1));
    const std::vector<Step> steps = stepsOf(recorder);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].size, iVector2(128, 96));
    // Doubling along the diagonal follows the generate method just as halving does.
    EXPECT_EQ(steps[0].interpolation, gauss() ? 5 : 1);
    EXPECT_EQ(level->size(), iVector2(128, 96));
  }
}

TEST_P(ImagePyramidBuild, ChainAtLevelIsTheChainOfTheImageMadeThen)
{
  // The first code is that of the source, and the others need a conversion at level 0 first, so
  // the predicted chain has to hold for both routes.
  const ImageCode codes[] = {GRAY_8U, GRAY_32F, BGR_24U, YUY2};
  // The order is part of the test. Building (4, 4) leaves (2, 2) behind, so the last entry asks
  // for the chain of a level that already exists.
  const iVector2 levels[] = {{1, 1}, {3, 1}, {2, -1}, {-1, -1}, {0, 2}, {4, 4}, {2, 2}};
  for (ImageCode code : codes) {
    for (const iVector2& level : levels) {
      SCOPED_TRACE(imageCodeName(code).toStdString() + " (" + std::to_string(level[0]) + ", " +
                   std::to_string(level[1]) + ")");
      // Made after the levels before it, so later levels start from cached ones.
      const coords::ImageTransformChain chain = pyramid.transformChainAtLevel(code, level);
      // Requested after the chain, so for a level not yet cached the chain had to be predicted
      // from the path this call is about to take.
      const auto image = pyramid.image(code, level);
      EXPECT_TRUE(image->transformChain().equals(chain));
      EXPECT_EQ(image->size(), pyramid.sizeAtLevel(level));
    }
  }
}

// Runs each TEST_P above once per method, and the method reaches the fixture through GetParam.
INSTANTIATE_TEST_SUITE_P(GenerateMethods, ImagePyramidBuild,
                         ::testing::Values(ImagePyramid::GENERATE_RESIZE,
                                           ImagePyramid::GENERATE_GAUSS5X5));

TEST(ImagePyramidCodes, SameIntensityTypeSharesMethodOne)
{
  ImagePyramid pyramid;
  pyramid.setSourceImage(patterned(BGR_24U, 32, 24));
  // The source and GRAY_8U share an intensity type, so method 5 is replaced by 1 before the key is
  // formed. Both methods therefore find the same image.
  const auto gray = pyramid.image(GRAY_8U, iVector2(0, 0), 5);
  EXPECT_TRUE(pyramid.hasImage(GRAY_8U, iVector2(0, 0), 5));
  EXPECT_TRUE(pyramid.hasImage(GRAY_8U, iVector2(0, 0), 1));
  EXPECT_EQ(pyramid.image(GRAY_8U, iVector2(0, 0), 1).get(), gray.get());
  // Another intensity type keeps its method: each method has its own images.
  const auto saturated = pyramid.image(GRAY_32F, iVector2(0, 0), 0);
  EXPECT_TRUE(pyramid.hasImage(GRAY_32F, iVector2(0, 0), 0));
  EXPECT_FALSE(pyramid.hasImage(GRAY_32F, iVector2(0, 0), 1));
  // The first image is still held here, so the different pointer means a second image and not a
  // reused one.
  EXPECT_NE(pyramid.image(GRAY_32F, iVector2(0, 0), 1).get(), saturated.get());
}

TEST(ImagePyramidCodes, OtherCodeIsConvertedOnceAtLevelZero)
{
  ImagePyramid pyramid;
  pyramid.setGenerateMethod(ImagePyramid::GENERATE_GAUSS5X5);
  const auto source = patterned(GRAY_8U, 64, 48);
  pyramid.setSourceImage(source);
  EventRecorder recorder;
  // The walk converts the source to GRAY_32F at level 0 and then reduces within that code, first
  // to (1, 1) and then to (2, 2).
  const auto level22 = pyramid.image(GRAY_32F, iVector2(2, 2));
  EXPECT_EQ(level22->imageCode(), GRAY_32F);
  EXPECT_EQ(level22->size(), iVector2(16, 12));
  // Asked before image() fetches these levels, because image() would build a missing one and hide
  // that the walk had not cached it.
  ASSERT_TRUE(pyramid.hasImage(GRAY_32F, iVector2(0, 0)));
  EXPECT_TRUE(pyramid.hasImage(GRAY_32F, iVector2(1, 1)));
  const auto level00 = pyramid.image(GRAY_32F, iVector2(0, 0));
  const auto level11 = pyramid.image(GRAY_32F, iVector2(1, 1));
  EXPECT_EQ(countEvents(recorder, 7), 1);
  const std::vector<Step> steps = stepsOf(recorder);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].source, level00.get());
  EXPECT_EQ(steps[0].interpolation, 5);
  EXPECT_EQ(steps[1].source, level11.get());
  EXPECT_EQ(steps[1].image, level22.get());
  // Later levels of that code derive from its level 0, not from the source again.
  recorder.clear();
  // The cached (2, 2) of this code is the start, so not even one more conversion is needed.
  pyramid.image(GRAY_32F, iVector2(3, 3));
  EXPECT_EQ(countEvents(recorder, 7), 0);
}

TEST(ImagePyramidCodes, LumaOfAnI420SourceIsAViewThatKeepsTheSourceAlive)
{
  ImagePyramid pyramid;
  auto source = patterned(I420, 64, 48);
  source->setImageTransformChain(pinhole500());
  // Observes the lifetime of the source without extending it.
  const std::weak_ptr<ImageBase> watch = source;
  pyramid.setSourceImage(source);

  ConstImagePtr<GRAY_8U> luma = pyramid.imageY800(iVector2(0, 0));
  // The same address and the same row step as plane 0 show that no pixels were copied.
  EXPECT_EQ(luma->rowPointer(0), source->plane(0u).scanline0());
  EXPECT_EQ(luma->stepBytes(), source->plane(0u).stepBytes());
  EXPECT_EQ(luma->size(), iVector2(64, 48));
  EXPECT_TRUE(luma->transformChain().equals(source->transformChain()));
  EXPECT_EQ(pyramid.grayImageAtLevel().get(), luma.get());

  {
    // Grey codes convert from the view, the others from the source.
    EventRecorder recorder;
    pyramid.image(GRAY_32F, iVector2(0, 0));
    pyramid.image(BGR_24U, iVector2(0, 0));
    // For event 7, extra1 is the address of the image converted from. The list keeps the order of
    // the two calls, so a swapped source would show.
    std::vector<std::intptr_t> from;
    for (const auto& e : recorder.events())
      if (e.event == 7)
        from.push_back(e.extra1);
    EXPECT_EQ(from, (std::vector<std::intptr_t>{reinterpret_cast<std::intptr_t>(luma.get()),
                                                reinterpret_cast<std::intptr_t>(source.get())}));
  }

  // Drops the test's own reference first and then the pyramid's, since the pointer returned by the
  // release is discarded. Only the luma view can still hold the source after that.
  source.reset();
  pyramid.releaseSourceImage();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(luma->rowPointer(0)[5], static_cast<unsigned char>(5 * 7));
  // With the view gone the source expires at once, which also shows that the released pyramid kept
  // no hidden reference.
  luma.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(ImagePyramidCodes, GrayImageAtLevelIsTheDiagonalLuma)
{
  ImagePyramid pyramid;
  pyramid.setSourceImage(patterned(BGR_24U, 64, 48));
  // A single number n stands for level (n, n), so 64 x 48 at 2 gives 16 x 12. The luma requests
  // share their cache entries with image(GRAY_8U, ...), hence the equal pointers.
  const auto gray = pyramid.grayImageAtLevel(2);
  EXPECT_EQ(gray.get(), pyramid.image(GRAY_8U, iVector2(2, 2)).get());
  EXPECT_EQ(gray->size(), iVector2(16, 12));
  EXPECT_EQ(pyramid.imageY800(iVector2(1, 0)).get(), pyramid.image(GRAY_8U, iVector2(1, 0)).get());
}

// -- Generations and state

TEST(ImagePyramidGenerations, HeldImagesKeepTheirPixelsAndFreeOnesAreReused)
{
  ImagePyramid pyramid;
  pyramid.setSourceImage(patterned(GRAY_8U, 64, 48, 0));
  // Holding this pointer across the change of source is what keeps the pyramid from reusing the
  // image.
  const auto held = pyramid.image(GRAY_8U, iVector2(1, 1));
  const std::vector<unsigned char> held_pixels = pixelBytes(*held);
  // The temporary shared pointer is gone after this line and the pyramid is the only owner left.
  // Its cache keeps the image alive, so the raw pointer can still be read on the next line.
  const ImageBase* free_level = pyramid.image(GRAY_8U, iVector2(2, 2)).get();
  const unsigned char* free_memory = free_level->rowPointer(0);

  // The size matches the first source, which allows reuse, while the other salt makes pixels left
  // over from the old source visible.
  const auto next = patterned(GRAY_8U, 64, 48, 99);
  pyramid.setSourceImage(next);
  // The old images may still exist for reuse, but they no longer count as levels of the current
  // source.
  EXPECT_FALSE(pyramid.hasImage(GRAY_8U, iVector2(2, 2)));
  EXPECT_FALSE(pyramid.hasImage(GRAY_8U, iVector2(1, 1)));

  EventRecorder recorder;
  const auto level22 = pyramid.image(GRAY_8U, iVector2(2, 2));
  const auto level11 = pyramid.image(GRAY_8U, iVector2(1, 1));
  // Only (1, 1), which the caller still held, needed a new image.
  EXPECT_EQ(countEvents(recorder, 0), 1);
  // The image object and its memory both come back, with only the pixels written anew.
  EXPECT_EQ(level22.get(), free_level);
  EXPECT_EQ(level22->rowPointer(0), free_memory);
  EXPECT_NE(level11.get(), held.get());
  EXPECT_EQ(pixelBytes(*held), held_pixels);

  Image<GRAY_8U> expected11(iVector2(32, 24));
  ops::geom::resize(*next, expected11, ops::InterpolationMode::linear());
  EXPECT_EQ(pixelBytes(*level11), pixelBytes(expected11));
  // Built from the reference of (1, 1) and not from the source, because the pyramid also reaches
  // (2, 2) in two steps and a single resize to a quarter could give other pixels.
  Image<GRAY_8U> expected22(iVector2(16, 12));
  ops::geom::resize(expected11, expected22, ops::InterpolationMode::linear());
  EXPECT_EQ(pixelBytes(*level22), pixelBytes(expected22));
}

TEST(ImagePyramidGenerations, NewSizeEmptiesTheCache)
{
  ImagePyramid pyramid;
  pyramid.setSourceImage(patterned(GRAY_8U, 64, 48));
  pyramid.image(GRAY_8U, iVector2(2, 2));
  // Only the rows differ, by two. Nobody holds the old levels, yet none of them is reused once the
  // size has changed.
  pyramid.setSourceImage(patterned(GRAY_8U, 64, 50));
  EXPECT_EQ(pyramid.sourceImageSize(), iVector2(64, 50));
  EventRecorder recorder;
  const auto level = pyramid.image(GRAY_8U, iVector2(2, 2));
  EXPECT_EQ(countEvents(recorder, 0), 2); // (1, 1) and (2, 2) made anew
  // 50 rows halve to 25 and then, rounded up, to 13.
  EXPECT_EQ(level->size(), iVector2(16, 13));
}

TEST(ImagePyramidGenerations, FailingLevelIsNotCached)
{
  // 48 rows reach 3 at level 4, which I420 refuses.
  ImagePyramid pyramid;
  pyramid.setSourceImage(patterned(I420, 64, 48));
  // Level 4 is within the maximum for 48 rows, so the request passes the level check and fails
  // only in its last step, from 6 rows to 3.
  const auto failure = failureOf([&] { pyramid.image(I420, iVector2(0, 4)); });
  EXPECT_EQ(failure.code, 1201);
  EXPECT_EQ(failure.message,
            "Image error: ROI size for I420 image must be multiple of 2 for both x and y");
  // The levels finished before the failure stay cached and usable.
  EXPECT_TRUE(pyramid.hasImage(I420, iVector2(0, 3)));
  EXPECT_FALSE(pyramid.hasImage(I420, iVector2(0, 4)));
  EXPECT_EQ(pyramid.image(I420, iVector2(0, 3))->size(), iVector2(64, 6));

  // An image one pixel wide has level 0 only: resizing needs two pixels along both axes.
  ImagePyramid thin;
  thin.setSourceImage(patterned(GRAY_8U, 1, 8));
  EXPECT_EQ(thin.maxLevel(), iVector2(0, 2));
  // (0, 1) is allowed by the maximum level (0, 2), but its resize still fails because the image is
  // one pixel wide.
  for (const iVector2& level : {iVector2(-1, 0), iVector2(0, 1)}) {
    EXPECT_EQ(failureOf([&] { thin.image(GRAY_8U, level); }).message,
              preconditionText("src_size[0] >= min_size && src_size[1] >= min_size && "
                               "dst_size[0] >= min_size && dst_size[1] >= min_size"));
    EXPECT_FALSE(thin.hasImage(GRAY_8U, level));
  }
}

TEST(ImagePyramidState, SettersOnlyWithoutSourceAndReleaseGivesTheSourceBack)
{
  ImagePyramid pyramid;
  EXPECT_FALSE(pyramid.hasSourceImage());
  const auto source = patterned(GRAY_8U, 16, 16);
  pyramid.setSourceImage(source);
  EXPECT_TRUE(pyramid.hasSourceImage());
  EXPECT_EQ(pyramid.sourceImage().get(), source.get());
  EXPECT_EQ(pyramid.sourceImageCode(), GRAY_8U);
  // Level 0 in the source's own code is the source object itself and not a copy.
  EXPECT_EQ(pyramid.image(GRAY_8U, iVector2(0, 0)).get(), source.get());

  EXPECT_EQ(failureOf([&] { pyramid.setGenerateMethod(1); }).message,
            preconditionText("!hasSourceImageNoLock()"));
  EXPECT_EQ(failureOf([&] { pyramid.setInterpolationMode(ops::InterpolationMode::nn()); }).message,
            preconditionText("!hasSourceImageNoLock()"));

  // The first release hands the source back, and a second one returns null instead of failing.
  EXPECT_EQ(pyramid.releaseSourceImage().get(), source.get());
  EXPECT_EQ(pyramid.releaseSourceImage(), nullptr);
  EXPECT_FALSE(pyramid.hasSourceImage());
  pyramid.setGenerateMethod(ImagePyramid::GENERATE_GAUSS5X5);
  pyramid.setInterpolationMode(ops::InterpolationMode::nn());

  // The levels of the next source are nearest-neighbour resizes.
  pyramid.setSourceImage(source);
  EventRecorder recorder;
  // Level (1, 0) lies off the diagonal, so this step is a resize with the chosen mode, numbered 0,
  // although the Gauss method is set.
  pyramid.image(GRAY_8U, iVector2(1, 0));
  const std::vector<Step> steps = stepsOf(recorder);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].interpolation, 0);
}

TEST(ImagePyramidState, OperationsNeedASource)
{
  ImagePyramid pyramid;
  // A source is set and released first, so that nothing remembered from it, such as its size or
  // maximum level, can answer the calls below.
  pyramid.setSourceImage(patterned(GRAY_8U, 16, 16));
  pyramid.releaseSourceImage();
  iVector2 level(0, 0);
  // hasImage is in the list too: without a source it fails instead of answering false.
  const std::function<void()> calls[] = {
      [&] { pyramid.sourceImage(); },
      [&] { pyramid.sourceImageCode(); },
      [&] { pyramid.sourceImageSize(); },
      [&] { pyramid.maxLevel(); },
      [&] { pyramid.image(GRAY_8U, iVector2(0, 0)); },
      [&] { pyramid.hasImage(GRAY_8U, iVector2(0, 0)); },
      [&] { pyramid.imageY800(iVector2(0, 0)); },
      [&] { pyramid.sizeAtLevel(iVector2(0, 0)); },
      [&] { pyramid.transformChainAtLevel(GRAY_8U, iVector2(0, 0)); },
      [&] { pyramid.radiansPerPixel(GRAY_8U, iVector2(0, 0)); },
      [&] { pyramid.pixelsAcrossFeature(GRAY_8U, iVector2(0, 0), dVector2(1, 1), 1); },
      [&] { pyramid.sizeToLevel(iVector2(8, 8), level); },
      [&] { pyramid.smallestImage(GRAY_8U, dVector2(1, 1), 1, iVector2(1, 1)); },
  };
  for (const auto& call : calls)
    EXPECT_EQ(failureOf(call).message, preconditionText("hasSourceImageNoLock()"));
}

TEST(ImagePyramidState, RefusedSourcesLeaveNoSource)
{
  ImagePyramid pyramid;
  EXPECT_EQ(failureOf([&] { pyramid.setSourceImage(nullptr); }).message,
            preconditionText("image_base"));
  pyramid.setSourceImage(patterned(GRAY_8U, 16, 16));
  // A default-constructed image has no pixels and is refused by the size check. The valid source
  // set before it is not kept either.
  EXPECT_EQ(failureOf([&] { pyramid.setSourceImage(std::make_shared<Image<GRAY_8U>>()); }).message,
            preconditionText("size > 0"));
  EXPECT_FALSE(pyramid.hasSourceImage());
  // The pyramid works again with the next source.
  pyramid.setSourceImage(patterned(GRAY_8U, 16, 16));
  EXPECT_EQ(pyramid.image(GRAY_8U, iVector2(1, 1))->size(), iVector2(8, 8));
}

// -- Geometric queries

class ImagePyramidGeometry : public ::testing::Test
{
protected:
  // Here the source has the size the chain was made for, so the expected angles follow directly
  // from the focal length of 500.
  ImagePyramidGeometry()
  {
    auto source = patterned(GRAY_8U, 640, 480);
    source->setImageTransformChain(pinhole500());
    pyramid.setSourceImage(source);
  }
  ImagePyramid pyramid;
};

TEST_F(ImagePyramidGeometry, SizeToLevelFindsTheSmallestLevelStillAsLarge)
{
  struct Case
  {
    iVector2 size;
    iVector2 level;
    bool exact;
  };
  // No case can produce this level, as 77 lies far above the maximum of 8. It shows whether the
  // output argument was written at all.
  const iVector2 untouched(77, -77);
  const Case cases[] = {
      {{640, 480}, {0, 0}, true},
      {{1280, 960}, {-1, -1}, true},
      {{320, 960}, {1, -1}, true},
      {{300, 200}, {1, 1}, false},  // between (1, 1) and (2, 2): the larger image
      {{700, 100}, {-1, 2}, false}, // 1280 >= 700, 120 >= 100
      {{3, 2}, untouched, false},   // the maximum level still meets it
      {{std::numeric_limits<int>::max(), 1}, untouched, false}, // would pass the int range
  };
  for (const Case& c : cases) {
    iVector2 level = untouched;
    // False has two meanings: a larger level was found and stored, or none was found and the
    // argument kept its value. Only the level tells them apart, as with 300 x 200, which gets the
    // 320 x 240 level, and 3 x 2, which gets nothing.
    EXPECT_EQ(pyramid.sizeToLevel(c.size, level), c.exact) << c.size[0] << " x " << c.size[1];
    EXPECT_EQ(level, c.level) << c.size[0] << " x " << c.size[1];
  }
  iVector2 level(0, 0);
  EXPECT_EQ(failureOf([&] { pyramid.sizeToLevel(iVector2(0, 0), level); }).message,
            preconditionText("!image_size.isZero()"));
}

TEST_F(ImagePyramidGeometry, RadiansPerPixelFollowTheLevelsScale)
{
  // A pixel at the optical axis reaches half a pixel to each side, so its angle is twice the
  // arctangent of 0.5 over the focal length.
  const double level0 = 2 * std::atan(0.5 / 500);
  const dVector2 r0 = pyramid.radiansPerPixel(GRAY_8U, iVector2(0, 0));
  EXPECT_DOUBLE_EQ(r0[0], level0);
  EXPECT_DOUBLE_EQ(r0[1], level0);
  // The 2 x 2 halving keeps exactly every other pixel's extent.
  const dVector2 r1 = pyramid.radiansPerPixel(GRAY_8U, iVector2(1, 1));
  // A pixel of level 1 covers two source pixels, so its half extent is 1.0 in units of the source.
  EXPECT_DOUBLE_EQ(r1[0], 2 * std::atan(1.0 / 500));
  EXPECT_DOUBLE_EQ(r1[1], 2 * std::atan(1.0 / 500));
  const dVector2 across =
      pyramid.pixelsAcrossFeature(GRAY_8U, iVector2(0, 0), dVector2(0.06, 0.03), 0.1);
  // The feature's angle is divided by the angle of one pixel. Half of 0.06 at distance 0.1 gives
  // 0.03 / 0.1 = 0.3, and half of 0.03 gives 0.15.
  EXPECT_DOUBLE_EQ(across[0], 2 * std::atan(0.3) / level0);
  EXPECT_DOUBLE_EQ(across[1], 2 * std::atan(0.15) / level0);
}

TEST_F(ImagePyramidGeometry, SmallestImageSearchesBothWays)
{
  struct Case
  {
    double distance;
    iVector2 level;
  };
  // A 0.06 feature spans about 291 pixels at 0.1 (level 2 keeps 73), 29 at 1 (level -1: 60).
  const Case cases[] = {{0.1, {2, 2}}, {1.0, {-1, -1}}};
  for (const Case& c : cases) {
    const iVector2 level =
        pyramid.smallestImage(GRAY_8U, dVector2(0.06, 0.06), c.distance, iVector2(55, 55));
    EXPECT_EQ(level, c.level) << c.distance;
    // The chosen level still has enough pixels and the next coarser one has not, which together
    // prove it is the smallest that qualifies. At distance 1 that coarser level is (0, 0), with
    // about 30 pixels.
    const dVector2 at =
        pyramid.pixelsAcrossFeature(GRAY_8U, level, dVector2(0.06, 0.06), c.distance);
    const dVector2 above = pyramid.pixelsAcrossFeature(GRAY_8U, level + iVector2(1, 1),
                                                       dVector2(0.06, 0.06), c.distance);
    EXPECT_GE(at[0], 55);
    EXPECT_LT(above[0], 55);
  }
  // A feature the pyramid has no pixels for asks for no pixels either.
  EventRecorder recorder;
  pyramid.smallestImage(GRAY_8U, dVector2(0.06, 0.06), 0.1, iVector2(55, 55));
  iVector2 level;
  pyramid.sizeToLevel(iVector2(100, 100), level);
  EXPECT_TRUE(recorder.events().empty());
}

TEST_F(ImagePyramidGeometry, SmallestImageFailsWhenNoLevelQualifies)
{
  struct Case
  {
    const char* what;
    double distance;
    iVector2 min_pixels;
  };
  // At 0.001 the feature still spans more than the one pixel asked for at level 8, so no coarser
  // level exists to end the search. At 1e300 it spans practically nothing, and doubling never
  // reaches 55 pixels.
  const Case cases[] = {
      {"still large at the maximum level", 0.001, {1, 1}},
      {"never large enough before the int range ends", 1e300, {55, 55}},
  };
  for (const Case& c : cases) {
    const auto failure = failureOf(
        [&] { pyramid.smallestImage(GRAY_8U, dVector2(0.06, 0.06), c.distance, c.min_pixels); });
    // The arguments themselves are valid, so the failure is an image error with a code and not a
    // refused precondition. The maximum level is not returned as a substitute.
    EXPECT_EQ(failure.code, 1201) << c.what;
    EXPECT_EQ(failure.message, "Image error: Failed to find level") << c.what;
  }
}

TEST_F(ImagePyramidGeometry, SmallestImageRefusesFeaturesItCannotMeasure)
{
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Checked before the finiteness condition. Comparisons with NaN are false, so NaN already fails
  // here, and only the infinities get as far as the second text.
  const char* positive = "feature_size[0] > 0 && feature_size[1] > 0 && distance > 0";
  const char* finite =
      "std::isfinite(feature_size[0]) && std::isfinite(feature_size[1]) && std::isfinite(distance)";
  struct Case
  {
    dVector2 feature;
    double distance;
    iVector2 min_pixels;
    const char* condition;
  };
  // Each case spoils a single value, so the message can be traced to that value alone.
  const Case cases[] = {
      {{0.06, 0.06}, 1, {0, 55}, "min_feature_pixels[0] > 0 && min_feature_pixels[1] > 0"},
      {{0.0, 0.06}, 1, {55, 55}, positive},
      {{0.06, -1}, 1, {55, 55}, positive},
      {{0.06, 0.06}, 0, {55, 55}, positive},
      {{0.06, 0.06}, nan, {55, 55}, positive},
      {{nan, 0.06}, 1, {55, 55}, positive},
      {{0.06, 0.06}, inf, {55, 55}, finite},
      {{inf, 0.06}, 1, {55, 55}, finite},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] {
                pyramid.smallestImage(GRAY_8U, c.feature, c.distance, c.min_pixels);
              }).message,
              preconditionText(c.condition))
        << c.feature[0] << " " << c.feature[1] << " at " << c.distance;
}

} // namespace image_pyramid_test
