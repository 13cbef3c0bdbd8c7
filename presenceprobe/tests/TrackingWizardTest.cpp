/*
 * Takes the advanced wizard through a whole tuning against a fake client, a recording message
 * presenter and raised session and power events. Its pages lead to the waiting page, where polling
 * and a time-out start; a poll tick that finds the head hides the wizard and shows the pattern.
 * Enter and Escape on the pattern set the shared tracking state, and the next tick stores the
 * addend or just closes the camera. Tests call OnPollTick() themselves where a step must happen at
 * a known moment; a few let the real timers run.
 */
#include "presenceprobe/StringTable.h"
#include "presenceprobe/TrackingState.h"
#include "presenceprobe/VantexDlg.h"
#include "presenceprobe/XOffWizards.h"

#include "support/WizardFixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

namespace tracking_wizard_test {

using namespace presenceprobe;
using namespace presenceprobe_testing;
using platform::systemevents::SystemEvent;

// Both helpers hand the wizard over by unique_ptr, so it is destroyed at the end of the test body,
// before the fixture's services, client and presenter that it works with.
class TrackingWizard : public WizardFixture
{
protected:
  /// The advanced wizard, opened, on its waiting page with tracking started.
  std::unique_ptr<CXOffUIAdvance> waitingWizard()
  {
    auto wizard = std::make_unique<CXOffUIAdvance>(services);
    wizard->show();
    // Reaching the waiting page starts the poll and the time-out, so a test that shortens either
    // sets it in services before calling this.
    while (wizard->CurrentPage() < wizard->WaitingPage())
      wizard->PressMainButton();
    return wizard;
  }

  /// The wizard with the head tracked and the pattern shown.
  std::unique_ptr<CXOffUIAdvance> trackedWizard()
  {
    auto wizard = waitingWizard();
    // A single tick is enough: it finds the head, hides the wizard and makes the pattern. The gate
    // to the server is still closed after it.
    client.tracked = true;
    wizard->OnPollTick();
    return wizard;
  }

