// The server object on the bus: one object for every client, its initial
// answers, its setters and getters, and the bus's own checks.

#include "ServerRig.h"

#include "vxcontrolic.h"

#include <QtDBus/QDBusConnectionInterface>
#include <QtCore/QRegularExpression>

#include <unistd.h>

namespace viewhub::testing {
namespace {

using ObjectTest = ServerTest;

// Calls the server object through real bus messages and compares the replies with what the entry,
// the run and the log hold afterwards. The fixture makes the server anew for each test on a
// private bus; a client call blocks on a worker thread while the main thread runs the event loop
// that answers it. Where a head pose is needed no camera takes part: a sample goes straight into
// the entry. The samples share one rotation made of powers of two, exact in float and double, so
// tests can compare with ==.
HeadPoseSample poseAt(float x, float y, float z)
{
  HeadPoseSample p;
  p.position[0] = x;
  p.position[1] = y;
  p.position[2] = z;
  p.rotation[0] = 0.0625f;
  p.rotation[1] = -0.125f;
  p.rotation[2] = 0.03125f;
  p.confidence = 1;
  return p;
}

TEST_F(ObjectTest, TwoClientConnectionsShareOneObject)
{
  // The connection name must differ from the fixture's: QtDBus hands back the existing connection
  // for a name already in use, and one client would then play both parts.
  BusClient other(bus.address(), QStringLiteral("other"));
  ASSERT_TRUE(other.connected());
  EXPECT_EQ(client->callResult(QStringLiteral("VXSetAngle"), {0.25}), 0);
  EXPECT_EQ(other.value(QStringLiteral("VXGetAngle")).toDouble(), 0.25);
  EXPECT_EQ(other.callResult(QStringLiteral("VXSetEcoStatecom"), {1}), 0);
  EXPECT_EQ(client->value(QStringLiteral("VXGetEcoStatecom")).toInt(), 1);
}

TEST_F(ObjectTest, ANewServerAnswersItsInitialValues)
{
  struct Initial
  {
    const char* getter;
    QVariant value;
  };
  const Initial initial[] = {
      {"VXGetTrackState", 0},         {"VXGetFixedPointcom", 1},
      {"VXGetShowTrackWindowcom", 1}, {"VXGetCameraFPS", 90u},
      {"VXGetAlive", protocol::kAliveValue},
      {"VXGetUserNum", 0},            {"VXGetEcoStatecom", 0},
      {"VXGetFlat", 0},               {"VXGetAutoStereo", 0},
      {"VXGetICStatecom", 0},         {"VXGetICVersioncom", VXGetVersion()},
      {"VXGetAngle", 0.0},            {"VXGetXoffAddcom", 0.0},
  };
  for (const Initial& i : initial) {
    const QDBusMessage reply = client->call(QString::fromLatin1(i.getter));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << i.getter;
    ASSERT_EQ(reply.arguments().size(), 2) << i.getter;
    EXPECT_EQ(BusClient::result(reply), 0) << i.getter;
    EXPECT_EQ(reply.arguments().at(1), i.value) << i.getter;
    // QVariant's == converts between numeric types, so an int 90 would equal 90u. The type is
    // compared on its own to catch that.
    EXPECT_EQ(reply.arguments().at(1).userType(), i.value.userType()) << i.getter << ": wire type";
  }
  EXPECT_EQ(client->callResult(QStringLiteral("VXInitComIC")), 0);
  EXPECT_EQ(client->callResult(QStringLiteral("VXClosedIC")), 0);
  EXPECT_EQ(client->callResult(QStringLiteral("VXRestTracking")), 0) << "no engine: nothing";
}

TEST_F(ObjectTest, EverySetterAndGetterPairRoundTripsFloatsExactly)
{
  // What is read may differ from what was sent: switches come back as 0 or 1 (7 and -1 both read
  // as 1), and 1e30 comes back as the nearest float, widened again.
  struct Pair
  {
    const char* setter;
    const char* getter;
    QVariant sent;
    QVariant read;
  };
  // Floats travel as doubles; a float's value comes back as exactly itself.
  const double tenth = double(0.1f);
  const double addend = double(-0.3f);
  const Pair pairs[] = {
      {"VXSetAngle", "VXGetAngle", tenth, tenth},
      {"VXSetFocus", "VXGetFocus", 1234.5678f, double(1234.5678f)},
      {"VXSetNear", "VXGetNear", -7.25, -7.25},
      {"VXSetFar", "VXGetFar", 1e30, double(1e30f)},
      {"VXSetXoffAddcom", "VXGetXoffAddcom", addend, addend},
      {"VXSetFlat", "VXGetFlat", 7, 1},
      {"VXSetFixedPointcom", "VXGetFixedPointcom", 0, 0},
      {"VXSetEcoStatecom", "VXGetEcoStatecom", -1, 1},
      {"VXSetShowTrackWindowcom", "VXGetShowTrackWindowcom", 0, 0},
      {"VXSetAutoStereo", "VXGetAutoStereo", 2, 1},
  };
  for (const Pair& p : pairs) {
    QVariant sent = p.sent;
    // D-Bus has no single precision type, so the VXSetFocus row, which holds a float, is widened
    // before sending. Widening loses nothing.
    if (sent.userType() == QMetaType::Float)
      sent = double(sent.toFloat());
    EXPECT_EQ(client->callResult(QString::fromLatin1(p.setter), {sent}), 0) << p.setter;
    EXPECT_EQ(client->value(QString::fromLatin1(p.getter)), p.read) << p.getter;
  }
  EXPECT_EQ(entry->xoffAdd(), -0.3f);
  EXPECT_TRUE(window.calls.empty()) << "no window exists to show or hide";
}

TEST_F(ObjectTest, SetWindowsPosAnswers3WhileTheLastRefreshFailed)
{
  const QVariantList rectangle{10.5, 20.0, 1910.0, 1070.0, 3};
  EXPECT_EQ(client->callResult(QStringLiteral("VXSetWindowsPos"), rectangle), 0);
  const int failing[] = {5};
  // Scripts a single refresh result. The first pose's refresh takes the 5; the second, with the
  // script used up, succeeds.
  VXTestScriptRefreshResults(failing, 1);
  entry->handleHeadPose(poseAt(0, 0, 0.6f));
  EXPECT_EQ(client->value(QStringLiteral("VXGetICStatecom")).toInt(), 5);
  // The answer tells of the last refresh, not of this call, and is 3 although that refresh
  // returned 5.
  EXPECT_EQ(client->callResult(QStringLiteral("VXSetWindowsPos"), rectangle), 3);
  entry->handleHeadPose(poseAt(0, 0, 0.6f));
  EXPECT_EQ(client->callResult(QStringLiteral("VXSetWindowsPos"), rectangle), 0);
  const std::vector<VXRefreshRecord> records = refreshes();
  // Three calls set a rectangle but only two poses were handled, so the refreshes come from the
  // poses.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].left, 10.5f);
  EXPECT_EQ(records[1].top, 20.0f);
  EXPECT_EQ(records[1].right, 1910.0f);
  EXPECT_EQ(records[1].bottom, 1070.0f);
  EXPECT_EQ(records[1].format, 3);
}

TEST_F(ObjectTest, CameraInfoAnswersTheStoredHeadPositionAndRotation)
{
  entry->setFixedPoint(false);
  entry->setLost(false);
  entry->handleHeadPose(poseAt(0.05f, -0.02f, 0.6f));
  const QDBusMessage reply = client->call(QStringLiteral("VXCameraInfo"));
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  // The result is at 0, the position at 1 to 3 and the rotation at 4 to 6; the loop below indexes
  // by this layout.
  ASSERT_EQ(reply.signature(), QStringLiteral("idddddd"));
  const StoredHead head = entry->storedHead();
  const QVariantList values = reply.arguments();
  EXPECT_EQ(values.at(0).toInt(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(values.at(1 + i).toDouble(), double(head.position[i])) << i;
    EXPECT_EQ(values.at(4 + i).toDouble(), double(head.rotation[i])) << i;
  }
  // The position is stored times 1000, so 0.05 becomes about 50. The product is formed in float
  // first, to round as the stored value does. The rotation at 6 is poseAt's own, unscaled.
  EXPECT_EQ(values.at(1).toDouble(), double(0.05f * 1000.0f));
  EXPECT_EQ(values.at(6).toDouble(), 0.03125);
  EXPECT_EQ(client->value(QStringLiteral("VXGetTrackState")).toInt(), 1);
}

TEST_F(ObjectTest, ACallOfAnotherSignatureGetsAnErrorAndChangesNothing)
{
  struct Wrong
  {
    const char* method;
    QVariantList arguments;
  };
  const Wrong wrong[] = {
      {"VXSetAngle", {QVariant(int(5))}},
      {"VXSetAngle", {}},
      {"VXSetFlat", {QVariant(2.0)}},
      {"VXSetWindowsPos", {1.0, 2.0, 3.0, 4.0}},
      {"VXAddPID", {QVariant(int(1))}},
      {"VXNoSuchMethod", {}},
  };
  for (const Wrong& w : wrong) {
    const QDBusMessage reply = client->call(QString::fromLatin1(w.method), w.arguments);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << w.method;
  }
  // Had a wrong call got through, it would show here: 5 as the angle, 2.0 as flat, 3.0 as the
  // right edge, or a listed client.
  EXPECT_EQ(entry->angle(), 0.0f);
  EXPECT_FALSE(entry->flat());
  EXPECT_EQ(entry->windowRecord().right, 0.0f);
  EXPECT_TRUE(run->clients().empty());
}

TEST_F(ObjectTest, TheInterfaceListsItsMethodsInSlotOrderWithTheirWireForms)
{
  const QDBusMessage introspect = QDBusMessage::createMethodCall(
      qText(protocol::kServiceName), qText(protocol::kObjectPath),
      QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
  const QDBusMessage reply = client->send(introspect);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  // The interface's block of the description, and its methods in order.
  const QString xml = reply.arguments().at(0).toString();
  const int begin = xml.indexOf(QStringLiteral("<interface name=\"") + qText(protocol::kInterfaceName));
  ASSERT_GE(begin, 0) << xml.toStdString();
  const int end = xml.indexOf(QStringLiteral("</interface>"), begin);
  // QtDBus also describes the standard interfaces on the same object; cutting out this block keeps
  // their methods off the list.
  const QString block = xml.mid(begin, end - begin);
  // Each method with the signatures of its request and of its reply.
  std::vector<std::string> methods;
  // The lazy match ends at the first closing tag, and the dot must match line breaks because a
  // method's description spans several lines.
  const QRegularExpression method(QStringLiteral("<method name=\"([^\"]+)\">(.*?)</method>"),
                                  QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpression argument(
      QStringLiteral("<arg [^>]*type=\"([^\"]+)\" direction=\"(in|out)\""));
  for (auto it = method.globalMatch(block); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    QString in;
    QString out;
    for (auto a = argument.globalMatch(m.captured(2)); a.hasNext();) {
      const QRegularExpressionMatch arg = a.next();
      (arg.captured(2) == QStringLiteral("in") ? in : out) += arg.captured(1);
    }
    methods.push_back((m.captured(1) + QLatin1Char(' ') + in + QLatin1Char(' ') + out).toStdString());
  }
  std::vector<std::string> expected;
  // The table leaves out the leading int of a reply, so it is added here: dddddd for VXCameraInfo
  // becomes idddddd. Comparing whole vectors also catches a missing, extra or misplaced method.
  for (const protocol::MethodForm& form : protocol::kMethods)
    expected.push_back(std::string(form.name) + " " + std::string(form.request) + " i" +
                       std::string(form.reply));
  EXPECT_EQ(methods, expected);
}

TEST_F(ObjectTest, AddPidRegistersTheCallerAsTheBusReportsIt)
{
  EXPECT_EQ(client->callResult(QStringLiteral("VXAddPID"), {uint(::getpid())}), 0);
  // Must come before the second call: the log keeps its lines through the test, and that call does
  // write one.
  EXPECT_FALSE(logged("VXAddPID"));
  EXPECT_EQ(client->callResult(QStringLiteral("VXAddPID"), {4242u}), 0);
  EXPECT_TRUE(logged("not 4242")) << "the differing argument is logged";
  EXPECT_EQ(run->clients(), std::vector<std::uint32_t>{std::uint32_t(::getpid())})
      << "the caller, registered twice in a row, is listed once";
}

TEST_F(ObjectTest, ASecondServerDoesNotGetTheName)
{
  QDBusConnection second = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                         QStringLiteral("second server"));
  ASSERT_TRUE(second.isConnected());
  EXPECT_FALSE(claimServiceName(second));
  QDBusConnection::disconnectFromBus(QStringLiteral("second server"));
  EXPECT_EQ(client->value(QStringLiteral("VXGetAlive")).toInt(), protocol::kAliveValue)
      << "the first still answers";
}

TEST_F(ObjectTest, TheServerEndsTheGraceTimeAfterItsLastClientLeftWhileNoRunExists)
{
  // The grace time is a constructor argument, so 300 ms in place of 5 s takes a new service. The
  // old one goes first, so that two are not registered together; the connection keeps the bus
  // name.
  service.reset();
  service = std::make_unique<ManifoldsEntryService>(*entry, *run, [this] { ++idleQuits; },
                                                    std::chrono::milliseconds(300));
  ASSERT_TRUE(service->registerOn(serverBus));
  // One plain call is enough to be counted as a caller; no VXAddPID is needed.
  EXPECT_EQ(client->callResult(QStringLiteral("VXSetAngle"), {1.0}), 0);
  EXPECT_EQ(service->callers(), 1);
  client.reset();
  ASSERT_TRUE(waitFor([&] { return idleQuits.load() > 0; }));
  EXPECT_EQ(idleQuits.load(), 1);
  EXPECT_EQ(service->callers(), 0);
  EXPECT_TRUE(logged("no tracking run"));
}

} // namespace
} // namespace viewhub::testing
