#pragma once
// videoLib::Private::PixelRect: a rectangle of whole pixels by its inclusive
// corners (x1, y1) and (x2, y2); valid when x2 >= x1 and y2 >= y1. The empty
// rectangle is (0, 0, -1, -1). Plain value.

namespace videoLib::Private {

struct PixelRect
{
  int x1 = 0;
  int y1 = 0;
  int x2 = -1;
  int y2 = -1;

  bool valid() const noexcept { return x2 >= x1 && y2 >= y1; }
  int width() const noexcept { return x2 - x1 + 1; }
  int height() const noexcept { return y2 - y1 + 1; }
  bool operator==(const PixelRect&) const noexcept = default;
};

} // namespace videoLib::Private

#include <array>

namespace videoLib::Private {

/// Where a paint puts things: the part of the image shown (image pixels), where it is drawn,
/// where the logo goes, and the left, right, top and bottom areas around the image (widget
/// pixels). Empty rectangles where there is nothing.
struct DisplayLayout
{
  PixelRect image_region;
  PixelRect display_rect;
  PixelRect logo_rect;
  std::array<PixelRect, 4> borders;
};

} // namespace videoLib::Private
