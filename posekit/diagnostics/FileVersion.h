#pragma once
// The file version and product version of one file.
//
// Linux form: shared libraries carry their version in the name their links
// lead to ("libz.so.1" -> "libz.so.1.2.13" gives 1.2.13.0), the one place an
// ELF file has it; the product version is the same number. Files without
// such a name (executables, plain "lib.so" files) have no version.
//
// Reentrant.

#include "posekit/diagnostics/VersionNumber.h"

class QString;

namespace IO {

/// Tag of the version reader's errors (title "FileVersion").
class FileVersion;

class FileVersionWin
{
public:
  /// Reads the versions of the file.
  /// Throws Debug::Error<IO::FileVersion>: "Failed to get size of version
  /// info" when the file has no version (or does not exist), "Failed to get
  /// version info" when it cannot be read, "No root block in version info"
  /// when its version is malformed.
  explicit FileVersionWin(const QString& path);

  const Settings::VersionNumber& fileVersion() const { return _fileVersion; }
  const Settings::VersionNumber& productVersion() const { return _productVersion; }

private:
  Settings::VersionNumber _fileVersion;
  Settings::VersionNumber _productVersion;
};

} // namespace IO
