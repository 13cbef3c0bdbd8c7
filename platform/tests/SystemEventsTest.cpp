// The logind back end over a bus of the test's own, where a small fake of
// logind answers Inhibit and sends PrepareForSleep.

#include "platform/systemevents/SystemEvents.h"
#include "platform/systemevents/TerminationSignals.h"
#include "platform/systemevents/fake/FakeSystemEvents.h"

#include "platform/dbus/testing/PrivateBus.h"
#include "platform/dbus/testing/RunEventsUntil.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusUnixFileDescriptor>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace system_events_test {

using namespace platform::systemevents;
using platform::dbus::testing::PrivateBus;

// Logind's manager as far as the back end uses it. Runs on a thread of its
// own, so that the back end's blocking call finds it answering.
class FakeLogind : public QObject, protected QDBusContext
{
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
  // The read ends stay open as long as the fake lives, because polling them is how it learns that
  // an inhibitor was let go.
  ~FakeLogind() override
  {
    for (int fd : _readEnds)
      ::close(fd);
  }

  // Set it before the back end asks, since Inhibit reads it on the fake's own thread.
  bool refuse = false;

  // Returns a copy made under the lock, because the slots add to the list on another thread while
  // a test looks at it.
  std::vector<std::string> requests()
  {
    std::lock_guard lock(_mutex);
    return _requests;
  }
  /// Whether the last inhibitor's descriptor is closed by every holder.
  bool lastInhibitorReleased()
  {
    std::lock_guard lock(_mutex);
    if (_readEnds.empty())
      return false;
    // Nothing is ever written to the pipe, so an event on the read end means that the last write
    // end was closed. The timeout of 0 makes this a look, not a wait; callers repeat it through
    // waitFor.
    pollfd p{_readEnds.back(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN));
  }

  /// The session GetSession answers for "auto"; empty: none.
  QString autoSession = QStringLiteral("/org/freedesktop/login1/session/_7");

  std::vector<std::string> sessionRequests()
  {
    std::lock_guard lock(_mutex);
    return _sessionRequests;
  }

public Q_SLOTS:
  // Notes the id before answering, so refused requests are listed too. "auto" works while
  // autoSession is set, "c3" always, and any other id gets the error.
  QDBusObjectPath GetSession(const QString& id)
  {
    std::lock_guard lock(_mutex);
    _sessionRequests.push_back(id.toStdString());
    if (id == QStringLiteral("auto") && !autoSession.isEmpty())
      return QDBusObjectPath(autoSession);
    if (id == QStringLiteral("c3"))
      return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c3"));
    // Once an error reply is sent, Qt D-Bus ignores the slot's return value, so the empty path
    // below never reaches the caller.
    sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), QStringLiteral("no session"));
    return {};
  }

  // Hands out the write end of a new pipe, as logind does: the inhibitor lasts until every copy of
  // that descriptor is closed. The four arguments are noted as one text joined by slashes, even
  // when the request is refused.
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode)
  {
    std::lock_guard lock(_mutex);
    _requests.push_back((what + QLatin1Char('/') + who + QLatin1Char('/') + why +
                         QLatin1Char('/') + mode)
                            .toStdString());
    if (refuse) {
      sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                     QStringLiteral("not allowed"));
      return {};
    }
    int fds[2];
    // O_CLOEXEC keeps both ends out of programs started later, which would otherwise hold the
    // inhibitor open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return {};
    _readEnds.push_back(fds[0]);
    // The fake has to close its own write end after this, or the pipe would never hang up, whoever
    // else let go.
    QDBusUnixFileDescriptor handed(fds[1]); // a copy of the descriptor
    ::close(fds[1]);
    return handed;
  }

private:
  // Guards the three lists below, which the slots fill on the fake's thread and the tests read on
  // theirs.
  std::mutex _mutex;
  std::vector<std::string> _sessionRequests;
  std::vector<std::string> _requests;
  // One read end for each inhibitor granted, the newest last.
  std::vector<int> _readEnds;
};

// Logind's session object as far as the session events read it: its Active property.
class FakeSession : public QObject
{
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
  Q_PROPERTY(bool Active READ active)
public:
  // This is the state the back end starts from, so a first report of Active as true is no change
  // and gives no event.
  bool active() const { return true; }
};

// Runs the event loop of the calling thread while it waits, since events reach the handler only
// through that loop.
bool waitFor(const std::function<bool()>& done)
{
  return platform::dbus::testing::runEventsUntil(done, std::chrono::seconds(30));
}

