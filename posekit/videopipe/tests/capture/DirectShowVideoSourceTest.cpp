/*
 * Checks the video source that runs a capture graph on one device: how it chooses and changes its
 * format, numbers and buffers frames, shows its state in read-only controls, and fails. The fake
 * hands out frames when a test releases them, and they travel through the capture device into the
 * source's buffer, from which accessVideoFrame() takes them. Format and capacity can be changed
 * only while the source is stopped. Delivery runs apart from the test, so tests that need an exact
 * buffer state wait for the delivered count first.
 */
#include "platform/movie/testing/TestJpeg.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageCode.h"
#include "posekit/image/proto/ProtoBitsPerPixel.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/capture/CaptureDeviceFilter.h"
#include "posekit/videopipe/capture/DirectShowCameraGraph.h"
#include "posekit/videopipe/capture/DirectShowVideoSource.h"
#include "posekit/videopipe/capture/DirectShowVideoSourceControls.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/tests/capture/CaptureTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace direct_show_video_source_test {

using namespace VideoSourcePack;
using CameraPack::VideoFormat;
using posekit::test::CaptureTest;
using posekit::test::expectError;
using posekit::test::expectFatal;
namespace vc = platform::videocapture;
using Op = vc::FakeCaptureSystem::Operation;
using namespace ov::image;

// Counts messages that contain the text, one per message, so a test can tell a warning given once
// from one repeated for each frame.
int countLines(const testing_support::LogCapture& log, const std::string& text)
{
  int n = 0;
  for (const std::string& line : log.messages())
    n += line.find(text) != std::string::npos;
  return n;
}

class CaptureSourceTest : public CaptureTest
{
protected:
  /// "Cam": YUY2 640 x 480 at 60, 30 and 15 Hz, 320 x 240 at 30 Hz, GREY 320 x 240 at 30 Hz.
  vc::FakeCaptureSystem::Device& addCamera(const std::string& path, const std::string& card = "Cam")
  {
    // Two YUYV sizes at three rates make 6 formats and GREY adds one, the 7 that the construction
    // test expects.
    auto& device = fake.addDevice(path, card);
    fake.addFormat(device, vc::kPixelYUYV, {{640, 480}, {320, 240}}, {{1, 60}, {1, 30}, {1, 15}});
    fake.addFormat(device, vc::kPixelGREY, {{320, 240}}, {{1, 30}});
    return device;
  }

  // Builds the source directly and not through the factory, so the test owns it and decides when
  // it ends.
  std::unique_ptr<DirectShowVideoSource> makeSource(int index = 0)
  {
    return std::make_unique<DirectShowVideoSource>(index);
  }

  // Counts what the device has handed over, whether or not a consumer has read it.
  int delivered(DirectShowVideoSource& source)
  {
    return source.graph().captureDevice()->deliveredFrames();
  }

  // The fake writes the index of the frame into the pixels, so the first byte tells which frame
  // this is, independent of the number the source gave it.
  static int firstByte(const std::shared_ptr<CameraPack::VideoFrame>& frame)
  {
    return frame->sourceImage().sourceImage()->rowPointer(0)[0];
  }
};

TEST_F(CaptureSourceTest, ConstructionChoosesThePreferredFormatAndLogsIt)
{
  addCamera("/dev/video0");
  testing_support::LogCapture log;
  const auto source = makeSource();
  unsigned index = 0;
  // Asks the same selection function with the limits the source is expected to use, so the test
  // does not fix one particular format.
  const VideoFormat preferred =
      VideoFormat::findPreferredFormat(source->supportedFormats(), index, false, 20.0, 60.0, 60.0);
  EXPECT_TRUE(source->currentVideoFormat() == preferred);
  EXPECT_EQ(source->supportedFormats().size(), 7u);
  EXPECT_EQ(countLines(log, "Using DirectShow format: Resolution: "), 1);
  EXPECT_EQ(
      countLines(log,
                 " to create image type " +
                     imageCodeName(static_cast<ImageCode>(preferred.imageCode())).toStdString()),
      1);
  EXPECT_EQ(source->typeName(), "DirectShowVideoSource");
  EXPECT_EQ(source->sourceName().toStdString(), "Cam");
  EXPECT_EQ(source->bufferCapacity(), 8);
}

