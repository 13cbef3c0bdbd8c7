/*
 * Checks the mode dialog, the three wizards and the message box by sending QTest events to real
 * windows and comparing grabbed pictures with the resource images. The helpers at the top judge
 * pixels by colour distance with a tolerance, either at sample points or over a whole rectangle.
 * The cases show a dialog, act at the rectangles it reports and then read its state or its pixels;
 * those that need certain labels or texts load their own language table through ScopedResources.
 * The last case checks the geometry at 144 dpi and is skipped at other densities.
 */
#include "presenceprobe/MessagePresenter.h"
#include "presenceprobe/ScaleFactors.h"
#include "presenceprobe/StringTable.h"
#include "presenceprobe/TextWindow.h"
#include "presenceprobe/TrackingState.h"
#include "presenceprobe/XOffModeDlg.h"
#include "presenceprobe/XOffWizards.h"

#include "support/WizardFixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace dialogs_test {

using namespace presenceprobe;
using namespace presenceprobe_testing;

const QColor kColourKeyPixel(255, 0, 255);

// The picture of id as a dialog draws it into rect.
QImage drawnInto(CResourceManager& manager, int id, const QRect& rect)
{
  // The aspect ratio is ignored so that the result fills rect exactly; a pixel of it then has the
  // same offset as the matching pixel inside rect in the window.
  return manager.GetImage(id).image.scaled(rect.size(), Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
}

// Whether the grabbed window shows the picture over rect, compared at a grid
// of points inside it.
bool showsPicture(const QImage& window, const QImage& picture, const QRect& rect)
{
  // Samples 7 x 7 points at eighths of the size, which keeps them off the edges: in a 14 x 14
  // button x and y run from 1 to 12, in the 91 x 25 logo x runs from 11 to 79.
  for (int gy = 1; gy < 8; ++gy)
    for (int gx = 1; gx < 8; ++gx) {
      const int x = rect.width() * gx / 8;
      const int y = rect.height() * gy / 8;
      if (colourDistance(window.pixel(rect.left() + x, rect.top() + y), picture.pixel(x, y)) > 12)
        return false;
    }
  return true;
}

bool hasColourIn(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 30)
{
  // right() and bottom() of a QRect name its last column and row, so the loops include them.
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (colourDistance(image.pixel(x, y), colour.rgb()) <= tolerance)
        return true;
  return false;
}

int closestDistance(const QImage& image, const QRect& rect, const QColor& colour)
{
  // The start value, three channels of 255 each, is also the answer for an empty rectangle.
  int closest = 3 * 255;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      closest = std::min(closest, colourDistance(image.pixel(x, y), colour.rgb()));
  return closest;
}

// Whether a label in colour lies on the button picture id drawn over rect:
// some pixel comes much closer to the colour than any of the bare picture.
// (Without a CJK font the built-in labels are thin placeholder boxes.)
bool showsLabel(CResourceManager& manager, const QImage& window, const QRect& rect, int id,
                const QColor& colour)
{
  // Inside the button's border.
  const QImage bare =
      drawnInto(manager, id, rect).copy(QRect(QPoint(3, 3), rect.size() - QSize(6, 6)));
  // Both sides leave out the same 3-pixel border. The margin makes the label itself the cause: if
  // the bare picture comes within 100 of the colour, the window has to come within 39, because 40
  // + 60 is no longer below 100.
  return closestDistance(window, rect.adjusted(3, 3, -3, -3), colour) + 60 <
         closestDistance(bare, bare.rect(), colour);
}

// Latin labels, whose strokes are solid in any font.
QByteArray latinLabels()
{
  // Holds the button labels only, with no introduction for the mode dialog, so a case that uses
  // this table finds that pane empty.
  return languageTable(
      language("English", "2057",
               "<string><item id=\"6010\" text=\"Start\"/><item id=\"6011\" text=\"Next\"/>"
               "<item id=\"6012\" text=\"Set\"/><item id=\"6013\" text=\"Finish\"/>"
               "<item id=\"6026\" text=\"OK\"/></string>"));
}

using Dialogs = WizardFixture;

TEST_F(Dialogs, EscapeIsIgnoredInEverySkinnedDialog)
{
  CXOffModeDlg mode;
  CXOffUIBasic basic(services);
  CXOffUIIntermediate intermediate(services);
  CXOffUIAdvance advanced(services);
  for (QDialog* dialog : std::initializer_list<QDialog*>{&mode, &basic, &intermediate, &advanced}) {
    dialog->show();
    // -7 is neither Accepted nor Rejected, so a dialog that ended in either way would show in its
    // result even if it were still visible.
    dialog->setResult(-7);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible()) << dialog->metaObject()->className();
    EXPECT_EQ(dialog->result(), -7) << dialog->metaObject()->className();
  }
}