// Joins a private bus, the fake logind on a connection and thread of its own, and the back end
// under test, which gets the bus only by its address. Tests send signals through the fake's
// connection and wait on the main thread for the handler to be called.
class LogindBackEnd : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(bus.running()) << bus.error();
    logindBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                              QStringLiteral("fake_logind"));
    ASSERT_TRUE(logindBus.isConnected());
    // Qt D-Bus runs an object's slots in the thread the object lives in. Were that the test's
    // thread, a blocking call from the back end would wait for an answer that the same thread has
    // to give.
    logind.moveToThread(&logindThread);
    logindThread.start();
    ASSERT_TRUE(logindBus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                         QDBusConnection::ExportAllSlots));
    session.moveToThread(&logindThread);
    for (const char* path : {"/org/freedesktop/login1/session/_7", "/org/freedesktop/login1/session/c3"})
      ASSERT_TRUE(logindBus.registerObject(QString::fromLatin1(path), &session,
                                           QDBusConnection::ExportAllProperties));
    // The service name is taken last, so whoever finds logind on the bus also finds its objects.
    ASSERT_TRUE(logindBus.registerService(QStringLiteral("org.freedesktop.login1")));
  }
  void TearDown() override
  {
    // The objects leave the bus first, so that no new call reaches them. The thread must then have
    // ended before the members go, because destroying a running QThread aborts the program.
    logindBus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    logindBus.unregisterObject(QStringLiteral("/org/freedesktop/login1/session/_7"));
    logindBus.unregisterObject(QStringLiteral("/org/freedesktop/login1/session/c3"));
    logindThread.quit();
    logindThread.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake_logind"));
  }

  // The log function refers to the fixture's log, so the back end must not outlive the fixture;
  // the tests keep it in a local variable.
  std::unique_ptr<SystemEvents> backEnd()
  {
    return makeLogindEvents([this](const std::string& line) { log.push_back(line); },
                            bus.address());
  }

  std::unique_ptr<SystemEvents> sessionBackEnd()
  {
    return makeSessionEvents([this](const std::string& line) { log.push_back(line); },
                             bus.address());
  }

  void sendSessionSignal(const QString& path, const QString& member)
  {
    ASSERT_TRUE(logindBus.send(
        QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.login1.Session"), member)));
  }
  void sendActive(const QString& path, bool active)
  {
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries the interface's name, the changed properties with their values,
    // and the names of properties that changed without a value, here none.
    signal << QStringLiteral("org.freedesktop.login1.Session")
           << QVariantMap{{QStringLiteral("Active"), active}} << QStringList();
    ASSERT_TRUE(logindBus.send(signal));
  }

  // logind sends true before the machine sleeps and false after it wakes.
  void sendPrepareForSleep(bool start)
  {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    ASSERT_TRUE(logindBus.send(signal));
  }

  // QCoreApplication keeps references to argc and argv, so they are members declared before it and
  // outlive it.
  int argc = 1;
  char name[8] = "test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  PrivateBus bus;
  QDBusConnection logindBus{QString()};
  QThread logindThread;
  FakeLogind logind;
  FakeSession session;
  std::vector<std::string> log;
};

TEST_F(LogindBackEnd, PrepareForSleepBecomesSuspendAndResumeOnTheOwnersThread)
{
  auto events = backEnd();
  std::vector<SystemEvent> seen;
  std::vector<Qt::HANDLE> threads;
  // Notes the thread of each call as well, since the handler has to run on the thread that owns
  // the back end, whichever thread receives the signal.
  events->setHandler([&](SystemEvent e) {
    seen.push_back(e);
    threads.push_back(QThread::currentThreadId());
  });
  // The subscription reaches the bus before the signal does: a call from the
  // same connection is answered after the match rule went in.
  ASSERT_TRUE(events->takeInhibitor({"sleep", "ViewHub", "tracking teardown", "delay"}));
  sendPrepareForSleep(true);
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  sendPrepareForSleep(false);
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<SystemEvent>{SystemEvent::Suspend, SystemEvent::Resume}));
  for (Qt::HANDLE t : threads)
    EXPECT_EQ(t, QThread::currentThreadId());
  EXPECT_TRUE(log.empty());
}

