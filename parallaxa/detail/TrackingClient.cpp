/*
 * Makes blocking D-Bus calls to one tracking server process and turns each reply into a result
 * code and up to six doubles. connect opens a private bus connection, finds the unique name behind
 * the server's well-known one, starting the server if nobody owns it, and keeps that unique name.
 * call addresses its messages to it and checks the reply's form before reading values, while
 * failedDelivery sorts out why no reply came. The parameter methods at the end are thin wrappers
 * around call.
 */
#include "parallaxa/detail/TrackingClient.h"

#include "viewhub/ManifoldsEntryProtocol.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <atomic>

namespace parallaxa::detail {
namespace {

namespace protocol = viewhub::protocol;

QString qText(std::string_view text)
{
  // The length is passed because a string_view need not end in a null.
  return QString::fromLatin1(text.data(), int(text.size()));
}

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

// Read afresh at each call, so a change also reaches clients that are already connected.
CallTimeouts g_timeouts;

// The unique name that owns the server's name; empty when none does.
QString ownerOf(QDBusConnection& bus)
{
  QDBusMessage ask =
      QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetNameOwner"));
  ask << qText(protocol::kServiceName);
  const QDBusMessage reply = bus.call(ask, QDBus::Block, g_timeouts.callMs);
  // The signature check guarantees that the argument read below exists and is a string; an error
  // reply, as when nobody owns the name, gives the empty string.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QStringLiteral("s"))
    return {};
  return reply.arguments().at(0).toString();
}

bool startServer(QDBusConnection& bus)
{
  QDBusMessage start = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService,
                                                      QStringLiteral("StartServiceByName"));
  // The flags argument has to be an unsigned 32-bit value, hence 0u.
  start << qText(protocol::kServiceName) << 0u;
  return bus.call(start, QDBus::Block, g_timeouts.longCallMs).type() ==
         QDBusMessage::ReplyMessage;
}

QDBusConnection connectToSessionBus(const QString& name)
{
  // A private connection to the bus the environment names, else the
  // session's default one.
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset variable and an empty one are treated alike.
  if (address.isEmpty())
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
  return QDBusConnection::connectToBus(QString::fromLocal8Bit(address), name);
}

} // namespace

void setCallTimeouts(CallTimeouts timeouts)
{
  g_timeouts = timeouts;
}

CallTimeouts callTimeouts()
{
  return g_timeouts;
}

std::unique_ptr<TrackingClient> TrackingClient::connect(Outcome& outcome)
{
  // Qt keeps connections by name for the whole process and would hand out an existing one for a
  // repeated name, so each client takes a new number; atomic, so that threads can connect at the
  // same time.
  static std::atomic<int> serial{0};
  const QString name = QStringLiteral("parallaxa_tracking_client_%1").arg(serial.fetch_add(1));
  QDBusConnection bus = connectToSessionBus(name);
  if (!bus.isConnected()) {
    QDBusConnection::disconnectFromBus(name);
    outcome = Outcome::NoBus;
    return nullptr;
  }
  QString owner = ownerOf(bus);
  // A successful start does not tell the unique name, so the owner is asked for again.
  if (owner.isEmpty() && startServer(bus))
    owner = ownerOf(bus);
  if (owner.isEmpty()) {
    QDBusConnection::disconnectFromBus(name);
    outcome = Outcome::NoServer;
    return nullptr;
  }
  outcome = Outcome::Connected;
  // The constructor is private, out of make_unique's reach.
  return std::unique_ptr<TrackingClient>(
      new TrackingClient(name.toStdString(), owner.toStdString()));
}

TrackingClient::TrackingClient(std::string connectionName, std::string server)
    : _connection(std::move(connectionName)), _server(std::move(server))
{
}

TrackingClient::~TrackingClient()
{
  // Qt holds the connection under its name until this call; QDBusConnection objects are only
  // handles to it.
  QDBusConnection::disconnectFromBus(QString::fromStdString(_connection));
}

