// The start-up as a program that links the static libraries calls it. Each
// case runs in a child process of its own: the start-up installs the crash
// handler and reads the logging level for the whole process.

#include "posekit/api/LibraryStartup.h"

#include "posekit/diagnostics/tests/ChildCheck.h"
#include "posekit/foundation/EmbeddedResourceRoot.h"
#include "posekit/foundation/Logging.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/detail/BuiltinRecordTypes.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <cstdlib>

namespace library_startup_test {

using ov::miravue::libraryResourceRoots;
using ov::miravue::startLibrary;
using ov::miravue::stopLibrary;

// How many of the library's trees are registered; -1 when one without files is.
int registeredTrees()
{
  int count = 0;
  for (const ov::miravue::ResourceRootFunction root : libraryResourceRoots()) {
    const bool registered = QDir(QLatin1Char(':') + root().path()).exists();
    if (registered && !root().hasTree())
      return -1;
    count += registered ? 1 : 0;
  }
  return count;
}

int treesWithFiles()
{
  int count = 0;
  for (const ov::miravue::ResourceRootFunction root : libraryResourceRoots())
    count += root().hasTree() ? 1 : 0;
  return count;
}

TEST(LibraryStartup, KnowsEveryRecordTypeAndRegistersEveryTreeOnce)
{
  EXPECT_EXIT(
      {
        startLibrary();
        CHILD_CHECK(ov::miravue::libraryStarted());
        const ov::eod::SerializableFactory& factory = ov::eod::SerializableFactory::instance();
        for (const ov::eod::detail::BuiltinRecordType& type :
             ov::eod::detail::builtinRecordTypes()) {
          const auto record = factory.createObject(type.objectId);
          CHILD_CHECK(record && record->objectID() == type.objectId);
        }
        // The shipped trees: the shape models, the mouth model and contour tables, the
        // eyebrow model, the trigger configurations, the head mesh, the trigger model and the
        // prefill.
        CHILD_CHECK(treesWithFiles() == 8);
        CHILD_CHECK(registeredTrees() == treesWithFiles());

        // A second start changes nothing: a tree taken out stays out.
        const ov::io::EmbeddedResourceRoot& first = libraryResourceRoots().front()();
        first.unregisterTree();
        startLibrary();
        CHILD_CHECK(registeredTrees() == treesWithFiles() - 1);
        first.registerTree();

        stopLibrary();
        CHILD_CHECK(!ov::miravue::libraryStarted());
        CHILD_CHECK(registeredTrees() == 0);
        startLibrary();
        CHILD_CHECK(registeredTrees() == treesWithFiles());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(LibraryStartup, ReadsTheLoggingLevelOnce)
{
  for (const char* const level : {"0", "3"}) {
    ::setenv("OV_LOGGING_LEVEL", level, 1);
    EXPECT_EXIT(
        {
          startLibrary();
          ::setenv("OV_LOGGING_LEVEL", "1", 1);
          stopLibrary();
          startLibrary();
          CHILD_CHECK(ov::debug::log::loggingLevel() == std::atoi(level));
          std::exit(0);
        },
        testing::ExitedWithCode(0), "")
        << level;
  }
  ::unsetenv("OV_LOGGING_LEVEL");
}

} // namespace library_startup_test
