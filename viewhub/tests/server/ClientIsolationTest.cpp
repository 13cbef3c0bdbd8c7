// What one client can and cannot do to another's run, with several client
// connections on the bus: closes and departures count for the connection
// that started; ended clients leave no registration and no descriptor
// behind; the server stays while clients are connected and answers them
// while a start waits for the camera; values that are not finite are
// refused; and a termination signal takes the run down.

#include "ServerRig.h"

#include "vxcontrolic.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

#include <sys/resource.h>

namespace viewhub::testing {
namespace client_isolation_test {

using ClientIsolation = ServerTest;

const QString kStart = QStringLiteral("VXInitCamera");
const QString kClose = QStringLiteral("VXCloseCamera");

std::vector<std::unique_ptr<BusClient>> connections(const std::string& address, int count,
                                                    const QString& prefix)
{
  std::vector<std::unique_ptr<BusClient>> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::make_unique<BusClient>(address, prefix + QString::number(i)));
    EXPECT_TRUE(out.back()->connected());
  }
  return out;
}

std::vector<BusClient*> pointers(const std::vector<std::unique_ptr<BusClient>>& clients)
{
  std::vector<BusClient*> out;
  for (const auto& c : clients)
    out.push_back(c.get());
  return out;
}

int countOf(const std::vector<std::string>& steps, const std::string& step)
{
  return int(std::count(steps.begin(), steps.end(), step));
}

HeadPoseSample trackedPose()
{
  HeadPoseSample p;
  p.position[0] = 0.01f;
  p.position[2] = 0.6f;
  p.confidence = 1;
  return p;
}

// The clients here are connections of this one process, registered once: the
// watchdog's later rounds, which count them as one live client, stay out of
// the way (its first round comes at once, as always).
class OneProcessManyClients : public ServerTest
{
protected:
  TrackingRunSeams seams() override
  {
    TrackingRunSeams s = ServerTest::seams();
    s.watchdogPeriod = std::chrono::minutes(10);
    return s;
  }
};

TEST_F(ClientIsolation, ACloseFromAConnectionWithoutAStartOfItsOwnEndsNothing)
{
  addCamera();
  ASSERT_EQ(start(), 0);
  BusClient stranger(bus.address(), QStringLiteral("stranger"));
  EXPECT_EQ(stranger.callResult(kClose), 0);
  // Twenty more at once, none of which started.
  const auto strangers = connections(bus.address(), 20, QStringLiteral("stranger "));
  std::vector<QDBusPendingCall> closes;
  for (const auto& s : strangers)
    closes.push_back(s->callLater(kClose));
  ASSERT_TRUE(allAnswered(closes));
  for (const QDBusPendingCall& c : closes)
    EXPECT_EQ(pendingResult(c), 0);

  EXPECT_TRUE(run->exists());
  EXPECT_EQ(quits.load(), 0);
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 1);
  EXPECT_EQ(client->value(QStringLiteral("VXGetAlive")).toInt(), protocol::kAliveValue);
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(quits.load(), 1) << "the starter's own close ends the run";
}

TEST_F(OneProcessManyClients, ClientsStartingAndClosingAtOnceEndOnlyTheirOwnStarts)
{
  addCamera(12);
  const auto owners = connections(bus.address(), 20, QStringLiteral("owner "));
  const std::vector<BusClient*> all = pointers(owners);
  // Each registers and starts, all at once: one run, twenty users.
  const auto started = inTurn(all, {{QStringLiteral("VXAddPID"), {uint(::getpid())}}, {kStart}});
  for (const auto& answers : started)
    EXPECT_EQ(answers, (std::vector<int>{0, 0}));
  EXPECT_EQ(VXTestLifecycle().init_calls, 1u);
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 20);

  // All but the last close twice: each second close finds no start of its own.
  const std::vector<BusClient*> allButLast(all.begin(), all.end() - 1);
  const auto closed = inTurn(allButLast, {{kClose}, {kClose}});
  for (const auto& answers : closed)
    EXPECT_EQ(answers, (std::vector<int>{0, 0}));
  EXPECT_TRUE(run->exists()) << "the last client's start keeps the run";
  EXPECT_EQ(quits.load(), 0);
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 1);
  EXPECT_EQ(all.back()->callResult(kClose), 0);
  EXPECT_EQ(quits.load(), 1) << "the last start's close ended the run, once";
  EXPECT_EQ(countOf(trace(), "T6"), 1);
}