TEST_F(LogindBackEnd, AnInhibitorIsHeldUntilReleased)
{
  auto events = backEnd();
  EXPECT_FALSE(events->holdsInhibitor());
  ASSERT_TRUE(events->takeInhibitor({"sleep", "ViewHub", "tracking teardown", "delay"}));
  EXPECT_TRUE(events->holdsInhibitor());
  // A second take while one is held succeeds without asking logind, so the list below has one
  // request, with the first one's arguments.
  EXPECT_TRUE(events->takeInhibitor({"sleep", "other", "again", "delay"})) << "the first stays";
  EXPECT_EQ(logind.requests(), (std::vector<std::string>{"sleep/ViewHub/tracking teardown/delay"}));
  EXPECT_FALSE(logind.lastInhibitorReleased());
  events->releaseInhibitor();
  EXPECT_FALSE(events->holdsInhibitor());
  // The bus library lets go of its copies of the reply on its own thread.
  EXPECT_TRUE(waitFor([&] { return logind.lastInhibitorReleased(); }));
  // Taken again, it goes with the back end.
  ASSERT_TRUE(events->takeInhibitor({"sleep", "ViewHub", "tracking teardown", "delay"}));
  // The fake now looks at the second pipe; the first has already hung up.
  EXPECT_FALSE(logind.lastInhibitorReleased());
  events.reset();
  EXPECT_TRUE(waitFor([&] { return logind.lastInhibitorReleased(); }));
}

TEST_F(LogindBackEnd, ARefusedInhibitorIsLogged)
{
  logind.refuse = true;
  auto events = backEnd();
  EXPECT_FALSE(events->takeInhibitor({"sleep", "ViewHub", "tracking teardown", "delay"}));
  EXPECT_FALSE(events->holdsInhibitor());
  // The one line carries the text of the bus error, so the log tells why logind refused.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("not allowed"), std::string::npos) << log[0];
}

TEST_F(LogindBackEnd, TheOwnSessionsLockUnlockAndConsoleChangesBecomeSessionEvents)
{
  auto events = sessionBackEnd();
  std::vector<SystemEvent> seen;
  events->setHandler([&](SystemEvent e) { seen.push_back(e); });
  // The session is looked up while the back end is built, before any event loop runs.
  EXPECT_EQ(logind.sessionRequests(), std::vector<std::string>{"auto"});
  const QString own = QStringLiteral("/org/freedesktop/login1/session/_7");
  // The other session's Lock goes first: if it were let through, it would arrive before the own
  // one and spoil the list checked below.
  sendSessionSignal(QStringLiteral("/org/freedesktop/login1/session/c3"), QStringLiteral("Lock"));
  sendSessionSignal(own, QStringLiteral("Lock"));
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  sendSessionSignal(own, QStringLiteral("Unlock"));
  // The session was active: only a change counts.
  sendActive(own, true);
  // Of the four reports of Active only two are changes: true to false here, and false to true at
  // the end. With Lock and Unlock that makes four events.
  sendActive(own, false);
  sendActive(own, false);
  sendActive(own, true);
  ASSERT_TRUE(waitFor([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen, (std::vector<SystemEvent>{SystemEvent::SessionLock, SystemEvent::SessionUnlock,
                                            SystemEvent::SessionInactive,
                                            SystemEvent::SessionActive}));
  // The session back end grants no inhibitors: it answers false and logs nothing.
  EXPECT_FALSE(events->takeInhibitor({"sleep", "Calibrix", "none", "delay"}));
  EXPECT_TRUE(log.empty());
}

TEST_F(LogindBackEnd, WithoutAnAutoSessionTheEnvironmentsSessionIsFollowed)
{
  // The fake now refuses "auto", which leaves the session named by XDG_SESSION_ID.
  logind.autoSession.clear();
  ::setenv("XDG_SESSION_ID", "c3", 1);
  auto events = sessionBackEnd();
  std::vector<SystemEvent> seen;
  events->setHandler([&](SystemEvent e) { seen.push_back(e); });
  EXPECT_EQ(logind.sessionRequests(), (std::vector<std::string>{"auto", "c3"}));
  sendSessionSignal(QStringLiteral("/org/freedesktop/login1/session/c3"), QStringLiteral("Unlock"));
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], SystemEvent::SessionUnlock);

  ::unsetenv("XDG_SESSION_ID");
  log.clear();
  // The first back end has to go before the next is made. Two at a time would log that another one
  // follows SIGTERM, and the count of one line would not hold.
  events.reset();
  events = sessionBackEnd();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("no session"), std::string::npos) << log[0];
}

