#pragma once
// Frames for the head tracker processor's tests: a VideoData whose engine
// output record holds a timing and an engine state record, with GRAY_8U
// images under a pinhole lens (focal length the image's width, centred), or
// with a camera frame made elsewhere.

#include <cstdint>
#include <memory>
#include <vector>

namespace CameraPack {
class VideoFrame;
}
namespace ov::image {
class ImageBase;
}
namespace VideoPipePack {
class VideoData;
}

namespace headtracker_testing {

struct TrackerFrameLayout
{
  int cols = 640;
  int rows = 480;
  int cameras = 1;
  /// Every pixel's grey level; with `noise` pseudo-random levels instead.
  std::uint8_t grey = 100;
  bool noise = false;
  bool timing = true;
  bool engineState = true;
  std::uint32_t frameNumber = 0;
};

/// A GRAY_8U image of the layout's size and grey levels, with the pinhole lens.
std::shared_ptr<ov::image::ImageBase> trackerImage(const TrackerFrameLayout& layout);
std::shared_ptr<VideoPipePack::VideoData> trackerFrame(const TrackerFrameLayout& layout = {});
/// A one-camera VideoData of the camera frame with the layout's records, frame number and a
/// camera rate of 30 Hz (the layout's image fields are not used).
std::shared_ptr<VideoPipePack::VideoData> trackerFrame(const std::shared_ptr<CameraPack::VideoFrame>& frame,
                                                       const TrackerFrameLayout& layout = {});
/// The given camera frames (one a camera) with the layout's records and frame number; the
/// layout's image fields are not used.
std::shared_ptr<VideoPipePack::VideoData>
trackerFrameOf(const std::vector<std::shared_ptr<CameraPack::VideoFrame>>& frames,
               const TrackerFrameLayout& layout = {});

} // namespace headtracker_testing
