/*
 * Draws a fixed set of numbered pictures with QPainter: window parts, schematic instruction pages
 * and large side-by-side stereo patterns. allPictures lists the ids with their kinds, drawPicture
 * turns an id into an image, and pictureFileName gives the relative path for it. The ids are all
 * that ties the list to the switch, so a new picture needs an entry in both. The drawing functions
 * keep no state between calls and share only the colours, the pattern size and small helpers.
 */
#include "ProbePictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <array>

namespace probepictures {

namespace {

// Pixels of this colour are transparent in the skinned windows.
const QColor kColourKey(255, 0, 255);

// kPanel is also the ground behind mainButton, and kCaption the ground behind logo and
// closeButton, so these pieces match the panel's own areas when a colour changes here.
const QColor kPanel(226, 233, 240);
const QColor kPanelEdge(160, 175, 191);
const QColor kCaption(210, 220, 231);
const QColor kInk(70, 78, 90);
const QColor kSkin(236, 200, 170);
const QColor kShirt(90, 130, 180);
const QColor kDesk(170, 130, 95);
const QColor kScreenFrame(60, 64, 72);
const QColor kScreenGlass(200, 220, 235);

// The two halves are each 960 wide. cornerMarks and the middle position in basicPattern are
// written out for this size and must change with it.
constexpr int kPatternWidth = 1920;
constexpr int kPatternHeight = 1080;

// The fill is needed because a new QImage starts with uninitialised pixels, and the drawings leave
// much of their ground unpainted.
QImage blank(int width, int height, const QColor& fill,
             QImage::Format format = QImage::Format_RGB32)
{
  QImage image(width, height, format);
  image.fill(fill);
  return image;
}

// The size is in pixels, not points, so that lettering keeps its place in the fixed layouts
// whatever the device's resolution.
QFont sans(int pixelSize, bool bold)
{
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// The dialog background: a light grey-blue panel with rounded corners, a
// caption band with a thin rule under it, magenta outside the corners. The
// outline is drawn without antialiasing, so every pixel is either the colour
// key or the panel.
QImage panel()
{
  QImage image = blank(729, 353, kColourKey);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPainterPath outline;
  outline.addRoundedRect(QRectF(0, 0, 729, 353), 10, 10);
  painter.fillPath(outline, kPanel);
  // Without the clip, the square-cornered caption band would paint over the key colour outside the
  // two upper rounded corners.
  painter.setClipPath(outline);
  painter.fillRect(QRect(0, 0, 729, 27), kCaption);
  // Row 27 lies directly under the band, which takes rows 0 to 26.
  painter.fillRect(QRect(0, 27, 729, 1), kPanelEdge);
  // The clip is lifted so that the outline's own pixels are not cut off along the path.
  painter.setClipping(false);
  painter.setPen(kPanelEdge);
  painter.drawPath(outline);
  return image;
}

QImage logo()
{
  QImage image = blank(91, 25, kCaption);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // A small emblem: two offset lenses, the maker's stereo mark.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(40, 120, 200));
  painter.drawEllipse(QRectF(3, 5, 14, 14));
  // The alpha of 200 lets the first lens show through where the two overlap, from x = 10 to 17.
  painter.setBrush(QColor(230, 90, 40, 200));
  painter.drawEllipse(QRectF(10, 5, 14, 14));
  painter.setPen(QColor(40, 60, 90));
  painter.setFont(sans(13, true));
  // The text box starts right of the emblem, which ends at x = 24, and takes the remaining 64 of
  // the 91 pixels.
  painter.drawText(QRect(27, 0, 64, 25), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("Vantex"));
  return image;
}

QImage closeButton(bool hovered)
{
  QImage image = blank(14, 14, kCaption);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The disc goes down before the cross, which turns white on it to stay readable; otherwise the
  // cross is dark on the caption colour.
  if (hovered) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(210, 50, 50));
    painter.drawEllipse(QRectF(0, 0, 14, 14));
  }
  painter.setPen(QPen(hovered ? QColor(Qt::white) : kInk, 2));
  painter.drawLine(QPointF(4, 4), QPointF(10, 10));
  painter.drawLine(QPointF(10, 4), QPointF(4, 10));
  return image;
}

QImage mainButton(const QColor& top, const QColor& bottom)
{
  QImage image = blank(85, 33, kPanel);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The gradient is laid in image coordinates over the full height of 33, so top and bottom are
  // reached at the button's edges.
  QLinearGradient gradient(0, 0, 0, 33);
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  painter.setPen(QPen(bottom.darker(130), 1));
  painter.setBrush(gradient);
  // The half-pixel inset centres the one-pixel pen on pixel rows and columns: from 0.5 to 84.5
  // across, the border covers 0 to 85, exactly the image width.
  painter.drawRoundedRect(QRectF(0.5, 0.5, 84, 32), 6, 6);
  return image;
}

QImage scrollTrack()
{
  QImage image = blank(11, 20, QColor(232, 236, 240));
  QPainter painter(&image);
  // The line is column 5, the middle of 11. All rows are alike, so copies stacked vertically join
  // without a seam.
  painter.fillRect(QRect(5, 0, 1, 20), QColor(200, 206, 214));
  return image;
}

QImage scrollArrow(bool up, bool hovered)
{
  QImage image = blank(11, 10, hovered ? QColor(200, 214, 230) : QColor(220, 226, 234));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(hovered ? QColor(30, 90, 170) : kInk);
  // Both triangles are symmetric about x = 5.5, the middle of the width, and are mirror images
  // about y = 5, so the up and down arrows look equally placed.
  const QPolygonF triangle =
      up ? QPolygonF({QPointF(1.5, 7.5), QPointF(9.5, 7.5), QPointF(5.5, 2.5)})
         : QPolygonF({QPointF(1.5, 2.5), QPointF(9.5, 2.5), QPointF(5.5, 7.5)});
  painter.drawPolygon(triangle);
  return image;
}

QImage scrollThumb()
{
  // The ground is the colour of scrollTrack's ground, so the area around the rounded thumb blends
  // with the track.
  QImage image = blank(11, 24, QColor(232, 236, 240));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(120, 134, 150), 1));
  painter.setBrush(QColor(170, 182, 196));
  // With its pen the thumb covers columns 1 to 9 and the full height, leaving one column of ground
  // on either side.
  painter.drawRoundedRect(QRectF(1.5, 0.5, 8, 23), 3, 3);
  return image;
}