CallReply TrackingClient::call(std::string_view method, std::initializer_list<CallArgument> arguments,
                               Wait wait)
{
  const int timeoutMs = wait == Wait::LongCall ? g_timeouts.longCallMs : g_timeouts.callMs;
  CallReply out;
  // Preset so that every early return reports failure; only a reply of the right form overwrites
  // it.
  out.result = protocol::kServerUnavailable;
  const protocol::MethodForm* form = protocol::methodForm(method);
  if (!form)
    return out;
  QDBusConnection bus(QString::fromStdString(_connection));
  QDBusMessage message =
      QDBusMessage::createMethodCall(QString::fromStdString(_server), qText(protocol::kObjectPath),
                                     qText(protocol::kInterfaceName), qText(method));
  // The server this client connected to, or none: never a new one.
  message.setAutoStartService(false);
  for (const CallArgument& a : arguments) {
    // The cast chooses the type on the bus, as the value is stored as a double; 32-bit integers
    // come back from it exactly.
    switch (a.kind) {
    case CallArgument::Kind::Int32: message << std::int32_t(a.value); break;
    case CallArgument::Kind::UInt32: message << std::uint32_t(a.value); break;
    case CallArgument::Kind::Double: message << a.value; break;
    }
  }
  const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    out.delivery = failedDelivery(reply);
    return out;
  }
  // The result code comes first, then the method's own values: a form of "dd" needs the signature
  // "idd".
  if (reply.signature() != QLatin1Char('i') + qText(form->reply)) {
    out.delivery = CallReply::Delivery::WrongForm;
    return out;
  }
  const QVariantList values = reply.arguments();
  out.result = values.at(0).toInt();
  // Leaves out the result code, so "idd" gives a count of 2. Values past the sixth would be
  // dropped, though still counted.
  out.count = int(values.size()) - 1;
  for (int i = 0; i < out.count && i < int(out.values.size()); ++i)
    out.values[std::size_t(i)] = values.at(i + 1).toDouble();
  return out;
}

CallReply::Delivery TrackingClient::failedDelivery(const QDBusMessage& reply)
{
  QDBusConnection bus(QString::fromStdString(_connection));
  if (!bus.isConnected())
    return CallReply::Delivery::ServerGone;
  // No reply: a time-out here, or the bus telling that the server left
  // without answering. The bus knows which.
  if (reply.errorName() != QStringLiteral("org.freedesktop.DBus.Error.NoReply"))
    return CallReply::Delivery::ServerGone;
  // Asks about the unique name, which the bus does not give to another connection, so an owner
  // means the same server. This can wait up to callMs more; if the question itself fails, the
  // outcome is TimedOut.
  QDBusMessage ask =
      QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("NameHasOwner"));
  ask << QString::fromStdString(_server);
  const QDBusMessage owned = bus.call(ask, QDBus::Block, g_timeouts.callMs);
  if (owned.type() == QDBusMessage::ReplyMessage && owned.signature() == QStringLiteral("b") &&
      !owned.arguments().at(0).toBool())
    return CallReply::Delivery::ServerGone;
  return CallReply::Delivery::TimedOut;
}

// The setters drop the reply, so the caller does not learn of a failure.
void TrackingClient::setAngle(float ratio)
{
  call("VXSetAngle", {CallArgument::real(ratio)});
}

void TrackingClient::setFocus(float ratio)
{
  call("VXSetFocus", {CallArgument::real(ratio)});
}

// Gives 0 when the call fails, because the reply's values start at zero; focus does the same.
float TrackingClient::angle()
{
  return float(call("VXGetAngle").values[0]);
}

float TrackingClient::focus()
{
  return float(call("VXGetFocus").values[0]);
}

void TrackingClient::setFlat(bool flat)
{
  call("VXSetFlat", {CallArgument::int32(flat ? 1 : 0)});
}

void TrackingClient::setNear(float nearPlane)
{
  call("VXSetNear", {CallArgument::real(nearPlane)});
}

void TrackingClient::setFar(float farPlane)
{
  call("VXSetFar", {CallArgument::real(farPlane)});
}

VXcamera_info TrackingClient::cameraInfo()
{
  // The six values fill the structure in reply order, and all are 0 after a failed call.
  const CallReply reply = call("VXCameraInfo");
  return {float(reply.values[0]), float(reply.values[1]), float(reply.values[2]),
          float(reply.values[3]), float(reply.values[4]), float(reply.values[5])};
}

} // namespace parallaxa::detail
