/*
 * Checks the helpers that describe uncompressed video in DirectShow's terms and move images into
 * sample buffers. A media type is built first; its bitmap header gives the plane offsets and
 * strides, and these steer the copy of an image into a sample. The header accessors point into the
 * type's format block, so tests change that block in place or shorten it to see what the accessors
 * make of it. Expected sizes follow from width, height, bits per pixel and rows padded to 4 bytes.
 */
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace DirectShow::Private {
namespace {

using namespace ov::image;
using posekit::test::expectError;
using posekit::test::expectFatal;
using Ints = std::vector<std::int32_t>;

// The major type has to be set before the call, which refuses anything but video. A failure is
// only recorded, as a function that returns a value cannot use ASSERT, and the type is returned
// all the same.
MediaType videoInfoType(const GUID& subtype, int width, int height, double rate = 30.0)
{
  MediaType type;
  type.majortype = MEDIATYPE_Video;
  EXPECT_TRUE(initVideoMediaType(type, FORMAT_VideoInfo, subtype, ov::vector::iVector2(width, height),
                                 avgTimeFromFrameRate(rate)));
  return type;
}

TEST(MediaTypeUtilsTest, ImageCodesAndSubtypesBothWays)
{
  // The last two columns are the results with the flag false and true. With it, 1-bit, 16-bit and
  // 32-bit single-channel codes fall back to RGB8 and I420 to YUY2, while the others keep their
  // subtype.
  const struct
  {
    int code;
    GUID plain;
    GUID eightBit;
  } toSubtype[] = {
      {BIT, MEDIASUBTYPE_RGB1, MEDIASUBTYPE_RGB8},       {GRAY_8S, MEDIASUBTYPE_RGB8, MEDIASUBTYPE_RGB8},
      {GRAY_8U, MEDIASUBTYPE_RGB8, MEDIASUBTYPE_RGB8},   {BGRA_32U, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB32},
      {ARGB_32U, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB32}, {BGR_24U, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB24},
      {RGB_24U, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB24}, {GRAY_16U, MEDIASUBTYPE_Y160, MEDIASUBTYPE_RGB8},
      {GRAY_32F, MEDIASUBTYPE_Y160, MEDIASUBTYPE_RGB8},  {GRAY_32S, MEDIASUBTYPE_Y160, MEDIASUBTYPE_RGB8},
      {I420, MEDIASUBTYPE_I420, MEDIASUBTYPE_YUY2},      {YUY2, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2},
  };
  for (const auto& row : toSubtype) {
    GUID subtype;
    ASSERT_TRUE(imageCodeToMediaSubtype(row.code, subtype, false)) << row.code;
    EXPECT_EQ(subtype, row.plain) << row.code;
    ASSERT_TRUE(imageCodeToMediaSubtype(row.code, subtype, true)) << row.code;
    EXPECT_EQ(subtype, row.eightBit) << row.code;
  }
  // An unknown code must leave the output as it was, so a caller may set its own default
  // beforehand.
  GUID untouched = MEDIASUBTYPE_None;
  EXPECT_FALSE(imageCodeToMediaSubtype(13, untouched, false));
  EXPECT_EQ(untouched, MEDIASUBTYPE_None);

  // The way back is not an exact inverse: BGRA_32U and ARGB_32U both become RGB32, which returns
  // as BGRA_32U. Subtypes without an image code give -1.
  const struct
  {
    GUID subtype;
    int code;
  } toCode[] = {{MEDIASUBTYPE_RGB1, BIT},     {MEDIASUBTYPE_RGB8, GRAY_8U},  {MEDIASUBTYPE_Y800, GRAY_8U},
                {MEDIASUBTYPE_Y16, GRAY_16U}, {MEDIASUBTYPE_Y160, GRAY_16U}, {MEDIASUBTYPE_PY16, GRAY_16U},
                {MEDIASUBTYPE_YUY2, YUY2},    {MEDIASUBTYPE_RGB32, BGRA_32U}, {MEDIASUBTYPE_RGB24, BGR_24U},
                {MEDIASUBTYPE_I420, I420},    {MEDIASUBTYPE_RGB4, -1},       {MEDIASUBTYPE_WMV2, -1}};
  for (const auto& row : toCode)
    EXPECT_EQ(mediaSubtypeToImageCode(row.subtype), row.code) << mediaSubtypeName(row.subtype);
}

TEST(MediaTypeUtilsTest, HeaderSizesAndRates)
{
  const MediaType rgb = videoInfoType(MEDIASUBTYPE_RGB24, 640, 480);
  const BITMAPINFOHEADER* header = bitmapInfoHeader(rgb);
  ASSERT_NE(header, nullptr);
  // 640 * 480 * 3 bytes = 921600.
  EXPECT_EQ(header->biSizeImage, 921600u);
  EXPECT_EQ(header->biHeight, 480) << "RGB rows are bottom-up";
  EXPECT_EQ(rgb.lSampleSize, 921600u);
  EXPECT_TRUE(rgb.bFixedSizeSamples);
  EXPECT_FALSE(rgb.bTemporalCompression);
  // 921600 bytes * 8 bits * 30 Hz. A rate of 0 counts as 30 Hz, hence the factor 240 in the next
  // check.
  EXPECT_EQ(bitRate(*header, 30.0), 221184000u);
  EXPECT_EQ(bitRate(*header, 0.0), 921600u * 240u);
  // The block's rate is that of its frame time, 333333 (30.00003 Hz).
  EXPECT_EQ(videoInfoHeader(rgb)->dwBitRate, 221184221u);
  EXPECT_EQ(uncompressedBitRate(640, 480, 24, 30.0), 221184000);

  // Frame times are in units of 100 ns: 10000000 / 30 gives 333333 without its fraction, so the
  // way back lands slightly above 30 Hz.
  EXPECT_EQ(avgTimeFromFrameRate(30.0), 333333);
  EXPECT_GT(frameRateFromAvgTime(333333), 30.0);
  EXPECT_LT(frameRateFromAvgTime(333333), 30.0001);
  // Rates of 0 or less give a time of 0, and a time of 0 gives a rate of 0, so neither direction
  // divides by zero.
  EXPECT_EQ(avgTimeFromFrameRate(0.0), 0);
  EXPECT_EQ(avgTimeFromFrameRate(-5.0), 0);
  EXPECT_EQ(frameRateFromAvgTime(0), 0.0);

  // I420 is 12 bits a pixel; a DIB row rounds up to 4 bytes.
  EXPECT_EQ(bitmapInfoHeader(videoInfoType(MEDIASUBTYPE_I420, 640, 480))->biSizeImage, 460800u);
  // A row of 3 pixels has 9 bytes and is padded to 12; two rows make 24.
  EXPECT_EQ(bitmapInfoHeader(videoInfoType(MEDIASUBTYPE_RGB24, 3, 2))->biSizeImage, 24u);
  MediaType wmv;
  wmv.majortype = MEDIATYPE_Video;
  // Three refusals follow: a compressed subtype, a format type that names no video info block, and
  // a major type other than video.
  EXPECT_FALSE(initVideoMediaType(wmv, FORMAT_VideoInfo, MEDIASUBTYPE_WMV2, {640, 480}, 333333));
  EXPECT_FALSE(initVideoMediaType(wmv, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2, {640, 480}, 333333));
  MediaType audio;
  audio.majortype = MEDIATYPE_Audio;
  EXPECT_FALSE(initVideoMediaType(audio, FORMAT_VideoInfo, MEDIASUBTYPE_YUY2, {640, 480}, 333333));
}

TEST(MediaTypeUtilsTest, FormatBlocksTooShortCountAsAbsent)
{
  MediaType type = videoInfoType(MEDIASUBTYPE_YUY2, 64, 48);
  // 48 bytes of rectangles, rates and frame time, then the 40-byte bitmap header.
  ASSERT_EQ(type.format.size(), 88u);
  EXPECT_NE(bitmapInfoHeader(type), nullptr);
  EXPECT_NE(targetRect(type), nullptr);
  EXPECT_EQ(videoInfoHeader2(type), nullptr);
  // One byte too few is enough for every accessor to give null instead of a pointer to a partly
  // missing structure.
  type.format.resize(87);
  EXPECT_EQ(bitmapInfoHeader(type), nullptr);
  EXPECT_EQ(videoInfoHeader(type), nullptr);
  EXPECT_EQ(targetRect(type), nullptr);

  MediaType two;
  two.majortype = MEDIATYPE_Video;
  ASSERT_TRUE(initVideoMediaType(two, FORMAT_VideoInfo2, MEDIASUBTYPE_YUY2, {64, 48}, 333333));
  EXPECT_EQ(two.format.size(), 112u);
  EXPECT_EQ(bitmapInfoHeader(two)->biWidth, 64);
  // The second kind of block has its own minimum of 112 bytes.
  two.format.resize(111);
  EXPECT_EQ(bitmapInfoHeader(two), nullptr);
}

TEST(MediaTypeUtilsTest, AllocationPreconditionsAndPalettes)
{
  MediaType type;
  // The major type is checked before the format type, so each step below repairs one condition to
  // reach the next.
  expectFatal([&] { allocVideoInfoHeader(type); },
              "Precondition failure: IsEqualGUID(media_type.majortype,MEDIATYPE_Video)");
  type.majortype = MEDIATYPE_Video;
  type.formattype = FORMAT_VideoInfo2;
  expectFatal([&] { allocVideoInfoHeader(type); },
              "Precondition failure: IsEqualGUID(media_type.formattype,FORMAT_VideoInfo)");
  type.formattype = FORMAT_VideoInfo;
  expectFatal([&] { allocVideoInfoHeader2(type); },
              "Precondition failure: IsEqualGUID(media_type.formattype,FORMAT_VideoInfo2)");

  // Four bytes per entry: 2, 16 and 256 entries. 24-bit pixels hold their colour themselves and
  // need no palette.
  EXPECT_EQ(paletteSize(MEDIASUBTYPE_RGB1), 8);
  EXPECT_EQ(paletteSize(MEDIASUBTYPE_RGB4), 64);
  EXPECT_EQ(paletteSize(MEDIASUBTYPE_RGB8), 1024);
  EXPECT_EQ(paletteSize(MEDIASUBTYPE_RGB24), 0);

  const MediaType gray = videoInfoType(MEDIASUBTYPE_RGB8, 16, 4);
  ASSERT_EQ(gray.format.size(), 88u + 1024u);
  EXPECT_EQ(bitmapInfoHeader(gray)->biClrUsed, 256u);
  // The palette follows the 88-byte block directly. Entry i is the grey of value i, so a pixel's
  // byte is its brightness.
  const auto* palette = reinterpret_cast<const RGBQUAD*>(gray.format.data() + 88);
  for (int i : {0, 1, 128, 255}) {
    EXPECT_EQ(palette[i].rgbBlue, i);
    EXPECT_EQ(palette[i].rgbGreen, i);
    EXPECT_EQ(palette[i].rgbRed, i);
    EXPECT_EQ(palette[i].rgbReserved, 0);
  }
  const MediaType bits = videoInfoType(MEDIASUBTYPE_RGB1, 16, 4);
  ASSERT_EQ(bits.format.size(), 88u + 8u);
  // Black, then white. The fourth byte of white is 255 too, unlike in the grey palette above,
  // where it stays 0.
  const std::uint8_t expected[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(bits.format.data() + 88, expected, 8), 0);
  EXPECT_EQ(bitmapInfoHeader(bits)->biClrUsed, 2u);
}

TEST(MediaTypeUtilsTest, ResizingScalesTheBitRateAndSampleSize)
{
  MediaType type = videoInfoType(MEDIASUBTYPE_RGB24, 640, 480, 30.0);
  VIDEOINFOHEADER* info = videoInfoHeader(type);
  // Works on the header alone, 320 * 240 * 3 = 230400 bytes, and cannot reach the type's sample
  // size; setVideoSize below takes the whole type and updates both.
  const std::uint32_t imageSize = resizeVideoInfoHeader(*info, 320, 240, avgTimeFromFrameRate(15.0));
  EXPECT_EQ(imageSize, 230400u);
  EXPECT_EQ(info->bmiHeader.biSizeImage, 230400u);
  EXPECT_EQ(info->rcSource.right, 320);
  EXPECT_EQ(info->rcTarget.bottom, 240);
  // Half the rate and a quarter of the bytes: an eighth of the bit rate.
  EXPECT_NEAR(info->dwBitRate, 221184000.0 / 8.0, 30.0);

  setVideoSize(type, 160, 120, avgTimeFromFrameRate(15.0));
  EXPECT_EQ(type.lSampleSize, 57600u);
  // A sample size of 0 (variable samples) stays 0.
  type.lSampleSize = 0;
  setVideoSize(type, 640, 480, avgTimeFromFrameRate(15.0));
  EXPECT_EQ(type.lSampleSize, 0u);
  // The image size in the header is still computed when the sample size stays 0.
  EXPECT_EQ(bitmapInfoHeader(type)->biSizeImage, 921600u);
}

TEST(MediaTypeUtilsTest, RowOrderOfBitmaps)
{
  BITMAPINFOHEADER header{};
  header.biCompression = BI_RGB;
  // For RGB the sign of the height holds the row order: positive is bottom-up, negative top-down.
  header.biHeight = 480;
  EXPECT_TRUE(isBottomUp(header));
  header.biHeight = -480;
  EXPECT_FALSE(isBottomUp(header));
  setBottomUp(header, true);
  EXPECT_EQ(header.biHeight, 480);
  header.biCompression = BI_BITFIELDS;
  setBottomUp(header, false);
  EXPECT_EQ(header.biHeight, -480);
  EXPECT_TRUE(isRgbBitmap(header));

  // In YUY2 a positive height does not mean bottom-up, so the sign alone is not enough to tell the
  // row order.
  header.biCompression = makeFourcc("YUY2");
  header.biHeight = 480;
  EXPECT_FALSE(isBottomUp(header));
  setBottomUp(header, false);
  EXPECT_EQ(header.biHeight, 480) << "only RGB bitmaps turn";
  // These two codes count as bottom-up even with a negative height, although they are not RGB.
  for (std::uint32_t code : {makeFourcc("V422"), makeFourcc("cyuv")}) {
    header.biCompression = code;
    header.biHeight = -480;
    EXPECT_TRUE(isBottomUp(header));
    EXPECT_FALSE(isRgbBitmap(header));
  }
}

TEST(MediaTypeUtilsTest, PlaneLayouts)
{
  // Each call replaces both lists: after the three planes of I420, Y800 must leave a single
  // stride.
  Ints offsets, strides;
  const auto layout = [&](const GUID& subtype, int w, int h, const RECT* rect = nullptr) {
    const MediaType type = videoInfoType(subtype, w, h);
    planeLayout(*bitmapInfoHeader(type), rect, offsets, strides);
  };
  layout(MEDIASUBTYPE_RGB24, 640, 480);
  // In a bottom-up bitmap the top row is stored last, so the offset points to row 479 and the
  // negative stride walks back to the start.
  EXPECT_EQ(offsets, (Ints{1920 * 479}));
  EXPECT_EQ(strides, (Ints{-1920}));
  layout(MEDIASUBTYPE_YUY2, 640, 480);
  EXPECT_EQ(offsets, (Ints{0}));
  EXPECT_EQ(strides, (Ints{1280}));
  layout(MEDIASUBTYPE_I420, 640, 480);
  // The first plane has 640 * 480 = 307200 bytes and the second 320 * 240 = 76800, so the third
  // starts at 384000.
  EXPECT_EQ(offsets, (Ints{0, 307200, 384000}));
  EXPECT_EQ(strides, (Ints{640, 320, 320}));
  layout(MEDIASUBTYPE_Y800, 642, 4);
  EXPECT_EQ(strides, (Ints{644})) << "rows of a multiple of 4 bytes";

  // A rectangle of rows 10 ... 19, columns from 8, bottom-up and top-down.
  const RECT rect{8, 10, 40, 20};
  layout(MEDIASUBTYPE_RGB24, 64, 48, &rect);
  // Row 10 from the top is row 37 of the buffer, and 8 columns are 24 bytes: 37 * 192 + 24 = 7128.
  // The right and bottom edges play no part.
  EXPECT_EQ(offsets, (Ints{(48 - 10 - 1) * 192 + 24}));
  EXPECT_EQ(strides, (Ints{-192}));
  MediaType topDown = videoInfoType(MEDIASUBTYPE_RGB24, 64, 48);
  setBottomUp(*bitmapInfoHeader(topDown), false);
  planeLayout(*bitmapInfoHeader(topDown), &rect, offsets, strides);
  EXPECT_EQ(offsets, (Ints{10 * 192 + 24}));
  EXPECT_EQ(strides, (Ints{192}));

  // Palette bitmaps take the DIB row size, so every row stays inside the image.
  BITMAPINFOHEADER bits{};
  bits.biBitCount = 1;
  bits.biCompression = BI_RGB;
  bits.biWidth = 100;
  bits.biHeight = 10;
  planeLayout(bits, nullptr, offsets, strides);
  // 100 pixels of 1 bit need 13 bytes, padded to 16; with 4 bits they need 50, padded to 52.
  EXPECT_EQ(strides, (Ints{-16}));
  EXPECT_EQ(offsets, (Ints{16 * 9}));
  EXPECT_LE(offsets[0] + 16, static_cast<std::int32_t>(bitmapSize(bits)));
  bits.biBitCount = 4;
  planeLayout(bits, nullptr, offsets, strides);
  EXPECT_EQ(strides, (Ints{-52}));
  EXPECT_LE(offsets[0] + 52, static_cast<std::int32_t>(bitmapSize(bits)));
}

TEST(MediaTypeUtilsTest, ImagesIntoSamples)
{
  const MediaType type = videoInfoType(MEDIASUBTYPE_RGB24, 4, 3);
  Ints offsets, strides;
  planeLayout(*bitmapInfoHeader(type), nullptr, offsets, strides);
  const auto image = ops::create::create(BGR_24U, ov::vector::iVector2(4, 3));
  // The rows hold 10, 20 and 30, so the order in the buffer shows whether the copy turned the
  // image over. Rows of 4 * 3 = 12 bytes need no padding.
  for (int y = 0; y < 3; ++y)
    std::memset(image->rowPointer(y), 10 * (y + 1), 12);

  std::vector<std::uint8_t> memory(36, 0xEE);
  MediaSampleBuffer sample(memory.data(), 36);
  copyImageToMediaSample(*image, sample, offsets, strides);
  // Image row 0 is the last row of the buffer.
  EXPECT_EQ(memory[0], 30);
  EXPECT_EQ(memory[12], 20);
  EXPECT_EQ(memory[24], 10);
  EXPECT_EQ(memory[35], 10);

  fillMediaSample(sample, 0x55);
  EXPECT_EQ(std::vector<std::uint8_t>(36, 0x55), memory);

  // A buffer too short for the layout is refused and left alone.
  MediaSampleBuffer shortSample(memory.data(), 30);
  // The fixed message and the details with the byte counts are separate parts of the error, so
  // both are checked.
  const std::string details = expectError<DirectShowException>(
      [&] { copyImageToMediaSample(*image, shortSample, offsets, strides); },
      "Media sample too small for its format: ");
  EXPECT_EQ(details, "36 bytes needed, 30 bytes in the sample");
  EXPECT_EQ(std::vector<std::uint8_t>(36, 0x55), memory);

  // A buffer that has a size but no memory must be reported by the copy and by the fill, not
  // written through.
  MediaSampleBuffer unreachable(nullptr, 36);
  expectError<DirectShowException>([&] { copyImageToMediaSample(*image, unreachable, offsets, strides); },
                                   "Failed to get data for media sample: ");
  expectError<DirectShowException>([&] { fillMediaSample(unreachable, 0); },
                                   "Failed to get data for media sample: ");
  // A layout with fewer planes than the image is a caller's mistake and therefore fatal, while the
  // sample errors above are not.
  expectFatal([&] { copyImageToMediaSample(*image, sample, Ints{}, Ints{}); },
              "Precondition failure: offsets.size() >= image.numPlanes() && strides.size() >= image.numPlanes()");
}

TEST(MediaTypeUtilsTest, NamesForLogs)
{
  EXPECT_EQ(mediaSubtypeName(MEDIASUBTYPE_YUY2), "YUY2");
  EXPECT_EQ(mediaSubtypeName(MEDIASUBTYPE_RGB24), "RGB24");
  EXPECT_EQ(mediaSubtypeName(MEDIASUBTYPE_MPEG2_VIDEO), "MPEG2_VIDEO");
  EXPECT_EQ(mediaSubtypeName(MEDIASUBTYPE_None), "None");
  // A subtype named by its four-character code keeps the padding blank.
  EXPECT_EQ(mediaSubtypeName(MEDIASUBTYPE_Y16), "Y16 ");
  // A GUID without a known name is printed in full. Each function knows only its own kind: RGB24
  // has a name as a subtype but not as a time format.
  EXPECT_EQ(mediaSubtypeName(FORMAT_VideoInfo), "{05589F80-C356-11CE-BF01-00AA0055595A}");
  EXPECT_EQ(timeFormatName(TIME_FORMAT_FRAME), "TIME_FORMAT_FRAME");
  EXPECT_EQ(timeFormatName(TIME_FORMAT_NONE), "TIME_FORMAT_NONE");
  EXPECT_EQ(timeFormatName(TIME_FORMAT_SAMPLE), "TIME_FORMAT_SAMPLE");
  EXPECT_EQ(timeFormatName(TIME_FORMAT_FIELD), "TIME_FORMAT_FIELD");
  EXPECT_EQ(timeFormatName(TIME_FORMAT_BYTE), "TIME_FORMAT_BYTE");
  EXPECT_EQ(timeFormatName(TIME_FORMAT_MEDIA_TIME), "TIME_FORMAT_MEDIA_TIME");
  EXPECT_EQ(timeFormatName(MEDIASUBTYPE_RGB24), "{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
  // RGB24 is not built from a four-character code, so its text is "None" and its code 0.
  EXPECT_EQ(fourccText(MEDIASUBTYPE_RGB24), "None");
  EXPECT_EQ(fourccCode(MEDIASUBTYPE_WMV2), makeFourcc("WMV2"));
  EXPECT_EQ(fourccCode(MEDIASUBTYPE_RGB24), 0u);
  // The video major type is itself built from a four-character code, so this test alone does not
  // tell a subtype from a major type.
  EXPECT_TRUE(isFourccGuid(MEDIATYPE_Video));
}

} // namespace
} // namespace DirectShow::Private