TEST_F(OneProcessManyClients, ClientsStartingAndClosingInTurnGetOnlyTheStartsAnswers)
{
  addCamera(12);
  const auto owners = connections(bus.address(), 20, QStringLiteral("owner "));
  const std::vector<BusClient*> all = pointers(owners);
  inTurn(all, {{QStringLiteral("VXAddPID"), {uint(::getpid())}}});
  const auto answers = inTurn(all, {{kStart}, {kClose}, {kStart}, {kClose}});
  for (const auto& a : answers) {
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], 0) << "every first start finds the run going or starts it";
    EXPECT_TRUE(a[2] == 0 || a[2] == 10) << a[2] << ": not an answer of the start";
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[3], 0);
  }
  EXPECT_EQ(quits.load(), 1);
  EXPECT_EQ(countOf(trace(), "T6"), 1);
}

TEST_F(OneProcessManyClients, AConnectionThatLeavesTheBusTakesItsStartsAlongAndNoOneElses)
{
  addCamera();
  // Two more client processes keep running: the watchdog counts three live
  // clients, so only the departure can lower the count.
  ClientProcess first(bus.address());
  ClientProcess second(bus.address());
  ASSERT_TRUE(first.registered());
  ASSERT_TRUE(second.registered());
  ASSERT_EQ(start(), 0);
  auto other = std::make_unique<BusClient>(bus.address(), QStringLiteral("other"));
  EXPECT_EQ(other->callResult(kStart), 0);
  EXPECT_EQ(other->callResult(kStart), 0);
  EXPECT_EQ(client->value(QStringLiteral("VXGetUserNum")).toInt(), 3);
  other.reset();
  EXPECT_TRUE(waitFor([&] { return client->value(QStringLiteral("VXGetUserNum")).toInt() == 1; },
                      std::chrono::seconds(20)));
  EXPECT_TRUE(run->exists());
  EXPECT_EQ(quits.load(), 0);
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(quits.load(), 1) << "the one start left was the last";
}

TEST_F(OneProcessManyClients, AClientThatLeavesTheBusIsCheckedAtOnceNotAtTheNextRound)
{
  addCamera();
  ClientProcess tuner(bus.address());
  ASSERT_TRUE(tuner.registered());
  ASSERT_EQ(startUnregistered(), 0);
  ASSERT_TRUE(traced("watchdog started"));
  tuner.kill();
  ASSERT_TRUE(waitFor([&] { return quits.load() > 0; }, std::chrono::seconds(30)))
      << "long before the watchdog's next round";
  EXPECT_TRUE(traced("watchdog teardown"));
  EXPECT_TRUE(run->clients().empty());
}

