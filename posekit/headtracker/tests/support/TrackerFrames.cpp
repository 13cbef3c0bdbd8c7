/*
 * Assembles tracker input in layers: an image with pixels and lens, camera frames holding such
 * images, and a VideoData around the frames. Both trackerFrame overloads end in trackerFrameOf,
 * the one place where the engine records and their frame number are set.
 */
#include "posekit/headtracker/tests/support/TrackerFrames.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/videopipe/VideoData.h"

namespace headtracker_testing {

std::shared_ptr<ov::image::ImageBase> trackerImage(const TrackerFrameLayout& layout)
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(layout.cols, layout.rows));
  // Seeded by frame number, so noise repeats for the same number, and all cameras of one frame see
  // the same image.
  std::uint32_t state = 12345u + layout.frameNumber;
  for (int y = 0; y < layout.rows; ++y)
    for (int x = 0; x < layout.cols; ++x) {
      // Unsigned arithmetic wraps modulo 2^32. The pixel takes the top byte because the low byte
      // of such a sequence repeats at least every 256 steps.
      state = state * 1664525u + 1013904223u;
      image->rowPointer(y)[x] = layout.noise ? static_cast<std::uint8_t>(state >> 24) : layout.grey;
    }
  const double f = layout.cols;
  image->setImageTransformChain(ov::image::coords::ImageTransformChain(
      ov::image::coords::LensParameters(f, f, layout.cols / 2.0, layout.rows / 2.0, 0, 0, layout.cols, layout.rows)));
  return image;
}

std::shared_ptr<VideoPipePack::VideoData>
trackerFrameOf(const std::vector<std::shared_ptr<CameraPack::VideoFrame>>& frames, const TrackerFrameLayout& layout)
{
  auto data = VideoPipePack::VideoData::create(static_cast<int>(frames.size()));
  data->setVideoFrames(VideoPipePack::VideoData::FrameList(frames.begin(), frames.end()));
  const auto eod = data->engineOutputData();
  eod->setFrameNumber(layout.frameNumber);
  // Each record is added only on request, so a test can run with either one absent.
  if (layout.timing)
    eod->addNewSubObject<ov::eod::TimingOutputData>(ov::eod::TimingOutputData::OBJECT_ID);
  if (layout.engineState)
    eod->addNewSubObject<ov::eod::EngineStateOutputData>(ov::eod::EngineStateOutputData::OBJECT_ID)->setState(1);
  return data;
}

std::shared_ptr<VideoPipePack::VideoData> trackerFrame(const TrackerFrameLayout& layout)
{
  std::vector<std::shared_ptr<CameraPack::VideoFrame>> frames;
  for (int camera = 0; camera < layout.cameras; ++camera) {
    auto frame = std::make_shared<CameraPack::VideoFrame>();
    frame->setSourceImage(trackerImage(layout));
    frame->setFrameNumber(layout.frameNumber);
    // Time starts at 1 s and advances 1/60 s a frame, the same for every camera: frame 30 is at
    // 1.5 s.
    frame->setUpTime(ov::timer::PreciseTimeValue(1.0 + layout.frameNumber / 60.0));
    frames.push_back(frame);
  }
  return trackerFrameOf(frames, layout);
}

std::shared_ptr<VideoPipePack::VideoData> trackerFrame(const std::shared_ptr<CameraPack::VideoFrame>& frame,
                                                       const TrackerFrameLayout& layout)
{
  // layout.frameNumber reaches only the engine record here; the camera frame keeps its own number
  // and time.
  auto data = trackerFrameOf({frame}, layout);
  data->cameraFrameRate = 30.0f;
  return data;
}

} // namespace headtracker_testing
