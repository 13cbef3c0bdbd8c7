/*
 * Shows the skinned window in which the user chooses a language and a tuning mode, and paints and
 * hit-tests the two buttons that have no widget of their own. The constructor makes the child
 * controls and wires their signals; OnInitDialog() then takes the scale factors, sizes the window,
 * places the controls and fills the pane and the list. Radio clicks end in mode_, which the caller
 * reads through Mode(), while a language choice goes straight to the resource manager without
 * waiting for OK. The mouse handlers change the hover flags, and paintEvent() draws from them.
 */
#include "presenceprobe/XOffModeDlg.h"

#include "presenceprobe/ResourceManager.h"
#include "presenceprobe/ScaleFactors.h"
#include "presenceprobe/StringTable.h"
#include "presenceprobe/TextWindow.h"
#include "presenceprobe/detail/SkinPainter.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QUrl>

#include <algorithm>

namespace presenceprobe {

using namespace detail;

const char* const CXOffModeDlg::kMakerWebAddress = "https://www.vantex.example/";

namespace {

// The hover flags of the mode dialog's two buttons are process-wide.
bool g_okHover = false;
bool g_closeHover = false;

// Painting, hover and clicks all use this one rectangle. The right and bottom edges lie outside
// it: at scale 1 the button is 85 x 33 pixels and its last pixel is (714, 342).
QRect okButtonRect()
{
  return scaledRect(630, 310, 715, 343);
}

// For controls whose constructor takes a text and a parent. The parent owns the control, so the
// raw pointers kept in the members need no delete.
template <typename Control> Control* makeControl(QWidget* parent, int id, const QString& text)
{
  auto* control = new Control(text, parent);
  control->setProperty("id", id);
  return control;
}

} // namespace

CXOffModeDlg::CXOffModeDlg(QWidget* parent) : CDialogBase(kTemplateId, parent)
{
  // Without mouse tracking Qt reports moves only while a button is down, and the hover flags would
  // not follow a bare pointer.
  setMouseTracking(true);
  // The template's controls, with its texts; group boxes first, so that the
  // controls inside them lie above them.
  languageGroup_ = makeControl<QGroupBox>(this, kLanguageGroupId, QStringLiteral("本地化"));
  modeGroup_ = makeControl<QGroupBox>(this, kModeGroupId, QStringLiteral("选择模式"));
  // QComboBox has no constructor that takes a text, so makeControl() cannot build it and its id is
  // set by hand.
  languages_ = new QComboBox(this);
  languages_->setProperty("id", kLanguageListId);
  // The radio buttons are children of the dialog, not of the group box that frames them; as
  // siblings under one parent they exclude one another.
  modeButtons_[0] = makeControl<QRadioButton>(this, kBasicRadioId, QStringLiteral("基本模式"));
  modeButtons_[1] =
      makeControl<QRadioButton>(this, kIntermediateRadioId, QStringLiteral("中级模式"));
  modeButtons_[2] = makeControl<QRadioButton>(this, kAdvancedRadioId, QStringLiteral("高级模式"));
  const QString address = QString::fromLatin1(kMakerWebAddress);
  // One arg() fills both places of %1, the link's target and its visible text.
  link_ = makeControl<QLabel>(this, kLinkId,
                              QStringLiteral("<a href=\"%1\">%1</a>").arg(address.toHtmlEscaped()));
  link_->setTextFormat(Qt::RichText);
  for (int mode = 0; mode < 3; ++mode)
    connect(modeButtons_[mode], &QRadioButton::clicked, this, [this, mode] { setMode(mode); });
  connect(languages_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &CXOffModeDlg::languageSelected);
  openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // The lambda looks up openUrl_ when the link is clicked, so an opener set later replaces the
  // default without a new connection.
  connect(link_, &QLabel::linkActivated, this,
          [this](const QString& link) { openUrl_(QUrl(link)); });
}

int CXOffModeDlg::Mode() const
{
  return mode_;
}

void CXOffModeDlg::setMode(int mode)
{
  mode_ = mode;
}

QRadioButton* CXOffModeDlg::ModeButton(int mode) const
{
  return mode >= 0 && mode < 3 ? modeButtons_[mode] : nullptr;
}

QComboBox* CXOffModeDlg::LanguageList() const
{
  return languages_;
}

QGroupBox* CXOffModeDlg::LanguageGroup() const
{
  return languageGroup_;
}

QGroupBox* CXOffModeDlg::ModeGroup() const
{
  return modeGroup_;
}

QLabel* CXOffModeDlg::Link() const
{
  return link_;
}

CTextWindow* CXOffModeDlg::TextPane() const
{
  return pane_;
}

QRect CXOffModeDlg::OkButtonRect() const
{
  return okButtonRect();
}

QRect CXOffModeDlg::CloseButtonRect() const
{
  return closeButtonRect();
}

bool CXOffModeDlg::IsOkButtonHovered() const
{
  return g_okHover;
}

bool CXOffModeDlg::IsCloseButtonHovered() const
{
  return g_closeHover;
}

void CXOffModeDlg::SetUrlOpener(std::function<void(const QUrl&)> opener)
{
  // The opener must hold a callable: an empty one would throw std::bad_function_call at the next
  // click on the link.
  openUrl_ = std::move(opener);
}

void CXOffModeDlg::OnInitDialog()
{
  CDialogBase::OnInitDialog();
  // setChecked() does not emit clicked(), so mode_ and the button are set separately to agree.
  setMode(0);
  modeButtons_[0]->setChecked(true);
  // The window size in centreOnScreen() and the scaled rectangles below depend on these factors,
  // so they are taken first.
  takeScaleFactorsFrom(*this);
  centreOnScreen(*this);
  ApplyColourKey(resourceManager().GetImage(kBackgroundImage).image);
  pane_ = new CTextWindow(kPaneId, this);
  pane_->setGeometry(scaledRect(473 + 10, 41, 729 - 15, 310 - 5));
  pane_->SetBackgroundSource(QRect(QPoint(483, 41), QPoint(713, 309)));
  pane_->SetTextColour(kPaneText);
  pane_->SetText(resourceManager().GetString(IDS_MODE_INTRODUCTION));
  layOutControls();
  fillLanguageList();
}

void CXOffModeDlg::layOutControls()
{
  // Inside the white text area (12, 41)-(473, 342): the language list in its
  // group at the top, the three modes in theirs below it, the link last.
  languageGroup_->setGeometry(scaledRect(24, 50, 461, 120));
  languages_->setGeometry(scaledRect(44, 76, 300, 104));
  modeGroup_->setGeometry(scaledRect(24, 130, 461, 282));
  // The rows are 26 high and 36 apart: mode 2 spans 230 to 256, still inside the group, which ends
  // at 282.
  for (int mode = 0; mode < 3; ++mode)
    modeButtons_[mode]->setGeometry(scaledRect(44, 158 + 36 * mode, 440, 184 + 36 * mode));
  link_->setGeometry(scaledRect(24, 296, 461, 330));
}

void CXOffModeDlg::fillLanguageList()
{
  CResourceManager& resources = resourceManager();
  QStringList names = resources.GetLanguageNames();
  // The list is sorted, as the template's sorted style keeps it.
  std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  // Filling the list changes its current row; unblocked, that would run languageSelected() and
  // select a language the user did not pick.
  const QSignalBlocker blocker(languages_);
  languages_->clear();
  languages_->addItems(names);
  // This index counts the manager's own order, not the sorted one, so the row is found by name. A
  // negative index leaves the list without a selection.
  const int current = resources.CurrentLanguageIndex();
  languages_->setCurrentIndex(
      current >= 0 ? languages_->findText(resources.GetLanguageNames()[current]) : -1);
}

void CXOffModeDlg::languageSelected(int index)
{
  // The list reports -1 when it has no current row.
  if (index < 0)
    return;
  const QString selected = languages_->itemText(index);
  // A row is not a language index once the list is sorted: if the manager holds English, then
  // Deutsch, row 0 is Deutsch, whose index is 1.
  const QStringList names = resourceManager().GetLanguageNames();
  for (int i = 0; i < names.size(); ++i)
    if (QString::compare(names[i], selected, Qt::CaseInsensitive) == 0) {
      resourceManager().SelectLanguageByIndex(i);
      return;
    }
}

int CXOffModeDlg::OnLanguageChanged()
{
  // The pane is made in OnInitDialog(); a language change before that finds none.
  if (pane_ != nullptr)
    pane_->SetText(resourceManager().GetString(IDS_MODE_INTRODUCTION));
  update();
  return 0;
}

int CXOffModeDlg::OnResourceChanged()
{
  update();
  return 0;
}

void CXOffModeDlg::paintEvent(QPaintEvent*)
{
  CResourceManager& resources = resourceManager();
  QPainter painter(this);
  // The background covers the whole window, so it is drawn before everything else.
  resources.DrawImage(painter, rect(), kBackgroundImage);
  resources.DrawImage(painter, logoRect(), kLogoImage);
  resources.DrawImage(painter, closeButtonRect(), g_closeHover ? kCloseHoverImage : kCloseImage);
  resources.DrawImage(painter, okButtonRect(), g_okHover ? kButtonHoverImage : kButtonImage);
  drawButtonLabel(painter, okButtonRect(), resources.GetString(IDS_OK),
                  g_okHover ? kButtonHoverText : kButtonText);
  drawTitle(painter, scaledY(16));

  // The text area: white one pixel inside its edge, framed by eight segments
  // that cut each corner by one pixel.
  const int l = scaledX(12);
  const int t = scaledY(41);
  const int r = scaledX(473);
  const int b = scaledY(342);
  painter.fillRect(QRect(QPoint(l + 1, t + 1), QPoint(r - 1, b - 1)), Qt::white);
  painter.setPen(QPen(kTextAreaFrame, 1));
  // The ninth point repeats the first to close the outline. At scale 1 the top runs from (13, 41)
  // to (472, 41) and the right side starts at (473, 42), so the corner pixel (473, 41) stays bare.
  const QPoint frame[] = {{l + 1, t}, {r - 1, t}, {r, t + 1}, {r, b - 1}, {r - 1, b},
                          {l + 1, b}, {l, b - 1}, {l, t + 1}, {l + 1, t}};
  painter.drawPolyline(frame, 9);
}

void CXOffModeDlg::mouseMoveEvent(QMouseEvent* event)
{
  trackHover(*this, closeButtonRect(), event->pos(), g_closeHover);
  trackHover(*this, okButtonRect(), event->pos(), g_okHover);
  CDialogBase::mouseMoveEvent(event);
}

void CXOffModeDlg::mousePressEvent(QMouseEvent* event)
{
  // The close button lies inside the caption band, at 7 to 21 of its 27 pixels, so it is excluded;
  // otherwise a press on it would start a drag.
  if (event->button() == Qt::LeftButton && captionBand().contains(event->pos()) &&
      !closeButtonRect().contains(event->pos()))
    BeginCaptionDrag(event->pos());
  CDialogBase::mousePressEvent(event);
}

void CXOffModeDlg::mouseReleaseEvent(QMouseEvent* event)
{
  CDialogBase::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton)
    return;
  if (closeButtonRect().contains(event->pos()))
    reject();
  else if (okButtonRect().contains(event->pos()))
    accept();
}

} // namespace presenceprobe
