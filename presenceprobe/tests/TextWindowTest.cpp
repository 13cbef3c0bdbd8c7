/*
 * Clicks and hovers over a CTextWindow and checks its scroll offset, arrow rectangles, font and
 * grabbed pixels. The offset is 0 at the top and goes negative as the text moves up, as far as
 * pane height minus text height. The base fixture builds the pane in a host widget; derived
 * fixtures hand it a language table, since the current language decides the scroll step and font
 * size. The scale factors are shared state and come from the host's density.
 */
#include "presenceprobe/ScaleFactors.h"
#include "presenceprobe/TextWindow.h"

#include "support/ProbeTesting.h"

#include <QTest>

#include <gtest/gtest.h>

namespace text_window_test {

using namespace presenceprobe;
using namespace presenceprobe_testing;

const QColor kThumb(170, 182, 196);

QString longText()
{
  QString text;
  for (int i = 0; i < 40; ++i)
    text += QStringLiteral("Close your right eye and move the picture with the arrow keys. ");
  return text;
}

// A pane of 233 x 264 pixels over the mode dialog's part of the background.
class TextPane : public ::testing::Test
{
protected:
  explicit TextPane(QByteArray languages = QByteArray()) : resources(languages)
  {
    host.resize(400, 300);
    // Taken before the pane is made and drawn, as positions and steps are computed from these
    // shared factors.
    takeScaleFactorsFrom(host);
    pane = new CTextWindow(110, &host);
    pane->setGeometry(0, 0, 233, 264);
    pane->SetBackgroundSource(QRect(QPoint(483, 41), QPoint(713, 309)));
    pane->SetTextColour(QColor(5, 6, 6));
    host.show();
  }

  void clickDown()
  {
    QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, pane->DownArrowRect().center());
  }
  void clickUp()
  {
    QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, pane->UpArrowRect().center());
  }
  // A point inside the thumb while the text is at its top: at 96 dots per inch (227, 22), 12
  // pixels below the 10-pixel up arrow.
  QPoint thumbProbe() const { return QPoint(pane->width() - 6, scaledY(10) + 12); }

  ScopedResources resources;
  QWidget host;
  CTextWindow* pane = nullptr;
};

TEST_F(TextPane, ATextThatFitsShowsNoBarAndALongerOneShowsItFromTheTop)
{
  ASSERT_EQ(scaleFactors().sx, 1.0f) << "the tests draw at 96 dots per inch (QT_FONT_DPI=96)";
  EXPECT_EQ(pane->property("id").toInt(), 110);
  EXPECT_EQ(pane->objectName(), QStringLiteral("TextWindow"));
  pane->SetText(QStringLiteral("Sit before the computer."));
  EXPECT_FALSE(pane->HasScrollBar());
  EXPECT_TRUE(pane->UpArrowRect().isNull());
  QImage picture = grabPicture(*pane, "_fits");
  EXPECT_LT(colourDistance(picture.pixel(thumbProbe()), QColor(226, 233, 240).rgb()), 6);
  // Text ink near the top left, in the text colour.
  bool ink = false;
  // Smoothed glyph edges blend with the background, so one pixel within a wide tolerance of 60 is
  // enough in this 40 x 20 corner.
  for (int y = 0; y < 20 && !ink; ++y)
    for (int x = 0; x < 40 && !ink; ++x)
      ink = colourDistance(picture.pixel(x, y), QColor(5, 6, 6).rgb()) < 60;
  EXPECT_TRUE(ink);

  pane->SetText(longText());
  ASSERT_TRUE(pane->HasScrollBar());
  EXPECT_EQ(pane->ScrollOffset(), 0);
  EXPECT_GT(pane->TextHeight(), pane->height());
  EXPECT_EQ(pane->UpArrowRect(), QRect(233 - 11, 0, 11, 10));
  EXPECT_EQ(pane->DownArrowRect(), QRect(233 - 11, 264 - 10, 11, 10));
  picture = grabPicture(*pane, "_long");
  EXPECT_LT(colourDistance(picture.pixel(thumbProbe()), kThumb.rgb()), 6);
}