// With 20 frames and room for 8, the oldest 12 are overwritten and the numbers 12 to 19 remain.
// Frame number and pixel content have to agree, which shows that dropped frames are still counted.
TEST_F(CaptureSourceTest, ASlowConsumerGetsTheEightNewestSamplesWithTheTimersNumbers)
{
  addCamera("/dev/video0");
  const auto source = makeSource();
  source->start();
  fake.releaseFrames("/dev/video0", 20);
  // Reading may begin only when the 20 frames are in; an earlier read would take a frame that is
  // expected to be overwritten.
  ASSERT_TRUE(eventually([&] { return delivered(*source) == 20; }));
  for (int expected = 12; expected < 20; ++expected) {
    const auto frame = source->accessVideoFrame({});
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(static_cast<int>(frame->frameNumber()), expected);
    EXPECT_EQ(firstByte(frame), expected) << "the device's frame index is in the pixels";
    EXPECT_EQ(frame->sourceImage().sourceImage()->size(), source->currentVideoFormat().size());
  }
  EXPECT_EQ(source->nextFrameNumber(), 20);
  source->stop();
  // After stop() a read has to give null promptly instead of waiting for a frame that will not
  // come.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(source->accessVideoFrame({}), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// The refusals differ in their warning: an invalid format, one that is not listed, a change while
// running, and one the device did not take.
TEST_F(CaptureSourceTest, SetVideoFormatChecksTheFormatAndTheDevicesAnswer)
{
  auto& device = addCamera("/dev/video0");
  const auto source = makeSource();
  const VideoFormat current = source->currentVideoFormat();
  const VideoFormat grey(GRAY_8U, 30.0, 320, 240);
  testing_support::LogCapture log;

  EXPECT_FALSE(source->setVideoFormat(VideoFormat()));
  EXPECT_EQ(countLines(log, "WARNING: Invalid format, cannot set: "), 1);

  // Setting the format that is already in use succeeds without a call to the device.
  fake.resetCalls();
  EXPECT_TRUE(source->setVideoFormat(current));
  EXPECT_EQ(fake.calls(Op::SetFormat), 0);

  EXPECT_FALSE(source->setVideoFormat(VideoFormat(YUY2, 30.0, 800, 600)));
  EXPECT_EQ(countLines(log, "WARNING: Format not valid for this Camera: "), 1);

  source->start();
  EXPECT_FALSE(source->setVideoFormat(grey));
  EXPECT_EQ(countLines(log, "WARNING: Cannot change VideoFormat while source is running: "), 1);
  source->stop();

  EXPECT_TRUE(source->setVideoFormat(grey));
  EXPECT_TRUE(source->currentVideoFormat() == grey);
  // The controls follow the format that was accepted.
  EXPECT_EQ(source->controlInterface().xResolutionParameter().value(), 320);
  EXPECT_EQ(source->controlInterface().imageFormatParameter().value(), static_cast<int>(GRAY_8U));

  // A device that reads back another size refuses the format; the current one stays.
  device.readBackSize = vc::FrameSize{320, 240};
  // The source is on the grey format by now, so going back is a real change that reaches the
  // device. The size read back differs from the one asked for and the change is refused.
  EXPECT_FALSE(source->setVideoFormat(current));
  EXPECT_EQ(countLines(log, "WARNING: Camera did not take format: "), 1);
  EXPECT_TRUE(source->currentVideoFormat() == grey);
}

// Instances are numbered across the devices. Both nodes have the card "Cam", so instances 0 and 1
// give the same name with filter indexes 0 and 1.
TEST_F(CaptureSourceTest, TheDetectorNumbersInstancesDeviceByDevice)
{
  addCamera("/dev/video0");
  addCamera("/dev/video1");
  std::string name;
  int filterIndex = -1;
  ASSERT_TRUE(
      DirectShowVideoSourceDetector::instanceIndexToFilterIndexAndName(0, name, filterIndex));
  EXPECT_EQ(name, "Cam");
  EXPECT_EQ(filterIndex, 0);
  ASSERT_TRUE(
      DirectShowVideoSourceDetector::instanceIndexToFilterIndexAndName(1, name, filterIndex));
  EXPECT_EQ(filterIndex, 1);
  testing_support::LogCapture log;
  // The detector answers an index past the end with false and a warning; the constructor below
  // treats the same index as fatal.
  EXPECT_FALSE(
      DirectShowVideoSourceDetector::instanceIndexToFilterIndexAndName(2, name, filterIndex));
  EXPECT_EQ(countLines(log, "WARNING: Invalid source_index passed: 2"), 1);
  try {
    makeSource(2);
    ADD_FAILURE() << "no failure";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Invalid instance_index passed: ");
    EXPECT_EQ(error.details(), "2");
  }
  // The temporary source ends with this statement, so the node is free again before the detector's
  // creator opens it.
  EXPECT_EQ(makeSource(1)->graph().captureDevice()->node().path, "/dev/video1");

  DirectShowVideoSourceDetector detector;
  const VideoSourceDetectionTraits traits = detector.detect();
  EXPECT_EQ(traits.name(), "DirectShowVideoSource");
  ASSERT_EQ(traits.modelNames().size(), 2u);
  EXPECT_EQ(traits.modelNames()[1].toStdString(), "Cam");
  EXPECT_EQ(traits.connectors(), std::vector<std::string>{"No Connector"});
  EXPECT_EQ(traits.defaultConnector(), "No Connector");
  EXPECT_FALSE(traits.unlimited());
  EXPECT_EQ(traits.creator()(1)->instanceIndex(), 1);
}

// The entries gather the distinct values of the listed formats: three rates and two image codes
// from 7 formats. The resolution maxima are those of the largest size.
TEST_F(CaptureSourceTest, TheControlsShowTheFormatsReadOnly)
{
  addCamera("/dev/video0");
  const auto source = makeSource();
  VideoSourceControlInterface& controls = source->controlInterface();
  std::vector<std::string> rates;
  for (const auto& entry : controls.frameRateParameter().entries())
    rates.push_back(entry.name);
  // Sorted because the order of the entries is not part of what is checked.
  std::sort(rates.begin(), rates.end());
  EXPECT_EQ(rates, (std::vector<std::string>{"15Hz", "30Hz", "60Hz"}));
  std::vector<std::string> codes;
  for (const auto& entry : controls.imageFormatParameter().entries())
    codes.push_back(entry.name);
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{imageCodeName(GRAY_8U).toStdString(),
                                             imageCodeName(YUY2).toStdString()}));
  EXPECT_EQ(controls.xResolutionParameter().maximum(), 640);
  EXPECT_EQ(controls.yResolutionParameter().maximum(), 480);
  EXPECT_TRUE(controls.xResolutionParameter().isReadOnly());
  EXPECT_TRUE(controls.yResolutionParameter().isReadOnly());
  EXPECT_TRUE(controls.frameRateParameter().isReadOnly());
  EXPECT_TRUE(controls.imageFormatParameter().isReadOnly());

  ASSERT_TRUE(source->setVideoFormat(VideoFormat(YUY2, 15.0, 640, 480)));
  EXPECT_EQ(controls.frameRateParameter().value(), 15);
  EXPECT_EQ(controls.xResolutionParameter().value(), 640);
  // YUY2 has 16 bits per pixel, which gives 2 bytes.
  EXPECT_EQ(controls.bytesPerPixel(), 2);
  const auto* own = dynamic_cast<const DirectShowVideoSourceControls*>(&controls);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->imageRect().cols(), 640);

  // Integer division cuts the fraction: the 12 bits of I420 give 1 byte, and a BIT image gives 0.
  // Code that sizes a buffer from bytes per pixel has to allow for this.
  EXPECT_EQ(proto::bitsPerPixel(I420) / 8, 1);
  EXPECT_EQ(proto::bitsPerPixel(BIT) / 8, 0);
  EXPECT_EQ(proto::bitsPerPixel(GRAY_64F), 64);
  EXPECT_EQ(proto::bitsPerPixel(BGR_24U), 24);
  expectFatal([] { proto::bitsPerPixel(99); }, "Unimplemented");
}

