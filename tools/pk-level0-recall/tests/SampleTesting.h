#pragma once
// The sample images that scripts/fetch-samples puts into the XDG cache, and the
// rule for tests that need them: in CI a missing file fails the test, elsewhere
// the test is skipped with the command that fetches it.

#include "Level0Recall.h"

#include "posekit/foundation/ResourceBundleRegistry.h"

#include <QtCore/QFile>

#include <cstdlib>
#include <string>

namespace posekit::level0recall::test {

inline std::string samplePath(const char* name)
{
  return sampleFolder() + "/" + name;
}

inline bool sampleExists(const char* name)
{
  return QFile::exists(QString::fromStdString(samplePath(name)));
}

inline bool inCi()
{
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

/// Makes the model resource registry look in `folder` (the build's model libraries) for the
/// object's lifetime.
class ScopedBundleFolder
{
public:
  explicit ScopedBundleFolder(const char* folder) { ov::io::setResourceBundleFolder(ov::string::String(folder)); }
  ~ScopedBundleFolder() { ov::io::setResourceBundleFolder(ov::string::String()); }
  ScopedBundleFolder(const ScopedBundleFolder&) = delete;
  ScopedBundleFolder& operator=(const ScopedBundleFolder&) = delete;
};

} // namespace posekit::level0recall::test

/// Skips the test (fails it in CI) when the sample file is missing.
#define PK_REQUIRE_SAMPLE(name)                                                                  \
  do {                                                                                           \
    if (!::posekit::level0recall::test::sampleExists(name)) {                                    \
      if (::posekit::level0recall::test::inCi())                                                 \
        FAIL() << "sample " << name << " is missing; scripts/fetch-samples fetches it";         \
      GTEST_SKIP() << "sample " << name << " is missing; run scripts/fetch-samples";             \
    }                                                                                            \
  } while (false)