TEST_F(Dialogs, TheModeDialogIsTheSkinWithItsTitleButtonsTextAreaAndMaskedCorners)
{
  ScopedResources labels(latinLabels());
  CXOffModeDlg dialog;
  dialog.show();
  EXPECT_EQ(dialog.size(), QSize(729, 353));
  EXPECT_EQ(dialog.Mode(), 0);
  EXPECT_TRUE(dialog.ModeButton(0)->isChecked());
  EXPECT_EQ(dialog.TextPane()->Text(), QString()); // the language has no such text
  // The layout asks for (483, 41) to (714, 305) with the far edges outside; as last pixels these
  // are 713 and 304.
  EXPECT_EQ(dialog.TextPane()->geometry(), QRect(QPoint(483, 41), QPoint(713, 304)));
  EXPECT_EQ(dialog.TextPane()->TextColour(), QColor(5, 6, 6));
  const QImage picture = grabPicture(dialog);

  // Outside the rounded corners the skin's colour key, which the mask takes out.
  for (const QPoint corner : {QPoint(0, 0), QPoint(728, 0), QPoint(0, 352), QPoint(728, 352)}) {
    EXPECT_EQ(QColor(picture.pixel(corner)), kColourKeyPixel);
    EXPECT_FALSE(dialog.mask().contains(corner));
  }
  // The centre and a point two pixels below the top edge stay in the mask, so it cuts the corners
  // and not whole edges.
  EXPECT_TRUE(dialog.mask().contains(QPoint(364, 176)));
  EXPECT_TRUE(dialog.mask().contains(QPoint(364, 2)));

  CResourceManager& manager = labels.manager();
  EXPECT_TRUE(
      showsPicture(picture, drawnInto(manager, 6062, QRect(7, 2, 91, 25)), QRect(7, 2, 91, 25)));
  EXPECT_TRUE(showsPicture(picture, drawnInto(manager, 6039, QRect(708, 7, 14, 14)),
                           QRect(708, 7, 14, 14)));
  // The OK button with its white label.
  EXPECT_EQ(QColor(picture.pixel(634, 326)), QColor(manager.GetImage(6041).image.pixel(4, 16)));
  EXPECT_TRUE(showsLabel(manager, picture, dialog.OkButtonRect(), 6041, Qt::white));
  // The title right of the logo, in the title colour.
  EXPECT_TRUE(hasColourIn(picture, QRect(QPoint(99, 6), QPoint(200, 20)), QColor(83, 87, 90), 60));
  // The text area: white inside, its frame one pixel wide with cut corners.
  EXPECT_EQ(QColor(picture.pixel(20, 336)), QColor(Qt::white));
  // One point each on the top, left and right side of the frame. The corner (12, 41) below must
  // differ, because the top side starts at x 13 and the left side at y 42.
  EXPECT_EQ(QColor(picture.pixel(200, 41)), QColor(155, 166, 146));
  EXPECT_EQ(QColor(picture.pixel(12, 200)), QColor(155, 166, 146));
  EXPECT_EQ(QColor(picture.pixel(473, 200)), QColor(155, 166, 146));
  EXPECT_NE(QColor(picture.pixel(12, 41)), QColor(155, 166, 146));
}

