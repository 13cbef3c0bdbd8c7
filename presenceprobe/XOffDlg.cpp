/*
 * Runs the tuning wizard: it connects the tracking client, waits for a tracked head, shows the
 * test pattern and stores the addend the user confirms. After StartTracking, OnPollTick does the
 * work by acting on the shared tracking state, which the pattern's keys also set, so the pattern
 * never calls the wizard. Resume and unlock events do not reconnect by themselves; they leave a
 * request in reconnect_ for a later tick. Finishing and destruction both lead to endWizard, which
 * stops the timers and releases handlers, pattern and connection.
 */
#include "presenceprobe/XOffDlg.h"

#include "presenceprobe/MessagePresenter.h"
#include "presenceprobe/ResourceManager.h"
#include "presenceprobe/StringTable.h"
#include "presenceprobe/TrackingClient.h"
#include "presenceprobe/TrackingState.h"
#include "presenceprobe/VantexDlg.h"

#include "platform/settingsstore/SettingsStore.h"
#include "platform/systemevents/SystemEvents.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace presenceprobe {

namespace {

// VXInitCamera as the tuning program calls it: apartment initialisation and
// a local-server activation.
constexpr int kComFlags = 0;
constexpr int kLocalServer = 4;
constexpr int kPlainInitialisation = 0;

// VXSetWinPos's formats: 0 the 3D window's own, 4 none.
constexpr unsigned kWindowFormat = 0;
constexpr unsigned kNoWindowFormat = 4;

QSize screenSize()
{
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().size() : QSize();
}

} // namespace

WizardServices defaultWizardServices()
{
  WizardServices services;
  services.client = &parallaxaClient();
  services.messages = &messageBoxPresenter();
  return services;
}

void CXOffDlg::connectSystemEvents()
{
  // Each event is handled by a call of its own from this thread's event
  // loop, not inside the handler: handling may end the wizard, which takes
  // the handlers away. A wizard that has ended hears nothing more.
  for (platform::systemevents::SystemEvents* events :
       {services_.powerEvents, services_.sessionEvents})
    if (events != nullptr) {
      // endWizard removes handlers only when this is set, so a wizard that never got this far does
      // not clear handlers it did not install.
      eventsFollowed_ = true;
      events->setHandler([this](platform::systemevents::SystemEvent event) {
        // With this as the context object, Qt discards a queued call once the wizard is destroyed.
        // Between the end and the destruction, ended_ makes OnSystemEvent ignore it.
        QMetaObject::invokeMethod(
            this, [this, event] { OnSystemEvent(event); }, Qt::QueuedConnection);
      });
    }
}

void CXOffDlg::OnSystemEvent(platform::systemevents::SystemEvent event)
{
  using platform::systemevents::SystemEvent;
  if (ended_)
    return;
  switch (event) {
  case SystemEvent::Resume:
    OnResume();
    break;
  case SystemEvent::SessionLock:
    OnSessionLock();
    break;
  case SystemEvent::SessionUnlock:
    OnSessionUnlock();
    break;
  case SystemEvent::SessionInactive:
    OnSessionActiveChanged(false);
    break;
  case SystemEvent::SessionActive:
    OnSessionActiveChanged(true);
    break;
  case SystemEvent::SessionEnd:
    OnSessionEnding();
    break;
  // Nothing is closed on suspend; OnResume marks the connection as gone afterwards.
  case SystemEvent::Suspend:
    break;
  }
}

// services.client must not be null, as it is bound to a reference here, and it must outlive the
// dialog because the destructor may still close the connection through it.
CXOffDlg::CXOffDlg(const WizardServices& services, QWidget* parent)
    : CDialogBase(kTemplateId, parent), services_(services), client_(*services.client)
{
  poll_.setInterval(services_.pollIntervalMs);
  connect(&poll_, &QTimer::timeout, this, &CXOffDlg::OnPollTick);
  timeout_.setSingleShot(true);
  timeout_.setInterval(services_.trackingTimeoutMs);
  connect(&timeout_, &QTimer::timeout, this, &CXOffDlg::OnTrackingTimeout);
}

CXOffDlg::~CXOffDlg()
{
  endWizard();
}

int CXOffDlg::Mode() const
{
  return mode_;
}

void CXOffDlg::SetMode(int mode)
{
  mode_ = mode;
}

CVantexDlg* CXOffDlg::Pattern() const
{
  return pattern_.get();
}

float CXOffDlg::StoredAddend() const
{
  return storedAddend_;
}

int CXOffDlg::CameraStartResult() const
{
  return cameraResult_;
}

bool CXOffDlg::IsCameraOpen() const
{
  return cameraOpen_;
}

int CXOffDlg::ReconnectRequest() const
{
  return reconnect_;
}

bool CXOffDlg::IsPolling() const
{
  return poll_.isActive();
}

