/*
 * Exposes the tracking server on the bus: the VX methods pass settings and queries to the entry,
 * and starts, closes and clients to the run. Each of them first goes through called, which
 * remembers the caller's bus name and stops the idle timer. When a remembered name leaves the bus,
 * nameOwnerChanged ends its part in the run, and after the last one the timer starts again. Once
 * it fires with no caller and no run, the idle hook is called. Starting and closing the camera
 * answer later, through answerLater.
 */
#include "viewhub/ManifoldsEntryService.h"

#include "viewhub/CVXManifoldsEntry.h"
#include "viewhub/ManifoldsEntryProtocol.h"
#include "viewhub/ServerLog.h"
#include "viewhub/TrackingRun.h"

#include "vxcontrolic.h"

#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <memory>

namespace viewhub {
namespace {

QString qText(std::string_view text)
{
  // The length is passed along because a string view need not end in a null character.
  return QString::fromLatin1(text.data(), int(text.size()));
}

int flag(bool on)
{
  return on ? 1 : 0;
}

// VXSetWindowsPos's answer while the last refresh failed.
constexpr int kRefreshFailed = 3;

// A value that a float holds: finite and within the float range (converting
// a double beyond it is undefined).
bool storable(double value)
{
  return std::isfinite(value) && std::fabs(value) <= double(FLT_MAX);
}

bool storable(std::initializer_list<double> values)
{
  for (const double v : values)
    if (!storable(v))
      return false;
  return true;
}

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
// Answered by calls made from this process rather than over the bus, when
// the answer is not ready at once.
constexpr int kE_PENDING = std::int32_t(0x8000000Au);

} // namespace

ManifoldsEntryService::ManifoldsEntryService(CVXManifoldsEntry& entry, TrackingRun& run,
                                             std::function<void()> idleQuit,
                                             std::chrono::milliseconds grace)
    : _entry(entry), _run(run), _idleQuit(std::move(idleQuit))
{
  // Single shot: each further wait has to be started explicitly, in nameOwnerChanged or in idle
  // itself.
  _idle.setSingleShot(true);
  _idle.setInterval(int(grace.count()));
  connect(&_idle, &QTimer::timeout, this, [this] { idle(); });
  // Runs from construction, so a server that nobody ever calls ends as well.
  _idle.start();
}

ManifoldsEntryService::~ManifoldsEntryService()
{
  if (!_registered)
    return;
  _connection.disconnect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"),
                         this, SLOT(nameOwnerChanged(QString, QString, QString)));
  _connection.unregisterObject(qText(protocol::kObjectPath));
}

bool ManifoldsEntryService::registerOn(QDBusConnection connection)
{
  _connection = connection;
  // Every departure from the bus, followed before any client can call: a
  // match on the caller's name taken at its first call could miss a
  // departure that came first.
  if (!_connection.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"),
                           this, SLOT(nameOwnerChanged(QString, QString, QString)))) {
    serverLog("the bus's NameOwnerChanged cannot be followed: " +
              _connection.lastError().message().toStdString());
    return false;
  }
  _registered = _connection.registerObject(qText(protocol::kObjectPath), this,
                                           QDBusConnection::ExportAllSlots);
  return _registered;
}

// Records who is calling and answers the unique bus name, or an empty string for a call from
// within this process, which neither counts as a client nor stops the idle timer. Most methods
// call it for this effect alone and ignore the name.
std::string ManifoldsEntryService::called()
{
  if (!calledFromDBus())
    return {};
  const QString caller = message().service();
  if (!_callers.contains(caller)) {
    _callers.insert(caller);
    _idle.stop();
  }
  return caller.toStdString();
}

void ManifoldsEntryService::nameOwnerChanged(const QString& name, const QString&,
                                             const QString& newOwner)
{
  // An empty new owner means the name has left the bus. Names that never called are not in the
  // set, so their departure changes nothing and does not restart the timer.
  if (!newOwner.isEmpty() || !_callers.remove(name))
    return;
  // Gives up the starts the client did not close itself, under the same name that called passed on
  // with them.
  _run.connectionLeft(name.toStdString());
  if (_callers.isEmpty())
    _idle.start();
}

void ManifoldsEntryService::idle()
{
  if (!_callers.isEmpty())
    return;
  // A run can still exist, be starting or be ending without a caller; the wait then begins anew
  // and the question is asked again after another full interval.
  if (_run.exists() || _run.teardownStarted() || _run.startInProgress()) {
    _idle.start();
    return;
  }
  serverLog("no client for " + std::to_string(_idle.interval()) +
            " ms and no tracking run; the server ends");
  if (_idleQuit)
    _idleQuit();
}