TEST_F(Dialogs, TheModeDialogsButtonsLightUpAndEndItAndItsLinkOpensTheMakersSite)
{
  ScopedResources labels(latinLabels());
  CXOffModeDlg dialog;
  std::vector<QUrl> opened;
  dialog.SetUrlOpener([&opened](const QUrl& url) { opened.push_back(url); });
  dialog.show();
  // No button is down here, so the move reaches the dialog only because it has mouse tracking on.
  QTest::mouseMove(&dialog, dialog.OkButtonRect().center());
  EXPECT_TRUE(dialog.IsOkButtonHovered());
  const QImage hovered = grabPicture(dialog, "_ok_hovered");
  // The window's pixel (634, 326) is the button's (4, 16), since the button starts at (630, 310).
  // That spot lies left of the centred label and shows the picture alone.
  EXPECT_EQ(QColor(hovered.pixel(634, 326)),
            QColor(labels.manager().GetImage(6042).image.pixel(4, 16)));
  EXPECT_TRUE(
      showsLabel(labels.manager(), hovered, dialog.OkButtonRect(), 6042, QColor(255, 246, 0)));
  QTest::mouseMove(&dialog, QPoint(300, 200));
  EXPECT_FALSE(dialog.IsOkButtonHovered());

  // Splitting the link's markup at the quotation marks gives the href address as field 1. The
  // signal is emitted directly, so the case does not depend on where the label draws its text.
  dialog.Link()->linkActivated(dialog.Link()->text().section(QLatin1Char('"'), 1, 1));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(CXOffModeDlg::kMakerWebAddress)));

  // The radio button's widget is 396 pixels wide, but a click counts only on its indicator or its
  // text, so the click goes 8 pixels from the left edge and not to the centre.
  QTest::mouseClick(dialog.ModeButton(2), Qt::LeftButton, Qt::NoModifier,
                    QPoint(8, dialog.ModeButton(2)->height() / 2));
  EXPECT_EQ(dialog.Mode(), 2);
  QTest::mouseClick(&dialog, Qt::LeftButton, Qt::NoModifier, dialog.OkButtonRect().center());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());

  // A second dialog is needed because the first has already ended with Accepted.
  CXOffModeDlg closed;
  closed.show();
  QTest::mouseClick(&closed, Qt::LeftButton, Qt::NoModifier, closed.CloseButtonRect().center());
  EXPECT_EQ(closed.result(), QDialog::Rejected);
}