  static QSize screen() { return QGuiApplication::primaryScreen()->geometry().size(); }
  static ServerWindow fullScreenAtServer()
  {
    // Right and bottom are the last pixel, not the size: a 1920 x 1080 screen gives 1919 and 1079.
    return {0, 0, static_cast<float>(screen().width() - 1),
            static_cast<float>(screen().height() - 1), 3};
  }
};

TEST_F(TrackingWizard, OpeningConnectsSwitchesFixedPointOffAndWaitsForNothingYet)
{
  CXOffUIAdvance wizard(services);
  wizard.show();
  // The whole record is compared, so an extra call or another order fails too.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"VXInitCamera(0,4,0)", "VXSetFixedPoint(0)"}));
  EXPECT_EQ(wizard.CameraStartResult(), 0);
  EXPECT_TRUE(wizard.IsCameraOpen());
  EXPECT_EQ(trackingState(), TS_UNTRACKED);
  EXPECT_FALSE(wizard.IsPolling());
  EXPECT_FALSE(wizard.IsTimeoutPending());
}

TEST_F(TrackingWizard, TrackedWithinTheTimeOutTheWizardHidesAndThePatternFillsTheScreen)
{
  auto wizard = waitingWizard();
  EXPECT_EQ(trackingState(), TS_START_TRACKING);
  EXPECT_TRUE(wizard->IsPolling());
  EXPECT_TRUE(wizard->IsTimeoutPending());
  wizard->OnPollTick();
  EXPECT_EQ(wizard->Pattern(), nullptr);

  client.tracked = true;
  wizard->OnPollTick();
  ASSERT_NE(wizard->Pattern(), nullptr);
  EXPECT_EQ(trackingState(), TS_TRACKED);
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_TRUE(wizard->Pattern()->isVisible());
  EXPECT_EQ(wizard->Pattern()->geometry(), QRect(QPoint(0, 0), screen()));
  EXPECT_EQ(wizard->Pattern()->Mode(), 2);
  EXPECT_FALSE(wizard->IsTimeoutPending());
  grabPicture(*wizard->Pattern());

  // The gate was still closed when the first tracked tick set the window: the
  // full screen reaches the server from the second tick on.
  EXPECT_TRUE(client.serverWindows.empty());
  wizard->OnPollTick();
  ASSERT_EQ(client.serverWindows.size(), 1u);
  EXPECT_EQ(client.serverWindows[0], fullScreenAtServer());
  wizard->OnPollTick();
  EXPECT_EQ(client.serverWindows.size(), 2u);
}

TEST_F(TrackingWizard, TheTimeOutNeverFiresOnceTheHeadIsTracked)
{
  services.pollIntervalMs = 10;
  services.trackingTimeoutMs = 300;
  client.tracked = true;
  auto wizard = waitingWizard();
  // The first tick finds the head before any timer can run.
  wizard->OnPollTick();
  ASSERT_NE(wizard->Pattern(), nullptr);
  // Well past the time-out, with the poll running all along.
  QTest::qWait(900);
  // 900 ms is three times the time-out: a timer left running by the first tick would have shown
  // its message by now.
  EXPECT_TRUE(presenter.messages.empty());
  EXPECT_EQ(trackingState(), TS_TRACKED);
  EXPECT_EQ(wizard->CurrentPage(), wizard->WaitingPage());
  EXPECT_FALSE(wizard->IsTimeoutPending());
}

TEST_F(TrackingWizard, NeverTrackedTheTimeOutShowsItsMessageAndTheFinishPage)
{
  services.pollIntervalMs = 10;
  services.trackingTimeoutMs = 200;
  auto wizard = waitingWizard();
  // Runs the event loop, so the wizard's own timers do the work; the long limit only leaves room
  // for a slow machine, and the wait ends with the first message.
  QTRY_VERIFY_WITH_TIMEOUT(!presenter.messages.empty(), 30000);
  ASSERT_EQ(presenter.messages.size(), 1u);
  EXPECT_EQ(presenter.messages[0].text,
            QStringLiteral(
                "Head Tracking Timeout. please check your light environment and start again."));
  EXPECT_EQ(presenter.messages[0].owner.data(), wizard.get());
  EXPECT_EQ(wizard->CurrentPage(), wizard->PageCount() - 1);
  EXPECT_EQ(trackingState(), TS_UNTRACKED);
  EXPECT_FALSE(wizard->IsPolling());
  EXPECT_EQ(wizard->Pattern(), nullptr);
  // The connection stays until the wizard closes.
  EXPECT_EQ(client.closeCount, 0);
  grabPicture(*wizard);
  wizard->reject();
  EXPECT_EQ(client.closeCount, 1);
}

TEST_F(TrackingWizard, LosingTheHeadKeepsThePatternAndClosesThe3DOutputOnEveryTickUntilItIsBack)
{
  auto wizard = trackedWizard();
  CVantexDlg* pattern = wizard->Pattern();
  client.tracked = false;
  wizard->OnPollTick();
  EXPECT_EQ(trackingState(), TS_LOST);
  client.calls.clear();
  for (int tick = 0; tick < 3; ++tick)
    wizard->OnPollTick();
  EXPECT_EQ(client.count("VXStartIC(0)"), 3);
  EXPECT_EQ(client.count("VXStartIC(1)"), 0);
  EXPECT_EQ(wizard->Pattern(), pattern);
  EXPECT_TRUE(pattern->isVisible());

  client.tracked = true;
  client.calls.clear();
  wizard->OnPollTick();
  EXPECT_EQ(trackingState(), TS_TRACKED);
  EXPECT_EQ(client.count("VXStartIC(0)"), 1); // in the tick that found the head as well
  // The tick that finds the head changes the state; the one after it opens the output.
  wizard->OnPollTick();
  EXPECT_EQ(client.count("VXStartIC(1)"), 1);
}

TEST_F(TrackingWizard, ClosingSendsBothEmptyWindowsBeforeTheGateClosesThenClosesTheCamera)
{
  auto wizard = trackedWizard();
  // This second tick opens the gate. With the first alone it would still be closed, and the empty
  // windows of the close could not reach the server.
  wizard->OnPollTick();
  QTest::keyClick(wizard->Pattern(), Qt::Key_Escape);
  EXPECT_EQ(trackingState(), TS_CLOSE);
  client.calls.clear();
  client.serverWindows.clear();
  wizard->OnPollTick();
  // A "server:" entry follows a VXSetWinPos that got through the gate. With VXStartIC(0) any
  // earlier these entries would be missing, and the server would keep the full-screen window.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"VXSetWinPos(0,0,0)", "server:VXSetWindowsPos",
                                                    "VXSetWinPos(0,0,4)", "server:VXSetWindowsPos",
                                                    "VXStartIC(0)", "VXCloseCamera"}));
  EXPECT_EQ(client.serverWindows, (std::vector<ServerWindow>{{0, 0, 0, 0, 3}, {0, 0, 0, 0, 0}}));
  EXPECT_EQ(wizard->Pattern(), nullptr);
  EXPECT_TRUE(wizard->isVisible());
  EXPECT_FALSE(wizard->IsPolling());
  EXPECT_FALSE(wizard->IsCameraOpen());
  EXPECT_EQ(trackingState(), TS_UNTRACKED);
  EXPECT_EQ(wizard->CurrentPage(), wizard->PageCount() - 1);
}

