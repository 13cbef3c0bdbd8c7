/*
 * Drives a tuning wizard through its list of pages. InitPages() sets the mode and lays the window
 * out; page_ then selects the row that DrawPage() and showPageText() use. PressMainButton() moves
 * page_ forward as far as the waiting page, where StartTracking() hands control to the base class,
 * and ShowFinishPage() is the way from there to the last page. The three concrete wizards differ
 * in their mode, layout flag and page list.
 */
#include "presenceprobe/XOffWizards.h"

#include "presenceprobe/ResourceManager.h"
#include "presenceprobe/ScaleFactors.h"
#include "presenceprobe/StringTable.h"
#include "presenceprobe/TextWindow.h"
#include "presenceprobe/detail/SkinPainter.h"

#include <QPainter>

namespace presenceprobe {

using namespace detail;

// Rows 5 and 6 are equal: the step onto the waiting page, row 6, changes only the look of the
// button, and PressMainButton() relies on that when it repaints the button alone.
std::vector<WizardPage> advancedPages()
{
  return {{IDS_START, IDS_SIT_BEFORE_COMPUTER, 6053}, {IDS_NEXT, IDS_FACE_TRACKED, 6054},
          {IDS_NEXT, IDS_CLOSE_RIGHT_EYE, 6055},      {IDS_NEXT, IDS_ADJUST_RED_SCREEN, 6060},
          {IDS_NEXT, IDS_CLOSE_LEFT_EYE, 6056},       {IDS_SET, IDS_ADJUST_GREEN_SCREEN, 6061},
          {IDS_SET, IDS_ADJUST_GREEN_SCREEN, 6061},   {IDS_FINISH, IDS_DONE, 6053}};
}

std::vector<WizardPage> intermediatePages()
{
  return {{IDS_START, IDS_SIT_BEFORE_COMPUTER, 6053}, {IDS_NEXT, IDS_FACE_TRACKED, 6054},
          {IDS_NEXT, IDS_CLOSE_RIGHT_EYE, 6055},      {IDS_NEXT, IDS_ADJUST_RED_ONE, 6058},
          {IDS_NEXT, IDS_CLOSE_LEFT_EYE, 6056},       {IDS_SET, IDS_ADJUST_GREEN_TWO, 6059},
          {IDS_SET, IDS_ADJUST_GREEN_TWO, 6059},      {IDS_FINISH, IDS_DONE, 6053}};
}

std::vector<WizardPage> basicPages()
{
  // Five rows put the waiting page at index 3 and the page that starts tracking at index 2.
  return {{IDS_START, IDS_SIT_BEFORE_COMPUTER, 6052},
          {IDS_NEXT, IDS_FACE_TRACKED, 6054},
          {IDS_SET, IDS_BASIC_ADJUSTMENT, 6057},
          {IDS_SET, IDS_BASIC_ADJUSTMENT, 6057},
          {IDS_FINISH, IDS_DONE, 6053}};
}

// The list needs at least three rows, because the page that starts tracking is the third from the
// end. The rectangles stay empty and pane_ null until InitPages().
CXOffUIPages::CXOffUIPages(const WizardServices& services, int mode, bool basicLayout,
                           std::vector<WizardPage> pages, QWidget* parent)
    : CXOffDlg(services, parent), wizardMode_(mode), basic_(basicLayout), pages_(std::move(pages))
{
  setMouseTracking(true);
}

int CXOffUIPages::CurrentPage() const
{
  return page_;
}

int CXOffUIPages::PageCount() const
{
  return static_cast<int>(pages_.size());
}

const std::vector<WizardPage>& CXOffUIPages::Pages() const
{
  return pages_;
}

int CXOffUIPages::WaitingPage() const
{
  // The last row but one: 3 of 5 pages, 6 of 8.
  return PageCount() - 2;
}

CTextWindow* CXOffUIPages::TextPane() const
{
  return pane_;
}

QRect CXOffUIPages::PictureRect() const
{
  return picture_;
}

QRect CXOffUIPages::MainButtonRect() const
{
  return button_;
}

QRect CXOffUIPages::CloseButtonRect() const
{
  return closeButtonRect();
}

bool CXOffUIPages::IsMainButtonHovered() const
{
  return mainHover_;
}

bool CXOffUIPages::IsCloseButtonHovered() const
{
  return closeHover_;
}

void CXOffUIPages::InitPages()
{
  // Must come before the first scaledRect(), which works with these factors.
  takeScaleFactorsFrom(*this);
  SetMode(wizardMode_);
  int paneLeft, paneTop, paneRight, paneBottom;
  // Before scaling, the basic pane spans 459 to 724 and ends at 311, one above its button; the
  // other pane spans 481 to 714 and ends at 305, five above its button.
  if (basic_) {
    picture_ = scaledRect(6, 41, 458, 342);
    button_ = scaledRect(630, 312, 715, 345);
    paneLeft = 458 + 1;
    paneTop = 41 - 2;
    paneRight = 729 - 5;
    paneBottom = 312 - 1;
  } else {
    picture_ = scaledRect(10, 41, 471, 342);
    button_ = scaledRect(630, 310, 715, 343);
    paneLeft = 471 + 10;
    paneTop = 41 + 2;
    paneRight = 729 - 15;
    paneBottom = 310 - 5;
  }
  centreOnScreen(*this);
  pane_ = new CTextWindow(kPaneId, this);
  pane_->setGeometry(scaledRect(paneLeft, paneTop, paneRight, paneBottom));
  pane_->SetBackgroundSource(QRect(QPoint(481, 43), QPoint(713, 309)));
  pane_->SetTextColour(kPaneText);
  showPageText();
  ApplyColourKey(resourceManager().GetImage(kBackgroundImage).image);
}

void CXOffUIPages::showPageText()
{
  // Without a pane there is nothing to fill; InitPages() calls this again once it has made one.
  if (pane_ != nullptr)
    pane_->SetText(resourceManager().GetString(pages_[page_].text));
}

void CXOffUIPages::DrawPage(QPainter& painter)
{
  CResourceManager& resources = resourceManager();
  const WizardPage& page = pages_[page_];
  // Waiting outranks hovering: mainHover_ still follows the pointer on this page, but the button
  // keeps its disabled picture and text colour.
  const bool waiting = page_ == WaitingPage();
  resources.DrawImage(painter, rect(), kBackgroundImage);
  resources.DrawImage(painter, logoRect(), kLogoImage);
  resources.DrawImage(painter, closeButtonRect(), closeHover_ ? kCloseHoverImage : kCloseImage);
  resources.DrawImage(painter, picture_, page.picture);
  resources.DrawImage(painter, button_,
                      waiting ? kButtonDisabledImage
                              : (mainHover_ ? kButtonHoverImage : kButtonImage));
  drawButtonLabel(painter, button_, resources.GetString(page.button),
                  waiting ? kButtonDisabledText : (mainHover_ ? kButtonHoverText : kButtonText));
  drawTitle(painter, basic_ ? 16 : scaledY(16));
}

void CXOffUIPages::PressMainButton()
{
  // In the basic wizard the presses lead through pages 0, 1, 2 and 3. The one on page 2 starts
  // tracking, those on page 3 do nothing, and one on page 4 closes the wizard.
  const int last = PageCount() - 1;
  const int waiting = WaitingPage();
  if (page_ >= last) {
    reject();
    return;
  }
  if (page_ == waiting)
    return;
  const int previous = page_;
  ++page_;
  if (previous == waiting - 1) {
    // page_ has already moved when this runs, and showPageText() below reads it afresh, so the
    // text belongs to whichever page is current after the call.
    StartTracking();
    update(button_);
  } else {
    update(picture_);
    update(button_);
  }
  showPageText();
}

void CXOffUIPages::ShowFinishPage()
{
  // Sets the last page directly, whatever page is current, since PressMainButton() does not leave
  // the waiting page.
  page_ = PageCount() - 1;
  update(picture_);
  update(button_);
  showPageText();
}

int CXOffUIPages::OnLanguageChanged()
{
  showPageText();
  return CXOffDlg::OnLanguageChanged();
}

void CXOffUIPages::OnPageMouseMove(const QPoint& point)
{
  trackHover(*this, closeButtonRect(), point, closeHover_);
  trackHover(*this, button_, point, mainHover_);
}

void CXOffUIPages::OnPageLButtonDown(const QPoint& point)
{
  // The close button lies inside the caption band, so a press on it must not start a drag.
  if (captionBand().contains(point) && !closeButtonRect().contains(point) &&
      !button_.contains(point)) {
    BeginCaptionDrag(point);
  }
}

void CXOffUIPages::OnPageLButtonUp(const QPoint& point)
{
  if (closeButtonRect().contains(point))
    reject();
  else if (button_.contains(point))
    PressMainButton();
}

// The one wizard with the basic layout, which has a wider pane and a lower button.
CXOffUIBasic::CXOffUIBasic(const WizardServices& services, QWidget* parent)
    : CXOffUIPages(services, 0, true, basicPages(), parent)
{
}

CXOffUIIntermediate::CXOffUIIntermediate(const WizardServices& services, QWidget* parent)
    : CXOffUIPages(services, 1, false, intermediatePages(), parent)
{
}

CXOffUIAdvance::CXOffUIAdvance(const WizardServices& services, QWidget* parent)
    : CXOffUIPages(services, 2, false, advancedPages(), parent)
{
}

} // namespace presenceprobe