// The warning belongs to the start and not to the frame: two runs of three frames give 2 lines,
// not 6. Numbering begins again at 0 with the second start.
TEST_F(CaptureSourceTest, EveryStartWarnsOnceOfTheCopyAndNumbersFromZero)
{
  addCamera("/dev/video0");
  const auto source = makeSource();
  testing_support::LogCapture log;
  for (int run = 0; run < 2; ++run) {
    source->start();
    fake.releaseFrames("/dev/video0", 3);
    for (int expected = 0; expected < 3; ++expected) {
      const auto frame = source->accessVideoFrame({});
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(static_cast<int>(frame->frameNumber()), expected);
    }
    source->stop();
  }
  EXPECT_EQ(countLines(log, "WARNING: Deep copying image data from source."), 2);
}

// The capacity has to be above 0 and can change only while the source is stopped; breaking either
// rule is fatal and not a quiet refusal.
TEST_F(CaptureSourceTest, CapacityTraitsAndABusyDevice)
{
  auto& device = addCamera("/dev/video0");
  const auto source = makeSource();
  expectFatal([&] { source->changeBufferCapacity(0); }, "Precondition failure: new_capacity > 0");
  source->changeBufferCapacity(3);
  EXPECT_EQ(source->bufferCapacity(), 3);
  source->start();
  expectFatal([&] { source->changeBufferCapacity(4); }, "Precondition failure: !running()");
  source->stop();

  try {
    // The traits travel as std::any, so a wrong type shows up only at run time. The details name
    // the type that was passed.
    source->initialize(std::any(42));
    ADD_FAILURE() << "no failure";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Unexpected traits class passed: ");
    EXPECT_EQ(error.details(), "int");
  }
  source->initialize(std::any(VideoSourceInitTraits{VideoFormat(GRAY_8U, 30.0, 320, 240)}));
  EXPECT_EQ(source->currentVideoFormat().imageCode(), static_cast<int>(GRAY_8U));

  // The node is already open at this point; it is the start of streaming that fails.
  device.busyAtStreamOn = true;
  const std::string details = expectError<Debug::Error<DirectShowVideoSource>>(
      [&] { source->start(); },
      "Camera could not be started.\nCheck that another process is not using the Camera already. ");
  // 0xAA is the Win32 code 170, resource in use, wrapped in an HRESULT.
  EXPECT_NE(details.find("HRESULT 0x800700AA"), std::string::npos) << details;
  // A failed start has to leave the source stopped.
  EXPECT_FALSE(source->running());
}