TEST_F(LogindBackEnd, SigtermIsTheEndOfTheSessionWhileTheSessionEventsLive)
{
  // Ignoring SIGTERM gives the test a known earlier handling to find again at the end, and one
  // that differs from the default.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before), 0);
  {
    auto events = sessionBackEnd();
    // One object at a time follows SIGTERM.
    auto second = sessionBackEnd();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("another"), std::string::npos) << log[0];
    // The end of the one that was turned away must not disturb the first, which still has to
    // receive the signal raised below.
    second.reset();
    std::vector<SystemEvent> seen;
    events->setHandler([&](SystemEvent e) { seen.push_back(e); });
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Through the event loop, not inside the signal handler.
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<SystemEvent>{SystemEvent::SessionEnd});
  }
  // Its end gives SIGTERM its earlier handling back.
  struct sigaction after {};
  // One call does both: it puts back the handling from before the test and reports in after what
  // the back end left behind.
  ASSERT_EQ(::sigaction(SIGTERM, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(LogindWithoutBus, ReportsNothingAndSaysSoOnce)
{
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::vector<std::string> log;
  // No socket exists at this address, so the connection fails at once and the back end has to live
  // without a bus.
  auto events = makeLogindEvents([&](const std::string& line) { log.push_back(line); },
                                 "unix:path=/nonexistent/pk-no-bus");
  int seen = 0;
  events->setHandler([&](SystemEvent) { ++seen; });
  EXPECT_FALSE(events->takeInhibitor({"sleep", "ViewHub", "tracking teardown", "delay"}));
  EXPECT_FALSE(events->holdsInhibitor());
  events->releaseInhibitor();
  // Gives an event that was wrongly queued the chance to show up before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, 0);
  // Only one line, although taking an inhibitor failed as well.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("no system bus"), std::string::npos) << log[0];
}

TEST(TerminationSignals, SigtermAndSigintReachTheLoopAndGetTheirHandlingBackAtTheEnd)
{
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction termBefore {};
  struct sigaction intBefore {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &termBefore), 0);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &intBefore), 0);
  {
    std::vector<std::string> log;
    std::vector<TerminationSignal> seen;
    TerminationSignals signals({TerminationSignal::Terminate, TerminationSignal::Interrupt},
                               [&](TerminationSignal s) { seen.push_back(s); },
                               [&](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(signals.following());
    // Overlaps the first object in SIGINT alone, which is enough for it to be turned away.
    TerminationSignals second({TerminationSignal::Interrupt}, {},
                              [&](const std::string& line) { log.push_back(line); });
    EXPECT_FALSE(second.following());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("another"), std::string::npos) << log[0];

    // Raised in the opposite order to the list given above, so the result shows that events come
    // in the order of raising.
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(seen.empty()) << "through the event loop, not inside the signal handler";
    ASSERT_TRUE(platform::dbus::testing::runEventsUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<TerminationSignal>{TerminationSignal::Interrupt,
                                                   TerminationSignal::Terminate}));
    EXPECT_STREQ(terminationSignalName(seen[0]), "SIGINT");
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, &termBefore, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ASSERT_EQ(::sigaction(SIGINT, &intBefore, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(FakeSystemEvents, RaisesOnDemandAndRecordsTheInhibitors)
{
  platform::systemevents::FakeSystemEvents events;
  std::vector<SystemEvent> seen;
  // Without a handler the event is dropped and not kept for later, so seen holds only the second
  // one.
  events.raise(SystemEvent::Suspend); // no handler yet
  events.setHandler([&](SystemEvent e) { seen.push_back(e); });
  events.raise(SystemEvent::Suspend);
  EXPECT_EQ(seen, std::vector<SystemEvent>{SystemEvent::Suspend});
  EXPECT_TRUE(events.takeInhibitor({"sleep", "ViewHub", "why", "delay"}));
  events.releaseInhibitor();
  events.releaseInhibitor();
  events.refuseInhibitors = true;
  EXPECT_FALSE(events.takeInhibitor({"sleep", "ViewHub", "why", "delay"}));
  // The second release had nothing to let go and the last take was refused; neither is written to
  // the journal.
  EXPECT_EQ(events.journal, (std::vector<std::string>{"take sleep/ViewHub/why/delay", "release"}));
}

} // namespace system_events_test

#include "SystemEventsTest.moc"
