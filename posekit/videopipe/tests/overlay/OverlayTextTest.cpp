/*
 * Paints overlay texts on a white picture and measures the pixels that changed, so that placement
 * can be checked without fixing the size of the glyphs. paintText draws through an empty transform
 * chain at scale 1 and returns the painted box and whether the text's colour was seen; styleAt
 * builds the style for it. The alignment test measures an unaligned text first and derives the
 * other positions from that size. Further tests compare a clone with its source and check the font
 * table. Fonts need a QGuiApplication, which must exist before the tests run.
 */
#include "posekit/videopipe/OverlayText.h"

#include "posekit/image/ImageTransformChain.h"
#include "posekit/videopipe/OverlayFont.h"

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>

namespace overlay_text_test {

using videoLib::OverlayText;
using videoLib::OverlayTextStyle;

constexpr QRgb kGreen = 0xFF00FF00;

// The bounding box of the pixels that are not white, and whether any is the text's green.
struct Painted
{
  QRect box;
  bool green = false;
};

Painted paintText(const OverlayText& text)
{
  // RGB32 reads back with alpha 0xFF, so untouched white is exactly 0xFFFFFFFF in the scan below.
  QImage image(300, 100, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&image);
    text.paint(&painter, ov::image::coords::ImageTransformChain(), 1.0f);
  }
  Painted painted;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (pixel == 0xFFFFFFFF)
        continue;
      // Uniting with the null starting box yields the pixel itself; if nothing was painted the box
      // stays empty.
      painted.box |= QRect(x, y, 1, 1);
      painted.green = painted.green || (qGreen(pixel) > 128 && qRed(pixel) < 100 && qBlue(pixel) < 100);
    }
  return painted;
}

OverlayTextStyle styleAt(float x, float y, int horizontal, int vertical, bool background)
{
  OverlayTextStyle style;
  style.position = {x, y};
  style.horizontalAlignment = horizontal;
  style.verticalAlignment = vertical;
  style.fontSize = 1;
  style.background = background;
  return style;
}

TEST(OverlayTextTest, TheDarkBoxStandsThreePixelsOffTheAnchorAsAligned)
{
  // Anchor (140, 40): the text box starts at (143, 43) before alignment.
  const Painted plain = paintText(OverlayText("00000042", styleAt(140, 40, 0, 0, true), kGreen, 1.0f));
  ASSERT_FALSE(plain.box.isEmpty());
  EXPECT_EQ(plain.box.left(), 143);
  EXPECT_EQ(plain.box.top(), 43);
  EXPECT_TRUE(plain.green);
  const int tw = plain.box.width();
  const int th = plain.box.height();

  struct Case
  {
    // The codes differ between the axes: horizontally 1 is right-aligned and 2 centred, vertically
    // 1 is centred and 2 bottom-aligned. Any value outside these, as 7 here, acts like 0.
    int horizontal, vertical;
    int left, top;
  };
  for (const Case& c : {Case{1, 0, 143 - tw, 43}, Case{2, 0, 143 - tw / 2, 43},
                        Case{0, 1, 143, 43 - th / 2}, Case{0, 2, 143, 43 - th}, Case{7, 7, 143, 43}}) {
    const Painted painted =
        paintText(OverlayText("00000042", styleAt(140, 40, c.horizontal, c.vertical, true), kGreen, 1.0f));
    // The size must not change with the alignment, only the corner; centring halves with integer
    // division.
    EXPECT_EQ(painted.box, QRect(c.left, c.top, tw, th)) << c.horizontal << " " << c.vertical;
  }
}

TEST(OverlayTextTest, WithoutBackgroundOnlyTheTextIsDrawnAndAnEmptyTextDrawsNothing)
{
  const Painted text = paintText(OverlayText({60, 40}, "42", kGreen, 1.0f, 1));
  ASSERT_FALSE(text.box.isEmpty());
  EXPECT_TRUE(text.green);
  // Only a lower bound is possible: without the box, the first lit pixel depends on the blank
  // space around the glyph.
  EXPECT_GE(text.box.left(), 63);
  EXPECT_GE(text.box.top(), 43);

  // The background is switched on here, so an empty text suppresses the dark box too.
  EXPECT_TRUE(paintText(OverlayText("", styleAt(60, 40, 0, 0, true), kGreen, 1.0f)).box.isEmpty());
}

TEST(OverlayTextTest, AClonedTextIsEqual)
{
  // The values differ from one another and from an opaque colour, so swapped fields or a lost
  // alpha would show.
  const OverlayText text("abc", styleAt(5, 6, 2, 1, true), 0x80112233, 2.5f);
  const auto copy = text.clone();
  const auto* cloned = dynamic_cast<const OverlayText*>(copy.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->text(), "abc");
  EXPECT_EQ(cloned->colour().rgba(), 0x80112233u);
  EXPECT_EQ(cloned->width(), 2.5f);
  EXPECT_EQ(cloned->style().position.x(), 5.0f);
  EXPECT_EQ(cloned->style().horizontalAlignment, 2);
  EXPECT_EQ(cloned->style().verticalAlignment, 1);
  EXPECT_TRUE(cloned->style().background);
}

TEST(OverlayTextTest, TheFontTableBySizeIndex)
{
  struct Case
  {
    int index, points, weight, stretch;
  };
  // Indexes outside 0 to 6, such as 9 and -1, fall back to row 0 with its 8 points. A stretch of 0
  // means that the case does not check it.
  for (const Case& c : {Case{0, 8, QFont::Normal, 0}, Case{9, 8, QFont::Normal, 0}, Case{-1, 8, QFont::Normal, 0},
                        Case{1, 14, QFont::Normal, 0}, Case{2, 20, QFont::Normal, 90}, Case{3, 26, QFont::Bold, 80},
                        Case{4, 30, QFont::Bold, 100}, Case{5, 40, QFont::Bold, 100},
                        Case{6, 110, QFont::Bold, 80}}) {
    const QFont& font = videoLib::overlayFont(c.index);
    EXPECT_EQ(font.family(), QStringLiteral("MS Shell Dlg")) << c.index;
    EXPECT_EQ(font.pointSize(), c.points) << c.index;
    EXPECT_EQ(font.weight(), c.weight) << c.index;
    EXPECT_FALSE(font.italic()) << c.index;
    if (c.stretch != 0) {
      EXPECT_EQ(font.stretch(), c.stretch) << c.index;
    }
    EXPECT_TRUE(font.styleStrategy() & QFont::PreferBitmap) << c.index;
  }
  // Addresses are compared, not values: repeated calls must return the same object, also for the
  // fallback.
  EXPECT_EQ(&videoLib::overlayFont(0), &videoLib::overlayFont(9)) << "one process-wide font per row";
  EXPECT_EQ(&videoLib::overlayFont(0), &videoLib::overlayFont(-3));
}

TEST(OverlayTextTest, TheTablesFamilyStandsForDejaVuSans)
{
  // QFont::family() only repeats the name asked for; QFontInfo tells which font was matched, so
  // this depends on the fonts set up on the machine.
  for (int index = 0; index <= 6; ++index)
    EXPECT_EQ(QFontInfo(videoLib::overlayFont(index)).family(), QStringLiteral("DejaVu Sans")) << index;
}

} // namespace overlay_text_test
