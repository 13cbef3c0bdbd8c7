#pragma once
// The view geometry both display backends share: which part of the image is
// shown (zoom and centre), where it goes in the widget (display position),
// where the logo goes, and the logo picture itself. Pure functions of their
// arguments, except displayLogo, which loads the picture once (GUI thread).

#include "posekit/numerics/Vector.h"
#include "posekit/videodisplay/detail/PixelRect.h"

class QImage;
class QSize;

namespace videoLib::Private {

/// The part of a columns x rows image shown in a widget_w x widget_h widget when zoom
/// applies: a zoom below 1 is raised to 1, and the centre is pulled inside so that the view
/// stays in the image. The whole image when the view cannot be placed.
PixelRect zoomedImageRegion(int columns, int rows, int widget_w, int widget_h, double& zoom,
                            ov::vector::fVector2& centre);

/// Where the region is drawn: its size scaled to fit the widget keeping its aspect ratio,
/// centred vertically and placed by position (0 centred, 1 left, 2 right). Empty for an
/// empty region or widget.
/// - fatal "Invalid display position" for another position.
PixelRect displayRectangle(const PixelRect& region, int widget_w, int widget_h, int position,
                           const char* function);

/// The logo of picture_size scaled into size x the display rectangle, in its bottom-right
/// corner with margins that are fractions of the free width and height. Empty when nothing
/// fits.
PixelRect logoRectangle(const PixelRect& display_rect, const QSize& picture_size, float size, float margin_x,
                        float margin_y);

/// The display's logo picture (":/videodisplay/logo.png"), loaded on first use.
const QImage& displayLogo();

} // namespace videoLib::Private
