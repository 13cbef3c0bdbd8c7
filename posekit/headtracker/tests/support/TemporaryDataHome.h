#pragma once
// Test support of the head tracker's test programs: the per-user data folder (XDG_DATA_HOME)
// in a temporary folder of the program's own, removed with the object, so that saved head
// models never reach the user's.

#include <QtCore/QDir>

#include <cstdlib>
#include <string>

namespace headtracker_testing {

class TemporaryDataHome
{
public:
  explicit TemporaryDataHome(const char* prefix)
      : _folder(QDir::tempPath().toStdString() + "/" + prefix + "-XXXXXX")
  {
    _made = mkdtemp(_folder.data()) != nullptr;
    if (_made)
      setenv("XDG_DATA_HOME", _folder.c_str(), 1);
  }
  ~TemporaryDataHome()
  {
    if (_made)
      QDir(QString::fromStdString(_folder)).removeRecursively();
  }
  TemporaryDataHome(const TemporaryDataHome&) = delete;
  TemporaryDataHome& operator=(const TemporaryDataHome&) = delete;

  bool made() const { return _made; }

private:
  std::string _folder;
  bool _made = false;
};

} // namespace headtracker_testing
