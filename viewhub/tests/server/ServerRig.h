#pragma once
// The tracking server in the test process over a bus of the test's own, with
// the simulated 3D camera (its control node "/dev/video6" and its capture
// node "/dev/video7", a 640 x 480 YUYV device), the display controller
// stand-in, the real C interface, scripted system events and a window that
// records what it is asked. Clients call through connections of their own on
// a worker thread while the test's main thread runs the server's loop.

#include "viewhub/CVXManifoldsEntry.h"
#include "viewhub/ManifoldsEntryProtocol.h"
#include "viewhub/ManifoldsEntryService.h"
#include "viewhub/ServerLog.h"
#include "viewhub/TrackingRun.h"
#include "viewhub/TrackingWindow.h"

#include "platform/dbus/testing/PrivateBus.h"
#include "platform/dbus/testing/RunEventsUntil.h"
#include "platform/extensionunit/fake/FakeExtensionUnitDevice.h"
#include "platform/systemevents/fake/FakeSystemEvents.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "vxcontrolic_test.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace viewhub::testing {

namespace vc = platform::videocapture;
using platform::extensionunit::FakeExtensionUnitDevice;

inline constexpr const char* kControlNode = "/dev/video6";
inline constexpr const char* kCameraNode = "/dev/video7";
inline constexpr const char* kUsb = "usb-0000:00:14.0-3";

/// Runs the main loop until done() holds, at most 60 s by default.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds bound = std::chrono::seconds(60))
{
  return platform::dbus::testing::runEventsUntil(done, bound);
}

inline QString qText(std::string_view text)
{
  return QString::fromLatin1(text.data(), int(text.size()));
}

/// A client's own connection to the bus; its blocking calls run on a worker
/// thread while the calling (main) thread runs the loop.
class BusClient
{
public:
  BusClient(const std::string& address, const QString& name) : _name(name)
  {
    _bus = QDBusConnection::connectToBus(QString::fromStdString(address), _name);
  }
  ~BusClient() { QDBusConnection::disconnectFromBus(_name); }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  bool connected() const { return _bus.isConnected(); }
  /// The connection's unique name on the bus.
  std::string uniqueName() const { return _bus.baseService().toStdString(); }

  static QDBusMessage request(const QString& method, const QVariantList& arguments)
  {
    QDBusMessage message = QDBusMessage::createMethodCall(
        qText(protocol::kServiceName), qText(protocol::kObjectPath), qText(protocol::kInterfaceName),
        method);
    message.setArguments(arguments);
    return message;
  }

  QDBusMessage call(const QString& method, const QVariantList& arguments = {},
                    int timeoutMs = 60000)
  {
    return send(request(method, arguments), timeoutMs);
  }

  /// Sends the call and returns at once; the reply comes while the loop runs.
  QDBusPendingCall callLater(const QString& method, const QVariantList& arguments = {})
  {
    return _bus.asyncCall(request(method, arguments), 60000);
  }

  QDBusMessage send(const QDBusMessage& message, int timeoutMs = 60000)
  {
    QDBusMessage reply;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      reply = _bus.call(message, QDBus::Block, timeoutMs);
      done = true;
    });
    waitFor([&] { return done.load(); }, std::chrono::milliseconds(timeoutMs + 30000));
    worker.join();
    return reply;
  }

  /// The reply's HRESULT; -1 for an error reply.
  static int result(const QDBusMessage& reply)
  {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
      return -1;
    return reply.arguments().at(0).toInt();
  }

  int callResult(const QString& method, const QVariantList& arguments = {})
  {
    return result(call(method, arguments));
  }

  /// A getter's value: the reply's second argument.
  QVariant value(const QString& method)
  {
    const QDBusMessage reply = call(method);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
      return {};
    return reply.arguments().at(1);
  }

private:
  QString _name;
  QDBusConnection _bus{QString()};
};

/// The HRESULT of a pending call that has finished; -1 for an error reply.
inline int pendingResult(const QDBusPendingCall& call)
{
  return BusClient::result(call.reply());
}

/// Waits, running the loop, until every call has its reply.
inline bool allAnswered(const std::vector<QDBusPendingCall>& calls)
{
  return waitFor([&] {
    return std::all_of(calls.begin(), calls.end(),
                       [](const QDBusPendingCall& c) { return c.isFinished(); });
  });
}

/// One call of a client: the method and its arguments.
struct Call
{
  QString method;
  QVariantList arguments = {};
};

/// Each client makes its calls one after another, every client at once: the
/// next call of a client goes out when its previous one is answered. The
/// answers, by client and call.
inline std::vector<std::vector<int>> inTurn(const std::vector<BusClient*>& clients,
                                            const std::vector<Call>& methods)
{
  std::vector<std::vector<int>> answers(clients.size());
  std::vector<QDBusPendingCall> pending;
  for (BusClient* c : clients)
    pending.push_back(c->callLater(methods.front().method, methods.front().arguments));
  const bool done = waitFor([&] {
    bool all = true;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (answers[i].size() == methods.size())
        continue;
      all = false;
      if (!pending[i].isFinished())
        continue;
      answers[i].push_back(pendingResult(pending[i]));
      if (answers[i].size() < methods.size()) {
        const Call& next = methods[answers[i].size()];
        pending[i] = clients[i]->callLater(next.method, next.arguments);
      }
    }
    return all;
  });
  EXPECT_TRUE(done) << "every call answered";
  return answers;
}

