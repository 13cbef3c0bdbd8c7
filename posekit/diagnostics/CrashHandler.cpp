#include "posekit/diagnostics/CrashHandler.h"

#include "platform/crashreport/CrashReport.h"

#include <QDir>
#include <QString>

#include <mutex>

namespace Debug {
namespace {

std::mutex g_lock;
QString g_supportAddress;

QString crashMessage(const QString& folder)
{
  return QStringLiteral("\nA fatal error has occurred.\nDebugging information has been saved in the "
                        "folder:\n%1\n\nPlease email the contents of this directory along with a "
                        "description of the error condition to %2\n\n\n")
      .arg(QDir::toNativeSeparators(folder), g_supportAddress);
}

} // namespace

void installCrashHandler() { platform::crashreport::install(); }

bool selectCrashDumpFolder(const QString& folder)
{
  std::lock_guard<std::mutex> guard(g_lock);
  const bool first =
      platform::crashreport::selectFolder(QDir::cleanPath(folder).toLocal8Bit().toStdString());
  const QString chosen = QString::fromLocal8Bit(platform::crashreport::folder().c_str());
  platform::crashreport::setMessage(chosen.isEmpty() ? std::string()
                                                     : crashMessage(chosen).toLocal8Bit().toStdString());
  return first;
}

void setCrashSupportAddress(const QString& address)
{
  std::lock_guard<std::mutex> guard(g_lock);
  g_supportAddress = address;
}

} // namespace Debug
