/*
 * Gives the mode dialog and the wizards one set of scaled skin rectangles, the title and label
 * drawing, the hover update and the centring. The rectangles are computed anew at each call, so
 * the scale factors have to be taken before a window is laid out.
 */
#include "presenceprobe/detail/SkinPainter.h"

#include "presenceprobe/ScaleFactors.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace presenceprobe::detail {

QRect windowRect()
{
  return scaledRect(0, 0, 729, 353);
}

QRect captionBand()
{
  return scaledRect(0, 0, 729, 27);
}

QRect logoRect()
{
  return scaledRect(7, 2, 98, 27);
}

QRect closeButtonRect()
{
  return scaledRect(708, 7, 722, 21);
}

QRect titleRect()
{
  QRect rect = scaledRect(8, 6, 560, 21);
  // setLeft() keeps the right edge: at scale 1 the title runs from x 99 to 559.
  rect.setLeft(scaledX(98) + 1);
  return rect;
}

QFont statusFont()
{
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

QFont titleFont(int pixelHeight)
{
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Bold);
  // Qt accepts only pixel sizes above zero, so 0 or less becomes 1.
  font.setPixelSize(pixelHeight > 0 ? pixelHeight : 1);
  return font;
}

void drawTitle(QPainter& painter, int pixelHeight)
{
  painter.save();
  painter.setFont(titleFont(pixelHeight));
  painter.setPen(kTitleText);
  painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QStringLiteral("Calibrix"));
  painter.restore();
}

void drawButtonLabel(QPainter& painter, const QRect& button, const QString& label,
                     const QColor& colour)
{
  painter.save();
  painter.setFont(statusFont());
  painter.setPen(colour);
  painter.drawText(button, Qt::AlignCenter | Qt::TextSingleLine, label);
  painter.restore();
}

void trackHover(QWidget& window, const QRect& button, const QPoint& point, bool& hovered)
{
  const bool inside = button.contains(point);
  // Only a crossing of the button's edge repaints; other moves change nothing.
  if (inside == hovered)
    return;
  hovered = inside;
  window.update(button);
}

void centreOnScreen(QWidget& window)
{
  const QRect rect = windowRect();
  window.resize(rect.size());
  // Without a screen the window is resized but not moved.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect geometry = window.geometry();
    geometry.moveCenter(screen->geometry().center());
    window.move(geometry.topLeft());
  }
}

} // namespace presenceprobe::detail
