// The ovAPI family: initialisation and shut-down, the version, the Qt GUI switch,
// the application icon, the modal-loop count and Qt event processing.
#include "posekit/api/ApiLibrary.h"

#include "posekit/api/ApiCamera.h"
#include "posekit/api/ApiEngine.h"
#include "posekit/api/ApiFileTracker.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiImages.h"
#include "posekit/api/ApiLogging.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/ApiStrings.h"
#include "posekit/api/ApiVideoDisplay.h"
#include "posekit/api/KeptObjects.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProcessInfo.h"
#include "posekit/diagnostics/RunLog.h"
#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/foundation/SingletonHolder.h"
#include "posekit/foundation/String.h"
#include "platform/environment/Environment.h"
#include "platform/processinfo/ProcessInfo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QThread>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace ov::miravue {

namespace {

// Written only before initialisation; read by engines and displays later.
std::atomic<bool> g_qtGuiEnabled{true};
// The application that initialisation made, if it made one (under apiMutex). It lives until
// the library is unloaded; a process that exits leaves it to Qt.
QApplication* g_ownApplication = nullptr;
// Set by the at-exit hook of the first initialisation.
std::atomic<bool> g_exiting{false};
bool g_exitHookRegistered = false; // under apiMutex
// Guarded by apiMutex.
int g_modalLoopCount = 0;

std::string latin1(const QString& text) { return text.toLatin1().toStdString(); }

/// Whether Qt has a display to open: without one, a GUI application would end
/// the process inside Qt.
bool displayAvailable()
{
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const auto value = ::platform::environment::variable(name);
    if (value && !value->empty())
      return true;
  }
  return false;
}

void makeQtApplication(const ApiSite& site)
{
  if (!g_qtGuiEnabled.load() || QCoreApplication::instance())
    return;
  // Qt keeps references to the count and the arguments for the application's
  // whole life, which is the process's.
  static char program[] = "posekit40";
  static char platformOption[] = "-platform";
  static char offscreen[] = "offscreen";
  static char* arguments[] = {program, platformOption, offscreen, nullptr};
  static int count = 1;
  if (!displayAvailable()) {
    count = 3;
    site.note("No display found: the library's Qt GUI uses the offscreen platform");
  }
  g_ownApplication = new QApplication(count, arguments);
}

/// Runs quitForgottenInterface when its singleton family's exit sweep destroys it: of the
/// smallest longevity, it is the sweep's first.
struct ExitQuit
{
  ~ExitQuit() { quitForgottenInterface(); }
};
struct ExitQuitOfTheFoundation : ExitQuit
{
};
struct ExitQuitOfTheDiagnostics : ExitQuit
{
};

/// At exit: the process ends, and the interface with it.
void onProcessExit()
{
  g_exiting.store(true);
  quitForgottenInterface();
}

/// The process's at-exit hook, once, and one object in both singleton families' sweeps:
/// whichever of them runs first at exit quits the interface while everything that the
/// engines need is still there. Registered once the client runs (not while the library
/// loads), the hook runs at exit before the unload notifications of the libraries, and
/// before the objects made until then.
void scheduleExitQuit()
{
  if (!g_exitHookRegistered) {
    g_exitHookRegistered = true;
    std::atexit(&onProcessExit);
  }
  ov::pattern::singleton::SingletonHolder<ExitQuitOfTheFoundation, ov::pattern::singleton::lifetime::ByLongevity<0>>::instance();
  Pattern::Singleton::SingletonHolder<ExitQuitOfTheDiagnostics, Pattern::Singleton::LifetimePolicy<0>>::instance();
}

/// The folder of this library's own file (of the program, when linked statically).
QString libraryFolder()
{
  const std::string path = ::platform::processinfo::modulePathOf(reinterpret_cast<const void*>(&ovAPIInit));
  return QFileInfo(QString::fromLocal8Bit(path.c_str())).absolutePath();
}

using QuitActions = std::array<QuitAction, static_cast<std::size_t>(QuitStep::ClearInitialised) + 1>;

QuitActions& quitActions()
{
  // Kept until unload: the exit hook runs the steps after the statics' destructors may have run.
  static QuitActions& actions = keptUntilUnload(new QuitActions([] {
    QuitActions made;
    const auto at = [&made](QuitStep step) -> QuitAction& { return made[static_cast<std::size_t>(step)]; };
    at(QuitStep::LogCleaningUp) = [] { ApiSite(__LINE__, __FILE__, "ovAPIQuit").note("Cleaning up"); };
    at(QuitStep::AbortFileTrackers) = stopAndClearFileTrackers;
    at(QuitStep::ClearStrings) = clearStringRegistry;
    at(QuitStep::ClearDisplays) = clearDisplayRegistries;
    at(QuitStep::ClearCameras) = [] { clearCameraRegistries(); };
    at(QuitStep::ClearImages) = clearImageRegistry;
    at(QuitStep::ClearEngines) = [] {
      clearEngineRegistries();
      engineDataRegistry().clear();
    };
    at(QuitStep::ClearFaceSearchResults) = [] { faceSearchResultRegistry().clear(); };
    at(QuitStep::ClearFileTrackers) = stopAndClearFileTrackers;
    at(QuitStep::ClearLoggingCallback) = resetLoggingCallback;
    at(QuitStep::ForgetCameraTypes) = [] { forgetCameraTypes(); };
    return made;
  }()));
  return actions;
}

} // namespace

const char* productName() noexcept { return "MiravueSDK-V4.0.0.9876"; }

const char* versionText() noexcept { return "4.0.0.9876"; }

