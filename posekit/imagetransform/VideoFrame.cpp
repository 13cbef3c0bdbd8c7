/*
 * Holds one camera frame's data and rectifies its image lazily, on the first request. The setters
 * fill the frame until it is marked read-only; setting a source image also empties the rectified
 * pyramid and raises the pending flag. A request for the image tests the flag, takes the mutex,
 * rectifies if the chain calls for it and clears the flag, after which later requests skip the
 * lock. Clearing makes the frame writable for another round.
 */
#include "posekit/imagetransform/VideoFrame.h"

#include "posekit/diagnostics/CounterTimer.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ops/Create.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/Rectification.h"

#include <atomic>
#include <mutex>

namespace ov::camera {

using ov::image::ImagePyramid;

class VideoFrameImpl
{
public:
  VideoFrameImpl()
  {
    source_pyramid.setGenerateMethod(ImagePyramid::GENERATE_RESIZE);
    rectified_pyramid.setGenerateMethod(ImagePyramid::GENERATE_GAUSS5X5);
  }

  std::uint32_t frame_number = 0;
  ov::timer::PreciseTimeValue utc_time;
  ov::timer::PreciseTimeValue up_time;
  ImagePyramid source_pyramid;
  ImagePyramid rectified_pyramid;
  std::uint64_t source_image_ticks = 0;
  bool read_only = false;
  // Tested first without the lock, so that frames which need no rectification, or have had
  // it, never wait: release when cleared under the lock, acquire when read outside it.
  std::atomic<bool> rectification_pending{true};
  std::shared_ptr<ov::image::ops::geom::RectificationMap> rectification_map;
  std::mutex mutex;
};

namespace {

// The video frames' own counter timer, made once for the process on first use; its count is
// the raw performance counter.
const Timer::PerformanceCounterTimer& frameTimer()
{
  // Initialising a function-local static is thread-safe, and sharing one timer keeps the ticks of
  // different frames comparable.
  static const Timer::PerformanceCounterTimer timer;
  return timer;
}

} // namespace

VideoFrame::VideoFrame() : _impl(std::make_unique<VideoFrameImpl>()) {}

// Defined here because unique_ptr needs the complete VideoFrameImpl to delete it, and the header
// only declares that class.
VideoFrame::~VideoFrame() = default;

void VideoFrame::setFrameNumber(std::uint32_t frame_number)
{
  OV_PRECONDITION(!_impl->read_only);
  _impl->frame_number = frame_number;
}

void VideoFrame::setUtcTime(const ov::timer::PreciseTimeValue& time)
{
  OV_PRECONDITION(!_impl->read_only);
  _impl->utc_time = time;
}

void VideoFrame::setUpTime(const ov::timer::PreciseTimeValue& time)
{
  OV_PRECONDITION(!_impl->read_only);
  _impl->up_time = time;
}

void VideoFrame::setSourceImage(const std::shared_ptr<const ov::image::ImageBase>& image_base)
{
  OV_PRECONDITION(!_impl->read_only);
  _impl->source_image_ticks = frameTimer().count();
  // image() prefers this pyramid whenever it holds an image, so a leftover would be returned in
  // place of the new source.
  _impl->rectified_pyramid.releaseSourceImage();
  _impl->source_pyramid.setSourceImage(image_base);
  _impl->rectification_pending.store(true, std::memory_order_release);
  onSetSourceImage(image_base);
}

void VideoFrame::setRectificationMap(
    const std::shared_ptr<ov::image::ops::geom::RectificationMap>& map)
{
  OV_PRECONDITION(!_impl->read_only);
  _impl->rectification_map = map;
}

void VideoFrame::setReadOnly()
{
  _impl->read_only = true;
}

void VideoFrame::clear()
{
  _impl->source_pyramid.releaseSourceImage();
  _impl->rectified_pyramid.releaseSourceImage();
  _impl->read_only = false;
  _impl->rectification_pending.store(true, std::memory_order_release);
  _impl->rectification_map.reset();
  onClear();
}

std::uint32_t VideoFrame::frameNumber() const
{
  return _impl->frame_number;
}

const ov::timer::PreciseTimeValue& VideoFrame::utcTime() const
{
  return _impl->utc_time;
}

const ov::timer::PreciseTimeValue& VideoFrame::upTime() const
{
  return _impl->up_time;
}

std::uint64_t VideoFrame::sourceImageTicks() const
{
  return _impl->source_image_ticks;
}

const ImagePyramid& VideoFrame::sourceImage() const
{
  return _impl->source_pyramid;
}

const ImagePyramid& VideoFrame::image() const
{
  // unique_ptr does not pass constness on, so this const method can still fill the pyramid and
  // clear the flag.
  VideoFrameImpl& d = *_impl;
  if (d.rectification_pending.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(d.mutex);
    // Tested again because another thread may have rectified while this one waited; relaxed
    // suffices, since the mutex orders the accesses. Without a source image the flag stays raised.
    if (d.rectification_pending.load(std::memory_order_relaxed) &&
        d.source_pyramid.hasSourceImage()) {
      const std::shared_ptr<const ov::image::ImageBase> level0 =
          d.source_pyramid.image(ov::image::GRAY_8U, ov::vector::iVector2(0, 0), 0);
      // An already rectified source leaves the rectified pyramid empty, which makes the return
      // below choose the source pyramid.
      if (!level0->transformChain().isRectified()) {
        const std::shared_ptr<ov::image::ImageBase> rectified =
            ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(0, 0));
        ov::image::ops::geom::rectify(*level0, *rectified, d.rectification_map.get());
        d.rectified_pyramid.setSourceImage(rectified);
      }
      // Cleared only after the pyramid is filled, so a thread that reads false also sees the
      // rectified image. An exception above leaves the flag raised.
      d.rectification_pending.store(false, std::memory_order_release);
    }
  }
  return d.rectified_pyramid.hasSourceImage() ? d.rectified_pyramid : d.source_pyramid;
}

void VideoFrame::onClear() {}

void VideoFrame::onSetSourceImage(const std::shared_ptr<const ov::image::ImageBase>&) {}

} // namespace ov::camera
