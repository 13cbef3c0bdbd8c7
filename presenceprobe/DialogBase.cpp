/*
 * Sets up a frameless dialog once, runs it modally and lets it be dragged. The first show or
 * DoModal goes through EnsureInitialised to OnInitDialog, which applies the texts, registers the
 * window and then calls OnInitDone; the destructor unregisters it. Later changes of language or
 * resources arrive as events and are passed to the hooks.
 */
#include "presenceprobe/DialogBase.h"

#include "presenceprobe/ResourceManager.h"

#include <QBitmap>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QWindow>

namespace presenceprobe {

CDialogBase::CDialogBase(int templateId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), templateId_(templateId)
{
  setProperty("id", templateId);
  // The counterpart of the white dialog brush: controls draw on white.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
}

CDialogBase::~CDialogBase()
{
  resourceManager().UnregisterWindow(this);
}

int CDialogBase::TemplateId() const
{
  return templateId_;
}

bool CDialogBase::IsInitialised() const
{
  return initialised_;
}

void CDialogBase::EnsureInitialised()
{
  if (initialised_)
    return;
  // Set before the call, so that a show from inside OnInitDialog does not start the set-up again.
  initialised_ = true;
  OnInitDialog();
}

void CDialogBase::OnInitDialog()
{
  resourceManager().ApplyDialogTexts(this, templateId_);
  resourceManager().RegisterWindow(this);
  OnInitDone();
}

int CDialogBase::DoModal()
{
  EnsureInitialised();
  setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  // Stays the answer if the loop ends without the dialog having finished.
  int result = Rejected;
  const auto connection = connect(this, &QDialog::finished, &loop, [&loop, &result](int code) {
    result = code;
    loop.quit();
  });
  show();
  loop.exec(QEventLoop::DialogExec);
  // The lambda writes to locals of this call, so it must not outlive them.
  disconnect(connection);
  return result;
}

bool CDialogBase::IsCaptionDragging() const
{
  return manualDrag_ || systemDrag_;
}

void CDialogBase::ApplyColourKey(const QImage& skin)
{
  if (skin.isNull()) {
    clearMask();
    return;
  }
  // Fast scaling blends no colours; smooth scaling would mix the key colour with its neighbours,
  // and the exact match below would miss those pixels.
  const QImage scaled = skin.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  setMask(QPixmap::fromImage(scaled).createMaskFromColor(kColourKey, Qt::MaskInColor));
}

void CDialogBase::BeginCaptionDrag(const QPoint& point)
{
  // The window system moves the window where it can; elsewhere (offscreen,
  // some Wayland compositors refuse) the window follows the pointer by hand.
  if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
    systemDrag_ = true;
    return;
  }
  manualDrag_ = true;
  // With the pointer at (130, 110) and the frame at (100, 100) the offset is (30, 10); a move to
  // (150, 120) then puts the frame at (120, 110).
  dragOffset_ = mapToGlobal(point) - frameGeometry().topLeft();
}

bool CDialogBase::event(QEvent* event)
{
  if (event->type() == kLanguageChangedEvent) {
    resourceManager().ApplyDialogTexts(this, templateId_);
    OnLanguageChanged();
    return true;
  }
  if (event->type() == kResourcesChangedEvent) {
    OnResourceChanged();
    return true;
  }
  return QDialog::event(event);
}

void CDialogBase::keyPressEvent(QKeyEvent* event)
{
  // A skinned dialog never closes on Escape.
  if (event->key() == Qt::Key_Escape) {
    // Accepted here, so the key reaches neither QDialog, which would reject the dialog, nor the
    // parent.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDialogBase::showEvent(QShowEvent* event)
{
  // Covers dialogs shown without DoModal; on later shows it does nothing.
  EnsureInitialised();
  QDialog::showEvent(event);
}

void CDialogBase::mouseMoveEvent(QMouseEvent* event)
{
  if (manualDrag_ && (event->buttons() & Qt::LeftButton))
    move(event->globalPos() - dragOffset_);
  QDialog::mouseMoveEvent(event);
}

void CDialogBase::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton) {
    manualDrag_ = false;
    systemDrag_ = false;
  }
  QDialog::mouseReleaseEvent(event);
}

} // namespace presenceprobe
