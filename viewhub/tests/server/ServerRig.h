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
#include <QtCore/QThread>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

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

#include <unistd.h>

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

  QDBusMessage call(const QString& method, const QVariantList& arguments = {},
                    int timeoutMs = 60000)
  {
    QDBusMessage message = QDBusMessage::createMethodCall(
        qText(protocol::kServiceName), qText(protocol::kObjectPath), qText(protocol::kInterfaceName),
        method);
    message.setArguments(arguments);
    return send(message, timeoutMs);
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
    service = std::make_unique<ManifoldsEntryService>(*entry, *run, [this] { ++idleQuits; });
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
