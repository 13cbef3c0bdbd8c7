/*
 * Turns a zoom and centre into the image region to show, that region into a rectangle in the
 * widget, and that rectangle into the logo's place. Rectangles hold inclusive corners, so x2 is x1
 * + width - 1. Whatever cannot be placed comes back as an empty PixelRect, which the next step
 * passes on as empty. The logo image is the one piece of state, kept for the life of the program.
 */
#include "posekit/videodisplay/detail/ViewGeometry.h"

#include "posekit/diagnostics/ProgramError.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cmath>

// The embedded resources of a static library are registered by hand.
static void initialiseDisplayResources()
{
  // The macro declares an external function, so it has to stand outside every namespace; that is
  // why this wrapper is global.
  Q_INIT_RESOURCE(videodisplay);
}

namespace videoLib::Private {

// For 640 x 480 in a 640 x 480 widget at zoom 2 and centre (320, 240), the view is 320 x 240,
// rint(160.5) gives 160, and the region is 160..479 by 120..359.
PixelRect zoomedImageRegion(int columns, int rows, int widget_w, int widget_h, double& zoom,
                            ov::vector::fVector2& centre)
{
  if (zoom < 1.0)
    zoom = 1.0;
  const double ww = widget_w;
  const double wh = widget_h;
  double h = rows / zoom;
  double w = (ww / wh) * h;
  if (columns / zoom > w) {
    w = columns / zoom;
    h = (wh / ww) * w;
  }
  w = std::clamp(w, 2.0, std::max(2.0, static_cast<double>(columns)));
  h = std::clamp(h, 2.0, std::max(2.0, static_cast<double>(rows)));
  // The lower bound is applied last, so it wins when the image is narrower than the 2 pixel
  // minimum view.
  if (centre[0] > columns - w / 2)
    centre[0] = static_cast<float>(columns - w / 2);
  if (centre[0] < w / 2)
    centre[0] = static_cast<float>(w / 2);
  if (centre[1] > rows - h / 2)
    centre[1] = static_cast<float>(rows - h / 2);
  if (centre[1] < h / 2)
    centre[1] = static_cast<float>(h / 2);
  const int iw = static_cast<int>(w);
  const int ih = static_cast<int>(h);
  int x1 = static_cast<int>(std::rint(centre[0] - (iw - 1) / 2.0));
  int y1 = static_cast<int>(std::rint(centre[1] - (ih - 1) / 2.0));
  if (iw > 0 && ih > 0 && columns > 0 && rows > 0 && iw <= columns && ih <= rows) {
    x1 = std::clamp(x1, 0, columns - iw);
    y1 = std::clamp(y1, 0, rows - ih);
    return PixelRect{x1, y1, x1 + iw - 1, y1 + ih - 1};
  }
  return PixelRect{0, 0, columns - 1, rows - 1};
}

PixelRect displayRectangle(const PixelRect& region, int widget_w, int widget_h, int position, const char* function)
{
  if (!region.valid() || widget_w <= 0 || widget_h <= 0)
    return PixelRect();
  QSize size(region.width(), region.height());
  size.scale(widget_w, widget_h, Qt::KeepAspectRatio);
  int x1 = 0;
  switch (position) {
  case 0: x1 = (widget_w - size.width()) / 2; break;
  case 1: x1 = 0; break;
  case 2: x1 = widget_w - size.width(); break;
  default:
    throw Debug::FatalProgramError("Fatal Error", "Invalid display position",
                                   Debug::CodeLocation(__LINE__, __FILE__, function));
  }
  const int y1 = (widget_h - size.height()) / 2;
  return PixelRect{x1, y1, x1 + size.width() - 1, y1 + size.height() - 1};
}

PixelRect logoRectangle(const PixelRect& d, const QSize& picture_size, float size, float margin_x, float margin_y)
{
  if (!d.valid() || picture_size.isEmpty())
    return PixelRect();
  const int dw = d.width();
  const int dh = d.height();
  const QSize target(static_cast<int>(dw * size), static_cast<int>(dh * size));
  const QSize scaled = picture_size.scaled(target, Qt::KeepAspectRatio);
  const int lw = scaled.width();
  const int lh = scaled.height();
  if (lw <= 0 || lh <= 0)
    return PixelRect();
  // With d 800 wide from 0, a logo 150 wide and margin 0.1, the free 650 gives 65, so x is 585.
  const int x = d.x1 + dw - lw - static_cast<int>((dw - lw) * margin_x);
  const int y = d.y1 + dh - lh - static_cast<int>((dh - lh) * margin_y);
  return PixelRect{x, y, x + lw - 1, y + lh - 1};
}

const QImage& displayLogo()
{
  static const QImage logo = [] {
    initialiseDisplayResources();
    return QImage(QStringLiteral(":/videodisplay/logo.png"));
  }();
  return logo;
}

} // namespace videoLib::Private