// Pieces of the schematic page pictures.

void drawPerson(QPainter& painter, QPointF head, double scale, int closedEye = 0)
{
  // All measures are offsets from head, the centre of the face, times scale; at scale 1 the figure
  // reaches from 46 above it to 160 below. The pen width does not scale.
  painter.setPen(QPen(kInk, 2));
  painter.setBrush(kShirt);
  painter.drawRoundedRect(
      QRectF(head.x() - 55 * scale, head.y() + 40 * scale, 110 * scale, 120 * scale), 30 * scale,
      30 * scale);
  // The head comes after the shirt because they overlap: at scale 1 the shirt begins 40 below the
  // centre and the head ends at 46.
  painter.setBrush(kSkin);
  painter.drawEllipse(head, 38 * scale, 46 * scale);
  // Eyes: 0 both open, 1 the right eye closed, 2 the left eye closed. The
  // person faces the viewer, so the right eye is on the picture's left.
  for (int side = 0; side < 2; ++side) {
    const QPointF eye(head.x() + (side == 0 ? -14 : 14) * scale, head.y() - 6 * scale);
    const bool closed = (closedEye == 1 && side == 0) || (closedEye == 2 && side == 1);
    if (closed) {
      painter.drawLine(eye - QPointF(7 * scale, 0), eye + QPointF(7 * scale, 0));
    } else {
      painter.setBrush(kInk);
      painter.drawEllipse(eye, 4 * scale, 4 * scale);
      painter.setBrush(kSkin);
    }
  }
  // QPainter counts angles in sixteenths of a degree, anticlockwise from three o'clock, so 200 to
  // 340 degrees is the lower part of the ellipse, a smile.
  painter.drawArc(QRectF(head.x() - 12 * scale, head.y() + 10 * scale, 24 * scale, 14 * scale),
                  200 * 16, 140 * 16);
}