bool CXOffDlg::IsTimeoutPending() const
{
  return timeout_.isActive();
}

void CXOffDlg::OnInitDialog()
{
  CDialogBase::OnInitDialog();
  InitPages();
  connectCamera();
  // The state is process-wide, so a value left by an earlier run has to be cleared.
  setTrackingState(TS_UNTRACKED);
  connectSystemEvents();
}

void CXOffDlg::connectCamera()
{
  cameraResult_ = client_.VXInitCamera(kComFlags, kLocalServer, kPlainInitialisation);
  cameraOpen_ = cameraResult_ == 0;
  if (cameraOpen_)
    client_.VXSetFixedPoint(0);
}

void CXOffDlg::StartTracking()
{
  // The timeout covers only the wait for the first tracked head: the tick that opens the pattern
  // stops it, and a head lost later waits in TS_LOST without a limit.
  setTrackingState(TS_START_TRACKING);
  poll_.start();
  timeout_.start();
}

bool CXOffDlg::headTracked()
{
  // Without a connection the client answers "tracked"; only the server's
  // answer counts.
  return cameraOpen_ && client_.VXGetTrackState();
}

void CXOffDlg::fullScreenWindow()
{
  const QSize screen = screenSize();
  client_.VXSetWinPos(0.0f, 0.0f, static_cast<float>(screen.width()),
                      static_cast<float>(screen.height()), kWindowFormat);
}

void CXOffDlg::makePattern()
{
  pattern_ = std::make_unique<CVantexDlg>(mode_, client_, cameraOpen_, this);
  pattern_->setGeometry(QRect(QPoint(0, 0), screenSize()));
  pattern_->showMaximized();
  pattern_->raise();
  pattern_->activateWindow();
}

void CXOffDlg::destroyPattern()
{
  pattern_.reset();
}

// Request 0 means nothing to do, 1 means connect again, and 2 means also replace a pattern on
// screen first. A 2 drops to 1 before the attempt, so if the server answers only on the third
// tick, reconnect_ goes 2, 1, 1, 0 and the pattern is remade just once.
void CXOffDlg::reconnect()
{
  if (reconnect_ == 0)
    return;
  if (reconnect_ == 2) {
    reconnect_ = 1;
    // Only a pattern on screen is made again; while the wizard still waits
    // for the first tracked head there is none to replace.
    if (pattern_) {
      // The old pattern stays alive, though hidden, until KeepAddendOf has copied its saved
      // addend. After a session lock cameraOpen_ is still false here, so the new pattern counts as
      // made without a connection.
      std::unique_ptr<CVantexDlg> previous = std::move(pattern_);
      previous->hide();
      makePattern();
      pattern_->KeepAddendOf(*previous);
    }
  }
  cameraResult_ = client_.VXInitCamera(kComFlags, kLocalServer, kPlainInitialisation);
  if (cameraResult_ != 0) {
    cameraOpen_ = false;
    return;
  }
  reconnect_ = 0;
  cameraOpen_ = true;
  client_.VXSetFixedPoint(0);
}

void CXOffDlg::OnPollTick()
{
  switch (trackingState()) {
  case TS_UNTRACKED:
    if (headTracked())
      setTrackingState(TS_START_TRACKING);
    break;
  case TS_START_TRACKING:
    // Comes before the head query, since headTracked() is false as long as cameraOpen_ is.
    reconnect();
    if (headTracked()) {
      fullScreenWindow();
      client_.VXStartIC(1);
      makePattern();
      hide();
      setTrackingState(TS_TRACKED);
      timeout_.stop();
    }
    break;
  case TS_TRACKED:
    reconnect();
    if (pattern_)
      pattern_->update();
    // Sent again on each tracked tick, so a connection that reconnect() has just made also learns
    // the window.
    fullScreenWindow();
    client_.VXStartIC(1);
    if (!headTracked())
      setTrackingState(TS_LOST);
    break;
  case TS_LOST:
    reconnect();
    if (pattern_)
      pattern_->update();
    if (headTracked())
      setTrackingState(TS_TRACKED);
    // Closed even on the tick that finds the head again; the next tick, in TS_TRACKED, opens it.
    client_.VXStartIC(0);
    break;
  case TS_SAVE:
    if (pattern_) {
      // Read before closeTuning destroys the pattern. storedAddend_ and the window title take the
      // value even when it is not written to the settings below.
      storedAddend_ = pattern_->CurrentAddend();
      setWindowTitle(
          QString::fromStdString(platform::settingsstore::formatCDecimal(storedAddend_)));
      if (!pattern_->MadeWithConnection())
        std::fprintf(stderr,
                     "Calibrix: the x-offset addend %s is not stored: the test pattern was made "
                     "without a connection to the tracking server\n",
                     platform::settingsstore::formatCDecimal(storedAddend_).c_str());
      else if (!CVantexDlg::saveXOffsetToRegistry(storedAddend_))
        std::fprintf(stderr, "Calibrix: storing the x-offset addend %s failed\n",
                     platform::settingsstore::formatCDecimal(storedAddend_).c_str());
    }
    closeTuning();
    break;
  case TS_CLOSE:
    closeTuning();
    break;
  default:
    break;
  }
}

