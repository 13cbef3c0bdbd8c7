#pragma once
// CameraPack::VideoFrame: the frame that cameras fill and lend from their
// frame pools: the video frame with a cache of the legacy image forms that
// older readers (imageLib::SImage) work on. The cache belongs to the frame's
// own source pyramid and is emptied whenever the frame is cleared (a pool
// taking it back) or receives a new source image, so that it never describes
// an older image. The adapter fills its level cache on demand; the legacy
// image, its flag and the legacy object are a legacy reader's to fill.
//
// Threading: filled by one thread before it is shared, as the video frame.

#include "posekit/image/legacy/SImage.h"
#include "posekit/imagetransform/ImagePyramidAdapter.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <memory>

namespace CameraPack {

class VideoFrame : public ov::camera::VideoFrame
{
public:
  /// Whatever a legacy reader derives from the source image and keeps with the frame.
  class LegacyObject
  {
  public:
    virtual ~LegacyObject() = default;
  };

  /// Flag false, no legacy object, an empty legacy image, the adapter bound to the source
  /// pyramid with an empty cache.
  VideoFrame();
  ~VideoFrame() override;

  bool legacyImageValid() const noexcept { return _legacyImageValid; }
  /// Set by the reader that filled legacyImage from the current source image.
  void setLegacyImageValid(bool valid) noexcept { _legacyImageValid = valid; }
  imageLib::SImage& legacyImage() noexcept { return _legacyImage; }
  const imageLib::SImage& legacyImage() const noexcept { return _legacyImage; }
  LegacyObject* legacyObject() const noexcept { return _legacyObject.get(); }
  /// Takes the object; the previous one is deleted.
  void setLegacyObject(std::unique_ptr<LegacyObject> object) noexcept { _legacyObject = std::move(object); }
  imageLib::ImagePyramidAdapter<imageLib::SImage>& pyramidAdapter() noexcept { return _pyramidAdapter; }
  const imageLib::ImagePyramidAdapter<imageLib::SImage>& pyramidAdapter() const noexcept
  {
    return _pyramidAdapter;
  }

protected:
  /// Flag false, the object deleted, the level cache emptied.
  void onClear() override;
  /// Empties the level cache, deletes the object, clears the flag and bases the adapter on
  /// the new image (offsets 0, 0).
  /// - requires: "source_image" (fatal, before the cache is touched).
  void onSetSourceImage(const std::shared_ptr<const ov::image::ImageBase>& source_image) override;

private:
  bool _legacyImageValid = false;
  std::unique_ptr<LegacyObject> _legacyObject;
  imageLib::SImage _legacyImage;
  imageLib::ImagePyramidAdapter<imageLib::SImage> _pyramidAdapter;
};

} // namespace CameraPack