/// The descriptors this process has open; -1 when they cannot be listed (no
/// descriptor left for the listing).
inline int openDescriptors()
{
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/self/fd", error);
  if (error)
    return -1;
  int n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error)
      return -1;
    ++n;
  }
  return n - 1; // the listing's own
}

#ifdef PK_VIEWHUB_TEST_CLIENT
// A client process that registers itself through the bus.
class ClientProcess
{
public:
  explicit ClientProcess(const std::string& busAddress)
  {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(busAddress));
    _process.setProcessEnvironment(environment);
    _process.start(QStringLiteral(PK_VIEWHUB_TEST_CLIENT), QStringList());
  }
  ~ClientProcess() { kill(); }
  /// Waits (running the server's loop) until it has registered.
  bool registered()
  {
    return waitFor([&] {
      return _process.canReadLine() || _process.state() == QProcess::NotRunning;
    }) && _process.readLine().trimmed() == "registered";
  }
  std::uint32_t pid() const { return std::uint32_t(_process.processId()); }
  void kill()
  {
    if (_process.state() != QProcess::NotRunning) {
      ::kill(pid_t(_process.processId()), SIGKILL);
      _process.waitForFinished(30000);
    }
  }

private:
  QProcess _process;
};

/// Runs short-lived client processes, at most batch at a time: each
/// registers itself and ends at once (its standard input is empty). Waits,
/// running the server's loop, until all have ended; how many registered.
inline int runShortLivedClients(const std::string& busAddress, int count, int batch)
{
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
      environment.emplace_back(*e);
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
  std::vector<char*> envp;
  for (std::string& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  char program[] = PK_VIEWHUB_TEST_CLIENT;
  char* argv[] = {program, nullptr};
  // No descriptor of the test's: the child opens its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int registered = 0;
  for (int started = 0; started < count;) {
    std::vector<pid_t> running;
    for (; started < count && int(running.size()) < batch; ++started) {
      pid_t pid = -1;
      if (posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()) == 0)
        running.push_back(pid);
    }
    waitFor([&] {
      for (auto it = running.begin(); it != running.end();) {
        int status = 0;
        if (::waitpid(*it, &status, WNOHANG) == *it) {
          if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++registered;
          it = running.erase(it);
        } else {
          ++it;
        }
      }
      return running.empty();
    });
  }
  posix_spawn_file_actions_destroy(&actions);
  return registered;
}
#endif

/// Records what the run asks of its window.
class RecordingWindow : public TrackingWindow
{
public:
  int create(ovEngineHandle engine, bool visible) override
  {
    calls.push_back(visible ? "create shown" : "create hidden");
    createdFor = engine;
    _exists = true;
    return failure;
  }
  bool exists() const override { return _exists; }
  void show(bool visible) override { calls.push_back(visible ? "show" : "hide"); }
  void destroy() override
  {
    calls.push_back("destroy");
    _exists = false;
  }

  int failure = 0;
  ovEngineHandle createdFor = nullptr;
  std::vector<std::string> calls;

private:
  bool _exists = false;
};

/// The simulated 3D camera: its control node in the '-' state and its
/// capture node in the '=' state, each on the fake capture system.
class CameraRig
{
public:
  CameraRig() : _use(capture) {}

  FakeExtensionUnitDevice& addNode(const std::string& path, char state, bool captures)
  {
    auto& device = capture.addDevice(path, "Corvid 3D", kUsb);
    if (captures) {
      capture.addFormat(device, vc::kPixelYUYV, {{640, 480}}, {{1, 30}});
    }
    FakeExtensionUnitDevice& unit = units.emplace_back(0x85, state);
    _guards.push_back(
        std::make_unique<platform::extensionunit::ScopedExtensionUnitDevice>(path, unit));
    return unit;
  }
  /// Another capture device without the camera's unit.
  void addWebcam(const std::string& path)
  {
    auto& device = capture.addDevice(path, "Webcam", kUsb);
    capture.addFormat(device, vc::kPixelYUYV, {{640, 480}}, {{1, 30}});
    FakeExtensionUnitDevice& unit = units.emplace_back();
    unit.answers = FakeExtensionUnitDevice::Answers::Neither;
    _guards.push_back(
        std::make_unique<platform::extensionunit::ScopedExtensionUnitDevice>(path, unit));
  }

  vc::FakeCaptureSystem capture;
  std::deque<FakeExtensionUnitDevice> units;

private:
  vc::ScopedCaptureSystem _use;
  std::vector<std::unique_ptr<platform::extensionunit::ScopedExtensionUnitDevice>> _guards;
};