// Runs a call whose result may come after this method has returned. Over the bus the reply is sent
// from the callback; within the process the result is returned if the callback has already run,
// otherwise kE_PENDING.
template <class Call> int ManifoldsEntryService::answerLater(Call call)
{
  const std::string caller = called();
  if (!calledFromDBus()) {
    // Shared with the callback, which may run after this frame is gone and still needs somewhere
    // to write.
    const auto answer = std::make_shared<int>(kE_PENDING);
    call(caller, [answer](int result) { *answer = result; });
    return *answer;
  }
  // Keeps Qt from replying by itself when the slot returns, so the client gets just the reply sent
  // from the callback; the 0 returned below is not sent.
  setDelayedReply(true);
  // The message and the connection are copied into the callback, because the call context they
  // come from is valid only while the slot runs.
  call(caller, [request = message(), bus = connection()](int result) mutable {
    bus.send(request.createReply(QVariantList{result}));
  });
  return 0;
}

int ManifoldsEntryService::VXInitCamera()
{
  return answerLater([this](const std::string& caller, TrackingRun::Answer answer) {
    _run.VXInitCamera(caller, std::move(answer));
  });
}

int ManifoldsEntryService::VXInitComIC()
{
  called();
  return 0;
}

int ManifoldsEntryService::VXGetTrackState(int& trackState)
{
  called();
  // 1 while the head is tracked, 0 while it is lost.
  trackState = flag(!_entry.lost());
  return 0;
}

int ManifoldsEntryService::VXGetCameraFPS(uint& fps)
{
  called();
  // A constant, not a measured rate.
  fps = CVXManifoldsEntry::kCameraFps;
  return 0;
}

int ManifoldsEntryService::VXRestTracking()
{
  called();
  _run.VXRestTracking();
  return 0;
}

int ManifoldsEntryService::VXCameraInfo(double& x, double& y, double& z, double& xRotation,
                                        double& yRotation, double& zRotation)
{
  called();
  // Read once, so that position and rotation come from the same stored head.
  const StoredHead head = _entry.storedHead();
  x = head.position[0];
  y = head.position[1];
  z = head.position[2];
  xRotation = head.rotation[0];
  yRotation = head.rotation[1];
  zRotation = head.rotation[2];
  return 0;
}

int ManifoldsEntryService::VXSetWindowsPos(double left, double top, double right, double bottom,
                                           int format)
{
  called();
  // Checked before the conversion to float: one unusable edge, such as NaN or 1e39, refuses the
  // call and leaves the old record whole.
  if (!storable({left, top, right, bottom}))
    return protocol::kE_INVALIDARG;
  _entry.setWindowRecord({float(left), float(top), float(right), float(bottom), format});
  // The record is already stored at this point; a 3 reports the last refresh, not a refused
  // rectangle.
  return _entry.lastRefreshResult() != 0 ? kRefreshFailed : 0;
}

int ManifoldsEntryService::VXCloseCamera()
{
  return answerLater([this](const std::string& caller, TrackingRun::Answer answer) {
    _run.VXCloseCamera(caller, std::move(answer));
  });
}

int ManifoldsEntryService::VXClosedIC()
{
  called();
  return 0;
}

int ManifoldsEntryService::VXSetAngle(double angle)
{
  called();
  // A refused value leaves the previous setting in place; the other setters that take a double do
  // the same.
  if (!storable(angle))
    return protocol::kE_INVALIDARG;
  _entry.setAngle(float(angle));
  return 0;
}

int ManifoldsEntryService::VXSetFocus(double focus)
{
  called();
  if (!storable(focus))
    return protocol::kE_INVALIDARG;
  _entry.setFocus(float(focus));
  return 0;
}

int ManifoldsEntryService::VXSetNear(double fnear)
{
  called();
  if (!storable(fnear))
    return protocol::kE_INVALIDARG;
  _entry.setNearPlane(float(fnear));
  return 0;
}

int ManifoldsEntryService::VXSetFar(double ffar)
{
  called();
  if (!storable(ffar))
    return protocol::kE_INVALIDARG;
  _entry.setFarPlane(float(ffar));
  return 0;
}

int ManifoldsEntryService::VXSetFlat(int flat)
{
  called();
  // Any non-zero value switches it on, as in the other on/off setters, and the getter answers
  // exactly 0 or 1.
  _entry.setFlat(flat != 0);
  return 0;
}

int ManifoldsEntryService::VXSetXoffAddcom(double xoffadd)
{
  called();
  if (!storable(xoffadd))
    return protocol::kE_INVALIDARG;
  _entry.setXoffAdd(float(xoffadd));
  return 0;
}

int ManifoldsEntryService::VXSetFixedPointcom(int fixedpoint)
{
  called();
  _entry.setFixedPoint(fixedpoint != 0);
  return 0;
}

