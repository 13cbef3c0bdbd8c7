/*
 * Lays out and draws one text beside a mapped anchor. Painting finds which way the image's x axis
 * runs on the display, measures the text in its font, shifts the box by the alignments, then draws
 * the optional background and the text. The scale enters only the pen width, so the text keeps its
 * size in painted pixels when the view is zoomed.
 */
#include "posekit/videopipe/OverlayText.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/videopipe/OverlayFont.h"
#include "posekit/videopipe/detail/OverlayPainting.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

namespace videoLib {

namespace {

// Tab stops every 75 pixels.
constexpr int kTabStops = 75;
// The text stands this many pixels off its anchor, in x and y.
constexpr float kOffset = 3.0f;

} // namespace

OverlayText::OverlayText(const ov::vector::fVector2& position, const std::string& text, QRgb colour,
                         float width, int font_size)
    : OverlayShape(colour, width), _text(text)
{
  _style.position = position;
  _style.fontSize = font_size;
}

OverlayText::OverlayText(const std::string& text, const OverlayTextStyle& style, QRgb colour, float width)
    : OverlayShape(colour, width), _style(style), _text(text)
{
}

std::unique_ptr<OverlayObject> OverlayText::clone() const
{
  return std::unique_ptr<OverlayObject>(new OverlayText(*this));
}

void OverlayText::paint(QPainter* painter, const ov::image::coords::ImageTransformChain& chain,
                        float scale) const
{
  if (_text.empty())
    return;
  const std::optional<int> pen_width = detail::penWidth(width(), scale);
  const auto anchor_d = detail::mapToPixels(chain, _style.position.x(), _style.position.y());
  // A second point one unit along x shows the direction of the mapped x axis; if it lands left of
  // the anchor, the display is mirrored.
  const auto beside_d = detail::mapToPixels(chain, _style.position.x() + 1.0, _style.position.y());
  if (!pen_width || !anchor_d || !beside_d)
    return;
  detail::setPen(painter, colour(), *pen_width, Qt::SquareCap, Qt::BevelJoin);
  // The font must be set before measuring, since fontMetrics describes the painter's current font.
  painter->setFont(overlayFont(_style.fontSize));

  const QString text = QString::fromStdString(_text);
  const QSize size = painter->fontMetrics().size(Qt::TextExpandTabs, text, kTabStops);
  const int tw = size.width();
  const int th = size.height();

  const float ax = static_cast<float>(anchor_d->x());
  const float ay = static_cast<float>(anchor_d->y());
  const float bx = static_cast<float>(beside_d->x());
  const bool mirrored = ax > bx;

  float x = mirrored ? ax - kOffset : ax + kOffset;
  float y = ay + kOffset;
  // The alignment that puts the text on the anchor's -x side, mirrored or not.
  const int towards_minus = mirrored ? 0 : 1;
  // With the anchor at 100 and a text 40 wide, alignments 0, 1 and 2 give left edges 103, 63 and
  // 83; mirrored they give 57, 97 and 77.
  if (_style.horizontalAlignment == towards_minus)
    x -= static_cast<float>(tw);
  else if (_style.horizontalAlignment == 2)
    x -= static_cast<float>(tw / 2);
  // Vertical placement ignores mirroring: with the anchor at 50 and a height of 20, alignments 0,
  // 1 and 2 give tops 53, 43 and 33.
  if (_style.verticalAlignment == 1)
    y -= static_cast<float>(th / 2);
  else if (_style.verticalAlignment == 2)
    y -= static_cast<float>(th);

  const std::optional<int> left = detail::truncatedToInt(x);
  const std::optional<int> top = detail::truncatedToInt(y);
  // A box outside the int range draws nothing, but the painter already has the new pen and font.
  if (!left || !top)
    return;
  // Filled before the text is drawn, or the box would cover it.
  if (_style.background)
    painter->fillRect(QRect(*left, *top, tw, th), QBrush(QColor(16, 16, 16), Qt::SolidPattern));
  painter->drawText(*left, *top, tw, th, Qt::TextExpandTabs, text);
}

void OverlayText::print() const {}

void OverlayText::copyData(const OverlayText& other)
{
  if (&other == this)
    return;
  assign(other);
  _style = other._style;
  _text = other._text;
}

} // namespace videoLib
