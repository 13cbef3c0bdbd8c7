/*
 * Shows one pattern bitmap on black and turns the Left and Right keys into addend steps that go to
 * the tracking client at once. current_ follows the keys, while saved_ keeps the value that reject
 * sends back. Confirming stores nothing here: accept sets the shared tracking state, and the
 * wizard's poll acts on it.
 */
#include "presenceprobe/VantexDlg.h"

#include "presenceprobe/ResourceManager.h"
#include "presenceprobe/TrackingClient.h"
#include "presenceprobe/TrackingState.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>

namespace presenceprobe {

namespace {

constexpr float kAddendStep = 0.1f;

} // namespace

CVantexDlg::CVantexDlg(int mode, TrackingClient& client, bool madeWithConnection, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), mode_(mode),
      bitmapId_(PatternBitmapId(mode)), client_(client), connected_(madeWithConnection)
{
  setProperty("id", kTemplateId);
  pattern_ = resourceManager().LoadBitmap(bitmapId_);
  current_ = client_.VXGetxoffadd();
  saved_ = current_;
  QGuiApplication::setOverrideCursor(Qt::BlankCursor);
  cursorHidden_ = true;
}

CVantexDlg::~CVantexDlg()
{
  showCursorAgain();
}

int CVantexDlg::PatternBitmapId(int mode)
{
  switch (mode) {
  case 1:
    return 6050;
  case 2:
    return 6051;
  default:
    return 6049;
  }
}

int CVantexDlg::Mode() const
{
  return mode_;
}

int CVantexDlg::BitmapId() const
{
  return bitmapId_;
}

const QImage& CVantexDlg::Pattern() const
{
  return pattern_;
}

float CVantexDlg::CurrentAddend() const
{
  return current_;
}

float CVantexDlg::SavedAddend() const
{
  return saved_;
}

bool CVantexDlg::MadeWithConnection() const
{
  return connected_;
}

bool CVantexDlg::IsCursorHidden() const
{
  return cursorHidden_;
}

void CVantexDlg::KeepAddendOf(const CVantexDlg& previous)
{
  // The constructor read saved_ from the client, where unconfirmed key steps may already be in
  // force; the previous pattern still has the value to return to.
  saved_ = previous.saved_;
  // Without a connection the client answered its no-server value; the server
  // the wizard connects to next starts from the stored addend, the saved one.
  if (!connected_)
    current_ = saved_;
}

// Qt keeps override cursors on a stack, so each set needs exactly one restore. accept, reject and
// the destructor all come here, and the flag keeps a second call from popping an override set
// elsewhere.
void CVantexDlg::showCursorAgain()
{
  if (!cursorHidden_)
    return;
  cursorHidden_ = false;
  QGuiApplication::restoreOverrideCursor();
}

void CVantexDlg::accept()
{
  setTrackingState(TS_SAVE);
  showCursorAgain();
  QDialog::accept();
}

void CVantexDlg::reject()
{
  setTrackingState(TS_CLOSE);
  client_.VXSetxoffadd(saved_);
  showCursorAgain();
  QDialog::reject();
}

void CVantexDlg::keyPressEvent(QKeyEvent* event)
{
  switch (event->key()) {
  case Qt::Key_Left:
    current_ -= kAddendStep;
    client_.VXSetxoffadd(current_);
    break;
  case Qt::Key_Right:
    current_ += kAddendStep;
    client_.VXSetxoffadd(current_);
    break;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    accept();
    return;
  default:
    break;
  }
  // Escape has no case above: QDialog answers it by calling reject(), which is overridden here.
  QDialog::keyPressEvent(event);
}

void CVantexDlg::paintEvent(QPaintEvent*)
{
  // One to one from the pattern's top-left corner, never scaled.
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!pattern_.isNull())
    painter.drawImage(QPoint(0, 0), pattern_);
}

} // namespace presenceprobe