// The 8-pixel pen is centred on the edge of glass, so the frame reaches 4 pixels outside the
// rectangle given and covers 4 inside it.
void drawScreen(QPainter& painter, const QRectF& glass, const QColor& fill)
{
  painter.setPen(QPen(kScreenFrame, 8));
  painter.setBrush(fill);
  painter.drawRoundedRect(glass, 6, 6);
}

void drawArrowKeys(QPainter& painter, QPointF centre)
{
  painter.setFont(sans(26, true));
  for (int side = 0; side < 2; ++side) {
    // The left key runs from 70 to 10 left of the centre and the right one from 10 to 70 right of
    // it, leaving a gap of 20.
    const QRectF key(centre.x() + (side == 0 ? -70 : 10), centre.y() - 30, 60, 60);
    painter.setPen(QPen(kInk, 2));
    painter.setBrush(QColor(245, 245, 245));
    painter.drawRoundedRect(key, 8, 8);
    painter.drawText(key, Qt::AlignCenter,
                     side == 0 ? QStringLiteral("\u2190") : QStringLiteral("\u2192"));
  }
  // The pointer to the keys.
  painter.setPen(QPen(QColor(220, 60, 30), 4));
  // The shaft rises to a tip 36 below the centre, just under the keys' lower edge at 30, and the
  // next two lines form the arrowhead there.
  painter.drawLine(centre + QPointF(0, 62), centre + QPointF(0, 36));
  painter.drawLine(centre + QPointF(0, 36), centre + QPointF(-10, 48));
  painter.drawLine(centre + QPointF(0, 36), centre + QPointF(10, 48));
}

// Every page picture shares the width of 461; only the height differs between callers.
QImage pagePicture(int height)
{
  return blank(461, height, QColor(246, 248, 250));
}

QImage seatedBeforeComputer()
{
  QImage image = pagePicture(300);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(QRect(0, 220, 461, 80), kDesk);
  drawScreen(painter, QRectF(250, 60, 170, 120), kScreenGlass);
  // The stand fills the gap between the screen's lower edge at y = 180 and the desk's upper edge
  // at 220.
  painter.fillRect(QRect(320, 180, 30, 40), kScreenFrame);
  // Drawn after the desk, so the shirt, which reaches down to y = 270, stands in front of it.
  drawPerson(painter, QPointF(130, 110), 1.0);
  return image;
}

QImage atDeskWithNotebook()
{
  QImage image = pagePicture(300);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(QRect(0, 230, 461, 70), kDesk);
  drawPerson(painter, QPointF(140, 100), 1.0);
  // The notebook: an open lid and its base on the desk.
  drawScreen(painter, QRectF(260, 100, 150, 105), kScreenGlass);
  painter.setPen(QPen(kScreenFrame, 2));
  painter.setBrush(QColor(150, 154, 160));
  // The front edge is wider than the back one, 208 against 170, which makes the base look seen
  // from above.
  painter.drawPolygon(
      QPolygonF({QPointF(250, 210), QPointF(420, 210), QPointF(440, 232), QPointF(232, 232)}));
  return image;
}

QImage trackingVideo()
{
  QImage image = pagePicture(301);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  drawScreen(painter, QRectF(40, 25, 381, 250), QColor(40, 44, 52));
  drawPerson(painter, QPointF(230, 130), 0.9);
  // The tracked face, outlined.
  painter.setPen(QPen(QColor(40, 220, 60), 3));
  // drawPerson leaves the skin colour as the brush; without this line the rectangle would be
  // filled with it and hide the face.
  painter.setBrush(Qt::NoBrush);
  // At scale 0.9 the head spans about 196 to 264 across and 89 to 171 down, so the box encloses it
  // with a small margin.
  painter.drawRect(QRectF(190, 80, 80, 100));
  return image;
}

QImage eyeClosed(int closedEye)
{
  QImage image = pagePicture(301);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // At scale 1.6 the shirt would reach y = 366, so the image's lower edge cuts it off and the face
  // fills more of the picture.
  drawPerson(painter, QPointF(230, 110), 1.6, closedEye);
  return image;
}