TEST_F(TrackingWizard,
       LockClosesTheCameraAndUnlockMakesThePatternAgainWithTheSavedAddendAndReconnects)
{
  // Set before the pattern is made, which takes it as both its current and its saved addend.
  client.serverAddend = 0.5f;
  auto wizard = trackedWizard();
  QTest::keyClick(wizard->Pattern(), Qt::Key_Right);
  QTest::keyClick(wizard->Pattern(), Qt::Key_Right);
  const CVantexDlg* first = wizard->Pattern();
  EXPECT_FLOAT_EQ(first->CurrentAddend(), 0.7f);

  raise(session, SystemEvent::SessionLock);
  EXPECT_EQ(client.closeCount, 1);
  EXPECT_FALSE(client.connected);
  EXPECT_FALSE(wizard->IsCameraOpen());
  // The server, started again, reads the stored addend.
  client.serverAddend = 0.5f;

  raise(session, SystemEvent::SessionUnlock);
  // An unlock asks for 2: a new pattern and a connection. A failed connection leaves 1, the value
  // a resume sets too, for the connection alone.
  EXPECT_EQ(wizard->ReconnectRequest(), 2);
  const int inits = client.initCount;
  wizard->OnPollTick();
  ASSERT_NE(wizard->Pattern(), nullptr);
  EXPECT_NE(wizard->Pattern(), first);
  EXPECT_TRUE(wizard->Pattern()->isVisible());
  EXPECT_EQ(wizard->Pattern()->geometry(), QRect(QPoint(0, 0), screen()));
  // 0.5 and not the 0.7 reached before the lock: the saved addend is carried over, the unsaved
  // steps are not.
  EXPECT_EQ(wizard->Pattern()->SavedAddend(), 0.5f);
  // Made before the connection: it starts from the saved addend, not the
  // client's no-server answer of 100.
  EXPECT_EQ(wizard->Pattern()->CurrentAddend(), 0.5f);
  EXPECT_EQ(client.initCount, inits + 1);
  EXPECT_TRUE(wizard->IsCameraOpen());
  EXPECT_EQ(wizard->ReconnectRequest(), 0);

  // Escape restores the addend from before the tuning.
  QTest::keyClick(wizard->Pattern(), Qt::Key_Right);
  EXPECT_FLOAT_EQ(client.serverAddend, 0.6f);
  QTest::keyClick(wizard->Pattern(), Qt::Key_Escape);
  EXPECT_EQ(client.serverAddend, 0.5f);
}

TEST_F(TrackingWizard, AFailedReconnectIsTriedAgainOnEveryTick)
{
  auto wizard = trackedWizard();
  raise(session, SystemEvent::SessionLock);
  client.serverAvailable = false;
  raise(session, SystemEvent::SessionUnlock);
  const int inits = client.initCount;
  for (int tick = 0; tick < 3; ++tick)
    wizard->OnPollTick();
  // One attempt in each of the three ticks; the request has fallen from 2 to 1 and stays there
  // until a connection succeeds.
  EXPECT_EQ(client.initCount, inits + 3);
  EXPECT_EQ(wizard->ReconnectRequest(), 1);
  EXPECT_EQ(wizard->CameraStartResult(), 101);
  EXPECT_FALSE(wizard->IsCameraOpen());
  // Without a connection the client says "tracked"; the wizard does not believe it.
  EXPECT_EQ(trackingState(), TS_LOST);
  client.serverAvailable = true;
  // client.tracked is still true from trackedWizard(), so this one tick both reconnects and
  // returns to the tracked state.
  wizard->OnPollTick();
  EXPECT_EQ(wizard->ReconnectRequest(), 0);
  EXPECT_TRUE(wizard->IsCameraOpen());
  EXPECT_EQ(trackingState(), TS_TRACKED);
}

TEST_F(TrackingWizard, AnUnlockWhileWaitingReconnectsButMakesNoPattern)
{
  auto wizard = waitingWizard();
  raise(session, SystemEvent::SessionLock);
  raise(session, SystemEvent::SessionUnlock);
  wizard->OnPollTick();
  // No pattern was there before the lock, so the unlock has none to make again; the wizard goes on
  // waiting for a head.
  EXPECT_EQ(wizard->Pattern(), nullptr);
  EXPECT_TRUE(wizard->IsCameraOpen());
  EXPECT_EQ(trackingState(), TS_START_TRACKING);
}

