#pragma once
// VideoPipePack::VideoData: the pipeline item, one per captured instant. It
// carries the frame of every camera, the instant's frame number and times,
// the camera and pipe frame rates, the output records that processors fill
// (entry 0 is always the engine output record), 15 overlay lists per camera
// and any further shared data a processor passes downstream (extraData, one
// value per type).
//
//   std::shared_ptr<VideoData> item = VideoData::create(1);
//   item->setVideoFrames({frame});        // frame number, times and ticks from camera 0
//   item->sharedItem(0, 3).addObject(...);
//
// Always held by a std::shared_ptr and never copied. Holding an item holds
// its cameras' frame buffers until releaseVideoFrames or the item's end.
// Items, their shared handles and their overlay lists come from the process-
// wide pools of their sizes.
//
// Not synchronised: the pipe hands an item from thread to thread, so one
// thread works on it at a time. The public fields are read and written
// directly by the pipe's stages.

#include "posekit/diagnostics/AnyContainer.h"
#include "posekit/foundation/PreciseTimeValue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ov::camera {
class VideoFrame;
}
namespace ov::eod {
class EngineOutputData;
class Serializable;
} // namespace ov::eod
namespace videoLib {
class OverlayData;
}

namespace VideoPipePack {

class VideoData
{
public:
  static constexpr int kOverlayLayers = 15;
  using FrameList = std::vector<std::shared_ptr<ov::camera::VideoFrame>>;

  /// Frame number and processor position -1, zero times and rates, numCameras empty frame
  /// handles, 15 x numCameras new empty overlay lists, and one output record: a new
  /// ov::eod::EngineOutputData from the record factory.
  /// - requires: "num_cameras >= 0".
  explicit VideoData(int num_cameras);
  /// A new item in one pooled block with its handle's counts.
  static std::shared_ptr<VideoData> create(int num_cameras);
  VideoData(const VideoData&) = delete;
  VideoData& operator=(const VideoData&) = delete;
  /// Drops the overlay lists and the extra data first; what that raises is logged as a
  /// warning, never passed on.
  virtual ~VideoData();

  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  int numCameras() const noexcept { return _numCameras; }

  /// Takes the frames, then frame number, UTC and up time and capture ticks from camera 0's.
  /// - fatal "Different number of cameras" (title "Fatal Error") when the count is not
  ///   numCameras(); nothing changes.
  void setVideoFrames(const FrameList& frames);
  /// - fatal "Invalid camera number" outside 0 .. numCameras() - 1, "VideoFrame not set, or
  ///   has been released." for an empty handle (title "Fatal Error").
  const std::shared_ptr<ov::camera::VideoFrame>& videoFramePtr(int camera) const;
  /// videoFramePtr's frame, with its failures.
  ov::camera::VideoFrame& videoFrame(int camera) const;
  /// Empties every frame handle (the list keeps its length); numbers and times stay.
  void releaseVideoFrames();
  /// Whether the item still holds the camera's frame (false for a camera outside
  /// 0 .. numCameras() - 1 and once the frames were released).
  bool holdsVideoFrame(int camera) const noexcept;

  /// The overlay list of a camera and layer.
  /// - throws std::out_of_range "invalid vector<T> subscript" for either index out of range.
  const std::shared_ptr<videoLib::OverlayData>& sharedItemPtr(int camera, int layer) const;
  videoLib::OverlayData& sharedItem(int camera, int layer) const;

  int outputDataCount() const noexcept { return static_cast<int>(_outputData.size()); }
  /// - throws std::out_of_range "invalid vector<T> subscript" for an index out of range.
  const std::shared_ptr<ov::eod::Serializable>& outputDataAt(int index) const;
  /// Entry 0 as the engine output record (empty when the factory made none).
  std::shared_ptr<ov::eod::EngineOutputData> engineOutputData() const;
  void addOutputData(const std::shared_ptr<ov::eod::Serializable>& record);

  Container::AnyContainer& extraData() noexcept { return _extraData; }
  const Container::AnyContainer& extraData() const noexcept { return _extraData; }

  /// 0 once the data maker filled the item; on a processor thread the 1-based position of
  /// the processor at work in that thread's list.
  int processorPosition = -1;
  int frameNumber = -1;
  ov::timer::PreciseTimeValue utcTime;
  ov::timer::PreciseTimeValue upTime;
  /// The performance-counter value when camera 0's source image was set.
  std::uint64_t captureTicks = 0;
  /// The lowest nominal frame rate of the pipe's cameras when the item was made (Hz).
  float cameraFrameRate = 0.0f;
  /// The rate of the pipe's data-maker thread when the item was made (Hz).
  float pipeFrameRate = 0.0f;

private:
  const int _numCameras;
  FrameList _frames;
  // [layer][camera]
  std::vector<std::vector<std::shared_ptr<videoLib::OverlayData>>> _overlayLayers;
  Container::AnyContainer _extraData;
  std::vector<std::shared_ptr<ov::eod::Serializable>> _outputData;
};

} // namespace VideoPipePack