// Common end of TS_SAVE and TS_CLOSE. It withdraws the 3D window and closes the gate before the
// wait, then shows the wizard again on its finish page. The wait blocks the user-interface thread
// for closeWaitMs milliseconds; zero or less skips it.
void CXOffDlg::closeTuning()
{
  destroyPattern();
  client_.VXSetWinPos(0.0f, 0.0f, 0.0f, 0.0f, kWindowFormat);
  client_.VXSetWinPos(0.0f, 0.0f, 0.0f, 0.0f, kNoWindowFormat);
  client_.VXStartIC(0);
  // The display controller's 3D output settles before the wizard comes back.
  if (services_.closeWaitMs > 0)
    QThread::msleep(static_cast<unsigned long>(services_.closeWaitMs));
  setTrackingState(TS_UNTRACKED);
  show();
  poll_.stop();
  ShowFinishPage();
  // If the close returns anything but 0, cameraOpen_ keeps its value, and endWizard closes the
  // connection if it still counts as open.
  if (cameraResult_ == 0 && client_.VXCloseCamera() == 0)
    cameraOpen_ = false;
}

void CXOffDlg::OnTrackingTimeout()
{
  // Polling stops before the message is shown, so no tick can open a pattern while the user reads
  // it. The connection stays as it is until endWizard.
  poll_.stop();
  timeout_.stop();
  setTrackingState(TS_UNTRACKED);
  services_.messages->ShowMessage(this, resourceManager().GetString(IDS_TRACKING_TIMEOUT));
  ShowFinishPage();
}

void CXOffDlg::OnResume()
{
  const int state = trackingState();
  // The next tick closes the tuning from these two states, and neither calls reconnect().
  if (state == TS_SAVE || state == TS_CLOSE)
    return;
  // The server ended its run when the system suspended.
  reconnect_ = 1;
  cameraOpen_ = false;
}

void CXOffDlg::OnSessionLock()
{
  // With cameraOpen_ false, headTracked() stops asking the client. Unless a reconnect is pending,
  // a pattern on screen therefore passes to TS_LOST on the next tick and stays there until the
  // session is unlocked.
  client_.VXCloseCamera();
  cameraOpen_ = false;
}

void CXOffDlg::OnSessionUnlock()
{
  reconnect_ = 2;
}

void CXOffDlg::OnSessionActiveChanged(bool active)
{
  if (active)
    OnSessionUnlock();
  else
    OnSessionLock();
}

void CXOffDlg::OnSessionEnding()
{
  poll_.stop();
  timeout_.stop();
  setTrackingState(TS_UNTRACKED);
  reject();
}

void CXOffDlg::done(int result)
{
  CDialogBase::done(result);
  endWizard();
}

void CXOffDlg::endWizard()
{
  if (ended_)
    return;
  // Set before anything is released, so system events already queued find the wizard ended, and a
  // later call from the destructor returns at once.
  ended_ = true;
  poll_.stop();
  timeout_.stop();
  // Events after the end reach no wizard.
  if (eventsFollowed_)
    for (platform::systemevents::SystemEvents* events :
         {services_.powerEvents, services_.sessionEvents})
      if (events != nullptr)
        events->setHandler({});
  destroyPattern();
  // The first test says the last connection attempt succeeded, the second that no lock, resume or
  // closeTuning has ended that connection since.
  if (cameraResult_ == 0 && cameraOpen_) {
    client_.VXCloseCamera();
    cameraOpen_ = false;
  }
}

int CXOffDlg::OnLanguageChanged()
{
  update();
  return 0;
}

int CXOffDlg::OnResourceChanged()
{
  update();
  return 0;
}

void CXOffDlg::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  DrawPage(painter);
}

void CXOffDlg::mouseMoveEvent(QMouseEvent* event)
{
  OnPageMouseMove(event->pos());
  CDialogBase::mouseMoveEvent(event);
}

void CXOffDlg::mousePressEvent(QMouseEvent* event)
{
  // The page is told of the left button only, while the base class receives presses of each
  // button.
  if (event->button() == Qt::LeftButton)
    OnPageLButtonDown(event->pos());
  CDialogBase::mousePressEvent(event);
}

void CXOffDlg::mouseReleaseEvent(QMouseEvent* event)
{
  if (event->button() == Qt::LeftButton)
    OnPageLButtonUp(event->pos());
  CDialogBase::mouseReleaseEvent(event);
}

} // namespace presenceprobe
