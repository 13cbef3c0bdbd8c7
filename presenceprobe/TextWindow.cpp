/*
 * Draws word-wrapped text over a stretched cut of the dialog background and scrolls it with two
 * arrow buttons. No layout is cached: layOut works out the text rectangle and the need for a
 * scroll bar from the text, font, pane size and offset whenever painting, hit-testing or a query
 * asks. A left release on an arrow changes offset_, pointer movement feeds the two hover flags,
 * and paintEvent reads them all.
 */
#include "presenceprobe/TextWindow.h"

#include "presenceprobe/ResourceManager.h"
#include "presenceprobe/ScaleFactors.h"
#include "presenceprobe/detail/SkinPainter.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <climits>

namespace presenceprobe {

namespace {

// Shared by measuring and drawing. With different flags the text would wrap at other places than
// measured, and the height that decides on the scroll bar would be wrong.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

constexpr int kTrackImage = 6043;
constexpr int kUpArrowImage = 6044;
constexpr int kUpArrowHoverImage = 6045;
constexpr int kDownArrowImage = 6046;
constexpr int kDownArrowHoverImage = 6047;
constexpr int kThumbImage = 6063;
constexpr int kBackgroundImage = 6035;

constexpr std::uint16_t kSimplifiedChinese = 0x804;
constexpr std::uint16_t kJapanese = 0x411;

// The rectangle is given practically unlimited height, so the result depends on the wrapping
// alone. Width is raised to at least 1 because a pane narrower than its scroll bar passes a zero
// or negative one.
int measuredHeight(const QFont& font, int width, const QString& text)
{
  const QFontMetrics metrics(font);
  return metrics.boundingRect(QRect(0, 0, std::max(width, 1), INT_MAX / 2), kTextFlags, text)
      .height();
}

} // namespace

CTextWindow::CTextWindow(int controlId, QWidget* parent) : QWidget(parent)
{
  setObjectName(QStringLiteral("TextWindow"));
  setProperty("id", controlId);
  // Without tracking Qt reports moves only while a button is held, and the arrows would not follow
  // a hovering pointer.
  setMouseTracking(true);
  show();
}

void CTextWindow::SetText(const QString& text)
{
  if (text == text_)
    return;
  text_ = text;
  // The old offset belongs to the old text's height and could lie beyond the end of a shorter
  // text.
  offset_ = 0;
  update();
}

QString CTextWindow::Text() const
{
  return text_;
}

void CTextWindow::SetTextColour(const QColor& colour)
{
  colour_ = colour;
  update();
}

QColor CTextWindow::TextColour() const
{
  return colour_;
}

void CTextWindow::SetBackgroundSource(const QRect& source)
{
  source_ = source;
  update();
}

QRect CTextWindow::BackgroundSource() const
{
  return source_;
}

int CTextWindow::ScrollOffset() const
{
  return offset_;
}

QFont CTextWindow::PaneFont() const
{
  // The counterpart of the theme's status font: the system's general font,
  // a little larger on larger scales, twice that for Japanese.
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  int pixels = font.pixelSize();
  // pixelSize() is -1 for a font given in points. There are 72 points to the inch, so 9 points at
  // 96 dpi become 12 pixels.
  if (pixels <= 0)
    pixels = qRound(font.pointSizeF() * logicalDpiY() / 72.0);
  // The cast drops the fraction: a scale of 1.0 or 1.5 adds 1 pixel and 2.0 adds 2, which Japanese
  // doubles to 2 and 4.
  int increase = static_cast<int>(scaleFactors().sy);
  if (resourceManager().CurrentLanguageCode() == kJapanese)
    increase *= 2;
  font.setPixelSize(std::max(1, pixels + increase));
  font.setStyleHint(QFont::SansSerif);
  return font;
}

int CTextWindow::scrollBarWidth() const
{
  return scaledX(11);
}

int CTextWindow::arrowHeight() const
{
  return scaledY(10);
}

// Measures first at full width. Only if that is taller than the pane does it take off the bar's
// width and measure again, since the narrower column can wrap into more lines. Text exactly as
// tall as the pane gets no bar and is placed at the top whatever offset_ holds.
CTextWindow::Layout CTextWindow::layOut() const
{
  Layout layout;
  const QFont font = PaneFont();
  layout.textHeight = measuredHeight(font, width(), text_);
  if (layout.textHeight <= height()) {
    layout.textRect = QRect(0, 0, width(), layout.textHeight);
    return layout;
  }
  layout.scrollBar = true;
  const int textWidth = width() - scrollBarWidth();
  layout.textHeight = measuredHeight(font, textWidth, text_);
  layout.textRect = QRect(0, offset_, textWidth, layout.textHeight);
  return layout;
}

int CTextWindow::TextHeight() const
{
  return layOut().textHeight;
}

bool CTextWindow::HasScrollBar() const
{
  return layOut().scrollBar;
}

int CTextWindow::ScrollStep() const
{
  const float sy = scaleFactors().sy;
  // At a scale of 1.25 the step is 17 (from 17.5) for 0x804 and 20 for the other languages.
  return static_cast<int>(
      sy * (resourceManager().CurrentLanguageCode() == kSimplifiedChinese ? 14.0f : 16.0f));
}

QRect CTextWindow::UpArrowRect() const
{
  // A null rectangle contains no point, so without a scroll bar no click can hit an arrow.
  if (!HasScrollBar())
    return QRect();
  return QRect(QPoint(width() - scrollBarWidth(), 0), QPoint(width() - 1, arrowHeight() - 1));
}

QRect CTextWindow::DownArrowRect() const
{
  if (!HasScrollBar())
    return QRect();
  return QRect(QPoint(width() - scrollBarWidth(), height() - arrowHeight()),
               QPoint(width() - 1, height() - 1));
}

bool CTextWindow::IsUpArrowHovered() const
{
  return upHover_;
}

bool CTextWindow::IsDownArrowHovered() const
{
  return downHover_;
}

void CTextWindow::paintEvent(QPaintEvent*)
{
  CResourceManager& resources = resourceManager();
  QPainter painter(this);
  const QRect client = rect();
  const sResImage& background = resources.GetImage(kBackgroundImage);
  if (!background.image.isNull() && source_.isValid()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(client, background.image, source_);
  }

  const Layout layout = layOut();
  painter.setFont(PaneFont());
  painter.setPen(colour_);
  painter.drawText(layout.textRect, kTextFlags, text_);
  if (!layout.scrollBar)
    return;

  const int w = scrollBarWidth();
  const int h = arrowHeight();
  const int right = client.width();
  const int bottom = client.height();
  resources.DrawImage(painter, QRect(QPoint(right - w, h), QPoint(right - 1, bottom - h - 1)),
                      kTrackImage);
  resources.DrawImage(painter, UpArrowRect(), upHover_ ? kUpArrowHoverImage : kUpArrowImage);
  resources.DrawImage(painter, DownArrowRect(),
                      downHover_ ? kDownArrowHoverImage : kDownArrowImage);
  const sResImage& thumb = resources.GetImage(kThumbImage);
  const int track = bottom - 2 * h;
  const int range = bottom - layout.textHeight; // negative: the text is taller than the pane
  // Both offset_ and range are zero or below, so the signs cancel. With a pane of 100, arrows of
  // 10, a thumb of 20 and text of 300, track is 80 and range is -200: offset -50 puts the thumb at
  // 10 + 60 * 50 / 200 = 25, and offset -200 at 70, touching the lower arrow.
  const int y = h + (track - thumb.height) * offset_ / range;
  resources.DrawImage(painter, QRect(right - w, y, w, thumb.height), kThumbImage);
}

void CTextWindow::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  const Layout layout = layOut();
  if (!layout.scrollBar)
    return;
  const int step = ScrollStep();
  // The step is cut at both ends. In a pane of 100 with text of 130 and a step of 16, two clicks
  // down give -16 and then -30 instead of -32; a click up from -10 gives 0.
  int offset = offset_;
  if (UpArrowRect().contains(event->pos()))
    offset = std::min(offset_ + step, 0);
  else if (DownArrowRect().contains(event->pos()))
    offset = std::max(offset_ - step, height() - layout.textHeight);
  if (offset != offset_) {
    offset_ = offset;
    update();
  }
}

void CTextWindow::followPointer(const QPoint& point)
{
  detail::trackHover(*this, UpArrowRect(), point, upHover_);
  detail::trackHover(*this, DownArrowRect(), point, downHover_);
}

void CTextWindow::mouseMoveEvent(QMouseEvent* event)
{
  followPointer(event->pos());
  QWidget::mouseMoveEvent(event);
}

void CTextWindow::leaveEvent(QEvent* event)
{
  // Pane coordinates start at 0, so this point lies outside both arrows.
  followPointer(QPoint(-1, -1));
  QWidget::leaveEvent(event);
}

} // namespace presenceprobe
