// A client process of the tracking server for the watchdog tests: registers
// itself with VXAddPID, says "registered" on standard output, and then waits
// until its standard input ends or it is killed.

#include "viewhub/ManifoldsEntryProtocol.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <cstdio>
#include <unistd.h>

int main()
{
  namespace p = viewhub::protocol;
  QDBusConnection bus = QDBusConnection::connectToBus(
      QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("client"));
  if (!bus.isConnected())
    return 2;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(p::kServiceName.data(), int(p::kServiceName.size())),
      QString::fromLatin1(p::kObjectPath.data(), int(p::kObjectPath.size())),
      QString::fromLatin1(p::kInterfaceName.data(), int(p::kInterfaceName.size())),
      QStringLiteral("VXAddPID"));
  call << uint(::getpid());
  const QDBusMessage reply = bus.call(call, QDBus::Block, 30000);
  if (reply.type() != QDBusMessage::ReplyMessage)
    return 3;
  std::printf("registered\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
