#pragma once
// VideoSourcePack::ReaderPools: the image and frame pools of a file reader.
// At most the buffer count of each is lent at once; a read beyond waits up to
// 1000 ms for a return. Closing them wakes a read that waits.
//
// Thread-safe, as the pools.

#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <memory>

namespace ov::image {
class ImageBase;
}
namespace CameraPack {
class ImagePool;
class VideoFrame;
class VideoFramePool;
} // namespace CameraPack

namespace VideoSourcePack {

class ReaderPools
{
public:
  ReaderPools();
  ~ReaderPools();

  /// count images of code and size and count frames, both pools open.
  void open(ov::image::ImageCode code, const ov::vector::iVector2& size, int count);
  /// Both pools lend nothing more and wake their takers.
  void close();
  /// Both pools are open (lending, or waiting for an element to come back).
  bool isOpen() const;
  struct Lent
  {
    std::shared_ptr<ov::image::ImageBase> image;
    std::shared_ptr<CameraPack::VideoFrame> frame;
    explicit operator bool() const { return image && frame; }
  };
  /// An image, then a frame; false when either does not come within 1000 ms or the pools
  /// are closed.
  Lent take();

private:
  std::shared_ptr<CameraPack::ImagePool> _images;
  std::shared_ptr<CameraPack::VideoFramePool> _frames;
};

} // namespace VideoSourcePack
