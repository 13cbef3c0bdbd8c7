// The session events: logind's session signals and SIGTERM.

#include "platform/systemevents/SystemEvents.h"
#include "platform/systemevents/TerminationSignals.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusVariant>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace platform::systemevents {
namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogindSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kCallTimeoutMs = 5000;

QString connectionName()
{
  static std::atomic<int> next{0};
  // The prefix differs from the one in LogindEvents.cpp, so both back ends can live in one process
  // without sharing a connection.
  return QStringLiteral("pk_sessionevents_%1").arg(next.fetch_add(1));
}

std::string text(const QString& s)
{
  return s.toUtf8().toStdString();
}

// Receives logind's session signals and SIGTERM on the thread that made it.
class SessionReceiver : public QObject
{
  Q_OBJECT
public:
  SystemEvents::Handler handler;
  // The last known state of the session's Active property; empty until logind has told it.
  std::optional<bool> active;

  // The common way out for the slots and for SIGTERM. Without a handler the event is lost, not
  // queued.
  void report(SystemEvent event)
  {
    if (handler)
      handler(event);
  }

public Q_SLOTS:
  void lock() { report(SystemEvent::SessionLock); }
  void unlock() { report(SystemEvent::SessionUnlock); }
  // The signal reports any property of the session object, so other interfaces and changes without
  // Active are passed over. The unnamed list holds properties announced without a value; an Active
  // named only there reports nothing.
  void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
  {
    if (interface != kLogindSession || !changed.contains(QStringLiteral("Active")))
      return;
    const bool now = changed.value(QStringLiteral("Active")).toBool();
    // An empty state equals neither true nor false, so the first value is reported when the start
    // state is unknown. With true stored, another true is dropped, while false is stored and
    // reported as SessionInactive.
    if (active == now)
      return;
    active = now;
    report(now ? SystemEvent::SessionActive : SystemEvent::SessionInactive);
  }
};

class SessionEvents final : public SystemEvents
{
public:
  SessionEvents(LogLine log, const std::string& busAddress)
      : _log(std::move(log)), _name(connectionName()),
        _bus(busAddress.empty()
                 ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, _name)
                 : QDBusConnection::connectToBus(QString::fromStdString(busAddress), _name))
  {
    // Comes before the bus is tested, so that SIGTERM is reported even when one of the returns
    // below leaves the object without session signals.
    followTerminate();
    if (!_bus.isConnected()) {
      say("Session events: no system bus (" + text(_bus.lastError().message()) +
          "): no lock, unlock or console events");
      return;
    }
    const QString session = sessionPath();
    if (session.isEmpty()) {
      say("Session events: logind names no session of this process: no lock, unlock or console "
          "events");
      return;
    }
    // The subscriptions name this session's own path, so locks of other users' sessions do not
    // arrive. PropertiesChanged belongs to the general properties interface, not to the session's,
    // which is why propertiesChanged checks the interface name itself.
    const bool followed =
        _bus.connect(kLogindService, session, kLogindSession, QStringLiteral("Lock"), &_receiver,
                     SLOT(lock())) &&
        _bus.connect(kLogindService, session, kLogindSession, QStringLiteral("Unlock"), &_receiver,
                     SLOT(unlock())) &&
        _bus.connect(kLogindService, session, kProperties, QStringLiteral("PropertiesChanged"),
                     &_receiver, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    if (!followed) {
      say("Session events: cannot follow the session " + text(session) +
          ": no lock, unlock or "
          "console events");
      return;
    }
    // Where the session stands now. The answer also comes after the bus took
    // the subscriptions above, so no later signal is missed.
    QDBusMessage get =
        QDBusMessage::createMethodCall(kLogindService, session, kProperties, QStringLiteral("Get"));
    get << kLogindSession << QStringLiteral("Active");
    // The answer is stored without a report, since no handler can be set during construction. It
    // is the base that later signals are compared with; if the call fails, the state stays empty
    // and the first Active signal is reported whatever its value.
    const QDBusReply<QDBusVariant> active = _bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (active.isValid())
      _receiver.active = active.value().variant().toBool();
  }

  ~SessionEvents() override
  {
    // The signal callback reaches _receiver through this object, so it must end before the
    // receiver does.
    _terminate.reset();
    QDBusConnection::disconnectFromBus(_name);
  }

  void setHandler(Handler handler) override { _receiver.handler = std::move(handler); }
  // This back end never holds an inhibitor; a program that needs one takes it from the object of
  // makeLogindEvents.
  bool takeInhibitor(const InhibitorRequest&) override { return false; }
  void releaseInhibitor() override {}
  bool holdsInhibitor() const override { return false; }

private:
  void say(const std::string& line) const
  {
    if (_log)
      _log(line);
  }

  // Asks logind for the object path of a session id. An error reply and a timeout both give
  // nullopt, so the caller can try another id.
  std::optional<QString> sessionOf(const QString& id)
  {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager,
                                                       QStringLiteral("GetSession"));
    call << id;
    const QDBusReply<QDBusObjectPath> reply = _bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
      return std::nullopt;
    return reply.value().path();
  }

  // The caller's session: logind's "auto", else the one the environment names.
  QString sessionPath()
  {
    // Each lookup can block for up to 5 seconds, so two that go unanswered hold the constructor
    // for about 10.
    if (const auto path = sessionOf(QStringLiteral("auto")))
      return *path;
    // An empty variable counts as unset and costs no call.
    if (const char* id = std::getenv("XDG_SESSION_ID"); id != nullptr && *id != '\0')
      if (const auto path = sessionOf(QString::fromLocal8Bit(id)))
        return *path;
    // The constructor recognises the empty path as "no session".
    return {};
  }

  // The end of the session: SIGTERM.
  void followTerminate()
  {
    // The callback keeps a pointer to this object, which therefore must not move while _terminate
    // lives. _log is copied rather than moved because say still needs it. The callback ignores its
    // argument, as SIGTERM is the only signal asked for.
    _terminate = std::make_unique<TerminationSignals>(
        std::vector<TerminationSignal>{TerminationSignal::Terminate},
        [this](TerminationSignal) { _receiver.report(SystemEvent::SessionEnd); }, _log);
  }

  LogLine _log;
  QString _name;
  QDBusConnection _bus;
  SessionReceiver _receiver;
  std::unique_ptr<TerminationSignals> _terminate;
};

} // namespace

std::unique_ptr<SystemEvents> makeSessionEvents(LogLine log, const std::string& busAddress)
{
  return std::make_unique<SessionEvents>(std::move(log), busAddress);
}

} // namespace platform::systemevents

#include "LogindSessionEvents.moc"
