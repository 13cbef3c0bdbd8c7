#pragma once
// videoLib::Private::QtDisplayPainter: composes the QPainter backend's
// picture off screen (background, the image region scaled into the display
// rectangle, message, overlays, logo) and copies it onto the widget. The picture
// is handed out (displayedImage, the display's recording) without a copy. It keeps
// the conversion targets from frame to frame while their sizes fit, and
// redraws only what the change flags ask for.
//
// Called only with the display's mutex held, on the GUI thread (paint) or on
// any thread (displayedImage, releaseCaches).

#include "posekit/image/Image.h"
#include "posekit/videodisplay/ImagePaintInfo.h"
#include "posekit/videodisplay/detail/PixelRect.h"

#include <QColor>
#include <QImage>

#include <atomic>
#include <memory>

class QPainter;
class QPixmap;

namespace videoLib {
class VideoDisplayQt;
}

namespace videoLib::Private {

class QtDisplayPainter
{
public:
  /// The picture width x height, filled with background.
  QtDisplayPainter(VideoDisplayQt& display, int width, int height, const QColor& background);

  /// Composes the picture and draws it onto the widget (inside its paint event).
  /// - throws: the errors of the image's conversion; the picture is then incomplete.
  void paint(const ImagePaintInfo& info, const DisplayLayout& layout, const QPixmap& logo);
  /// After a failed paint: the picture filled with the background, drawn onto the widget.
  void paintBackground();
  /// The last picture as a BGRA_32U image, the same one until the next paint changes the
  /// picture; null before the first paint. It is the picture itself, not a copy: a paint
  /// while a handle of it lives paints into a copy, so what was handed out never changes.
  std::shared_ptr<ov::image::ImageBase> displayedImage();
  /// Drops the image drawn and every conversion target.
  void releaseCaches();

private:
  using GrayImage = ov::image::Image<ov::image::GRAY_8U>;
  using ColourImage = ov::image::Image<ov::image::BGRA_32U>;

  QColor background() const;
  bool prepareComposed();
  /// _composed paints into picture from now on.
  void adoptPicture(std::shared_ptr<ColourImage> picture);
  /// Before a paint changes _composed: a copy of the picture when a handle of it lives.
  void ownPicture();
  void fillBackground(QPainter& painter, const ImagePaintInfo& info, const DisplayLayout& layout);
  /// The image of the display rectangle's size in GRAY_8U or BGRA_32U.
  const ov::image::ImageBase& convertForDisplay(const ImagePaintInfo& info, const DisplayLayout& layout);
  /// The BGRA_32U image with its top left corner at x, y; the columns its rows' padding
  /// covers are filled with the background.
  void drawImageAt(QPainter& painter, const ov::image::ImageBase& image, int x, int y);
  /// A colour image of another code than BGRA_32U shown whole at its own size, not mirrored:
  /// converted kBandRows rows at a time straight into the picture (the pixels convertForDisplay
  /// and drawImageAt give, without a converted copy of the whole image: 48 MB at 4000 x 3000).
  /// False for any other image, which is left to convertForDisplay.
  bool drawnByBands(QPainter& painter, const ImagePaintInfo& info, const DisplayLayout& layout);
  static constexpr int kBandRows = 64;
  void drawOnWidget();
  GrayImage& grayDestination(int width, int height);
  ColourImage& colourDestination(int width, int height);

  VideoDisplayQt& _display;
  std::shared_ptr<const ov::image::ImageBase> _current;
  std::shared_ptr<GrayImage> _gray_destination;
  std::shared_ptr<ColourImage> _colour_destination;
  std::shared_ptr<GrayImage> _gray_source;
  std::shared_ptr<ColourImage> _colour_source;
  /// The picture, and _composed painting into its memory.
  std::shared_ptr<ColourImage> _picture;
  QImage _composed;
  /// How many handles of _picture live (the last one's release is seen before a paint).
  std::shared_ptr<std::atomic<int>> _picture_handles;
  bool _painted = false;
  std::weak_ptr<ov::image::ImageBase> _displayed;
  /// The display rectangle and background of the last paint: the background is refilled when
  /// either changed, so that no part of an earlier image or colour stays around the image.
  PixelRect _last_display_rect;
  QColor _last_background;
};

} // namespace videoLib::Private
