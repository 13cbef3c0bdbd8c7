/*
 * Checks the numeric values, names and attributes of the image codes against a table kept in this
 * test. Each row goes through the run-time queries and then through the compile-time traits, so
 * the two descriptions cannot drift apart unnoticed. Separate tests cover how intensities compare
 * across formats and what happens for a code outside the table, where some queries answer and
 * others fail with one of two errors.
 */
#include "posekit/image/ImageCode.h"
#include "posekit/image/ImageCodeTraits.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

namespace image_code_test {

using namespace ov::image;
using posekit::test::failureOf;

// One expected row per code. The data columns describe the stored pixel, the intensity columns a
// single channel: BGRA_32U has 32 bits a pixel but 8 bits of intensity. A new code needs a row
// here to be covered.
struct CodeRow
{
  ImageCode code;
  // Pinned as a number, so renumbering an enumerator fails the test.
  std::int32_t value;
  const char* name;
  bool floatData, signedData;
  // Bits are the average per pixel over all planes: I420 has 8 for luma and two 8-bit chroma
  // samples shared by 4 pixels, 8 + 16 / 4 = 12.
  int bits, channels;
  bool intensityFloat, intensitySigned;
  int intensityBits, colorModel;
  bool gauss;
};

// The attribute table, written out independently of the library's own.
const CodeRow kRows[] = {
    {BIT, 0, "BIT", false, false, 1, 1, false, false, 1, 3, false},
    {BGRA_32U, 11, "BGRA_32U", false, false, 32, 4, false, false, 8, 2, false},
    {ARGB_32U, 12, "ARGB_32U", false, false, 32, 4, false, false, 8, 2, false},
    {BGR_24U, 20, "BGR_24U", false, false, 24, 3, false, false, 8, 2, true},
    {RGB_24U, 21, "RGB_24U", false, false, 24, 3, false, false, 8, 2, true},
    {GRAY_16U, 30, "GRAY_16U", false, false, 16, 1, false, false, 16, 3, false},
    {GRAY_32U, 31, "GRAY_32U", false, false, 32, 1, false, false, 32, 3, false},
    {GRAY_64U, 32, "GRAY_64U", false, false, 64, 1, false, false, 64, 3, false},
    {GRAY_32F, 35, "GRAY_32F", true, true, 32, 1, true, false, 32, 3, true},
    {GRAY_64F, 36, "GRAY_64F", true, true, 64, 1, true, false, 64, 3, false},
    {GRAY_8S, 40, "GRAY_8S", false, true, 8, 1, false, true, 8, 3, true},
    {GRAY_16S, 41, "GRAY_16S", false, true, 16, 1, false, true, 16, 3, false},
    {GRAY_32S, 42, "GRAY_32S", false, true, 32, 1, false, true, 32, 3, false},
    {GRAY_8U, 808466521, "GRAY_8U", false, false, 8, 1, false, false, 8, 3, true},
    {I420, 808596553, "I420", false, false, 12, 3, false, false, 8, 1, false},
    {YUY2, 844715353, "YUY2", false, false, 16, 3, false, false, 8, 1, false},
};

TEST(ImageCode, AttributeTable)
{
  for (const CodeRow& r : kRows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(static_cast<std::int32_t>(r.code), r.value);
    EXPECT_EQ(imageCodeName(r.code).toStdString(), r.name);
    EXPECT_EQ(hasFloatDataType(r.code), r.floatData);
    EXPECT_EQ(hasSignedDataType(r.code), r.signedData);
    EXPECT_EQ(bitsPerPixel(r.code), r.bits);
    EXPECT_EQ(numChannels(r.code), r.channels);
    EXPECT_EQ(attr::isIntensityFloat(r.code), r.intensityFloat);
    EXPECT_EQ(attr::isIntensitySigned(r.code), r.intensitySigned);
    EXPECT_EQ(attr::intensityBits(r.code), r.intensityBits);
    EXPECT_EQ(attr::colorModel(r.code), r.colorModel);
    // Gray has no column of its own: it has to agree with colour model 3, which includes BIT.
    EXPECT_EQ(attr::isGray(r.code), r.colorModel == 3);
    EXPECT_EQ(attr::hasGaussPyramidStep(r.code), r.gauss);
    EXPECT_TRUE(attr::hasSameIntensity(r.code, r.code));
    // The compile-time description agrees with the run-time one.
    visitImageCode(r.code, [&](auto c) {
      using Traits = ImageCodeTraits<decltype(c)::value>;
      // The visitor hands over the code as a type, so its value can select the traits at compile
      // time.
      EXPECT_EQ(Traits::bitsPerPixel, r.bits);
      // The first plane of I420 holds luma alone, hence 1 channel although the format has 3. For
      // the other codes the first plane carries all the channels.
      EXPECT_EQ(Traits::planeProperties[0].channels, r.code == I420 ? 1 : r.channels);
    });
  }
  // Y800 is a second name for the same value, whose bytes spell it from the lowest up.
  EXPECT_EQ(Y800, GRAY_8U);
  // The four-character codes read their name from the lowest byte up.
  EXPECT_EQ(I420 & 0xFF, 'I');
  EXPECT_EQ((YUY2 >> 24) & 0xFF, '2');
}

TEST(ImageCode, SignednessAndIntensityDifferForFloats)
{
  // The float formats store signed data, yet their intensity counts as unsigned, so the two
  // queries must not be swapped for one another.
  EXPECT_TRUE(hasSignedDataType(GRAY_32F));
  EXPECT_FALSE(attr::isIntensitySigned(GRAY_32F));
  EXPECT_FALSE(attr::hasSameIntensity(GRAY_32F, GRAY_32S)); // float differs
  EXPECT_FALSE(attr::hasSameIntensity(GRAY_32U, GRAY_32S)); // signedness differs
  EXPECT_FALSE(attr::hasSameIntensity(GRAY_32U, GRAY_8U));
  EXPECT_TRUE(attr::hasSameIntensity(BGR_24U, GRAY_8U));    // 8 unsigned bits a channel
  EXPECT_TRUE(attr::hasSameIntensity(YUY2, BGRA_32U));
}

TEST(ImageCode, UnknownCodes)
{
  const auto unknown = static_cast<ImageCode>(13);
  // The name of an unknown code is its four bytes written one after the other without separators:
  // 13, 0, 0, 0 gives 13000. In the next case the bytes 0x80, 0x00, 0xFF, 0x00 read as -128, 0,
  // -1, 0.
  EXPECT_EQ(imageCodeName(unknown).toStdString(), "13000");
  // Bytes are written as signed numbers, lowest first.
  EXPECT_EQ(imageCodeName(static_cast<ImageCode>(0x00FF0080)).toStdString(), "-1280-10");
  EXPECT_FALSE(isKnownImageCode(unknown));
  // These two queries answer for an unknown code instead of failing. A code has the same intensity
  // as itself, but comparing the unknown code with GRAY_8U fails, as the last loop shows.
  EXPECT_FALSE(attr::hasGaussPyramidStep(unknown));
  EXPECT_TRUE(attr::hasSameIntensity(unknown, unknown));

  // The unary plus turns each lambda into a plain function pointer; without it the list would hold
  // unrelated types and the loop would not compile.
  for (auto call : {+[](ImageCode c) { (void)hasFloatDataType(c); },
                    +[](ImageCode c) { (void)hasSignedDataType(c); },
                    +[](ImageCode c) { (void)bitsPerPixel(c); },
                    +[](ImageCode c) { (void)numChannels(c); }}) {
    const auto f = failureOf([&] { call(unknown); });
    EXPECT_EQ(f.code, 1201);
    EXPECT_EQ(f.message, "Image error: Unknown image code 13000");
  }
  // The attr queries fail with another code and a fixed text that does not name the image code, so
  // callers cannot treat both groups alike.
  for (auto call : {+[](ImageCode c) { (void)attr::isIntensityFloat(c); },
                    +[](ImageCode c) { (void)attr::isIntensitySigned(c); },
                    +[](ImageCode c) { (void)attr::intensityBits(c); },
                    +[](ImageCode c) { (void)attr::colorModel(c); },
                    +[](ImageCode c) { (void)attr::isGray(c); },
                    +[](ImageCode c) { (void)attr::hasSameIntensity(c, GRAY_8U); }}) {
    const auto f = failureOf([&] { call(unknown); });
    EXPECT_EQ(f.code, 999);
    EXPECT_EQ(f.message, "This feature is not yet implemented: Unknown imagecode supplied.");
  }
}

} // namespace image_code_test
