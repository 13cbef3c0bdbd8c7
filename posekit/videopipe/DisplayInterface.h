#pragma once
// VideoPipePack::DisplayInterface: what the display processor needs of a
// video display window: it is told when it joins and leaves a display
// processor, gets each image as the source pyramid of a frame (it picks the
// level that fits) with the overlay lists to draw over it, the pen width
// of its overlays, lets go of the camera frame it shows, and says whether
// it is visible. The video display implements it.
//
// Threading: setImageFromPyramid, setPenWidth and detachImage come from the
// pipe thread; the display takes its own lock.

#include <memory>
#include <vector>

namespace ov::image {
class ImagePyramid;
}
namespace videoLib {
class OverlayData;
}

namespace VideoPipePack {

class DisplayProcessor;

class DisplayInterface
{
public:
  using OverlayList = std::vector<std::shared_ptr<videoLib::OverlayData>>;

  virtual ~DisplayInterface() = default;

  /// Shows the pyramid's image (mirrored left to right when asked) with the lists drawn over
  /// it, in list order.
  virtual void setImageFromPyramid(const ov::image::ImagePyramid& pyramid, const OverlayList& overlays,
                                   bool mirror) = 0;
  /// The display now belongs to that processor; refused (fatal) when it already belongs to one.
  virtual void addedToDisplayProcessor(DisplayProcessor* processor) = 0;
  /// The display leaves that processor; refused (fatal) when it belongs to another one.
  virtual void removedFromDisplayProcessor(DisplayProcessor* processor) = 0;
  /// Replaces the image shown by a private copy, so that the display holds no camera frame.
  virtual void detachImage() = 0;
  virtual void setPenWidth(float width) = 0;
  virtual bool isVisible() const = 0;
};

} // namespace VideoPipePack