TEST_F(TextPane, TheDownArrowStopsWhenTheLastLineReachesTheBottomAndTheUpArrowAtTheTop)
{
  pane->SetText(longText());
  // Negative for a text taller than the pane: a height of 500, say, gives 264 - 500 = -236.
  const int bottom = pane->height() - pane->TextHeight();
  EXPECT_EQ(pane->ScrollStep(), 16); // no current language
  clickDown();
  EXPECT_EQ(pane->ScrollOffset(), -16);
  int clicks = 1;
  while (pane->ScrollOffset() > bottom && clicks < 1000) {
    clickDown();
    ++clicks;
  }
  // The last step is cut short: from -224 a full 16 would give -240, but with a bottom of -236 the
  // offset stops there.
  EXPECT_EQ(pane->ScrollOffset(), bottom);
  clickDown();
  EXPECT_EQ(pane->ScrollOffset(), bottom);
  const QImage end = grabPicture(*pane, "_end");
  // The thumb has moved to the track's end.
  EXPECT_LT(
      colourDistance(end.pixel(pane->width() - 6, pane->height() - scaledY(10) - 12), kThumb.rgb()),
      6);

  clickUp();
  // The min covers a text that overflows by less than one step, where a full step up would pass 0.
  EXPECT_EQ(pane->ScrollOffset(), std::min(bottom + 16, 0));
  for (int i = 0; i < clicks + 2; ++i)
    clickUp();
  EXPECT_EQ(pane->ScrollOffset(), 0);
}

TEST_F(TextPane, SetTextWithANewTextScrollsToTheTopAndWithTheSameTextKeepsTheOffset)
{
  pane->SetText(longText());
  clickDown();
  clickDown();
  ASSERT_EQ(pane->ScrollOffset(), -32);
  // longText() builds a new string each time, so sameness goes by content.
  pane->SetText(longText());
  EXPECT_EQ(pane->ScrollOffset(), -32);
  pane->SetText(longText() + QStringLiteral("More."));
  EXPECT_EQ(pane->ScrollOffset(), 0);
}

TEST_F(TextPane, TheArrowsLightUpUnderThePointer)
{
  pane->SetText(longText());
  QTest::mouseMove(pane, pane->DownArrowRect().center());
  EXPECT_TRUE(pane->IsDownArrowHovered());
  EXPECT_FALSE(pane->IsUpArrowHovered());
  QTest::mouseMove(pane, pane->UpArrowRect().center());
  EXPECT_TRUE(pane->IsUpArrowHovered());
  EXPECT_FALSE(pane->IsDownArrowHovered());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(pane, &leave);
  EXPECT_FALSE(pane->IsUpArrowHovered());
}

class ChineseTextPane : public TextPane
{
protected:
  ChineseTextPane()
      : TextPane(languageTable(language("Chinese", "2052") + language("Japanese", "1041")))
  {
  }
};

TEST_F(ChineseTextPane, SimplifiedChineseScrollsBy14AndJapaneseGetsTheLargerFont)
{
  pane->SetText(longText());
  // No language has been selected here; Chinese, the first in the table, is already in force.
  EXPECT_EQ(pane->ScrollStep(), 14);
  clickDown();
  EXPECT_EQ(pane->ScrollOffset(), -14);
  const int chinesePixels = pane->PaneFont().pixelSize();
  resources.manager().SelectLanguage(0x411);
  EXPECT_EQ(pane->ScrollStep(), 16);
  // The font grows by the integer part of sy, twice that for Japanese.
  EXPECT_EQ(pane->PaneFont().pixelSize(), chinesePixels + 1);
}

// Run with QT_FONT_DPI=144 (ctest PresenceProbeAt144Dpi); skipped at other densities.
class At144DpiTextPane : public TextPane
{
protected:
  At144DpiTextPane()
      : TextPane(languageTable(language("Chinese", "2052") + language("English", "1033")))
  {
  }
  void SetUp() override
  {
    // A skip in SetUp keeps the test body from running; the base constructor has already made the
    // host, whose density is read here.
    if (host.logicalDpiX() != 144)
      GTEST_SKIP() << "needs QT_FONT_DPI=144";
  }
};

TEST_F(At144DpiTextPane, TheScaleFactorsAreOneAndAHalfAndTheStepsAndBarScale)
{
  EXPECT_EQ(scaleFactors().sx, 1.5f);
  EXPECT_EQ(scaleFactors().sy, 1.5f);
  // Products are cut to whole pixels: 729 x 1.5 = 1093.5 gives 1093, and 353 x 1.5 = 529.5 gives
  // 529.
  EXPECT_EQ(scaledX(729), 1093);
  EXPECT_EQ(scaledY(353), 529);
  pane->SetText(longText());
  resources.manager().SelectLanguage(0x804);
  EXPECT_EQ(pane->ScrollStep(), 21);
  resources.manager().SelectLanguage(0x409);
  EXPECT_EQ(pane->ScrollStep(), 24);
  // 11 x 1.5 = 16.5 is cut to 16 and 10 x 1.5 is 15; the pane keeps its width of 233, set in plain
  // pixels.
  EXPECT_EQ(pane->UpArrowRect(), QRect(233 - 16, 0, 16, 15));
  grabPicture(*pane);
}

} // namespace text_window_test