/// The server on its bus. Each test runs in a process of its own (ctest),
/// so the XDG variables it sets reach no other test.
class ServerTest : public ::testing::Test
{
protected:
  ServerTest() : home("viewhub_server_")
  {
    ::setenv("HOME", home.dir().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.dir() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.dir() / "data").c_str(), 1);
    std::filesystem::create_directories(home.dir() / "config" / "Vantex");
    VXTestReset();
    setServerLogSink([this](const std::string& line) {
      std::lock_guard lock(logMutex);
      log.push_back(line);
    });
  }
  ~ServerTest() override
  {
    service.reset();
    run.reset();
    setServerLogSink({});
    VXTestReset();
  }

  void SetUp() override
  {
    ASSERT_TRUE(bus.running()) << bus.error();
    serverBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                              QStringLiteral("server"));
    ASSERT_TRUE(serverBus.isConnected());
    makeServer();
    client = std::make_unique<BusClient>(bus.address(), QStringLiteral("client"));
    ASSERT_TRUE(client->connected());
  }
  void TearDown() override
  {
    client.reset();
    service.reset();
    run.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
  }

  /// The simulated camera with its control node, capture node and frames.
  void addCamera(int frames = 6)
  {
    control = &camera.addNode(kControlNode, '-', false);
    capturing = &camera.addNode(kCameraNode, '=', true);
    camera.capture.releaseFrames(kCameraNode, frames);
  }

  /// The display controller's configuration file.
  void configureController(const std::string& text)
  {
    home.write("config/Vantex/vxcontrolic.conf", text);
  }
  void writeSettings(const std::string& text) { home.write("config/Vantex/VTXUser.conf", text); }
  std::string settingsText() const
  {
    std::ifstream in(home.dir() / "config" / "Vantex" / "VTXUser.conf");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  /// The run's window: the recording one unless a test has the real one.
  virtual TrackingWindow& trackingWindow() { return window; }

  virtual TrackingRunSeams seams()
  {
    TrackingRunSeams s;
    s.events = &events;
    s.pathRetryWait = std::chrono::milliseconds(5);
    s.testReadWait = std::chrono::milliseconds(200);
    s.watchdogPeriod = std::chrono::milliseconds(50);
    // The test process keeps its own SIGTERM and SIGINT.
    s.followTerminationSignals = false;
    s.quit = [this] { ++quits; };
    s.trace = [this](std::string_view step) {
      std::lock_guard lock(traceMutex);
      steps.emplace_back(step);
    };
    return s;
  }

  void makeServer()
  {
    entry = std::make_unique<CVXManifoldsEntry>();
    run = std::make_unique<TrackingRun>(*entry, trackingWindow(), seams());
    service = std::make_unique<ManifoldsEntryService>(*entry, *run, [this] { ++idleQuits; }, grace);
    ASSERT_TRUE(service->registerOn(serverBus));
    ASSERT_TRUE(claimServiceName(serverBus));
  }

  std::vector<std::string> trace()
  {
    std::lock_guard lock(traceMutex);
    return steps;
  }
  /// The trace from the first step named from on.
  std::vector<std::string> traceFrom(const std::string& from)
  {
    const std::vector<std::string> all = trace();
    const auto it = std::find(all.begin(), all.end(), from);
    return {it, all.end()};
  }
  bool traced(const std::string& step) const
  {
    std::lock_guard lock(traceMutex);
    return std::find(steps.begin(), steps.end(), step) != steps.end();
  }
  bool logged(const std::string& part)
  {
    std::lock_guard lock(logMutex);
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  static std::vector<VXRefreshRecord> refreshes()
  {
    std::vector<VXRefreshRecord> out(VXIC_TEST_REFRESH_CAPACITY);
    out.resize(VXTestRefreshRecords(out.data(), out.size()));
    return out;
  }

  /// A start as the client library makes it: this process registered first,
  /// so the watchdog finds a live client.
  int start()
  {
    client->callResult(QStringLiteral("VXAddPID"), {uint(::getpid())});
    return startUnregistered();
  }
  /// A start whose caller registered nothing (the watchdog tests register
  /// client processes of their own).
  int startUnregistered() { return client->callResult(QStringLiteral("VXInitCamera")); }
  int close() { return client->callResult(QStringLiteral("VXCloseCamera")); }

  /// The service's grace time after the last client left.
  std::chrono::milliseconds grace = std::chrono::seconds(5);
  ov::test::TestDirectory home;
  platform::dbus::testing::PrivateBus bus;
  QDBusConnection serverBus{QString()};
  CameraRig camera;
  FakeExtensionUnitDevice* control = nullptr;
  FakeExtensionUnitDevice* capturing = nullptr;
  platform::systemevents::FakeSystemEvents events;
  RecordingWindow window;
  std::unique_ptr<CVXManifoldsEntry> entry;
  std::unique_ptr<TrackingRun> run;
  std::unique_ptr<ManifoldsEntryService> service;
  std::unique_ptr<BusClient> client;
  std::atomic<int> quits{0};
  std::atomic<int> idleQuits{0};
  mutable std::mutex traceMutex;
  std::vector<std::string> steps;
  std::mutex logMutex;
  std::vector<std::string> log;
};

} // namespace viewhub::testing