TEST_F(TrackingWizard, AResumeRequestsAReconnectExceptWhileSavingOrClosing)
{
  auto wizard = trackedWizard();
  raise(power, SystemEvent::Suspend); // the server ends its run; the wizard waits for the resume
  EXPECT_EQ(wizard->ReconnectRequest(), 0);
  raise(power, SystemEvent::Resume);
  EXPECT_EQ(wizard->ReconnectRequest(), 1);
  // The resume itself gives up the old connection; the next tick makes the new one.
  EXPECT_FALSE(wizard->IsCameraOpen());
  wizard->OnPollTick();
  EXPECT_EQ(wizard->ReconnectRequest(), 0);
  EXPECT_TRUE(wizard->IsCameraOpen());

  for (const int state : {TS_SAVE, TS_CLOSE}) {
    // Set by hand in place of Enter or Escape. The tick due in these states ends the tuning, so
    // the open camera is left for it to close.
    setTrackingState(state);
    raise(power, SystemEvent::Resume);
    EXPECT_EQ(wizard->ReconnectRequest(), 0) << state;
    EXPECT_TRUE(wizard->IsCameraOpen()) << state;
  }
}

TEST_F(TrackingWizard, TheEndOfTheSessionClosesTheWizardAsCancel)
{
  auto wizard = trackedWizard();
  // No tick follows: the event alone has to drop the pattern, stop the poll and close the camera.
  raise(session, SystemEvent::SessionEnd);
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(trackingState(), TS_UNTRACKED);
  EXPECT_EQ(wizard->Pattern(), nullptr);
  EXPECT_FALSE(wizard->IsPolling());
  EXPECT_EQ(client.closeCount, 1);
}

TEST_F(TrackingWizard, ClosingTheWizardWhileThePatternShowsDestroysThePatternAndClosesTheCamera)
{
  auto wizard = trackedWizard();
  QTest::mouseClick(wizard.get(), Qt::LeftButton, Qt::NoModifier,
                    wizard->CloseButtonRect().center());
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
  EXPECT_EQ(wizard->Pattern(), nullptr);
  EXPECT_EQ(client.closeCount, 1);
  EXPECT_FALSE(client.connected);
  // The cursor came back with the pattern's end.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // Nothing more reaches it once it is closed.
  raise(session, SystemEvent::SessionLock);
  raise(power, SystemEvent::Resume);
  EXPECT_EQ(client.closeCount, 1);
  EXPECT_EQ(wizard->ReconnectRequest(), 0);
  // The close already released the camera, so the destructor must not close it a second time.
  wizard.reset();
  EXPECT_EQ(client.closeCount, 1);
}

TEST_F(TrackingWizard, TheConsoleLeavingAndComingBackActsAsLockAndUnlock)
{
  auto wizard = trackedWizard();
  // Losing the console closes the camera as a lock does, and its return raises the same request of
  // 2.
  raise(session, SystemEvent::SessionInactive);
  EXPECT_EQ(client.closeCount, 1);
  EXPECT_FALSE(wizard->IsCameraOpen());
  raise(session, SystemEvent::SessionActive);
  EXPECT_EQ(wizard->ReconnectRequest(), 2);
}

TEST_F(TrackingWizard, EnterStoresTheAddendAsTextAlsoUnderAGermanLocale)
{
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // German writes 0,300: both the C library and Qt are switched, since either one could put a
  // comma into the text.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  auto wizard = trackedWizard();
  for (int press = 0; press < 3; ++press)
    QTest::keyClick(wizard->Pattern(), Qt::Key_Right);
  QTest::keyClick(wizard->Pattern(), Qt::Key_Enter);
  EXPECT_EQ(trackingState(), TS_SAVE);
  EXPECT_TRUE(settingsFile().isNull()); // stored by the next tick
  // Starts after the key press, so only the storing tick is recorded. TestMain's message handler
  // drops the platform's own notes, which would otherwise count as a warning.
  testing::internal::CaptureStderr();
  wizard->OnPollTick();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string());
  EXPECT_EQ(settingsFile(), QByteArray("xoffadd=0.300\n"));
  // Exact: three steps of 0.1f from 0 round to 0.3f in float, the same value that the text 0.300
  // stands for.
  EXPECT_EQ(wizard->StoredAddend(), 0.3f);
  EXPECT_EQ(wizard->windowTitle(), QStringLiteral("0.300"));
  // Then everything of the close.
  EXPECT_EQ(wizard->Pattern(), nullptr);
  EXPECT_EQ(trackingState(), TS_UNTRACKED);
  EXPECT_EQ(client.closeCount, 1);
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_ALL, saved.c_str());
  if (!german)
    GTEST_SKIP()
        << "no de_DE.UTF-8 locale here (scripts/install-deps makes one): the C locale only";
}

