/*
 * Answers whether a device name stands in a white or black list file. contains calls fill while
 * the list is empty; fill takes the first folder whose file exists and opens, and has
 * parseCameraNameList split the text into names. Each of the two accessors at the end keeps one
 * list object for the process.
 */
#include "posekit/videopipe/capture/CameraNameList.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/PlatformInfo.h"
#include "posekit/diagnostics/ProcessInfo.h"
#include "posekit/diagnostics/ProgramError.h"

#include <QFile>
#include <QFileInfo>

namespace DirectShow::Private {

QStringList parseCameraNameList(std::string_view text)
{
  QStringList names;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // Steps past the newline, or to the end of the text when the last line has none, so the loop
    // ends. A file with the lines A, #b and C yields A and C, with or without carriage returns.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!line.empty() && line.front() != '#')
      names.push_back(QString::fromUtf8(line.data(), static_cast<int>(line.size())));
    begin = next;
  }
  return names;
}

CameraNameList::CameraNameList(const char* fileName) : _fileName(fileName) {}

std::vector<QString> CameraNameList::candidateFolders()
{
  std::vector<QString> folders;
  try {
    folders.push_back(Platform::FileSystem::commonAppDataPath(true));
  } catch (const Debug::ProgramError&) {
    // No common folder: the other candidates remain.
  }
  const QString program = Platform::FileSystem::applicationPath();
  folders.push_back(program);
  folders.push_back(Platform::ProcessInfoHolder::instance().dllDir());
  folders.push_back(program + QStringLiteral("/resources"));
  return folders;
}

void CameraNameList::setFoldersForTesting(const std::vector<QString>& folders)
{
  _testFolders = folders;
  // Emptying the list makes the next contains read from the new folders.
  _names.clear();
}

void CameraNameList::fill()
{
  const std::vector<QString> folders = _testFolders.empty() ? candidateFolders() : _testFolders;
  for (const QString& folder : folders) {
    const QString path = folder + QStringLiteral("/") + QString::fromLatin1(_fileName);
    // With an empty folder the path would start at the root, so it is skipped.
    if (folder.isEmpty() || !QFileInfo::exists(path))
      continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      Debug::logMessage("WARNING: Cannot open " + path.toStdString(), DEBUG_CODE_LOCATION);
      continue;
    }
    const QByteArray text = file.read(kMaxFileBytes);
    _names = parseCameraNameList(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    // The first file that opens ends the search even if it holds no name; later folders are not
    // tried.
    return;
  }
}

bool CameraNameList::contains(const QString& friendlyName)
{
  if (_names.isEmpty())
    fill();
  return _names.contains(friendlyName, Qt::CaseSensitive);
}

CameraNameList& cameraWhiteList()
{
  static CameraNameList list("cam_whitelist.txt");
  return list;
}

CameraNameList& cameraBlackList()
{
  static CameraNameList list("cam_blacklist.txt");
  return list;
}

} // namespace DirectShow::Private