void initialiseDebug()
{
  if (Debug::isInitialized())
    return;
  // Logging to file stays as it is: off unless the client switched it on.
  if (!Debug::initialize(ov::string::String(productName()), false, !Debug::isLoggingToFileEnabled(),
                         loggingCallbackSlot()))
    throw std::runtime_error("Debug::initialize() failed");
}

void apiInit()
{
  if (apiInitialized())
    return;
  const ApiSite site = OV_API_SITE;
  initialiseDebug();
  scheduleExitQuit();
  makeQtApplication(site);

  const QString dllDir = libraryFolder();
  Platform::ProcessInfoHolder::instance().setDLLDir(dllDir);
  const QString applicationDir = Platform::FileSystem::applicationPath();
  site.note("Application directory: " + latin1(applicationDir));
  site.note("DLL directory: " + latin1(dllDir));
  site.note("Resource directory: " + latin1(applicationDir + QStringLiteral("/resources")));
  ov::io::setResourceBundleFolder(ov::string::String(dllDir));

  setApiInitialized(true);
  site.note(std::string("Interface initialised: ") + productName());
}

bool qtGuiEnabled() noexcept { return g_qtGuiEnabled.load(); }

int modalLoopCount() noexcept { return g_modalLoopCount; }

QuitAction setQuitAction(QuitStep step, QuitAction action)
{
  if (step == QuitStep::CheckInitialised || step == QuitStep::ClearInitialised)
    throw std::invalid_argument("The first and the last step of shut-down are fixed");
  QuitAction& slot = quitActions()[static_cast<std::size_t>(step)];
  QuitAction previous = std::move(slot);
  slot = std::move(action);
  return previous;
}

void quitForgottenInterface() noexcept
{
  try {
    // Another thread may be inside a call as the process ends: it gets a second to leave.
    std::unique_lock<std::recursive_mutex> lock(apiMutex(), std::try_to_lock);
    for (int tries = 0; !lock.owns_lock() && tries < 100; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.try_lock();
    }
    if (!lock.owns_lock() || !apiInitialized())
      return;
    OV_API_SITE.note("The interface is still initialised: shutting it down");
    apiQuit();
  } catch (...) {
    // Nothing to tell it to: the process is ending or the library going.
  }
}

bool processExiting() noexcept
{
  return g_exiting.load();
}

void releaseInterfaceForUnload() noexcept
{
  quitForgottenInterface();
  std::lock_guard<std::recursive_mutex> lock(apiMutex());
  // Qt's own unload would otherwise meet an application that still refers to it.
  if (g_ownApplication && QCoreApplication::instance() == g_ownApplication &&
      g_ownApplication->thread() == QThread::currentThread())
    delete g_ownApplication;
  g_ownApplication = nullptr;
  freeKeptObjects();
}

void apiQuit()
{
  auto& actions = quitActions();
  for (auto step = static_cast<std::size_t>(QuitStep::LogCleaningUp);
       step < static_cast<std::size_t>(QuitStep::ClearInitialised); ++step)
    if (actions[step])
      actions[step]();
  setApiInitialized(false);
}

} // namespace ov::miravue

using namespace ov::miravue;

extern "C" {

ovReturnCode ovAPIInit(void)
{
  const ApiSite site = OV_API_SITE;
  return initFrame(site, [] {
    apiInit();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovAPIQuit(void)
{
  const ApiSite site = OV_API_SITE;
  return quitFrame(site, [] {
    apiQuit();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovAPIVersion(int* major, int* minor, int* maintenance)
{
  const ApiSite site = OV_API_SITE;
  return ladderFrame(site, [&]() -> ovReturnCode {
    for (const int* out : {major, minor, maintenance})
      if (ovReturnCode rc = checkPointer(site, out))
        return rc;
    const QStringList fields = QString::fromLatin1(versionText()).split(QLatin1Char('.'));
    *major = fields.value(0).toInt();
    *minor = fields.value(1).toInt();
    *maintenance = fields.value(2).toInt();
    return OV_API_RC_OK;
  });
}

ovReturnCode ovAPIInternalQtGuiDisable(void)
{
  if (apiInitialized()) {
    OV_API_SITE.warn("ovAPIInit() has already been called.");
    return OV_API_RC_NOT_POSSIBLE;
  }
  g_qtGuiEnabled.store(false);
  return OV_API_RC_OK;
}

int ovAPIInternalQtGuiIsDisabled(void) { return qtGuiEnabled() ? 0 : 1; }

ovReturnCode ovAPISetIconFromPNG(ovStringHandle png_file_name)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [&]() -> ovReturnCode {
    std::shared_ptr<ov::string::String> name;
    if (ovReturnCode rc = checkString(site, png_file_name, name))
      return rc;
    const QString file = name->qString();
    if (!QFileInfo(file).isFile())
      return OV_API_RC_FILE_NOT_READABLE;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      return OV_API_RC_OK;
    // A file that is no image gives a null pixmap and so an empty icon.
    QGuiApplication::setWindowIcon(QIcon(QPixmap(file)));
    return OV_API_RC_OK;
  });
}

ovReturnCode ovAPIEnterModalLoop(void)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [] {
    ++g_modalLoopCount;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovAPIExitModalLoop(void)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [] {
    if (g_modalLoopCount > 0)
      --g_modalLoopCount;
    return OV_API_RC_OK;
  });
}

ovReturnCode ovAPIProcessEvents(void)
{
  const ApiSite site = OV_API_SITE;
  return fullFrame(site, [] {
    if (!QCoreApplication::instance())
      return OV_API_RC_OK;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Deferred deletions wait while the client runs a modal loop of its own.
    if (g_modalLoopCount == 0)
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return OV_API_RC_OK;
  });
}

} // extern "C"