TEST_F(Dialogs, APressOnTheLogoDragsTheWindowAndOneOnTheCloseButtonDoesNot)
{
  CXOffModeDlg dialog;
  dialog.show();
  const QPoint start = dialog.pos();
  QTest::mousePress(&dialog, Qt::LeftButton, Qt::NoModifier, QPoint(40, 14));
  EXPECT_TRUE(dialog.IsCaptionDragging());
  // The event is built by hand so that it says the left button is held during the move, which a
  // drag needs. The pointer goes from (40, 14) to (70, 34), so the window has to follow by (30,
  // 20).
  QMouseEvent move(QEvent::MouseMove, QPointF(70, 34), dialog.mapToGlobal(QPoint(70, 34)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&dialog, &move);
  // Once the window has moved by (30, 20), the pointer that was at (70, 34) is at (40, 14) in the
  // window again. The point is on the logo, so the release ends the drag without pressing a
  // button.
  QTest::mouseRelease(&dialog, Qt::LeftButton, Qt::NoModifier, QPoint(40, 14));
  EXPECT_FALSE(dialog.IsCaptionDragging());
  EXPECT_EQ(dialog.pos(), start + QPoint(30, 20));

  QTest::mousePress(&dialog, Qt::LeftButton, Qt::NoModifier, dialog.CloseButtonRect().center());
  EXPECT_FALSE(dialog.IsCaptionDragging());
  QTest::mouseRelease(&dialog, Qt::LeftButton, Qt::NoModifier, dialog.CloseButtonRect().center());
  // Below the caption band nothing drags either.
  QTest::mousePress(&dialog, Qt::LeftButton, Qt::NoModifier, QPoint(600, 100));
  EXPECT_FALSE(dialog.IsCaptionDragging());
  QTest::mouseRelease(&dialog, Qt::LeftButton, Qt::NoModifier, QPoint(600, 100));

  // The wizards start their drag in their own page handler, so the logo and the close button are
  // tried on one of them too.
  CXOffUIAdvance wizard(services);
  wizard.show();
  QTest::mousePress(&wizard, Qt::LeftButton, Qt::NoModifier, QPoint(40, 14));
  EXPECT_TRUE(wizard.IsCaptionDragging());
  QTest::mouseRelease(&wizard, Qt::LeftButton, Qt::NoModifier, QPoint(40, 14));
  QTest::mousePress(&wizard, Qt::LeftButton, Qt::NoModifier, wizard.CloseButtonRect().center());
  EXPECT_FALSE(wizard.IsCaptionDragging());
  // Every press is released: the cases of the suite share one process, and a button left
  // down would make the next case's pointer moves drags.
  QTest::mouseRelease(&wizard, Qt::LeftButton, Qt::NoModifier, wizard.CloseButtonRect().center());
}

TEST_F(Dialogs, AnotherLanguageRelabelsTheModeDialogFromItsDialogElementAndRepaintsThePaneText)
{
  // English comes first in the table and Deutsch second, the reverse of the sorted list, so the
  // case also covers the way from a list row back to a language index. The string items feed the
  // pane, the items under dialog 6003 the controls.
  ScopedResources languages(languageTable(
      language("English", "2057",
               "<string><item id=\"6014\" text=\"Choose how to tune the display.\"/>"
               "<item id=\"6026\" text=\"OK\"/></string>"
               "<dlg id=\"6003\"><item id=\"6004\" text=\"Basic\"/><item id=\"6005\" "
               "text=\"Intermediate\"/>"
               "<item id=\"6006\" text=\"Advanced\"/><item id=\"5991\" text=\"Language\"/>"
               "<item id=\"5992\" text=\"Mode\"/></dlg>") +
      language(
          "Deutsch", "1031",
          "<string><item id=\"6014\" text=\"Wie soll die Anzeige eingestellt werden?\"/></string>"
          "<dlg id=\"6003\"><item id=\"6004\" text=\"Einfach\"/><item id=\"6005\" text=\"Mittel\"/>"
          "<item id=\"6006\" text=\"Genau\"/><item id=\"5991\" text=\"Sprache\"/>"
          "<item id=\"5992\" text=\"Modus\"/></dlg>")));
  CXOffModeDlg dialog;
  dialog.show();
  EXPECT_EQ(dialog.ModeButton(1)->text(), QStringLiteral("Intermediate"));
  EXPECT_EQ(dialog.LanguageGroup()->title(), QStringLiteral("Language"));
  EXPECT_EQ(dialog.TextPane()->Text(), QStringLiteral("Choose how to tune the display."));
  // The list is sorted; the current language is selected.
  EXPECT_EQ(dialog.LanguageList()->count(), 2);
  EXPECT_EQ(dialog.LanguageList()->itemText(0), QStringLiteral("Deutsch"));
  // The current language sits in row 1 of the list although it is first in the table.
  EXPECT_EQ(dialog.LanguageList()->currentText(), QStringLiteral("English"));
  grabPicture(dialog, "_english");

  // Row 0 is Deutsch. Unlike the filling of the list, this change is not blocked and runs
  // languageSelected().
  dialog.LanguageList()->setCurrentIndex(0);
  // The manager's language has changed by the time setCurrentIndex() returns, so this needs no
  // wait, unlike the labels below.
  EXPECT_EQ(languages.manager().CurrentLanguageCode(), std::uint16_t{1031});
  // The change arrives through the event loop.
  QTRY_COMPARE_WITH_TIMEOUT(dialog.ModeButton(0)->text(), QStringLiteral("Einfach"), 30000);
  EXPECT_EQ(dialog.ModeButton(1)->text(), QStringLiteral("Mittel"));
  EXPECT_EQ(dialog.ModeButton(2)->text(), QStringLiteral("Genau"));
  EXPECT_EQ(dialog.LanguageGroup()->title(), QStringLiteral("Sprache"));
  EXPECT_EQ(dialog.ModeGroup()->title(), QStringLiteral("Modus"));
  EXPECT_EQ(dialog.TextPane()->Text(), QStringLiteral("Wie soll die Anzeige eingestellt werden?"));
  grabPicture(dialog, "_deutsch");
}

TEST_F(Dialogs, TheWizardsPageTablesGiveEachPagesLabelTextAndPicture)
{
  // Each row is button label, text and picture. The ids are written as numbers, not as the
  // constants the page lists use, so a changed constant fails here as well.
  const std::vector<std::vector<int>> advanced = {
      {6010, 6016, 6053}, {6011, 6017, 6054}, {6011, 6018, 6055}, {6011, 6023, 6060},
      {6011, 6019, 6056}, {6012, 6024, 6061}, {6012, 6024, 6061}, {6013, 6025, 6053}};
  const std::vector<std::vector<int>> intermediate = {
      {6010, 6016, 6053}, {6011, 6017, 6054}, {6011, 6018, 6055}, {6011, 6021, 6058},
      {6011, 6019, 6056}, {6012, 6022, 6059}, {6012, 6022, 6059}, {6013, 6025, 6053}};
  const std::vector<std::vector<int>> basic = {{6010, 6016, 6052},
                                               {6011, 6017, 6054},
                                               {6012, 6020, 6057},
                                               {6012, 6020, 6057},
                                               {6013, 6025, 6053}};
  CXOffUIAdvance advancedWizard(services);
  CXOffUIIntermediate intermediateWizard(services);
  CXOffUIBasic basicWizard(services);
  const struct
  {
    CXOffUIPages* wizard;
    const std::vector<std::vector<int>>& table;
    int mode;
    // Rectangles in last pixels: the layout's far edges 471 and 342 become 470 and 341, and the
    // basic wizard's 458 becomes 457.
    QRect picture;
  } cases[] = {{&advancedWizard, advanced, 2, QRect(QPoint(10, 41), QPoint(470, 341))},
               {&intermediateWizard, intermediate, 1, QRect(QPoint(10, 41), QPoint(470, 341))},
               {&basicWizard, basic, 0, QRect(QPoint(6, 41), QPoint(457, 341))}};
  for (const auto& c : cases) {
    CXOffUIPages& wizard = *c.wizard;
    const char* name = wizard.metaObject()->className();
    wizard.show();
    EXPECT_EQ(wizard.Mode(), c.mode) << name;
    EXPECT_EQ(wizard.size(), QSize(729, 353)) << name;
    EXPECT_EQ(wizard.PictureRect(), c.picture) << name;
    ASSERT_EQ(wizard.PageCount(), static_cast<int>(c.table.size())) << name;
    for (int page = 0; page < wizard.PageCount(); ++page) {
      const WizardPage& entry = wizard.Pages()[page];
      EXPECT_EQ((std::vector<int>{entry.button, entry.text, entry.picture}), c.table[page])
          << name << page;
      // The last page is not reached by pressing the button on the waiting page, so only its table
      // row is compared. With 8 pages, 0 to 6 are shown and 7 ends the loop here.
      if (page > wizard.WaitingPage())
        break;
      ASSERT_EQ(wizard.CurrentPage(), page) << name;
      EXPECT_EQ(wizard.TextPane()->Text(), builtInString(entry.text)) << name << page;
      const QImage picture =
          grabPicture(wizard, std::string("_") + name + "_" + std::to_string(page));
      EXPECT_TRUE(showsPicture(picture,
                               drawnInto(resources.manager(), entry.picture, wizard.PictureRect()),
                               wizard.PictureRect()))
          << name << page;
      // The press on the page before the waiting page also starts tracking; on the waiting page
      // itself none is sent.
      if (page < wizard.WaitingPage())
        wizard.PressMainButton();
    }
    wizard.reject();
  }
}

TEST_F(Dialogs, TheMainButtonOnTheWaitingPageDoesNothingAndLooksDisabled)
{
  ScopedResources labels(latinLabels());
  CXOffUIIntermediate wizard(services);
  wizard.show();
  // Taken before the pointer is moved onto the button, so it shows the plain enabled state to
  // compare with.
  const QImage enabled = grabPicture(wizard, "_enabled");
  while (wizard.CurrentPage() < wizard.WaitingPage())
    wizard.PressMainButton();
  // The hover flag has to be set while the button still looks disabled; otherwise the checks below
  // would not show that waiting outranks hovering.
  QTest::mouseMove(&wizard, wizard.MainButtonRect().center());
  EXPECT_TRUE(wizard.IsMainButtonHovered());
  const QImage waiting = grabPicture(wizard, "_waiting");
  const QRect button = wizard.MainButtonRect();
  // The same offset (4, 16) as the pixel read from the pictures, away from the centred label.
  const QPoint edge(button.left() + 4, button.top() + 16);
  EXPECT_EQ(QColor(waiting.pixel(edge)),
            QColor(resources.manager().GetImage(6048).image.pixel(4, 16)));
  EXPECT_EQ(QColor(enabled.pixel(edge)),
            QColor(resources.manager().GetImage(6041).image.pixel(4, 16)));
  EXPECT_TRUE(showsLabel(labels.manager(), waiting, button, 6048, QColor(127, 127, 127)));
  // Neither the hover colour nor the enabled white may appear, so the grey found above is the
  // label's only colour of the three.
  EXPECT_FALSE(showsLabel(labels.manager(), waiting, button, 6048, QColor(255, 246, 0)));
  EXPECT_FALSE(showsLabel(labels.manager(), waiting, button, 6048, Qt::white));
  EXPECT_TRUE(showsLabel(labels.manager(), enabled, button, 6041, Qt::white));

  QTest::mouseClick(&wizard, Qt::LeftButton, Qt::NoModifier, button.center());
  EXPECT_EQ(wizard.CurrentPage(), wizard.WaitingPage());
  EXPECT_TRUE(wizard.isVisible());
}

TEST_F(Dialogs, AdvancingFromThePageBeforeTheWaitingPageStartsTracking)
{
  // The two page counts give different start pages: 5 pages start tracking from page 2 and wait on
  // 3, 8 pages start from page 5 and wait on 6.
  for (const bool basicWizard : {false, true}) {
    std::unique_ptr<CXOffUIPages> wizard;
    if (basicWizard)
      wizard = std::make_unique<CXOffUIBasic>(services);
    else
      wizard = std::make_unique<CXOffUIAdvance>(services);
    wizard->show();
    const int before = basicWizard ? 2 : 5;
    EXPECT_EQ(wizard->WaitingPage(), before + 1);
    // Each click up to the start page must leave tracking untouched; only the click after the loop
    // may begin the poll and the time-out.
    while (wizard->CurrentPage() < before) {
      QTest::mouseClick(wizard.get(), Qt::LeftButton, Qt::NoModifier,
                        wizard->MainButtonRect().center());
      EXPECT_EQ(trackingState(), TS_UNTRACKED) << basicWizard;
      EXPECT_FALSE(wizard->IsPolling()) << basicWizard;
    }
    QTest::mouseClick(wizard.get(), Qt::LeftButton, Qt::NoModifier,
                      wizard->MainButtonRect().center());
    EXPECT_EQ(wizard->CurrentPage(), before + 1) << basicWizard;
    EXPECT_EQ(trackingState(), TS_START_TRACKING) << basicWizard;
    EXPECT_TRUE(wizard->IsPolling()) << basicWizard;
    EXPECT_TRUE(wizard->IsTimeoutPending()) << basicWizard;
    // The last page's button closes the wizard.
    wizard->OnTrackingTimeout();
    EXPECT_EQ(wizard->CurrentPage(), wizard->PageCount() - 1) << basicWizard;
    QTest::mouseClick(wizard.get(), Qt::LeftButton, Qt::NoModifier,
                      wizard->MainButtonRect().center());
    EXPECT_FALSE(wizard->isVisible()) << basicWizard;
    // The last page's button ends the wizard through reject(), so a completed run gives Rejected
    // too.
    EXPECT_EQ(wizard->result(), QDialog::Rejected) << basicWizard;
  }
}

TEST_F(Dialogs, MessagesAreBoxesTitledCalibrixWithAnOkButtonOwnedByTheirWindow)
{
  CXOffUIBasic wizard(services);
  wizard.show();
  QString title, text;
  QWidget* owner = nullptr;
  QList<QAbstractButton*> buttons;
  // ShowMessage() does not return until the box is closed, so the check is queued beforehand and
  // runs in the box's own event loop. It copies what the case needs and then clicks OK, which lets
  // the call below return.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    owner = box->parentWidget();
    buttons = box->buttons();
    box->button(QMessageBox::Ok)->click();
  });
  messageBoxPresenter().ShowMessage(&wizard, builtInString(IDS_TRACKING_TIMEOUT));
  EXPECT_EQ(title, QStringLiteral("Calibrix"));
  EXPECT_EQ(text, builtInString(IDS_TRACKING_TIMEOUT));
  EXPECT_EQ(owner, &wizard);
  // Only the number of buttons is read at this point; the pointers in the list may no longer be
  // valid once the box has closed.
  EXPECT_EQ(buttons.size(), 1);
}

