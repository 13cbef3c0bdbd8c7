/*
 * Checks the VideoMediaType record: read from a raw media type, built from subtype, rate and size,
 * or converted from a VideoFormat and back. The setters must keep the record and the header block
 * inside its media type in step. The last test uses such records to interpret sample memory and
 * copy it into images, flipping rows where the format is bottom-up. Raw types come from handMade
 * and sample handles from sampleOf, which obtains them through a real SampleCallback.
 */
#include "posekit/cameras/VideoFormat.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/MediaSample.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/media/MemAllocator.h"
#include "posekit/videopipe/media/SampleCallback.h"
#include "posekit/videopipe/media/VideoMediaType.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace DirectShow::Private {
namespace {

using namespace ov::image;
using CameraPack::VideoFormat;
using ov::pattern::signalslot::policy::DirectConnection;

// A VideoInfo media type written by hand, as a device or file would give it.
MediaType handMade(const GUID& subtype, std::uint32_t compression, int width, int height,
                   REFERENCE_TIME frame_time, std::uint16_t bits = 24)
{
  MediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = subtype;
  type.formattype = FORMAT_VideoInfo;
  // Sized and zeroed before the header is taken from it: the reference below points into this
  // storage, and fields not set here stay 0.
  type.format.assign(sizeof(VIDEOINFOHEADER), 0);
  VIDEOINFOHEADER& info = *type.formatAs<VIDEOINFOHEADER>();
  info.AvgTimePerFrame = frame_time;
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width;
  // The sign carries the row order: a negative height means the top row comes first.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biBitCount = bits;
  info.bmiHeader.biCompression = compression;
  // Computed from the header, so it has to follow the size, depth and compression.
  info.bmiHeader.biSizeImage = bitmapSize(info.bmiHeader);
  return type;
}

// The sample handle of a buffer, as the sample callback makes them.
std::shared_ptr<MediaSample> sampleOf(std::vector<std::uint8_t>& memory)
{
  const auto callback = SampleCallback::create();
  std::shared_ptr<MediaSample> result;
  struct Taker
  {
    std::shared_ptr<MediaSample>* out;
    void take(std::shared_ptr<MediaSample> s, bool) { *out = std::move(s); }
    ov::pattern::signalslot::Slot<void(std::shared_ptr<MediaSample>, bool)> slot{this, &Taker::take};
  } taker{&result};
  // The direct connection fills result before SampleCB returns; the handle then outlives this
  // local callback.
  callback->sampleSignal.connect(taker.slot, DirectConnection());
  callback->SampleCB(0.0, std::make_shared<MediaSampleBuffer>(memory.data(), static_cast<std::int32_t>(memory.size())));
  return result;
}

TEST(VideoMediaTypeTest, RecordsFromMediaTypes)
{
  const VideoMediaType none;
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.name(), "None");
  // A record without a format still answers true here, so isRgb() says nothing about validity.
  EXPECT_TRUE(none.isRgb());
  EXPECT_EQ(none.mediaType().majortype, MEDIATYPE_Video);

  MediaType noBlock = handMade(MEDIASUBTYPE_YUY2, makeFourcc("YUY2"), 640, 480, 333333, 16);
  // A VIDEOINFOHEADER contains a 40-byte bitmap header after other fields, so 40 bytes cannot hold
  // it and the block is ignored.
  noBlock.format.resize(40);
  const VideoMediaType unusable(noBlock);
  EXPECT_FALSE(unusable.isValid());
  EXPECT_FALSE(unusable.hasVideoInfo());
  EXPECT_EQ(unusable.name(), "None");

  const VideoMediaType topDown(handMade(MEDIASUBTYPE_RGB24, BI_RGB, 640, -480, 333333));
  EXPECT_TRUE(topDown.isValid());
  EXPECT_EQ(topDown.height(), 480);
  EXPECT_FALSE(topDown.isBottomUp());
  EXPECT_TRUE(topDown.isRgb());
  // Valid RGB types are called "None" too, so the name cannot serve as a validity test.
  EXPECT_EQ(topDown.name(), "None");
  const VideoMediaType bottomUp(handMade(MEDIASUBTYPE_RGB24, BI_RGB, 640, 480, 333333));
  EXPECT_TRUE(bottomUp.isBottomUp());

