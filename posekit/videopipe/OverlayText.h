#pragma once
// videoLib::OverlayText: a line of 8-bit text over the image, placed by its
// style (anchor, alignments, font size, background box). Painted 3 pixels
// off its anchor, in the font videoLib::overlayFont of the style's size;
// on a mirrored display the horizontal alignment is taken mirrored, so
// the text stays readable on the anchor's side. An empty text draws nothing,
// and so does one whose anchor does not map to a finite pixel within the int
// range.

#include "posekit/videopipe/OverlayTextStyle.h"
#include "posekit/videopipe/detail/OverlayShape.h"

#include <string>

namespace videoLib {

class OverlayText : public detail::OverlayShape<OverlayText>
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
  /// Nothing.
  void print() const override;
  using OverlayShape::copyData;
  /// Colour and width (through assign), the style and the text.
  void copyData(const OverlayText& other);

private:
  OverlayText(const OverlayText&) = default;

  OverlayTextStyle _style;
  std::string _text;
};

} // namespace videoLib