// Five frames are released but the device is gone after 2, so the third read gives null.
TEST_F(CaptureSourceTest, ADeviceThatDisappearsWhileStreamingCrashesNothing)
{
  auto& device = addCamera("/dev/video0");
  device.disappearAfterFrames = 2;
  const auto source = makeSource();
  source->start();
  fake.releaseFrames("/dev/video0", 5);
  EXPECT_NE(source->accessVideoFrame({}), nullptr);
  EXPECT_NE(source->accessVideoFrame({}), nullptr);
  EXPECT_EQ(source->accessVideoFrame({}), nullptr);
  // Losing the device does not stop the source by itself; it counts as running until stop() is
  // called.
  EXPECT_TRUE(source->running());
  source->stop();
  EXPECT_FALSE(source->running());
}

// The consumer reads through ten rounds of start and stop, including the times when the source is
// stopped. A read that waited for good after stop() would hang the join, and a race between
// delivery and stop() has many chances to show.
TEST_F(CaptureSourceTest, StoppingWhileFramesFlowAndAConsumerWaits)
{
  addCamera("/dev/video0");
  const auto source = makeSource();
  fake.setFreeRunning("/dev/video0", true);
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread consumer([&] {
    while (!done.load())
      if (source->accessVideoFrame({}))
        ++frames;
  });
  for (int round = 0; round < 10; ++round) {
    source->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    source->stop();
  }
  // Set after the last stop(), so the consumer's final read meets a stopped source and has to
  // return before the thread can be joined.
  done = true;
  consumer.join();
  EXPECT_GT(frames.load(), 0);
}

