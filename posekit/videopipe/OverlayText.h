#pragma once
// videoLib::OverlayText: a line of 8-bit text over the image, placed by its
// style (anchor, alignments, font size, background box). Painted 3 pixels
// off its anchor, in the font videoLib::overlayFont of the style's size;
// on a mirrored display the horizontal alignment is taken mirrored, so
// the text stays readable on the anchor's side. An empty text draws nothing.

#include "posekit/videopipe/OverlayObject.h"
#include "posekit/videopipe/OverlayTextStyle.h"

#include <string>

namespace videoLib {

class OverlayText : public OverlayObject
{
public:
  /// Both alignments 0 and no background.
  OverlayText(const ov::vector::fVector2& position, const std::string& text, QRgb colour, float width,
              int font_size);
  OverlayText(const std::string& text, const OverlayTextStyle& style, QRgb colour, float width);

  const std::string& text() const noexcept { return _text; }
  const OverlayTextStyle& style() const noexcept { return _style; }

  std::unique_ptr<OverlayObject> clone() const override;
  void paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
             float scale) const override;

private:
  OverlayTextStyle _style;
  std::string _text;
};

} // namespace videoLib
