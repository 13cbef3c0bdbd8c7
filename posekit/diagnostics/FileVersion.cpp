/*
 * Derives a version from a shared library's file name, not its content: the constructor checks the
 * file, follows its links, parses what stands after ".so." and stores the result as both versions.
 * Each refusal throws, so a finished object holds a fully parsed version.
 */
#include "posekit/diagnostics/FileVersion.h"

#include "posekit/diagnostics/ProgramError.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace IO {

FileVersionWin::FileVersionWin(const QString& path)
{
  const QFileInfo file(path);
  if (!file.exists())
    throw Debug::Error<FileVersion>("FileVersion", "Failed to get size of version info",
                                    DEBUG_CODE_LOCATION);
  if (!file.isReadable())
    throw Debug::Error<FileVersion>("FileVersion", "Failed to get version info",
                                    DEBUG_CODE_LOCATION);
  // The version is in the name of the file the links finally lead to.
  const QString name = QFileInfo(file.canonicalFilePath()).fileName();
  // For "libz.so.1.2.13" suffix is 4, so the text from position 8, "1.2.13", is split, and the
  // fourth number stays 0.
  const int suffix = name.lastIndexOf(QStringLiteral(".so."));
  if (suffix < 0)
    throw Debug::Error<FileVersion>("FileVersion", "Failed to get size of version info",
                                    DEBUG_CODE_LOCATION);
  const QStringList parts = name.mid(suffix + 4).split(QLatin1Char('.'));
  std::int32_t numbers[4] = {0, 0, 0, 0};
  // Checked before the loop, which would otherwise write past the four slots of numbers.
  if (parts.size() > 4)
    throw Debug::Error<FileVersion>("FileVersion", "No root block in version info",
                                    DEBUG_CODE_LOCATION);
  for (int i = 0; i < parts.size(); ++i) {
    // An empty part, as in "1..2", also fails the conversion and is refused.
    bool ok = false;
    const uint value = parts[i].toUInt(&ok);
    // Each part is a 16-bit half of a packed version word.
    if (!ok || value > 0xFFFFu || parts[i].startsWith(QLatin1Char('+')))
      throw Debug::Error<FileVersion>("FileVersion", "No root block in version info",
                                      DEBUG_CODE_LOCATION);
    numbers[i] = static_cast<std::int32_t>(value);
  }
  _fileVersion = Settings::VersionNumber(numbers[0], numbers[1], numbers[2], numbers[3]);
  _productVersion = _fileVersion;
}

} // namespace IO