QImage screenWithKeys(const QColor& ground, const QString& mark, const QColor& markColour)
{
  QImage image = pagePicture(301);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  drawScreen(painter, QRectF(70, 12, 321, 178), ground);
  // An empty mark leaves the screen in its plain ground colour, and markColour is then not used.
  if (!mark.isEmpty()) {
    painter.setPen(markColour);
    painter.setFont(sans(110, true));
    painter.drawText(QRectF(70, 12, 321, 178), Qt::AlignCenter, mark);
  }
  // The keys begin at y = 202, below the screen frame's end at 194, and the pointer ends at 294,
  // inside the height of 301.
  drawArrowKeys(painter, QPointF(230, 232));
  return image;
}

// Test patterns.

// "3D" in raised letters: a dark shadow below right, a light edge above left.
void drawRaised(QPainter& painter, QPointF centre, int pixelSize, const QString& text)
{
  painter.setFont(sans(pixelSize, true));
  // The box is generous, four sizes wide and two high, because it serves only to centre the text
  // on the point given.
  const QRectF box(centre.x() - 2 * pixelSize, centre.y() - pixelSize, 4 * pixelSize,
                   2 * pixelSize);
  // At size 300 the depth is 7.5: the shadow lies 15 pixels right and down, the light edge 7.5
  // left and up.
  const double depth = pixelSize / 40.0;
  painter.setPen(QColor(110, 60, 20));
  painter.drawText(box.translated(2 * depth, 2 * depth), Qt::AlignCenter, text);
  painter.setPen(QColor(245, 190, 120));
  painter.drawText(box.translated(-depth, -depth), Qt::AlignCenter, text);
  // The face colour goes on last, covering both copies except for the rims that make the letters
  // look raised.
  painter.setPen(QColor(190, 110, 40));
  painter.drawText(box, Qt::AlignCenter, text);
}

// The four corner marks of one half, at a quarter of the half's size.
std::array<QPointF, 4> cornerMarks(double left)
{
  // The marks mirror each other about the half's centre: 170 + 790 is its width of 960, and 150 +
  // 930 its height of 1080.
  return {QPointF(left + 170, 150), QPointF(left + 790, 150), QPointF(left + 170, 930),
          QPointF(left + 790, 930)};
}

// Basic pattern: a side-by-side pair on a pale yellow-green ground. The big
// middle "3D" has crossed disparity (it stands out of the screen), the corner
// marks uncrossed disparity (they lie behind it).
QImage basicPattern()
{
  QImage image = blank(kPatternWidth, kPatternHeight, QColor(226, 238, 190), QImage::Format_RGB888);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  constexpr double kBigShift = 14;
  constexpr double kSmallShift = 8;
  for (int half = 0; half < 2; ++half) {
    const double left = half * kPatternWidth / 2.0;
    // The middle text moves right in the left half and left in the right one, to 494 and 466
    // within their halves. The corner marks move the opposite way, 170 becoming 162 and 178, so
    // their depth is reversed.
    const double sign = half == 0 ? 1 : -1;
    // The clip keeps each half's lettering out of the other; each call replaces the previous clip.
    painter.setClipRect(QRectF(left, 0, kPatternWidth / 2.0, kPatternHeight));
    drawRaised(painter, QPointF(left + 480 + sign * kBigShift, 540), 300, QStringLiteral("3D"));
    for (const QPointF& mark : cornerMarks(left))
      drawRaised(painter, mark - QPointF(sign * kSmallShift, 0), 90, QStringLiteral("3D"));
  }
  return image;
}

