// The tracking exports against a recording stand-in of the tracking server,
// which the test's own bus starts as it starts the real one. The test
// process has no Qt application, as many of the library's clients have none.

#include "parallaxa/Parallaxa.h"
#include "parallaxa/detail/TrackingClient.h"

#include "platform/dbus/testing/PrivateBus.h"
#include "viewhub/ManifoldsEntryProtocol.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace tracking_client_test {

namespace fs = std::filesystem;
namespace protocol = viewhub::protocol;
using platform::dbus::testing::PrivateBus;
using platform::dbus::testing::ScopedSessionBus;

// A string_view need not end in a zero, so the length is passed along with the pointer.
QString qText(std::string_view text)
{
  return QString::fromLatin1(text.data(), int(text.size()));
}

std::vector<std::string> strings(const QStringList& list)
{
  std::vector<std::string> out;
  for (const QString& s : list)
    out.push_back(s.toStdString());
  return out;
}

// The test's side of the bus: it reads and scripts the stand-in.
class Control
{
public:
  // The connection has a name of its own in Qt, separate from those the client library opens, so
  // the test can still ask the bus after the client has disconnected.
  explicit Control(const std::string& address)
      : _bus(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("control")))
  {
  }
  // Qt hands back an existing connection when the name is already in use. Without this, the next
  // test's Control would get the one to the bus of this test.
  ~Control() { QDBusConnection::disconnectFromBus(QStringLiteral("control")); }

  QDBusMessage bus(const char* member, const QVariantList& arguments = {})
  {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(member));
    m.setArguments(arguments);
    // QDBus::Block waits without running an event loop, which this process does not have.
    return _bus.call(m, QDBus::Block, 30000);
  }
  // Takes a well-known name or the unique name of a single connection. An error reply counts as
  // not owned.
  bool owned(const QString& name)
  {
    const QDBusMessage reply = bus("NameHasOwner", {name});
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().at(0).toBool();
  }
  bool serverRuns() { return owned(qText(protocol::kServiceName)); }
  /// Starts the stand-in, as a client's first connection would.
  bool start() { return bus("StartServiceByName", {qText(protocol::kServiceName), 0u}).type() ==
                        QDBusMessage::ReplyMessage; }
  // Gives 0 when nobody owns the name. Tests check for that before they call kill(), because pid 0
  // would signal the test's own process group.
  pid_t serverPid()
  {
    const QDBusMessage reply = bus("GetConnectionUnixProcessID", {qText(protocol::kServiceName)});
    return reply.type() == QDBusMessage::ReplyMessage ? pid_t(reply.arguments().at(0).toUInt()) : 0;
  }

  QDBusMessage server(const char* member, const QVariantList& arguments = {})
  {
    QDBusMessage m = QDBusMessage::createMethodCall(qText(protocol::kServiceName),
                                                    qText(protocol::kObjectPath),
                                                    QStringLiteral("ViewHub.Test.Control"),
                                                    QString::fromLatin1(member));
    m.setArguments(arguments);
    m.setAutoStartService(false);
    return _bus.call(m, QDBus::Block, 30000);
  }
  std::vector<std::string> calls() { return strings(server("Calls").arguments().value(0).toStringList()); }
  // The bus names of the callers, which tell one client connection from another.
  std::vector<std::string> senders()
  {
    return strings(server("Senders").arguments().value(0).toStringList());
  }
  // The prefix of the key picks what is scripted for a method: "result:" its answer code, "value:"
  // what a getter returns, "delay:" a wait in milliseconds, "wrongform:" a reply of another shape.
  void set(const std::string& key, double value)
  {
    server("Set", {QString::fromStdString(key), value});
  }
  void clear() { server("Clear"); }

private:
  QDBusConnection _bus;
};

using parallaxa::detail::CallTimeouts;
using parallaxa::detail::setCallTimeouts;

