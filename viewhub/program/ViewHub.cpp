// The tracking server: one tracking run for the user's session, offered on
// the session bus as "ViewHub.VXManifoldsEntry".
//
//   ViewHub                 serve (the bus starts it at the first call)
//   ViewHub -IdleGrace=<ms> serve, ending that long after the last client left
//                           the bus while no run exists (default 5000)
//   ViewHub -RegServer      install the session service file for this program
//   ViewHub -UnregServer    remove it (also -RegServerPerUser, -UnregServerPerUser)
//
// SIGTERM and SIGINT take a tracking run down as its last close would, and
// end the server.

#include "viewhub/CVXManifoldsEntry.h"
#include "viewhub/ManifoldsEntryService.h"
#include "viewhub/ServerLog.h"
#include "viewhub/ServiceRegistration.h"
#include "viewhub/TrackingRun.h"
#include "viewhub/VideoDisplayWindow.h"

#include "platform/processinfo/ProcessInfo.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtWidgets/QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
  using namespace viewhub;
  std::chrono::milliseconds grace = std::chrono::seconds(5);
  for (int i = 1; i < argc; ++i) {
    constexpr const char* kGrace = "-IdleGrace=";
    if (std::strncmp(argv[i], kGrace, std::strlen(kGrace)) == 0) {
      char* end = nullptr;
      const long ms = std::strtol(argv[i] + std::strlen(kGrace), &end, 10);
      if (*end != '\0' || ms < 0 || ms > 3600000) {
        std::fprintf(stderr, "ViewHub: %s: the grace time is 0 to 3600000 ms\n", argv[i]);
        return 2;
      }
      grace = std::chrono::milliseconds(ms);
      continue;
    }
    const RegistrationSwitch which = registrationSwitch(argv[i]);
    if (which == RegistrationSwitch::None)
      continue;
    const RegistrationResult result = which == RegistrationSwitch::Register
                                          ? registerServer(platform::processinfo::executablePath())
                                          : unregisterServer();
    std::printf("ViewHub: %s\n", result.message.c_str());
    return result.exitCode;
  }

  // Without a display the tracking window lives off screen.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The application exists before the tracking library starts, so the
  // tracking window belongs to this thread.
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    serverLog("no session bus: " + bus.lastError().message().toStdString());
    return 1;
  }
  CVXManifoldsEntry entry;
  VideoDisplayWindow window;
  TrackingRun run(entry, window);
  ManifoldsEntryService service(entry, run, [] { QCoreApplication::quit(); }, grace);
  if (!service.registerOn(bus)) {
    serverLog("the object path is taken on the session bus");
    return 1;
  }
  // One server for the session: a second one leaves the name to the first.
  if (!claimServiceName(bus)) {
    serverLog("another server owns the name; this one ends");
    return 0;
  }
  const int code = app.exec();
  entry.setLost(true);
  return code;
}