// Skipped on machines where no capture node opens.
TEST(CaptureSourceWithARealDevice, DeliversTenFramesWithIncreasingNumbers)
{
  std::vector<vc::CaptureNode> nodes;
  vc::v4l2CaptureSystem().captureNodes(nodes);
  vc::Handle handle = vc::kNoHandle;
  if (nodes.empty() || vc::v4l2CaptureSystem().open(nodes.front().path, handle) != 0)
    GTEST_SKIP() << "no capture node that opens";
  vc::v4l2CaptureSystem().close(handle);
  auto& directory = DirectShow::Private::DirectShowFilterFactory::instance();
  directory.clearDeviceLists();
  // The source is built without a registration step, so the directory has to be enabled here.
  directory.setVideoCaptureSourcesDisabled(false);
  {
    DirectShowVideoSource source(0);
    source.start();
    // Starts below 0 so that a first frame numbered 0 passes. The numbers have to rise but may
    // have gaps, since a real device does not wait for a slow reader.
    int last = -1;
    for (int i = 0; i < 10; ++i) {
      const auto frame = source.accessVideoFrame({});
      ASSERT_NE(frame, nullptr);
      EXPECT_GT(static_cast<int>(frame->frameNumber()), last);
      last = static_cast<int>(frame->frameNumber());
    }
    source.stop();
  }
  // The source was destroyed with the block above, so the lists are cleared when nothing uses the
  // device. Disabling the directory again keeps real devices out of later tests.
  directory.clearDeviceLists();
  directory.setVideoCaptureSourcesDisabled(true);
}

} // namespace direct_show_video_source_test

namespace direct_show_video_source_test {

// The picture is red above and blue below. In a BGR image byte 0 is blue and byte 2 is red, so a
// vertical flip alone or swapped channels alone would fail.
TEST_F(CaptureSourceTest, JpegFramesComeOutAsUprightBgrImages)
{
  auto& device = fake.addDevice("/dev/video0", "Jpeg Cam");
  fake.addFormat(device, vc::kPixelMJPG, {{64, 48}}, {{1, 30}});
  device.frameData = platform::movie::testing::encodeTestJpeg(64, 48, {220, 30, 30}, {30, 30, 220});
  const auto source = makeSource();
  // The device delivers MJPG, which has no image code of its own; the source reports the format
  // its frames have after decoding.
  EXPECT_EQ(source->currentVideoFormat().imageCode(), static_cast<int>(ov::image::BGR_24U));
  source->start();
  fake.releaseFrames("/dev/video0", 1);
  std::shared_ptr<CameraPack::VideoFrame> frame;
  ASSERT_TRUE(eventually([&] { return (frame = source->accessVideoFrame({})) != nullptr; }));
  const auto& image = *frame->sourceImage().sourceImage();
  EXPECT_EQ(image.imageCode(), ov::image::BGR_24U);
  ASSERT_EQ(image.size(), ov::vector::iVector2(64, 48));
  const unsigned char* top = image.rowPointer(0);
  const unsigned char* bottom = image.rowPointer(47);
  // JPEG is lossy, so the limits 180 and 80 leave room around the encoded values 220 and 30.
  EXPECT_GT(top[2], 180) << "red on top";
  EXPECT_LT(top[0], 80);
  EXPECT_GT(bottom[0], 180) << "blue below";
  EXPECT_LT(bottom[2], 80);
  // The decoding is done by a converter in the graph, which has to be present for this format.
  EXPECT_NE(source->graph().frameConverter(), nullptr);
  source->stop();
}

} // namespace direct_show_video_source_test
