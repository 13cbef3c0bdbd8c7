// The tuning run against the real tracking server: the build's ViewHub,
// started by a bus of the test's own through the build's service file, reached
// through libParallaxa.so's tracking client. This machine has no 3D camera,
// so the server's start answers 10 and the wizard never believes a head
// tracked.

#include "presenceprobe/TrackingClient.h"
#include "presenceprobe/Tuning.h"
#include "presenceprobe/XOffModeDlg.h"
#include "presenceprobe/XOffWizards.h"

#include "platform/dbus/testing/PrivateBus.h"

#include "support/ProbeTesting.h"
#include "support/RecordingPresenter.h"
#include "support/Script.h"

#include <QApplication>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace end_to_end_test {

using namespace presenceprobe;
using namespace presenceprobe_testing;

TEST(EndToEnd, WithTheRealServerAndNo3DCameraTheTuningEndsWithTheTimeOutAndStoresNothing)
{
  // The server inherits the environment the bus was started with.
  QTemporaryDir home;
  ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit().constData(),
           1);
  ::setenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit().constData(), 1);
  platform::dbus::testing::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  // The build's service file, with a short grace before the server ends.
  {
    std::ifstream built(PK_VIEWHUB_SERVICE_FOLDER "/ViewHub.VXManifoldsEntry.service");
    std::ofstream ours(bus.serviceFolder() + "/ViewHub.VXManifoldsEntry.service");
    for (std::string line; std::getline(built, line);)
      ours << line << (line.rfind("Exec=", 0) == 0 ? " -IdleGrace=300" : "") << "\n";
  }
  platform::dbus::testing::ScopedSessionBus use(bus);

  ScopedResources resources;
  RecordingPresenter presenter;
  TuningEnvironment environment;
  environment.wizard.client = &parallaxaClient();
  environment.wizard.messages = &presenter;
  environment.wizard.closeWaitMs = 0;
  environment.wizard.trackingTimeoutMs = 1000;
  environment.guardName = "/pk-presenceprobe-endtoend-" + std::to_string(::getpid());

  int startResult = -1;
  bool patternShown = false;
  Script script({
      [] {
        auto* dialog = qobject_cast<CXOffModeDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
          return false;
        QTest::mouseClick(dialog->ModeButton(2), Qt::LeftButton, Qt::NoModifier,
                          QPoint(8, dialog->ModeButton(2)->height() / 2));
        QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier, dialog->OkButtonRect().center());
        return true;
      },
      [&startResult] {
        auto* wizard = qobject_cast<CXOffUIAdvance*>(QApplication::activeModalWidget());
        if (wizard == nullptr)
          return false;
        startResult = wizard->CameraStartResult();
        while (wizard->CurrentPage() < wizard->WaitingPage())
          wizard->PressMainButton();
        return true;
      },
      [&] {
        auto* wizard = qobject_cast<CXOffUIAdvance*>(QApplication::activeModalWidget());
        if (wizard == nullptr)
          return false;
        patternShown = patternShown || wizard->Pattern() != nullptr;
        if (presenter.messages.empty() || wizard->CurrentPage() != wizard->PageCount() - 1)
          return false;
        grabPicture(*wizard);
        QTest::mouseClick(wizard, Qt::LeftButton, Qt::NoModifier,
                          wizard->MainButtonRect().center());
        return true;
      },
  });
  EXPECT_EQ(runTuning(0x809, nullptr, environment), TuningOutcome::AdvancedWizard);
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(startResult, 10);
  EXPECT_FALSE(patternShown);
  ASSERT_EQ(presenter.messages.size(), 1u);
  EXPECT_EQ(presenter.messages[0].text,
            QStringLiteral(
                "Head Tracking Timeout. please check your light environment and start again."));
  // Nothing was stored: the settings, if the server made them, hold no addend.
  QFile settings(home.path() + QStringLiteral("/config/Vantex/VTXUser.conf"));
  if (settings.open(QIODevice::ReadOnly)) {
    EXPECT_FALSE(settings.readAll().contains("xoffadd"));
  }

  // The failed start leaves the library's connection open: the server stays
  // while it is held, and ends a grace time after the library lets it go.
  QDBusConnection control = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                          QStringLiteral("endtoend_control"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(
      control.interface()->isServiceRegistered(QStringLiteral("ViewHub.VXManifoldsEntry")).value());
  environment.wizard.client->VXCloseCamera();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (control.interface()
             ->isServiceRegistered(QStringLiteral("ViewHub.VXManifoldsEntry"))
             .value() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(
      control.interface()->isServiceRegistered(QStringLiteral("ViewHub.VXManifoldsEntry")).value());
  QDBusConnection::disconnectFromBus(QStringLiteral("endtoend_control"));
}

} // namespace end_to_end_test
