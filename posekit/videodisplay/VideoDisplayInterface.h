#pragma once
// videoLib::VideoDisplayInterface: the video display contract. A display is a
// widget that shows one image scaled into its area, draws lists of overlay
// shapes over it, lets the user zoom and pan with the mouse, may show a
// message text and a logo, and hands out a picture of what it last painted.
// VideoDisplayQt (QPainter) implements it, and VideoDisplay, the window that
// clients create, implements it by forwarding to its backend. The interface
// is a second base after QWidget.
//
//   display.setImage(frame, overlays, false);   // any thread
//   display.setZoomEnabled(true);               // mouse zoom and pan
//
// Threading: every operation may be called from any thread. Each holds the
// display's recursive mutex (mutex()), except imageRef after it returns,
// usesOpenGL, displaySize, paintedSignal, mutex and the code lists. Painting
// runs on the GUI thread; other threads' repaint requests reach it as posted
// events. The painted signal is sent after each paint, without the lock.

#include "posekit/foundation/Signal.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

class QColor;
class QString;

namespace ov::image {
class ImageBase;
class ImagePyramid;
namespace coords {
class ImageTransformChain;
}
} // namespace ov::image
namespace ov::thread {
class Mutex;
}

namespace videoLib {

class OverlayData;

class VideoDisplayInterface
{
public:
  using ImagePtr = std::shared_ptr<const ov::image::ImageBase>;
  using OverlayVector = std::vector<std::shared_ptr<const OverlayData>>;
  using ModifiableOverlayVector = std::vector<std::shared_ptr<OverlayData>>;
  using PaintedSignal = ov::pattern::signalslot::Signal<void()>;

  VideoDisplayInterface() = default;
  VideoDisplayInterface(const VideoDisplayInterface&) = delete;
  VideoDisplayInterface& operator=(const VideoDisplayInterface&) = delete;
  virtual ~VideoDisplayInterface();

  /// 0 "Normal" shows images as delivered, 1 "Gray" converts each new image to "Y800"; from
  /// the next setImage on.
  virtual void setColorMode(int mode) = 0;
  virtual int colorMode() const = 0;
  /// 0 centred, 1 left, 2 right.
  /// - fatal "Invalid display position" for another value, which is not stored.
  virtual void setDisplayPosition(int position) = 0;
  virtual int displayPosition() const = 0;
  /// The resampling of the image (ImagePaintInfo::filter_mode), from the next paint on.
  virtual void setFilterMode(int mode) = 0;
  virtual int filterMode() const = 0;
  /// The colour around the image.
  virtual void setBackgroundColor(const QColor& colour) = 0;
  /// Scale of the overlays' line widths, from the next paint on.
  virtual void setPenWidth(float width) = 0;
  virtual float penWidth() const = 0;
  /// Only the background shows afterwards; image() is null.
  virtual void clearImage() = 0;
  virtual ImagePtr image() const = 0;
  /// What the display last painted (image, overlays, message and logo, at the widget's size),
  /// null before the first paint.
  virtual std::shared_ptr<ov::image::ImageBase> displayedImage() = 0;
  /// Mouse zoom and pan. A change with keep zoom off resets the view first; the same value
  /// does nothing.
  virtual void setZoomEnabled(bool enabled) = 0;
  virtual bool zoomEnabled() const = 0;
  /// Zoom and centre apply even while mouse zoom is off.
  virtual void setKeepZoom(bool keep) = 0;
  /// Zoom 1 centred on the image ((0, 0) without one); repaints when zoom is on.
  virtual void resetZoom() = 0;
  virtual ov::vector::fVector2 zoomCentre() const = 0;
  /// Repaints when zoom is on.
  virtual void setZoomCentre(const ov::vector::fVector2& centre) = 0;
  virtual float zoom() const = 0;
  /// Repaints when zoom is on.
  virtual void setZoom(float zoom) = 0;
  /// Enabled false changes nothing but the switch; enabled true also stores the four values,
  /// each clamped to [0, 1]: the logo's alpha factor, its size as a fraction of the image
  /// rectangle and its margins as fractions of the free width and height.
  virtual void setLogo(bool enabled, float alpha, float size, float margin_x, float margin_y) = 0;
  /// Shows at the next paint.
  virtual void setMessageText(bool show, const QString& text) = 0;
  virtual void setOptionFlag(bool flag) = 0;
  virtual bool imageMirrored() const = 0;
  virtual void clearOverlays() = 0;
  virtual void addOverlay(const std::shared_ptr<const OverlayData>& overlay) = 0;
  /// Adds a copy of the list (by default through the shared form).
  virtual void addOverlay(const OverlayData& overlay);
  /// By default setOverlays of the one list.
  virtual void setOverlay(const std::shared_ptr<const OverlayData>& overlay);
  /// Shows a copy of the list (by default through the shared form).
  virtual void setOverlay(const OverlayData& overlay);
  virtual void setOverlays(const OverlayVector& overlays) = 0;
  /// By default setOverlays of the lists as read-only ones.
  virtual void setOverlays(const ModifiableOverlayVector& overlays);
  /// Shows image (none when null; not copied) mirrored left to right when asked, with the
  /// lists drawn over it in order.
  /// - throws: the colour mode's conversion errors, with the lock released.
  virtual void setImage(const ImagePtr& image, const OverlayVector& overlays, bool mirrored) = 0;
  /// The stored image pointer, read by the caller without the lock: use it at once.
  virtual const ImagePtr& imageRef() const = 0;
  /// The image's chain followed by the mapping from image pixels to widget pixels.
  virtual ov::image::coords::ImageTransformChain displayTransform() = 0;
  /// (0, 0) without an image.
  virtual ov::vector::iVector2 imageSize() const = 0;
  virtual bool usesOpenGL() const = 0;
  virtual ov::vector::iVector2 displaySize() const = 0;
  virtual PaintedSignal& paintedSignal() = 0;
  /// The codes the backend shows directly as grey and in colour.
  virtual const std::vector<ov::image::ImageCode>& grayImageCodes() const = 0;
  virtual const std::vector<ov::image::ImageCode>& colorImageCodes() const = 0;
  /// Replaces the image by a deep copy of its own, so that the delivered memory may be reused.
  virtual void detachImage() = 0;
  virtual ov::thread::Mutex& mutex() const = 0;

  /// Shows the pyramid's image that selectDisplayImage chooses (made by the pyramid when it
  /// holds none).
  void setImageFromPyramid(const ov::image::ImagePyramid& pyramid, const ModifiableOverlayVector& overlays,
                           bool mirrored);
  /// setImage with the lists as read-only ones.
  void setImage(const ImagePtr& image, const ModifiableOverlayVector& overlays, bool mirrored);
  /// The pyramid's image for this display's colour mode, backend and size.
  ImagePtr pickDisplayImage(const ov::image::ImagePyramid& pyramid);
};

} // namespace videoLib