int ManifoldsEntryService::VXSetEcoStatecom(int ecostate)
{
  called();
  _entry.setEco(ecostate != 0);
  return 0;
}

int ManifoldsEntryService::VXSetShowTrackWindowcom(int showtrackwindow)
{
  called();
  // Set through the run, whereas VXGetShowTrackWindowcom reads the state from the entry.
  _run.setShowTrackWindow(showtrackwindow != 0);
  return 0;
}

int ManifoldsEntryService::VXGetICStatecom(int& icstate)
{
  called();
  // The plain result code, which VXSetWindowsPos reduces to 0 or 3.
  icstate = _entry.lastRefreshResult();
  return 0;
}

int ManifoldsEntryService::VXGetShowTrackWindowcom(int& showtrackwindow)
{
  called();
  showtrackwindow = flag(_entry.showTrackWindow());
  return 0;
}

int ManifoldsEntryService::VXGetICVersioncom(int& icversion)
{
  called();
  icversion = VXGetVersion();
  return 0;
}

int ManifoldsEntryService::VXGetEcoStatecom(int& ecostate)
{
  called();
  ecostate = flag(_entry.eco());
  return 0;
}

int ManifoldsEntryService::VXGetFixedPointcom(int& fixedpoint)
{
  called();
  fixedpoint = flag(_entry.fixedPoint());
  return 0;
}

int ManifoldsEntryService::VXGetAngle(double& angle)
{
  called();
  angle = _entry.angle();
  return 0;
}

int ManifoldsEntryService::VXGetFocus(double& focus)
{
  called();
  focus = _entry.focus();
  return 0;
}

int ManifoldsEntryService::VXGetNear(double& fnear)
{
  called();
  fnear = _entry.nearPlane();
  return 0;
}

int ManifoldsEntryService::VXGetFar(double& ffar)
{
  called();
  ffar = _entry.farPlane();
  return 0;
}

int ManifoldsEntryService::VXGetFlat(int& flat)
{
  called();
  flat = flag(_entry.flat());
  return 0;
}

int ManifoldsEntryService::VXGetUserNum(int& userNum)
{
  called();
  userNum = _run.userCount();
  return 0;
}

int ManifoldsEntryService::VXGetAlive(int& alive)
{
  called();
  // A fixed value: receiving the reply is what shows that the server answers.
  alive = protocol::kAliveValue;
  return 0;
}

int ManifoldsEntryService::VXGetXoffAddcom(double& xoffadd)
{
  called();
  xoffadd = _entry.xoffAdd();
  return 0;
}

int ManifoldsEntryService::VXGetAutoStereo(int& autoStereo)
{
  called();
  autoStereo = flag(_entry.autoStereo());
  return 0;
}

int ManifoldsEntryService::VXSetAutoStereo(int autoStereo)
{
  called();
  _entry.setAutoStereo(autoStereo != 0);
  return 0;
}

int ManifoldsEntryService::VXAddPID(uint pid)
{
  called();
  // The caller is who the bus says it is; an argument can name any process.
  if (!calledFromDBus())
    return _run.addClient(pid) ? 0 : protocol::kE_OUTOFMEMORY;
  // Asks the bus and waits for its reply, which fails, for example, when the caller has already
  // left.
  const QDBusReply<uint> caller = connection().interface()->servicePid(message().service());
  if (!caller.isValid()) {
    serverLog("VXAddPID: the bus did not name the caller's process (" +
              caller.error().message().toStdString() + "); nothing registered");
    return protocol::kE_FAIL;
  }
  // A wrong id is logged, not refused: a caller running as 500 that says 700 is registered as 500.
  if (caller.value() != pid)
    serverLog("VXAddPID: the caller's process is " + std::to_string(caller.value()) +
              ", not " + std::to_string(pid) + " as it says; " + std::to_string(caller.value()) +
              " is registered");
  if (!_run.addClient(caller.value())) {
    serverLog("VXAddPID: the client list is full of running processes; " +
              std::to_string(caller.value()) + " is not registered");
    return protocol::kE_OUTOFMEMORY;
  }
  return 0;
}

// Takes the well-known name for this process, or answers false at once if another process owns it.
// The request is not queued, and a later process cannot take the name over, so at most one server
// holds it at a time.
bool claimServiceName(QDBusConnection connection)
{
  QDBusConnectionInterface* bus = connection.interface();
  // There is no interface when the connection to the bus is not open.
  if (!bus)
    return false;
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus->registerService(
      qText(protocol::kServiceName), QDBusConnectionInterface::DontQueueService,
      QDBusConnectionInterface::DontAllowReplacement);
  return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

} // namespace viewhub
