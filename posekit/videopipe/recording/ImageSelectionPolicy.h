#pragma once
// Which images of a pipeline item a recorder is given.
// VideoPipePack::ImageSelectionPolicy is the choice; ImageSelectionPolicyRaw
// takes one pyramid level of chosen cameras on chosen items: as made, the
// level-0 source image of every camera on every item.
//
// Reentrant: a policy is read only once made; selectImages reads the item.

#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace ov::image {
class ImageBase;
}

namespace VideoPipePack {

class VideoData;

class ImageSelectionPolicy
{
public:
  using ImageList = std::vector<std::shared_ptr<const ov::image::ImageBase>>;

  virtual ~ImageSelectionPolicy() = default;
  /// Images a selection gives; -1: one per camera of the pipe.
  virtual int numImages() const { return -1; }
  /// One entry per camera of the item, camera 0 first; a camera not taken keeps an empty
  /// handle.
  virtual ImageList selectImages(const std::shared_ptr<VideoData>& item) const = 0;
};

class ImageSelectionPolicyRaw : public ImageSelectionPolicy
{
public:
  /// An item passes when its frame number is a multiple of frameDivisor, or, in parity mode,
  /// when its parity is the one asked for. A camera is taken when the item passes and the
  /// camera list is empty, or when the list names it (on every item). The level is the given
  /// one, or, without one, the highest whose size is still at least targetSize.
  struct Selection
  {
    std::vector<int> cameras;
    ov::vector::iVector2 level{0, 0};
    bool levelGiven = true;
    ov::vector::iVector2 targetSize{0, 0};
    int frameDivisor = 1;
    bool parityMode = false;
    bool evenFrames = true;
  };

  ImageSelectionPolicyRaw() = default;
  explicit ImageSelectionPolicyRaw(Selection selection) : _selection(std::move(selection)) {}

  /// The image of the level of each taken camera's source pyramid, in the source's code.
  /// - the item's failures for a camera without a frame.
  ImageList selectImages(const std::shared_ptr<VideoData>& item) const override;

private:
  bool passes(int frame_number) const noexcept;
  Selection _selection;
};

} // namespace VideoPipePack
