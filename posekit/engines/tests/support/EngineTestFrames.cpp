/*
 * Builds numbered items through the head tracker tests' trackerFrame, from a layout alone or
 * around a video frame made here, and hands them to an end point by a direct call, with no pipe in
 * between.
 */
#include "posekit/engines/tests/support/EngineTestFrames.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/headtracker/tests/support/TrackerFrames.h"
#include "posekit/outputdata/Serializable.h"
#include "posekit/videopipe/VideoData.h"

namespace engines_testing {

// The number is kept twice, unsigned in the layout and as given on the item: -1 becomes 4294967295
// in the one and stays -1 in the other.
std::shared_ptr<VideoPipePack::VideoData> frame(int number)
{
  headtracker_testing::TrackerFrameLayout layout;
  layout.cols = 8;
  layout.rows = 6;
  layout.frameNumber = static_cast<std::uint32_t>(number);
  auto item = headtracker_testing::trackerFrame(layout);
  item->frameNumber = number;
  return item;
}

// Empties just the pointer in entry 0; the entry itself stays, so a reader of the list meets a
// null there.
std::shared_ptr<VideoPipePack::VideoData> frameWithoutRecord(int number)
{
  auto item = frame(number);
  // The item's list entry itself is not const; only its accessor is.
  const_cast<std::shared_ptr<ov::eod::Serializable>&>(item->outputDataAt(0)).reset();
  return item;
}

std::shared_ptr<VideoPipePack::VideoData> imageFrame(const std::shared_ptr<const ov::image::ImageBase>& image,
                                                     std::uint32_t number)
{
  auto frame = std::make_shared<CameraPack::VideoFrame>();
  frame->setSourceImage(image);
  frame->setFrameNumber(number);
  // Dividing by 30.0 keeps the fraction: frame 15 is stamped 1.5 s.
  frame->setUpTime(ov::timer::PreciseTimeValue(1.0 + number / 30.0));
  headtracker_testing::TrackerFrameLayout layout;
  layout.frameNumber = number;
  return headtracker_testing::trackerFrame(frame, layout);
}

void deliver(VideoPipePack::EndPointProcessor& end_point, const std::shared_ptr<VideoPipePack::VideoData>& item)
{
  const VideoPipePack::EndPointProcessor::Window window{item};
  end_point.processWindow(window, true);
}

} // namespace engines_testing