TEST_F(TrackingWizard, EscapeAfterSomePressesWritesNothing)
{
  auto wizard = trackedWizard();
  QTest::keyClick(wizard->Pattern(), Qt::Key_Left);
  QTest::keyClick(wizard->Pattern(), Qt::Key_Left);
  QTest::keyClick(wizard->Pattern(), Qt::Key_Escape);
  // Escape has already sent the saved 0.0 back at this point; the tick that follows only closes.
  EXPECT_EQ(client.serverAddend, 0.0f);
  wizard->OnPollTick();
  EXPECT_TRUE(settingsFile().isNull());
  EXPECT_EQ(wizard->CurrentPage(), wizard->PageCount() - 1);
}

TEST_F(TrackingWizard, AFailedStoreIsReportedAndTheTuningEndsAsUsual)
{
  QFile blocker(config.path() + QStringLiteral("/Vantex"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the settings folder should be
  blocker.close();
  auto wizard = trackedWizard();
  QTest::keyClick(wizard->Pattern(), Qt::Key_Right);
  QTest::keyClick(wizard->Pattern(), Qt::Key_Return);
  testing::internal::CaptureStderr();
  wizard->OnPollTick();
  const std::string warning = testing::internal::GetCapturedStderr();
  // A failed store does not hold the wizard open: the warning goes to stderr and the same tick
  // goes on to close as usual.
  EXPECT_NE(warning.find("storing the x-offset addend 0.100 failed"), std::string::npos) << warning;
  EXPECT_EQ(trackingState(), TS_UNTRACKED);
  EXPECT_EQ(wizard->CurrentPage(), wizard->PageCount() - 1);
}

TEST_F(TrackingWizard, APatternMadeWithoutAConnectionNeverStoresItsAddend)
{
  auto wizard = trackedWizard();
  raise(session, SystemEvent::SessionLock);
  client.serverAvailable = false;
  raise(session, SystemEvent::SessionUnlock);
  wizard->OnPollTick(); // the pattern is made again, the reconnect fails
  ASSERT_NE(wizard->Pattern(), nullptr);
  // Made in the tick above before its connection attempt, while the client was still without a
  // server.
  EXPECT_FALSE(wizard->Pattern()->MadeWithConnection());
  QTest::keyClick(wizard->Pattern(), Qt::Key_Return);
  testing::internal::CaptureStderr();
  wizard->OnPollTick();
  const std::string warning = testing::internal::GetCapturedStderr();
  // Return would normally store at this tick; the pattern's missing connection prevents it, and a
  // warning says so.
  EXPECT_TRUE(settingsFile().isNull());
  EXPECT_NE(warning.find("without a connection"), std::string::npos) << warning;
}

TEST_F(TrackingWizard, WithoutAConnectionNoHeadCountsAsTrackedAndTheTimeOutEndsTheWait)
{
  // The client answers as the real one does without a server: "tracked" and an addend of 100.
  client.serverAvailable = false;
  auto wizard = waitingWizard();
  EXPECT_EQ(wizard->CameraStartResult(), 101);
  EXPECT_FALSE(wizard->IsCameraOpen());
  for (int tick = 0; tick < 5; ++tick)
    wizard->OnPollTick();
  EXPECT_EQ(wizard->Pattern(), nullptr);
  EXPECT_EQ(trackingState(), TS_START_TRACKING);
  // The addend was never asked for, so the client's 100 cannot have entered the tuning.
  EXPECT_EQ(client.count("VXGetxoffadd"), 0);
  wizard->OnTrackingTimeout();
  ASSERT_EQ(presenter.messages.size(), 1u);
  EXPECT_EQ(presenter.messages[0].text, resources.manager().GetString(IDS_TRACKING_TIMEOUT));
  EXPECT_EQ(wizard->CurrentPage(), wizard->PageCount() - 1);
  // Closing calls no VXCloseCamera for a camera never opened.
  wizard->reject();
  EXPECT_EQ(client.closeCount, 0);
}

} // namespace tracking_wizard_test