class TrackingClient : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Short time-outs, so that a test of a slow server waits no seconds.
    setCallTimeouts({kCallMs, kLongCallMs});
    ASSERT_TRUE(bus.running()) << bus.error();
    // The process id keeps test processes that run side by side apart, and XDG_CONFIG_HOME pointed
    // here keeps the user's own settings out of the tests.
    _config = fs::path(::testing::TempDir()) / ("parallaxa_client_" + std::to_string(::getpid()));
    fs::create_directories(_config);
    ::setenv("XDG_CONFIG_HOME", _config.c_str(), 1);
  }
  void TearDown() override
  {
    // No connection outlives its test.
    if (VXCloseIC() != 100)
      ADD_FAILURE() << "the test left a connection";
    fs::remove_all(_config);
    setCallTimeouts(CallTimeouts{});
  }

  // The tests delay a reply by twice this, 2000 ms: too slow for an ordinary call, yet far inside
  // the 20000 ms allowed to a long one.
  static constexpr int kCallMs = 1000;
  static constexpr int kLongCallMs = 20000;

  // Only tells the bus which program provides the service; the process starts when someone asks
  // for it. Not part of SetUp, because several tests need a bus without a server.
  void installServer() const
  {
    bus.addService(std::string(protocol::kServiceName), PK_PARALLAXA_FAKE_SERVER);
  }
  std::string settings() const
  {
    // A missing file reads as an empty string.
    std::ifstream in(_config / "Vantex" / "VTXUser.conf");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void writeSettings(const std::string& text) const
  {
    fs::create_directories(_config / "Vantex");
    std::ofstream(_config / "Vantex" / "VTXUser.conf") << text;
  }
  /// Connected to a running stand-in, its calls so far forgotten.
  void connected()
  {
    installServer();
    // A failed ASSERT leaves this helper only; the calling test would go on.
    ASSERT_EQ(VXInitIC(), 0);
    // Drops whatever connecting itself sent, so a test compares just its own calls.
    control.clear();
  }

  // The order of these members matters. The session and the control connection both need the
  // running bus, and destruction in reverse order closes them before the bus stops.
  PrivateBus bus;
  ScopedSessionBus session{bus};
  Control control{bus.address()};
  fs::path _config;
};

