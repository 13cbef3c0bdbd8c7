#pragma once
// One captured camera frame as the tracking library sees it: a frame number,
// two time stamps, the source image held in an image pyramid, the performance-
// counter reading taken when the image arrived, and optionally a rectification
// map. A producer (a camera) fills a frame and marks it read-only; consumers on
// other threads read it and ask it for its image, which the frame rectifies
// once, on the first request, when the source's GRAY_8U level-0 chain is not
// isRectified() (with the frame's map, or a temporary one when it has none).
//
// Threading: filled by one producer thread, then shared read-only. image() may
// be called from any number of threads at once: exactly one rectifies, the
// others wait for it, and all get the rectified pyramid. Setters and clear()
// take no lock and must not run while other threads read the frame. The
// pyramids lock themselves.
//
// Not copyable. Derived frames override the two notification hooks.

#include "posekit/foundation/PreciseTimeValue.h"
#include "posekit/image/ImageBase.h"

#include <cstdint>
#include <memory>

namespace ov::image {
class ImagePyramid;
namespace ops::geom {
class RectificationMap;
}
} // namespace ov::image

namespace ov::camera {

class VideoFrameImpl;

class VideoFrame
{
public:
  /// Frame number 0, zero times and ticks, writable, rectification pending, no map; a source
  /// pyramid of GENERATE_RESIZE and a rectified pyramid of GENERATE_GAUSS5X5, both empty.
  VideoFrame();
  virtual ~VideoFrame();
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  // Setters; each requires "!_impl->read_only" and changes nothing when it fails.
  void setFrameNumber(std::uint32_t frame_number);
  void setUtcTime(const ov::timer::PreciseTimeValue& time);
  void setUpTime(const ov::timer::PreciseTimeValue& time);
  /// Takes the performance-counter reading, empties the rectified pyramid, gives the source
  /// pyramid image_base (a new generation), marks the rectification pending and calls
  /// onSetSourceImage.
  /// - a null image fails the pyramid's "image_base" after the ticks were taken and the
  ///   rectified pyramid was emptied.
  void setSourceImage(const std::shared_ptr<const ov::image::ImageBase>& image_base);
  /// The map rectification uses from now on; null lets rectification build its own. Does not
  /// mark the rectification pending: a frame already rectified stays as it is.
  void setRectificationMap(const std::shared_ptr<ov::image::ops::geom::RectificationMap>& map);

  /// Refuses the setters until clear(). No precondition.
  void setReadOnly();
  /// Drops both images and the map, makes the frame writable and the rectification pending,
  /// then calls onClear. Frame number, times and ticks keep their values. No precondition.
  void clear();

  std::uint32_t frameNumber() const;
  const ov::timer::PreciseTimeValue& utcTime() const;
  const ov::timer::PreciseTimeValue& upTime() const;
  /// The performance-counter value when the source image was set (comparable with every
  /// other reading of that counter in the process).
  std::uint64_t sourceImageTicks() const;

  /// The pyramid of the source image as it was set; never rectifies.
  const ov::image::ImagePyramid& sourceImage() const;
  /// The pyramid consumers should read: the rectified one when it holds an image, otherwise
  /// the source pyramid. The first call after setSourceImage rectifies when needed; a failure
  /// (conversion, rectification) passes through and the next call tries again.
  const ov::image::ImagePyramid& image() const;

protected:
  /// Called at the end of clear(); does nothing here.
  virtual void onClear();
  /// Called at the end of setSourceImage with the new image; does nothing here.
  virtual void onSetSourceImage(const std::shared_ptr<const ov::image::ImageBase>& image_base);

private:
  std::unique_ptr<VideoFrameImpl> _impl;
};

} // namespace ov::camera
