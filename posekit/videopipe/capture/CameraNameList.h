#pragma once
// The camera white and black lists: text files of device names, one a line,
// that accept a device without probing it ("cam_whitelist.txt") or refuse it
// without opening it ("cam_blacklist.txt").
//
// Each list is looked for in four folders in turn - the maker's folder under
// the common application-data folder, the program's folder, the library
// folder, and "resources" under the program's folder - and the first file
// that exists and opens is read (at most its first 1 MiB). A line is a name
// as it stands, blanks kept; empty lines and lines beginning with "#" are
// skipped. A list is kept for the process once it yields a name; a missing,
// empty or comment-only file is looked for again at every check.
//
// Threading: the device directory reads them under its lock only.

#include <QString>
#include <QStringList>

#include <string_view>
#include <vector>

namespace DirectShow::Private {

/// The names of a list file's text.
QStringList parseCameraNameList(std::string_view text);

class CameraNameList
{
public:
  /// The most of a list file that is read.
  static constexpr long long kMaxFileBytes = 1 << 20;

  explicit CameraNameList(const char* fileName);

  /// Whether the list holds the name as a whole line (letter case counts); fills the list
  /// first while it is empty. Warns "Cannot open " + path for a file that exists but does
  /// not open.
  bool contains(const QString& friendlyName);

  /// The folders looked in, in order.
  static std::vector<QString> candidateFolders();
  /// Tests: looks in these folders instead, and forgets the list; empty: the usual ones.
  void setFoldersForTesting(const std::vector<QString>& folders);

private:
  void fill();

  const char* _fileName;
  QStringList _names;
  std::vector<QString> _testFolders;
};

/// The process's two lists.
CameraNameList& cameraWhiteList();
CameraNameList& cameraBlackList();

} // namespace DirectShow::Private