TEST_F(TrackingClient, WithoutAServerTheExportsAnswerAsTheyAlwaysDid)
{
  EXPECT_TRUE(VXGetTrackState());
  EXPECT_TRUE(VXGetFixedPoint());
  EXPECT_TRUE(VXGetFlat());
  EXPECT_TRUE(VXGetEcoState());
  // A braced list is evaluated from left to right, so the exports are called in the order shown,
  // and one closing call does not disturb the next.
  const std::pair<const char*, int> integers[] = {
      {"VXCloseCamera", VXCloseCamera()},
      {"VXCloseIC", VXCloseIC()},
      {"VXGetCameraFPS", VXGetCameraFPS()},
      {"VXResetTracking", VXResetTracking()},
      {"VXSetWinPos", VXSetWinPos(0, 0, 10, 10, 0)},
      {"VXSetFixedPoint", VXSetFixedPoint(1)},
      {"VXSetxoffadd", VXSetxoffadd(0.5f)},
      {"VXSetEcoState", VXSetEcoState(true)},
      {"VXSetShowTrackWindow", VXSetShowTrackWindow(1)},
      {"VXGetShowTrackWindow", VXGetShowTrackWindow()},
      {"VXQueryUsbState", VXQueryUsbState()},
      {"VXGetICVersion", VXGetICVersion()},
      {"VXSetAutoStereo", VXSetAutoStereo(1)},
      {"VXGetAutoStereo", VXGetAutoStereo()},
  };
  for (const auto& [name, answer] : integers)
    EXPECT_EQ(answer, 100) << name;
  EXPECT_EQ(VXGetxoffadd(), 100.0f);
  EXPECT_EQ(VXGetNear(), 100.0f);
  EXPECT_EQ(VXGetFar(), 100.0f);
  // Filled beforehand, to show that the struct is left as it was when there is no connection.
  VXcamera_info info{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(VXGetCameraInfo(&info), 100);
  EXPECT_EQ(info.x, 1.0f);
  EXPECT_EQ(VXStartIC(1), 0);
  // Closes the gate again, which is kept by the library and not tied to a connection.
  EXPECT_EQ(VXStartIC(0), 0);
  EXPECT_EQ(VXInitReadGuid(), 0);
  EXPECT_EQ(VXCloseReadGuid(), 0);
  EXPECT_FALSE(control.serverRuns()) << "nothing started a server";
}

TEST_F(TrackingClient, WithoutAServerTheUserCountIsTheStoredOneOrMadeAs0)
{
  // With no settings file yet, the call creates one holding user=0.
  EXPECT_EQ(VXGetUserNumber(), 0);
  EXPECT_EQ(settings(), "user=0\n");
  // The key is found with a capital letter too, and a stored count is returned as it is.
  writeSettings("User=3\n");
  EXPECT_EQ(VXGetUserNumber(), 3);
  // A regular file where the configuration directory should be, so no settings can be created
  // below it.
  std::ofstream(_config / "blocked") << "x";
  ::setenv("XDG_CONFIG_HOME", (_config / "blocked").c_str(), 1);
  EXPECT_EQ(VXGetUserNumber(), -21) << "a count that cannot be made";
}

TEST_F(TrackingClient, VXInitCameraRegistersThisProcessThenStartsAndKeepsTheConnection)
{
  installServer();
  // Started by the test itself, because the answers have to be scripted before the client
  // connects.
  ASSERT_TRUE(control.start());
  control.set("result:VXInitCamera", 1);
  control.set("value:VXGetCameraFPS", 90);
  EXPECT_EQ(VXInitCamera(0, 4, 0), 1) << "the server's answer";
  // The process is registered before the camera is started. The letter in front of each argument
  // is its type on the wire, here u for unsigned.
  EXPECT_EQ(control.calls(), (std::vector<std::string>{
                                 "VXAddPID(u" + std::to_string(::getpid()) + ")", "VXInitCamera()"}));
  EXPECT_EQ(VXGetCameraFPS(), 90) << "the connection stays after a refused start";
  control.clear();
  EXPECT_EQ(VXCloseCamera(), 0);
  EXPECT_EQ(control.calls(), std::vector<std::string>{"VXCloseCamera()"});
  EXPECT_EQ(VXGetCameraFPS(), 100) << "closed";
}

TEST_F(TrackingClient, TheFirstConnectionStartsTheServer)
{
  installServer();
  EXPECT_FALSE(control.serverRuns());
  // Nothing started the server beforehand; this call makes the bus do it.
  EXPECT_EQ(VXInitCamera(0, 4, 0), 0);
  EXPECT_TRUE(control.serverRuns());
  EXPECT_EQ(VXCloseCamera(), 0);
}

TEST_F(TrackingClient, NoBusAnswers100AndAServerThatCannotStart101)
{
  {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pk-no-bus", 1);
    EXPECT_EQ(VXInitCamera(0, 4, 0), 100);
    EXPECT_EQ(VXInitIC(), 100);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  // The bus can be reached again, so the answer changes from 100 to 101.
  EXPECT_EQ(VXInitCamera(0, 4, 0), 101) << "no service file";
  // This program exits at once and never takes the service name, so the start fails although a
  // service is installed.
  bus.addService(std::string(protocol::kServiceName), "/bin/false");
  EXPECT_EQ(VXInitIC(), 101) << "a server that does not start";
  EXPECT_TRUE(VXGetTrackState()) << "no connection";
}

TEST_F(TrackingClient, VXSetWinPosReachesTheServerOnlyThroughTheGateAdjusted)
{
  connected();
  // The gate is closed explicitly, since the test must not depend on how an earlier one left it.
  VXStartIC(0);
  EXPECT_EQ(VXSetWinPos(0, 0, 1920, 1080, 0), 0);
  EXPECT_TRUE(control.calls().empty()) << "the gate is closed";
  ASSERT_EQ(VXStartIC(1), 0);
  struct Case
  {
    float left, top, right, bottom;
    unsigned format;
    const char* reached;
  };
  // With right and bottom both at least 1, each is lowered by 1 and left and top are kept: 7, 8,
  // 1, 1 gives 7, 8, 0, 0. If either is below 1, that one becomes 0, the other passes unchanged
  // and left and top turn to 0: 5, 5, 0, 600 gives 0, 0, 0, 600. Formats 0 to 4 go out as 3, 7, 1,
  // 5 and 0.
  const Case cases[] = {
      {0, 0, 1920, 1080, 0, "VXSetWindowsPos(d0,d0,d1919,d1079,i3)"},
      {0, 0, 0, 0, 4, "VXSetWindowsPos(d0,d0,d0,d0,i0)"},
      {5, 5, 0, 600, 2, "VXSetWindowsPos(d0,d0,d0,d600,i1)"},
      {10, 20, 110.5f, 0.5f, 1, "VXSetWindowsPos(d0,d0,d110.5,d0,i7)"},
      {1, 2, 3, 4, 3, "VXSetWindowsPos(d1,d2,d2,d3,i5)"},
      // The edge: 1 is subtracted from, just below 1 is not.
      {7, 8, 1, 1, 0, "VXSetWindowsPos(d7,d8,d0,d0,i3)"},
      {7, 8, 1, 0.999f, 0, "VXSetWindowsPos(d0,d0,d1,d0,i3)"},
      {7, 8, 0.999f, 1, 0, "VXSetWindowsPos(d0,d0,d0,d1,i3)"},
  };
  for (const Case& c : cases) {
    control.clear();
    EXPECT_EQ(VXSetWinPos(c.left, c.top, c.right, c.bottom, c.format), 0) << c.reached;
    EXPECT_EQ(control.calls(), std::vector<std::string>{c.reached});
  }
  control.set("result:VXSetWindowsPos", 3);
  EXPECT_EQ(VXSetWinPos(0, 0, 100, 100, 0), 3);
  control.set("result:VXSetWindowsPos", 7);
  EXPECT_EQ(VXSetWinPos(0, 0, 100, 100, 0), 3) << "any failure";
  // Closed again, so the gate does not stay open for the tests that follow.
  VXStartIC(0);
  EXPECT_EQ(VXCloseIC(), 0);
}

TEST_F(TrackingClient, SettersCarryTheWireTypesAndGettersTheServersValues)
{
  connected();
  // 0x1FF has more than eight bits set; 255 goes out.
  EXPECT_EQ(VXSetFixedPoint(0x1FF), 0);
  EXPECT_EQ(VXSetEcoState(true), 0);
  EXPECT_EQ(VXSetShowTrackWindow(0), 0);
  EXPECT_EQ(VXSetAutoStereo(5), 0);
  // The float is widened to a double for the wire, and -0.3f has no exact decimal form. The
  // expected text is therefore built from double(-0.3f) with 17 digits and not from -0.3.
  EXPECT_EQ(VXSetxoffadd(-0.3f), 0);
  EXPECT_EQ(VXResetTracking(), 0);
  EXPECT_EQ(VXSetFlat(1, true), 0);
  EXPECT_EQ(VXSetConRatio(1, 2.5f), 0);
  EXPECT_EQ(control.calls(),
            (std::vector<std::string>{"VXSetFixedPointcom(i255)", "VXSetEcoStatecom(i1)",
                                      "VXSetShowTrackWindowcom(i0)", "VXSetAutoStereo(i5)",
                                      "VXSetXoffAddcom(d" + QString::number(double(-0.3f), 'g', 17).toStdString() + ")",
                                      "VXRestTracking()", "VXSetFlat(i1)", "VXSetFocus(d2.5)"}));
  control.set("value:VXGetXoffAddcom", double(-0.3f));
  control.set("value:VXGetNear", 12.5);
  control.set("value:VXGetFocus", 0.75);
  // Scripted as 0 because the answer without a connection is true; false can only come from the
  // server.
  control.set("value:VXGetFixedPointcom", 0);
  control.set("value:VXGetTrackState", 1);
  control.set("value:VXGetICVersioncom", 7);
  // Narrowing the widened double gives the very same float, so an exact comparison is right here.
  EXPECT_EQ(VXGetxoffadd(), -0.3f);
  EXPECT_EQ(VXGetNear(), 12.5f);
  EXPECT_EQ(VXGetConRatio(1), 0.75f);
  EXPECT_FALSE(VXGetFixedPoint());
  EXPECT_TRUE(VXGetTrackState());
  EXPECT_EQ(VXGetICVersion(), 7);
  const double head[6] = {100, -20, 600, 0.1, 0.2, 0.3};
  for (int i = 0; i < 6; ++i)
    control.set("value:VXCameraInfo:" + std::to_string(i), head[i]);
  VXcamera_info info{};
  EXPECT_EQ(VXGetCameraInfo(&info), 0);
  EXPECT_EQ(info.x, 100.0f);
  EXPECT_EQ(info.z, 600.0f);
  EXPECT_EQ(info.zRotation, 0.3f);
  // A null struct is accepted and still answers 0.
  EXPECT_EQ(VXGetCameraInfo(nullptr), 0);
  _VTXMATRIX m{};
  ASSERT_EQ(VXComputeCameraOffsetMatrix(&m, 65, 65, VXMATRIX_LEFT_EYE, 0), 0);
  // 65 / 130 = 0.5 and, with the last argument 0, 65 / 2 = 32.5 in the next element.
  EXPECT_EQ(m.m[2], 0.5f);
  EXPECT_EQ(m.m[3], 32.5f);
  EXPECT_EQ(VXCloseIC(), 0);
}

TEST_F(TrackingClient, VXSetFixedPointSendsTheLowByteOfWhatItIsGiven)
{
  connected();
  // A caller's negative int arrives as unsigned: only its low byte counts.
  const std::pair<int, const char*> cases[] = {
      {-1, "VXSetFixedPointcom(i255)"},
      {-256, "VXSetFixedPointcom(i0)"},
      {-255, "VXSetFixedPointcom(i1)"},
      {0x100, "VXSetFixedPointcom(i0)"},
  };
  for (const auto& [on, reached] : cases) {
    control.clear();
    EXPECT_EQ(VXSetFixedPoint(unsigned(on)), 0) << on;
    EXPECT_EQ(control.calls(), std::vector<std::string>{reached}) << on;
  }
  EXPECT_EQ(VXCloseIC(), 0);
}

TEST_F(TrackingClient, VXSetxoffaddAnswers100WhenTheServerRefuses)
{
  connected();
  control.set("result:VXSetXoffAddcom", std::int32_t(protocol::kE_FAIL));
  // The server's own code is not passed on; the caller sees the same 100 as without a connection.
  EXPECT_EQ(VXSetxoffadd(1.5f), 100);
  EXPECT_EQ(VXCloseIC(), 0);
}

TEST_F(TrackingClient, VXQueryUsbStatePassesOn1And3Only)
{
  connected();
  // Other states, such as 2 or -4, are reported as 0.
  const std::pair<int, int> cases[] = {{1, 1}, {3, 3}, {2, 0}, {0, 0}, {-4, 0}};
  for (const auto& [state, answer] : cases) {
    control.set("value:VXGetICStatecom", state);
    EXPECT_EQ(VXQueryUsbState(), answer) << state;
  }
  EXPECT_EQ(VXCloseIC(), 0);
}

TEST_F(TrackingClient, VXGetUserNumberResetsTheStoredCountThenAsksALiveServer)
{
  connected();
  writeSettings("user=5\n");
  control.set("value:VXGetUserNum", 2);
  EXPECT_EQ(VXGetUserNumber(), 2);
  EXPECT_EQ(settings(), "user=0\n");
  // The server is first asked whether it is alive, and only after a good answer for its count. The
  // stored 5 is reset to 0 either way.
  EXPECT_EQ(control.calls(), (std::vector<std::string>{"VXGetAlive()", "VXGetUserNum()"}));

  writeSettings("user=5\n");
  // An unexpected answer to the alive question: the count is then 0 and the connection is given
  // up, which is why this test needs no closing call.
  control.set("value:VXGetAlive", 12345);
  EXPECT_EQ(VXGetUserNumber(), 0);
  EXPECT_EQ(settings(), "user=0\n");
  EXPECT_EQ(VXGetCameraFPS(), 100) << "the server that answered wrongly was dropped";
}

TEST_F(TrackingClient, ASecondVXInitCameraReleasesTheFirstConnection)
{
  installServer();
  ASSERT_EQ(VXInitCamera(0, 4, 0), 0);
  ASSERT_EQ(VXInitCamera(0, 4, 0), 0);
  const std::vector<std::string> senders = control.senders();
  // Each VXInitCamera makes two calls, the registration and the start, so entries 0 and 1 belong
  // to the first connection and 2 and 3 to the second.
  ASSERT_EQ(senders.size(), 4u);
  EXPECT_EQ(senders[0], senders[1]);
  EXPECT_EQ(senders[2], senders[3]);
  EXPECT_NE(senders[0], senders[2]);
  // The unique name of a connection vanishes from the bus when it closes, so this shows the first
  // one did not leak.
  EXPECT_FALSE(control.owned(QString::fromStdString(senders[0]))) << "the first connection is gone";
  EXPECT_TRUE(control.owned(QString::fromStdString(senders[2])));
  EXPECT_EQ(VXCloseCamera(), 0);
  EXPECT_FALSE(control.owned(QString::fromStdString(senders[2])));
}

TEST_F(TrackingClient, AReplyOfAnotherFormCountsAsATransportFailure)
{
  connected();
  control.set("wrongform:VXGetTrackState", 1);
  control.set("wrongform:VXSetXoffAddcom", 1);
  // False differs from the true given without a connection, so the export did ask the server and
  // fell back to zero when it could not use the reply.
  EXPECT_FALSE(VXGetTrackState()) << "the zeroed value";
  EXPECT_EQ(VXSetxoffadd(1.0f), 100);
  EXPECT_EQ(VXCloseIC(), 0);
}

TEST_F(TrackingClient, AServerThatDiesMidRunLeavesTheGettersTheirZeroedValues)
{
  installServer();
  ASSERT_EQ(VXInitCamera(0, 4, 0), 0);
  control.set("value:VXGetCameraFPS", 90);
  control.set("value:VXGetXoffAddcom", 0.5);
  ASSERT_EQ(VXGetCameraFPS(), 90);
  const pid_t server = control.serverPid();
  ASSERT_GT(server, 0);
  ::kill(server, SIGKILL);
  // The bus notices the death a little later, so this polls every 10 ms for up to 30 seconds.
  for (int i = 0; i < 3000 && control.serverRuns(); ++i)
    ::usleep(10000);
  ASSERT_FALSE(control.serverRuns());
  // 0 and not 100: the client still holds its connection object, only the call through it failed.
  EXPECT_EQ(VXGetCameraFPS(), 0);
  EXPECT_FALSE(VXGetTrackState());
  EXPECT_EQ(VXGetxoffadd(), 0.0f);
  EXPECT_EQ(VXSetxoffadd(1.0f), 100);
  EXPECT_FALSE(control.serverRuns()) << "no call started another server";
  // The close reports the missing server but still lets go of the connection, as the check in
  // TearDown requires.
  EXPECT_EQ(VXCloseCamera(), protocol::kServerUnavailable);
}

TEST_F(TrackingClient, AServerThatHangsCostsEachGetterItsTimeOutNotMore)
{
  installServer();
  ASSERT_EQ(VXInitCamera(0, 4, 0), 0);
  const pid_t server = control.serverPid();
  // The stop signal that follows freezes the process without ending it: it keeps its name on the
  // bus but answers nothing, so only the time-out can end the call.
  ASSERT_GT(server, 0);
  ::kill(server, SIGSTOP);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(VXGetTrackState());
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(VXGetUserNumber(), 0) << "no answer: 0";
  ::kill(server, SIGCONT);
  // Well above the 1 second of an ordinary call, to allow for a busy machine, but below the 20
  // seconds of a long one.
  EXPECT_LT(waited, std::chrono::seconds(15)) << "one time-out, not a hang";
  control.set("value:VXGetCameraFPS", 90);
  EXPECT_EQ(VXGetCameraFPS(), 90) << "a server that only hung keeps its client";
  EXPECT_EQ(VXCloseCamera(), 0);
}

TEST_F(TrackingClient, ASlowServerIsKeptAndAGoneOneLetGo)
{
  connected();
  control.set("value:VXGetUserNum", 2);
  // 2000 ms against a limit of 1000 ms, so the alive question runs into its time-out.
  control.set("delay:VXGetAlive", 2 * kCallMs);
  EXPECT_EQ(VXGetUserNumber(), 0) << "no answer in time";
  control.set("delay:VXGetAlive", 0);
  // A late reply alone does not cost the connection, unlike a wrong answer or a server that has
  // left the bus.
  EXPECT_EQ(VXGetUserNumber(), 2) << "still connected: asked again";

  const pid_t server = control.serverPid();
  ASSERT_GT(server, 0);
  ::kill(server, SIGKILL);
  for (int i = 0; i < 3000 && control.serverRuns(); ++i)
    ::usleep(10000);
  ASSERT_FALSE(control.serverRuns());
  writeSettings("user=4\n");
  EXPECT_EQ(VXGetUserNumber(), 0);
  EXPECT_EQ(settings(), "user=0\n");
  // 100 means no connection is left, so TearDown finds nothing to close.
  EXPECT_EQ(VXGetCameraFPS(), 100) << "the server that went away was let go";
}

TEST_F(TrackingClient, AStartAndACloseMayTakeLongerThanAnOrdinaryCall)
{
  connected();
  control.set("delay:VXInitCamera", 2 * kCallMs);
  control.set("delay:VXCloseCamera", 2 * kCallMs);
  // An unusual answer, so that receiving it proves the client waited for the server and did not
  // make up a failure of its own.
  control.set("result:VXInitCamera", 10);
  EXPECT_EQ(VXInitCamera(0, 4, 0), 10) << "the start's own answer";
  EXPECT_EQ(VXCloseCamera(), 0);
}

TEST_F(TrackingClient, CallsGoToTheServerItConnectedToNotToALaterOwnerOfTheName)
{
  connected();
  control.set("value:VXGetCameraFPS", 90);
  ASSERT_EQ(VXGetCameraFPS(), 90);
  const pid_t first = control.serverPid();
  ASSERT_GT(first, 0);
  ::kill(first, SIGKILL);
  for (int i = 0; i < 3000 && control.serverRuns(); ++i)
    ::usleep(10000);
  ASSERT_TRUE(control.start()) << "a second server takes the name";
  // A different process now owns the same service name, which a client that addressed the name
  // would reach.
  ASSERT_NE(control.serverPid(), first);
  // Scripted on the second server. If the client's call went there it would read 90, so the 0
  // below shows that it did not.
  control.set("value:VXGetCameraFPS", 90);
  EXPECT_EQ(VXGetCameraFPS(), 0) << "the first server's zeroed value";
  EXPECT_TRUE(control.calls().empty()) << "nothing reached the second server";
  EXPECT_EQ(VXCloseIC(), protocol::kServerUnavailable);
}

} // namespace tracking_client_test