  const VideoMediaType yuy2(handMade(MEDIASUBTYPE_YUY2, makeFourcc("YUY2"), 640, 480, 333333, 16));
  // The rate comes from the frame time in 100 ns units: 10000000 / 333333 is about 30.00003.
  EXPECT_NEAR(yuy2.frameRate(), 30.00003, 1e-5);
  EXPECT_EQ(yuy2.toString(), "Resolution: [640, 480] Frame-rate: 30 Media type: YUY2");
  EXPECT_EQ(yuy2.name(), "YUY2");
  EXPECT_EQ(yuy2.imageCode(), YUY2);
  EXPECT_EQ(yuy2.compatibleImageCode(), YUY2);
  EXPECT_NEAR(yuy2.framePeriod(), 0.0333333, 1e-9);
  EXPECT_TRUE(yuy2.matches(yuy2.mediaType()));
  EXPECT_FALSE(VideoMediaType(handMade(MEDIASUBTYPE_YUY2, 0, 640, 480, 0)).isValid()) << "no rate";
}

TEST(VideoMediaTypeTest, ComparisonsByRate)
{
  const auto at = [](double rate) { return VideoMediaType(MEDIASUBTYPE_YUY2, rate, {640, 480}); };
  // Rates are compared with a tolerance: 0.03 apart counts as equal, 1.0 apart does not. A gap of
  // 0.5 is also too small for isFasterThan.
  EXPECT_TRUE(at(29.97) == at(30.0));
  EXPECT_FALSE(at(29.0) == at(30.0));
  EXPECT_TRUE(at(30.0).isFasterThan(at(29.0)));
  EXPECT_FALSE(at(30.0).isFasterThan(at(29.5)));
  EXPECT_FALSE(at(30.0) == VideoMediaType(MEDIASUBTYPE_I420, 30.0, {640, 480}));
  EXPECT_FALSE(at(30.0) == VideoMediaType(MEDIASUBTYPE_YUY2, 30.0, {640, 360}));
}

TEST(VideoMediaTypeTest, SettersRebuildTheBlock)
{
  VideoMediaType rgb(MEDIASUBTYPE_RGB24, 30.0, {640, 480});
  ASSERT_TRUE(rgb.isValid());
  EXPECT_TRUE(rgb.isRgb());
  // A bit rate can be set only once the subtype is a compressed one, as with WMV2 further down.
  EXPECT_FALSE(rgb.setBitRate(1000));
  // 640 * 480 pixels * 24 bits * 30 frames.
  EXPECT_FLOAT_EQ(rgb.computedBitRate(), 221184000.0f);

  rgb.setSubtype(MEDIASUBTYPE_WMV2);
  EXPECT_EQ(rgb.name(), "WMV2");
  EXPECT_FALSE(rgb.isRgb());
  EXPECT_EQ(bitmapInfoHeader(rgb.mediaType())->biCompression, makeFourcc("WMV2"));
  EXPECT_TRUE(rgb.setBitRate(1000));
  EXPECT_EQ(rgb.bitRate(), 1000u);

  VideoMediaType yuy2(MEDIASUBTYPE_YUY2, 30.0, {640, 480});
  yuy2.setSubtype(MEDIASUBTYPE_I420);
  // I420 takes 12 bits per pixel: 640 * 480 * 12 / 8 = 460800 bytes, and a quarter of that after
  // the resize to 320 by 240.
  EXPECT_EQ(yuy2.mediaType().lSampleSize, 460800u);
  EXPECT_EQ(bitmapInfoHeader(yuy2.mediaType())->biBitCount, 12);
  yuy2.setSize(320, 240);
  EXPECT_EQ(yuy2.mediaType().lSampleSize, 115200u);
  yuy2.setFrameRate(15.0);
  // 10000000 / 15 is 666666.67, cut to a whole number of units.
  EXPECT_EQ(yuy2.frameTime(), 666666);
  EXPECT_EQ(videoInfoHeader(yuy2.mediaType())->AvgTimePerFrame, 666666);
  yuy2.setFrameRate(0.0);
  EXPECT_FALSE(yuy2.isValid());

  VideoMediaType flip(MEDIASUBTYPE_RGB32, 30.0, {64, 48});
  flip.setBottomUp(false);
  // The record keeps the height positive and the order apart; only the header block carries the
  // sign.
  EXPECT_EQ(bitmapInfoHeader(flip.mediaType())->biHeight, -48);
  EXPECT_FALSE(VideoMediaType(flip.mediaType()).isBottomUp());
}

