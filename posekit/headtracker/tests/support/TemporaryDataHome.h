#pragma once
// Test support of the head tracker's test programs: the per-user data folder (XDG_DATA_HOME)
// in a temporary folder of the program's own, removed with the object, so that saved head
// models never reach the user's.

#include "testing/ProgramFolder.h"

#include <cstdlib>

namespace headtracker_testing {

class TemporaryDataHome
{
public:
  explicit TemporaryDataHome(const char* prefix) : _folder(prefix)
  {
    if (_folder.made())
      setenv("XDG_DATA_HOME", _folder.path().c_str(), 1);
  }

  bool made() const { return _folder.made(); }

private:
  test_programs::ProgramFolder _folder;
};

} // namespace headtracker_testing
