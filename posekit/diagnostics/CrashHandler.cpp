/*
 * Keeps the process's terminate handler and the crash reporter's message in step. Installing puts
 * unexpectedHandler in front of the reporter's own hook, and registering threads set it again
 * while that hook is stored. Choosing a folder rebuilds the message under g_lock, which also
 * guards the support address.
 */
#include "posekit/diagnostics/CrashHandler.h"

#include "platform/crashreport/CrashReport.h"
#include "posekit/foundation/BreakIntoDebugger.h"

#include <QDir>
#include <QString>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace Debug {
namespace {

std::mutex g_lock;
QString g_supportAddress;

QString crashMessage(const QString& folder)
{
  // The two-argument arg() substitutes in one pass, so a folder name containing %2 stays as it is.
  return QStringLiteral("\nA fatal error has occurred.\nDebugging information has been saved in the "
                        "folder:\n%1\n\nPlease email the contents of this directory along with a "
                        "description of the error condition to %2\n\n\n")
      .arg(QDir::toNativeSeparators(folder), g_supportAddress);
}

// The crash report's own hook for uncaught exceptions, kept when the handler
// is installed; null before.
std::atomic<std::terminate_handler> g_reportHook{nullptr};

void refreshMessage()
{
  // Asks the reporter for the folder, since it may have fallen back to another than the one
  // requested.
  const QString chosen = QString::fromLocal8Bit(::platform::crashreport::folder().c_str());
  ::platform::crashreport::setMessage(
      chosen.isEmpty() ? std::string() : crashMessage(chosen).toLocal8Bit().toStdString());
}

[[noreturn]] void unexpectedHandler()
{
  ov::debug::breakIntoDebugger();
  if (const std::terminate_handler report = g_reportHook.load())
    report();
  // Reached when no hook is stored or the hook returns; a terminate handler must not return.
  std::abort();
}

} // namespace

void installCrashHandler()
{
  ::platform::crashreport::install();
  const std::terminate_handler report = std::get_terminate();
  // After a repeated install the current handler can be unexpectedHandler itself; storing that
  // would make it call itself endlessly.
  if (report != &unexpectedHandler)
    g_reportHook.store(report);
  std::set_terminate(&unexpectedHandler);
}

void uninstallCrashHandler()
{
  g_reportHook.store(nullptr);
  ::platform::crashreport::uninstall();
}

void installUnexpectedHandler()
{
  ::platform::crashreport::installAlternateStack();
  if (g_reportHook.load())
    std::set_terminate(&unexpectedHandler);
}

bool selectCrashDumpFolder(const QString& folder)
{
  std::lock_guard<std::mutex> guard(g_lock);
  const bool first =
      ::platform::crashreport::selectFolder(QDir::cleanPath(folder).toLocal8Bit().toStdString());
  refreshMessage();
  return first;
}

namespace Private {
bool prepareCrashDumpFolder(const QString& folder)
{
  std::lock_guard<std::mutex> guard(g_lock);
  const bool usable =
      ::platform::crashreport::prepareFolder(QDir::cleanPath(folder).toLocal8Bit().toStdString());
  refreshMessage();
  return usable;
}

void setCrashMessageShown(bool shown)
{
  ::platform::crashreport::setMessageShown(shown);
}
} // namespace Private

void setCrashSupportAddress(const QString& address)
{
  std::lock_guard<std::mutex> guard(g_lock);
  // Enters the crash message when a folder is next chosen or prepared.
  g_supportAddress = address;
}

} // namespace Debug
