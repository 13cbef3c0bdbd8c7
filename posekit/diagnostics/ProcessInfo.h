#pragma once
// This process: its id, executable, loaded modules with their file versions,
// the folder the library's own libraries are taken from, and which instance
// of its executable it is.
//
// Linux forms: the modules are those the dynamic linker lists (the
// executable first); the instance index counts the processes of /proc whose
// executable has the same name.
//
// One process-wide object (ProcessInfoHolder), made on first use. Read-only
// after construction except for setDLLDir, which start-up calls once; the
// accessors are then safe from any thread.

#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/diagnostics/VersionNumber.h"

#include <QString>
#include <QVector>

#include <cstdint>

namespace Platform {

class ProcessInfo
{
public:
  struct Module
  {
    QString path;                    ///< as the system lists it
    Settings::VersionNumber version; ///< 0.0.0.0 when it has none
  };

  /// Never throws: a module without a version is kept with 0.0.0.0 after the
  /// warning "Failed to read any file version information from: " + path.
  ProcessInfo();
  ProcessInfo(const ProcessInfo&) = delete;
  ProcessInfo& operator=(const ProcessInfo&) = delete;

  /// Makes the folder the one the library's own libraries (its model
  /// resource libraries) are loaded from. On Linux nothing else changes: the
  /// system's library search path is left alone.
  /// - requires: the folder exists ("Precondition failure: dir.exists()").
  void setDLLDir(const QString& folder);

  /// The process's private memory in bytes (performance counter 4).
  std::uint64_t memoryUsage() const;

  std::int32_t processId() const { return _processId; }
  /// The complete base name of the executable.
  const QString& executableName() const { return _executableName; }
  /// The executable's folder, absolute, with "/" separators.
  const QString& executableDir() const { return _executableDir; }
  /// Initially the executable's folder.
  const QString& dllDir() const { return _dllDir; }
  const QVector<Module>& modules() const { return _modules; }
  /// This process's position among the running processes of the same
  /// executable name, by ascending id.
  std::int32_t instanceIndex() const { return _instanceIndex; }

private:
  std::int32_t _processId = 0;
  QString _executableName;
  QString _executableDir;
  QString _dllDir;
  QVector<Module> _modules;
  std::int32_t _instanceIndex = 0;
};

using ProcessInfoHolder =
    Pattern::Singleton::SingletonHolder<ProcessInfo, Pattern::Singleton::Lifetime>;

} // namespace Platform
