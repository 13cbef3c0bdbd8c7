/*
 * Takes a snapshot of this process when constructed: the module list with versions first, then the
 * executable's name and folders from the first entry, then the instance index, which needs that
 * name. Later only setDLLDir changes the snapshot, while memoryUsage reads a counter at each call.
 */
#include "posekit/diagnostics/ProcessInfo.h"

#include "posekit/diagnostics/FileVersion.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/detail/PerformanceMonitor.h"
#include "platform/processinfo/ProcessInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Platform {

namespace {
QString local(const std::string& text)
{
  return QString::fromLocal8Bit(text.c_str());
}
} // namespace

ProcessInfo::ProcessInfo()
    : _processId(static_cast<std::int32_t>(QCoreApplication::applicationPid()))
{
  namespace pi = ::platform::processinfo;
  for (const std::string& path : pi::loadedModules()) {
    Module module;
    module.path = local(path);
    try {
      module.version = IO::FileVersionWin(module.path).fileVersion();
    } catch (const Debug::ProgramError&) {
      Debug::logMessage(
          QStringLiteral("WARNING: Failed to read any file version information from: ") +
              module.path,
          DEBUG_CODE_LOCATION);
    }
    _modules.push_back(module);
  }
  if (_modules.isEmpty()) {
    Debug::logMessage("WARNING: Failed to enumerate process modules", DEBUG_CODE_LOCATION);
    // Only the process id is set in this case; the name and folders stay empty and the instance
    // index stays 0.
    return;
  }
  const QFileInfo executable(_modules.front().path);
  _executableName = executable.completeBaseName();
  _executableDir = QDir::fromNativeSeparators(executable.absolutePath());
  _dllDir = _executableDir;
  _instanceIndex = pi::instanceIndex(pi::runningProcesses(), static_cast<pid_t>(_processId),
                                     _executableName.toLocal8Bit().toStdString());
}

void ProcessInfo::setDLLDir(const QString& folder)
{
  const QDir dir(folder);
  DEBUG_PRECONDITION(dir.exists());
  // Stored as an absolute path, so a later change of the working directory does not affect it.
  _dllDir = QDir::fromNativeSeparators(dir.absolutePath());
}

std::uint64_t ProcessInfo::memoryUsage() const
{
  const std::int64_t bytes = Private::PerformanceMonitor::instance().value(4);
  // A negative reading would turn into a huge unsigned number, so it gives 0.
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0u;
}

} // namespace Platform