// Intermediate pattern: grey ground, a green 2 in the left half and a red 1
// in the right half, large in the middle and small near the four corners.
QImage intermediatePattern()
{
  QImage image = blank(kPatternWidth, kPatternHeight, QColor(128, 128, 128), QImage::Format_ARGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (int half = 0; half < 2; ++half) {
    const double left = half * kPatternWidth / 2.0;
    painter.setPen(half == 0 ? QColor(0, 200, 0) : QColor(220, 0, 0));
    const QString digit = half == 0 ? QStringLiteral("2") : QStringLiteral("1");
    // The size is set again in each pass, since the corner digits have switched the font to 120 by
    // the end of the previous one.
    painter.setFont(sans(560, true));
    painter.drawText(QRectF(left, 0, kPatternWidth / 2.0, kPatternHeight), Qt::AlignCenter, digit);
    painter.setFont(sans(120, true));
    for (const QPointF& mark : cornerMarks(left))
      painter.drawText(QRectF(mark.x() - 100, mark.y() - 100, 200, 200), Qt::AlignCenter, digit);
  }
  return image;
}

// Advanced pattern: the left half solid green, the right half solid red.
QImage advancedPattern()
{
  // The whole image starts red, so only the left half needs painting.
  QImage image = blank(kPatternWidth, kPatternHeight, QColor(255, 0, 0), QImage::Format_RGB888);
  QPainter painter(&image);
  painter.fillRect(QRect(0, 0, kPatternWidth / 2, kPatternHeight), QColor(0, 255, 0));
  return image;
}

} // namespace

// Gives 26 ids, the same ones that drawPicture has cases for. The order is not numeric: 6062 and
// 6063 come before 6052.
std::vector<PictureId> allPictures()
{
  std::vector<PictureId> pictures;
  for (int id : {6035, 6039, 6040, 6041, 6042, 6043, 6044, 6045, 6046, 6047, 6048, 6062, 6063})
    pictures.push_back({id, Kind::Png});
  for (int id = 6052; id <= 6061; ++id)
    pictures.push_back({id, Kind::Png});
  for (int id = 6049; id <= 6051; ++id)
    pictures.push_back({id, Kind::Bitmap});
  return pictures;
}

// An id without a case gives a null image, which a caller can tell by isNull().
QImage drawPicture(int id)
{
  switch (id) {
  case 6035:
    return panel();
  case 6039:
    return closeButton(false);
  case 6040:
    return closeButton(true);
  case 6041:
    // The three buttons share one shape and differ only in their gradient: 6042 is a lighter blue
    // than 6041, and 6048 is grey.
    return mainButton(QColor(70, 140, 215), QColor(30, 95, 170));
  case 6042:
    return mainButton(QColor(100, 170, 240), QColor(50, 120, 200));
  case 6048:
    return mainButton(QColor(215, 218, 222), QColor(180, 184, 190));
  case 6043:
    return scrollTrack();
  case 6044:
    return scrollArrow(true, false);
  case 6045:
    return scrollArrow(true, true);
  case 6046:
    return scrollArrow(false, false);
  case 6047:
    return scrollArrow(false, true);
  case 6062:
    return logo();
  case 6063:
    return scrollThumb();
  case 6052:
    return seatedBeforeComputer();
  case 6053:
    return atDeskWithNotebook();
  case 6054:
    return trackingVideo();
  case 6055:
    return eyeClosed(1);
  case 6056:
    return eyeClosed(2);
  case 6057:
    // Pictures 6057 to 6061 repeat the colours of the three test patterns, here basicPattern's
    // ground and letter face. The values are written out in both places, so a change to a pattern
    // must be made here as well.
    return screenWithKeys(QColor(226, 238, 190), QStringLiteral("3D"), QColor(190, 110, 40));
  case 6058:
    return screenWithKeys(QColor(128, 128, 128), QStringLiteral("1"), QColor(220, 0, 0));
  case 6059:
    return screenWithKeys(QColor(128, 128, 128), QStringLiteral("2"), QColor(0, 200, 0));
  case 6060:
    return screenWithKeys(QColor(255, 0, 0), QString(), QColor());
  case 6061:
    return screenWithKeys(QColor(0, 255, 0), QString(), QColor());
  case 6049:
    return basicPattern();
  case 6050:
    return intermediatePattern();
  case 6051:
    return advancedPattern();
  default:
    return QImage();
  }
}

// The kind decides only the folder; both kinds get the extension .png, so id 6049 as a bitmap
// gives bitmap/6049.png.
QString pictureFileName(const PictureId& picture)
{
  return (picture.kind == Kind::Png ? QStringLiteral("png/") : QStringLiteral("bitmap/")) +
         QString::number(picture.id) + QStringLiteral(".png");
}

} // namespace probepictures