// Run with QT_FONT_DPI=144 (ctest PresenceProbeAt144Dpi); skipped at other densities.
class At144DpiDialogs : public Dialogs
{
protected:
  void SetUp() override
  {
    QWidget probe;
    // A skip in SetUp() keeps the test body from running. 144 dpi is 1.5 times the usual 96, the
    // factor behind the numbers in the case below.
    if (probe.logicalDpiX() != 144)
      GTEST_SKIP() << "needs QT_FONT_DPI=144";
  }
};

TEST_F(At144DpiDialogs, TheModeDialogMeasures1093By529AndItsPartsScale)
{
  CXOffModeDlg dialog;
  dialog.show();
  // Scaled edges are cut to whole pixels: 729 x 1.5 = 1093.5 gives 1093 and 353 x 1.5 = 529.5
  // gives 529.
  EXPECT_EQ(dialog.size(), QSize(1093, 529));
  // Each edge is scaled by itself: 708 becomes 1062 and 7 becomes 10, while the far edges 722 and
  // 21 become 1083 and 31, so the last pixel is (1082, 30).
  EXPECT_EQ(dialog.CloseButtonRect(), QRect(QPoint(1062, 10), QPoint(1082, 30)));
  EXPECT_EQ(dialog.OkButtonRect(), QRect(QPoint(945, 465), QPoint(1071, 513)));
  // 483 and 41 become 724 and 61; the far edges 714 and 305 become 1071 and 457, one past the last
  // pixel.
  EXPECT_EQ(dialog.TextPane()->geometry(), QRect(QPoint(724, 61), QPoint(1070, 456)));
  const QImage picture = grabPicture(dialog);
  EXPECT_EQ(QColor(picture.pixel(0, 0)), kColourKeyPixel);
  EXPECT_FALSE(dialog.mask().contains(QPoint(0, 0)));
  // This point lies below the link, which ends at y 495, and above the frame's lower side at 513,
  // so nothing but the white area is there.
  EXPECT_EQ(QColor(picture.pixel(30, 504)), QColor(Qt::white));

  CXOffUIBasic basic(services);
  basic.show();
  EXPECT_EQ(basic.size(), QSize(1093, 529));
  // The basic picture's edges 6, 41, 458 and 342 become 9, 61, 687 and 513, the last two again one
  // past the last pixel.
  EXPECT_EQ(basic.PictureRect(), QRect(QPoint(9, 61), QPoint(686, 512)));
  grabPicture(basic, "_basic");
}

} // namespace dialogs_test
