// A recording stand-in of the tracking server for the tracking client's
// tests, started by the test's bus like the real one. It owns the server's
// name, records every call of the server's interface ("Method(arguments)"
// with i, u and d before each number) with its sender, and answers from a
// script: an HRESULT and the values of the method's reply. The test reads
// and scripts it through the interface "ViewHub.Test.Control" on the same
// object: Calls() -> as, Senders() -> as, Set(s key, d value), Clear().
//
// Script keys: "result:<Method>" (the HRESULT, default 0), "value:<Method>"
// (the value written, default 0; VXGetAlive's default is the liveness value),
// "value:VXCameraInfo:<0..5>", "wrongform:<Method>" (non-zero: the reply is a
// string instead), "delay:<Method>" (milliseconds before the reply goes out;
// other calls are answered meanwhile). The process ends when its bus goes
// away.

#include "viewhub/ManifoldsEntryProtocol.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMap>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

namespace protocol = viewhub::protocol;

QString qText(std::string_view text)
{
  return QString::fromLatin1(text.data(), int(text.size()));
}

QString argumentText(const QVariant& v)
{
  switch (v.userType()) {
  case QMetaType::Int: return QStringLiteral("i%1").arg(v.toInt());
  case QMetaType::UInt: return QStringLiteral("u%1").arg(v.toUInt());
  case QMetaType::Double: return QStringLiteral("d%1").arg(v.toDouble(), 0, 'g', 17);
  default: return QStringLiteral("?") + QString::fromLatin1(v.typeName());
  }
}

class FakeServer : public QDBusVirtualObject
{
public:
  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
  {
    if (message.interface() == QStringLiteral("ViewHub.Test.Control"))
      return control(message, connection);
    if (message.interface() != qText(protocol::kInterfaceName))
      return false;
    const QString method = message.member();
    QStringList arguments;
    for (const QVariant& v : message.arguments())
      arguments << argumentText(v);
    _calls << method + QLatin1Char('(') + arguments.join(QLatin1Char(',')) + QLatin1Char(')');
    _senders << message.service();

    if (_script.value(QStringLiteral("wrongform:") + method) != 0) {
      connection.send(message.createReply(QVariantList{QStringLiteral("not a number")}));
      return true;
    }
    QVariantList reply{int(_script.value(QStringLiteral("result:") + method))};
    const std::string name = method.toStdString();
    if (const protocol::MethodForm* form = protocol::methodForm(name)) {
      const QString signature = qText(form->reply);
      for (int i = 0; i < signature.size(); ++i) {
        QString key = QStringLiteral("value:") + method;
        if (signature.size() > 1)
          key += QStringLiteral(":%1").arg(i);
        const double fallback = method == QStringLiteral("VXGetAlive") ? protocol::kAliveValue : 0;
        const double value = _script.value(key, fallback);
        if (signature[i] == QLatin1Char('i'))
          reply << int(value);
        else if (signature[i] == QLatin1Char('u'))
          reply << uint(value);
        else
          reply << value;
      }
    }
    const int delayMs = int(_script.value(QStringLiteral("delay:") + method));
    if (delayMs > 0) {
      QTimer::singleShot(delayMs, [bus = connection, answer = message.createReply(reply)]() mutable {
        bus.send(answer);
      });
      return true;
    }
    connection.send(message.createReply(reply));
    return true;
  }

private:
  bool control(const QDBusMessage& message, const QDBusConnection& connection)
  {
    const QString member = message.member();
    if (member == QStringLiteral("Calls")) {
      connection.send(message.createReply(QVariant(_calls)));
    } else if (member == QStringLiteral("Senders")) {
      connection.send(message.createReply(QVariant(_senders)));
    } else if (member == QStringLiteral("Set") && message.arguments().size() == 2) {
      _script[message.arguments().at(0).toString()] = message.arguments().at(1).toDouble();
      connection.send(message.createReply());
    } else if (member == QStringLiteral("Clear")) {
      _calls.clear();
      _senders.clear();
      connection.send(message.createReply());
    } else {
      return false;
    }
    return true;
  }

  QStringList _calls;
  QStringList _senders;
  QMap<QString, double> _script;
};

} // namespace

int main(int argc, char** argv)
{
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return 1;
  FakeServer server;
  if (!bus.registerVirtualObject(qText(protocol::kObjectPath), &server))
    return 1;
  if (bus.interface()->registerService(qText(protocol::kServiceName),
                                       QDBusConnectionInterface::DontQueueService)
          .value() != QDBusConnectionInterface::ServiceRegistered)
    return 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!QDBusConnection::sessionBus().isConnected())
      QCoreApplication::quit();
  });
  watch.start(200);
  return app.exec();
}