TEST(VideoMediaTypeTest, VideoFormatsBothWays)
{
  const VideoFormat format(BGR_24U, 30.0, 640, 480, true);
  const VideoMediaType record(format);
  EXPECT_TRUE(record.isValid());
  EXPECT_EQ(record.subtype(), MEDIASUBTYPE_RGB24);
  EXPECT_TRUE(record.isBottomUp());
  EXPECT_EQ(bitmapInfoHeader(record.mediaType())->biHeight, 480);
  const VideoFormat back = record.toVideoFormat();
  EXPECT_TRUE(back == format);
  EXPECT_TRUE(back.bottomUp());

  const VideoMediaType topDown(VideoFormat(BGR_24U, 30.0, 640, 480, false));
  EXPECT_EQ(bitmapInfoHeader(topDown.mediaType())->biHeight, -480);
  EXPECT_FALSE(topDown.toVideoFormat().bottomUp());

  EXPECT_FALSE(VideoMediaType(VideoFormat()).isValid());
  // WMV2 has no matching image code, so the resulting format is invalid.
  EXPECT_FALSE(VideoMediaType(MEDIASUBTYPE_WMV2, 30.0, {640, 480}).toVideoFormat().isValid());

  const std::vector<VideoMediaType> records = {
      VideoMediaType(VideoFormat(YUY2, 30.0, 640, 480)),
      VideoMediaType(MEDIASUBTYPE_WMV2, 30.0, {640, 480}),
      VideoMediaType(VideoFormat(GRAY_8U, 60.0, 640, 480)),
      VideoMediaType(VideoFormat(YUY2, 29.97, 640, 480)),
  };
  // Four records give two formats: WMV2 is dropped, and the YUY2 entries at 30 and 29.97 count as
  // one because their rates lie within the tolerance.
  const std::vector<VideoFormat> formats = toVideoFormats(records);
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].imageCode(), YUY2) << "sorted by the format order, higher code first";
  EXPECT_EQ(formats[1].imageCode(), GRAY_8U);
}

TEST(VideoMediaTypeTest, SamplesIntoImages)
{
  // A bottom-up RGB24 sample: buffer row 0 holds the image's last row.
  const VideoMediaType rgb(MEDIASUBTYPE_RGB24, 30.0, {4, 3});
  ASSERT_TRUE(rgb.isBottomUp());
  // 4 pixels * 3 bytes make rows of 12 bytes, already a multiple of 4 and so without padding; 3
  // rows make 36.
  std::vector<std::uint8_t> memory(36);
  for (int row = 0; row < 3; ++row)
    std::memset(memory.data() + 12 * row, 100 + row, 12);
  // Starts at the wrong size on purpose: the call has to resize it to 4 by 3.
  const auto image = ops::create::create(BGR_24U, {1, 1});
  // False means the pixels were copied rather than shared, so the image does not depend on the
  // sample's memory.
  EXPECT_FALSE(shareImageMemoryFromMediaSample(sampleOf(memory), rgb, *image));
  ASSERT_EQ(image->size(), ov::vector::iVector2(4, 3));
  EXPECT_FALSE(image->sharesMemory());
  // Buffer row 2, filled with 102, becomes image row 0, and buffer row 0 with 100 becomes image
  // row 2.
  EXPECT_EQ(image->rowPointer(0)[0], 102);
  EXPECT_EQ(image->rowPointer(2)[11], 100);
  EXPECT_TRUE(image->transformChain().isEmpty()) << "the mirror leaves no trace in the chain";

  // I420: three planes, copied as they are.
  const VideoMediaType i420(MEDIASUBTYPE_I420, 30.0, {8, 4});
  // For 8 by 4 pixels the first plane takes 32 bytes and the two quarter-size planes 8 each, 48 in
  // all.
  std::vector<std::uint8_t> planar(48);
  std::fill(planar.begin(), planar.begin() + 32, 1);
  std::fill(planar.begin() + 32, planar.begin() + 40, 2);
  std::fill(planar.begin() + 40, planar.end(), 3);
  const auto yuv = ops::create::create(I420, {8, 4});
  EXPECT_FALSE(shareImageMemoryFromMediaSample(sampleOf(planar), i420, *yuv));
  EXPECT_EQ(yuv->plane(0).scanline0()[7], 1);
  EXPECT_EQ(yuv->plane(1).scanline0()[3], 2);
  // The last byte of the last plane: row 1, column 3. The step is used because image rows may be
  // longer than their 4 pixels.
  EXPECT_EQ(yuv->plane(2).scanline0()[yuv->plane(2).stepBytes() + 3], 3);

  // A short sample is refused before the image changes.
  std::vector<std::uint8_t> partial(30);
  const std::string details = posekit::test::expectError<DirectShowException>(
      [&] { shareImageMemoryFromMediaSample(sampleOf(partial), rgb, *image); },
      "Media sample too small for its format: ");
  EXPECT_EQ(details, "36 bytes needed, 30 bytes in the sample");
  // Still the value from the first copy, which shows that the size check ran before any writing.
  EXPECT_EQ(image->rowPointer(0)[0], 102);

  posekit::test::expectFatal([&] { shareImageMemoryFromMediaSample(sampleOf(memory), VideoMediaType(), *image); },
                             "Precondition failure: format.isValid()");
}

} // namespace
} // namespace DirectShow::Private
