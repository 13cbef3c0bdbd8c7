// The logind back end of the system events.

#include "platform/systemevents/SystemEvents.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>
#include <QtDBus/QDBusUnixFileDescriptor>

#include <atomic>

namespace platform::systemevents {
namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
// A request to logind answers at once; a hung one must not hold the caller.
constexpr int kInhibitTimeoutMs = 5000;

// The counter gives each object its own connection name, "pk_systemevents_0" and then
// "pk_systemevents_1". Qt hands out the existing connection for a name already in use, so with a
// shared name one object's destructor would take the name away from another.
QString connectionName()
{
  static std::atomic<int> next{0};
  return QStringLiteral("pk_systemevents_%1").arg(next.fetch_add(1));
}

std::string text(const QString& s)
{
  return s.toUtf8().toStdString();
}

QString qText(const std::string& s)
{
  return QString::fromUtf8(s.data(), int(s.size()));
}

// Receives logind's signal on the thread that made it.
class LogindReceiver : public QObject
{
  Q_OBJECT
public:
  SystemEvents::Handler handler;

public Q_SLOTS:
  void prepareForSleep(bool start)
  {
    // The signal comes twice around a sleep: true before it and false after waking. An event that
    // finds no handler is dropped, not kept for a later one.
    if (handler)
      handler(start ? SystemEvent::Suspend : SystemEvent::Resume);
  }
};

class LogindEvents final : public SystemEvents
{
public:
  LogindEvents(LogLine log, const std::string& busAddress)
      : _log(std::move(log)), _name(connectionName()),
        _bus(busAddress.empty()
                 ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, _name)
                 : QDBusConnection::connectToBus(qText(busAddress), _name))
  {
    // The object stays usable without a bus; takeInhibitor tests the connection again and answers
    // false.
    if (!_bus.isConnected()) {
      say("System events: no system bus (" + text(_bus.lastError().message()) +
          "): no suspend events");
      return;
    }
    // Qt matches the slot by its text at run time, so a renamed slot or changed parameter still
    // compiles and only shows up as this log line. Inhibitors work even when this fails.
    if (!_bus.connect(kLogindService, kLogindPath, kLogindManager,
                      QStringLiteral("PrepareForSleep"), &_receiver,
                      SLOT(prepareForSleep(bool))))
      say("System events: cannot follow logind's PrepareForSleep: no suspend events");
  }

  ~LogindEvents() override
  {
    releaseInhibitor();
    // This only gives up the name. _bus still refers to the connection, which can close once that
    // member is destroyed as well.
    QDBusConnection::disconnectFromBus(_name);
  }

  void setHandler(Handler handler) override { _receiver.handler = std::move(handler); }

  bool takeInhibitor(const InhibitorRequest& request) override
  {
    // The new request is not compared with the held one; to change what is held back or the mode,
    // call releaseInhibitor first.
    if (_inhibitor.isValid())
      return true;
    if (!_bus.isConnected())
      return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath,
                                                       kLogindManager, QStringLiteral("Inhibit"));
    call << qText(request.what) << qText(request.who) << qText(request.why)
         << qText(request.mode);
    // Blocks the calling thread for up to 5 seconds, without running its event loop.
    const QDBusReply<QDBusUnixFileDescriptor> reply = _bus.call(call, QDBus::Block, kInhibitTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) {
      say("System events: logind gave no " + request.mode + " inhibitor for " + request.what +
          ": " + text(reply.error().message()));
      return false;
    }
    // The copy shares the descriptor with the reply, so it stays open when reply goes out of
    // scope.
    _inhibitor = reply.value();
    return true;
  }

  void releaseInhibitor() override
  {
    // The inhibitor is the descriptor: logind lets go when it is closed.
    _inhibitor = QDBusUnixFileDescriptor();
  }

  bool holdsInhibitor() const override { return _inhibitor.isValid(); }

private:
  void say(const std::string& line) const
  {
    if (_log)
      _log(line);
  }

  // _bus is opened under _name, so _name must stay declared before it.
  LogLine _log;
  QString _name;
  QDBusConnection _bus;
  LogindReceiver _receiver;
  QDBusUnixFileDescriptor _inhibitor;
};

} // namespace

std::unique_ptr<SystemEvents> makeLogindEvents(LogLine log, const std::string& busAddress)
{
  return std::make_unique<LogindEvents>(std::move(log), busAddress);
}

} // namespace platform::systemevents

#include "LogindEvents.moc"