TEST_F(ClientIsolation, ShortLivedClientsLeaveNoDescriptorAndNoEntryAndStartsStillWork)
{
  addCamera();
  // A soft descriptor limit near what the process uses: a descriptor kept
  // for every client that came and went soon leaves the tracking library
  // none to open its files with.
  constexpr int kClients = 200;
  const int before = openDescriptors();
  ASSERT_GT(before, 0);
  struct Limit
  {
    rlimit saved{};
    Limit(int descriptors)
    {
      ::getrlimit(RLIMIT_NOFILE, &saved);
      rlimit tight = saved;
      tight.rlim_cur = rlim_t(descriptors);
      ::setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~Limit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  };
  {
    const Limit limit(before + kClients / 2);
    EXPECT_EQ(runShortLivedClients(bus.address(), kClients, 20), kClients);
    // The last to end may still be listed until the next registration looks.
    EXPECT_EQ(client->callResult(QStringLiteral("VXAddPID"), {uint(::getpid())}), 0);
    EXPECT_EQ(run->clients(), std::vector<std::uint32_t>{std::uint32_t(::getpid())});
    const int after = openDescriptors();
    EXPECT_GE(after, 0);
    EXPECT_LE(after, before + 2) << "this process's own watch, and nothing of the ended clients";
    EXPECT_EQ(startUnregistered(), 0) << "the tracking library still opens its files";
  }
  EXPECT_EQ(close(), 0);
}

class TightClientList : public ServerTest
{
protected:
  TrackingRunSeams seams() override
  {
    TrackingRunSeams s = ServerTest::seams();
    s.clientListCapacity = 2;
    return s;
  }
};

TEST_F(TightClientList, AFullListOfRunningProcessesRefusesANewOneClearly)
{
  ClientProcess first(bus.address());
  ASSERT_TRUE(first.registered());
  ClientProcess second(bus.address());
  ASSERT_TRUE(second.registered());
  EXPECT_EQ(client->callResult(QStringLiteral("VXAddPID"), {uint(::getpid())}),
            protocol::kE_OUTOFMEMORY);
  EXPECT_TRUE(logged("the client list is full"));
  EXPECT_EQ(run->clients(), (std::vector<std::uint32_t>{first.pid(), second.pid()}));
  second.kill();
  EXPECT_EQ(client->callResult(QStringLiteral("VXAddPID"), {uint(::getpid())}), 0)
      << "an ended client makes room";
  EXPECT_EQ(run->clients(), (std::vector<std::uint32_t>{first.pid(), std::uint32_t(::getpid())}));
}

class ShortGrace : public ServerTest
{
protected:
  ShortGrace() { grace = std::chrono::milliseconds(150); }
  void pause(int graces) { waitFor([] { return false; }, graces * grace); }
};

TEST_F(ShortGrace, TheServerStaysWhileClientsAreConnectedAndKeepsWhatTheySet)
{
  auto other = std::make_unique<BusClient>(bus.address(), QStringLiteral("other"));
  EXPECT_EQ(other->callResult(QStringLiteral("VXSetXoffAddcom"), {0.5}), 0);
  EXPECT_EQ(other->callResult(QStringLiteral("VXSetEcoStatecom"), {1}), 0);
  EXPECT_EQ(client->callResult(QStringLiteral("VXGetAlive")), 0);
  pause(6);
  EXPECT_EQ(idleQuits.load(), 0) << "two clients are connected";
  EXPECT_EQ(client->value(QStringLiteral("VXGetXoffAddcom")).toDouble(), 0.5);
  EXPECT_EQ(client->value(QStringLiteral("VXGetEcoStatecom")).toInt(), 1);
  other.reset();
  pause(6);
  EXPECT_EQ(idleQuits.load(), 0) << "one client is still connected";
  client.reset();
  ASSERT_TRUE(waitFor([&] { return idleQuits.load() > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(idleQuits.load(), 1);
  EXPECT_TRUE(logged("no client for 150 ms"));
}

TEST_F(ShortGrace, AServerNoOneCallsEndsByItself)
{
  ASSERT_TRUE(waitFor([&] { return idleQuits.load() > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(idleQuits.load(), 1);
}

// A start waits 200 ms before each try for the device path, and its test
// read up to a minute: the test brings the camera's capture node and its
// frames when it has seen the other clients answered.
class SlowCamera : public ServerTest
{
protected:
  TrackingRunSeams seams() override
  {
    TrackingRunSeams s = ServerTest::seams();
    s.pathRetryWait = std::chrono::milliseconds(200);
    s.testReadWait = std::chrono::seconds(60);
    return s;
  }
};

TEST_F(SlowCamera, WhileAStartWaitsForTheDevicePathOtherClientsAreAnswered)
{
  control = &camera.addNode(kControlNode, '-', false); // no device path yet
  client->callResult(QStringLiteral("VXAddPID"), {uint(::getpid())});
  const QDBusPendingCall starting = client->callLater(kStart);
  BusClient other(bus.address(), QStringLiteral("other"));
  EXPECT_EQ(other.value(QStringLiteral("VXGetAlive")).toInt(), protocol::kAliveValue);
  EXPECT_EQ(other.value(QStringLiteral("VXGetUserNum")).toInt(), 0);
  EXPECT_FALSE(starting.isFinished()) << "answered while the start waits";

  // A start and a close that come meanwhile wait for it, then run in turn.
  const QDBusPendingCall second = other.callLater(kStart);
  const QDBusPendingCall closing = other.callLater(kClose);
  capturing = &camera.addNode(kCameraNode, '=', true);
  camera.capture.releaseFrames(kCameraNode, 6);
  ASSERT_TRUE(allAnswered({starting, second, closing}));
  EXPECT_EQ(pendingResult(starting), 0);
  EXPECT_EQ(pendingResult(second), 0) << "one user more";
  EXPECT_EQ(pendingResult(closing), 0);
  EXPECT_EQ(other.value(QStringLiteral("VXGetUserNum")).toInt(), 1) << "the close ended its own start";
  EXPECT_EQ(VXTestLifecycle().init_calls, 1u);
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(SlowCamera, WhileAStartWaitsForTheFirstFrameOtherClientsAreAnswered)
{
  addCamera(0);
  client->callResult(QStringLiteral("VXAddPID"), {uint(::getpid())});
  const QDBusPendingCall starting = client->callLater(kStart);
  ASSERT_TRUE(waitFor([&] { return traced("test read"); }));
  BusClient other(bus.address(), QStringLiteral("other"));
  EXPECT_EQ(other.value(QStringLiteral("VXGetAlive")).toInt(), protocol::kAliveValue);
  EXPECT_EQ(other.callResult(QStringLiteral("VXSetAngle"), {0.5}), 0);
  EXPECT_FALSE(starting.isFinished()) << "answered while the start waits for its frame";
  camera.capture.releaseFrames(kCameraNode, 6);
  ASSERT_TRUE(allAnswered({starting}));
  EXPECT_EQ(pendingResult(starting), 0);
  EXPECT_TRUE(run->exists());
  EXPECT_EQ(close(), 0);
}

TEST_F(ClientIsolation, ValuesNotFiniteOrBeyondTheFloatRangeAreRefusedAndTheOldOnesKept)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double refused[] = {nan, inf, -inf, 1e300, -1e300, 3.5e38};
  const double kept[] = {double(FLT_MAX), -double(FLT_MAX), 1e-40, -0.0};
  const std::pair<const char*, const char*> setters[] = {
      {"VXSetAngle", "VXGetAngle"},           {"VXSetFocus", "VXGetFocus"},
      {"VXSetNear", "VXGetNear"},             {"VXSetFar", "VXGetFar"},
      {"VXSetXoffAddcom", "VXGetXoffAddcom"},
  };
  for (const auto& [setter, getter] : setters) {
    const QString set = QString::fromLatin1(setter);
    const QString get = QString::fromLatin1(getter);
    for (const double v : kept) {
      EXPECT_EQ(client->callResult(set, {v}), 0) << setter << " " << v;
      EXPECT_EQ(client->value(get).toDouble(), double(float(v))) << getter << " " << v;
    }
    ASSERT_EQ(client->callResult(set, {0.25}), 0) << setter;
    for (const double v : refused) {
      EXPECT_EQ(client->callResult(set, {v}), protocol::kE_INVALIDARG) << setter << " " << v;
      EXPECT_EQ(client->value(get).toDouble(), 0.25) << getter << " after " << v;
    }
  }

  ASSERT_EQ(client->callResult(QStringLiteral("VXSetWindowsPos"), {10.0, 20.0, 110.0, 220.0, 3}), 0);
  const QVariantList rectangles[] = {
      {nan, -1e300, inf, 0.0, INT_MIN},
      {0.0, 0.0, 1920.0, inf, 3},
      {-1e300, 0.0, 1920.0, 1080.0, 3},
      {0.0, 0.0, 3.5e38, 1080.0, 3},
  };
  for (const QVariantList& r : rectangles)
    EXPECT_EQ(client->callResult(QStringLiteral("VXSetWindowsPos"), r), protocol::kE_INVALIDARG);
  const WindowRecord window = entry->windowRecord();
  EXPECT_EQ(window.left, 10.0f);
  EXPECT_EQ(window.right, 110.0f);
  EXPECT_EQ(window.bottom, 220.0f);
  EXPECT_EQ(window.format, 3);

  // The refused addend spoils no pose: the head stays tracked for everyone.
  entry->handleHeadPose(trackedPose());
  EXPECT_EQ(client->value(QStringLiteral("VXGetTrackState")).toInt(), 1);
  const std::vector<VXRefreshRecord> records = refreshes();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(std::isfinite(records.back().xoff));
  EXPECT_EQ(records.back().right, 110.0f);
}

// The run follows SIGTERM and SIGINT; the test process ignores them
// meanwhile, so that a signal the run misses ends nothing.
class SignalledServer : public ServerTest
{
protected:
  SignalledServer()
  {
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &_term);
    ::sigaction(SIGINT, &ignore, &_int);
  }
  ~SignalledServer() override
  {
    service.reset();
    run.reset();
    ::sigaction(SIGTERM, &_term, nullptr);
    ::sigaction(SIGINT, &_int, nullptr);
  }
  TrackingRunSeams seams() override
  {
    TrackingRunSeams s = ServerTest::seams();
    s.followTerminationSignals = true;
    return s;
  }

private:
  struct sigaction _term
  {
  };
  struct sigaction _int
  {
  };
};

TEST_F(SignalledServer, SigtermTakesTheRunDownAsTheLastCloseDoesAndEndsTheServer)
{
  addCamera();
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(waitFor([&] { return quits.load() > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(traceFrom("close teardown"),
            (std::vector<std::string>{"close teardown", "shutdown started", "RefreshData",
                                      "capture stopped", "T1", "T2", "T3", "T4", "T5", "T6", "T7",
                                      "T8", "T9", "T10", "keep-alive stopped", "Sleep_down_3DCam",
                                      "Control_3D_Uninit", "VXICClose", "sleep inhibitor released",
                                      "quit"}));
  EXPECT_TRUE(logged("SIGTERM"));
  // The camera: asleep, out of 3D mode, its control released.
  EXPECT_EQ(control->registers[0x2043] & 0x04, 0);
  EXPECT_EQ(capturing->commands.back(), 141);
  EXPECT_TRUE(entry->lost());
  EXPECT_EQ(quits.load(), 1);
  EXPECT_EQ(startUnregistered(), 10) << "no start once the server ends";
}

TEST_F(SignalledServer, SigintWithoutARunEndsTheServer)
{
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_TRUE(waitFor([&] { return quits.load() > 0; }, std::chrono::seconds(20)));
  EXPECT_FALSE(traced("T1"));
  EXPECT_TRUE(logged("SIGINT"));
}

} // namespace client_isolation_test
} // namespace viewhub::testing
