#pragma once
// The tracking wizard: the base of the three tuning wizards. It connects to
// the tracking server when it opens, waits (after StartTracking) for the
// viewer's head to be tracked, then opens the display's 3D output and shows
// the full-screen test pattern, follows the head's losses and returns, and at
// the end stores the confirmed x-offset addend or leaves the old one. It
// follows suspend and resume, session lock and unlock, and the end of the
// session. The pages are the subclasses'.
//
// The server's track state is trusted only while the wizard holds a
// connection: without one the client answers "tracked".
//
// Bound to the user-interface thread.

#include "presenceprobe/DialogBase.h"

#include <QPoint>
#include <QTimer>

#include <memory>

class QPainter;

namespace platform::systemevents {
class SystemEvents;
enum class SystemEvent;
} // namespace platform::systemevents

namespace presenceprobe {

class CVantexDlg;
class MessagePresenter;
class TrackingClient;

/// What a wizard talks to, and its times.
struct WizardServices
{
  TrackingClient* client = nullptr;
  MessagePresenter* messages = nullptr;
  /// Suspend and resume; none: the wizard hears none.
  platform::systemevents::SystemEvents* powerEvents = nullptr;
  /// Lock, unlock, console changes and the session's end; none: the wizard hears none.
  platform::systemevents::SystemEvents* sessionEvents = nullptr;
  /// The poll of the track state.
  int pollIntervalMs = 50;
  /// The wait for a tracked head.
  int trackingTimeoutMs = 15000;
  /// The pause after the pattern closes, before the wizard shows again.
  int closeWaitMs = 1000;
};

/// The libParallaxa.so client and message boxes; the system events are the
/// caller's to make (they live on its thread).
WizardServices defaultWizardServices();

class CXOffDlg : public CDialogBase
{
  Q_OBJECT

public:
  /// The wizards' template id.
  static constexpr int kTemplateId = 6000;

  explicit CXOffDlg(const WizardServices& services, QWidget* parent = nullptr);
  ~CXOffDlg() override;

  /// Starts the wait for a tracked head: the poll and the time-out.
  void StartTracking();

  /// 0 basic, 1 intermediate, 2 advanced.
  int Mode() const;
  /// The pattern while it exists.
  CVantexDlg* Pattern() const;
  float StoredAddend() const;
  int CameraStartResult() const;
  bool IsCameraOpen() const;
  /// 0 none, 1 reconnect, 2 reconnect and make the pattern again.
  int ReconnectRequest() const;
  bool IsPolling() const;
  bool IsTimeoutPending() const;

  /// One tick of the poll, as its timer runs it.
  void OnPollTick();
  /// The time-out, as its timer runs it.
  void OnTrackingTimeout();

  /// Power and session events, as the system events deliver them.
  void OnSystemEvent(platform::systemevents::SystemEvent event);
  void OnResume();
  void OnSessionLock();
  void OnSessionUnlock();
  void OnSessionActiveChanged(bool active);
  void OnSessionEnding();

  void done(int result) override;

protected:
  virtual void InitPages() = 0;
  virtual void DrawPage(QPainter& painter) = 0;
  virtual void OnPageMouseMove(const QPoint& point) = 0;
  virtual void OnPageLButtonDown(const QPoint& point) = 0;
  virtual void OnPageLButtonUp(const QPoint& point) = 0;
  /// Goes to the last page after the tuning ended or timed out.
  virtual void ShowFinishPage() = 0;

  void OnInitDialog() override;
  int OnLanguageChanged() override;
  int OnResourceChanged() override;

  void SetMode(int mode);

  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  bool headTracked();
  void reconnect();
  void connectCamera();
  void makePattern();
  void destroyPattern();
  void fullScreenWindow();
  void closeTuning();
  void endWizard();
  void connectSystemEvents();

  WizardServices services_;
  TrackingClient& client_;
  std::unique_ptr<CVantexDlg> pattern_;
  float storedAddend_ = 0.0f;
  int cameraResult_ = -1;
  bool cameraOpen_ = false;
  int reconnect_ = 0;
  int mode_ = 0;
  bool ended_ = false;
  bool eventsFollowed_ = false;
  QTimer poll_;
  QTimer timeout_;
};

} // namespace presenceprobe
