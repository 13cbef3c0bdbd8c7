#pragma once
// What the file tracker tests share: the interface initialised once, movies
// written by the tests into a folder of the program's own, the arguments of a
// creation with their defaults, and the tracker's window as a user finds it.

#include "ClientMovies.h"
#include "UtilityTestSupport.h"

#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace filetracker_test {

namespace fs = std::filesystem;

/// How long a test waits for a run that should end: far beyond what it needs.
constexpr int32_t kPatientMs = 60000;

/// Movies of 320 x 240 frames, written once per program into its home folder.
inline const std::string& movie(const std::string& name, const api_test::MovieShape& shape = {})
{
  static std::map<std::string, std::string> written;
  auto found = written.find(name);
  if (found == written.end()) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "movies";
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    api_test::writeMovie(path, shape);
    found = written.emplace(name, path).first;
  }
  return found->second;
}

/// A movie that plays for about 20 s in real time (100 frames at 5 Hz): still running
/// when a test looks, however slow the machine.
inline const std::string& longMovie()
{
  api_test::MovieShape shape;
  shape.frames = 100;
  shape.frameRate = 5;
  return movie("long.avi", shape);
}

/// The arguments of ovFileTrackerCreate, with a 55 degree field of view.
struct TrackerArguments
{
  explicit TrackerArguments(const std::string& movie_path, const fs::path& folder = {}, uint32_t flags = 0)
      : movie(movie_path), output(folder.string()), flags(flags)
  {
  }
  ovReturnCode create(ovFileTrackerHandle* handle) const
  {
    return ovFileTrackerCreate(handle, mode, movie.handle(), output.handle(), flags, nullptr, &fov,
                               pose_filter_level, eyebrow_dof);
  }
  /// ovFileTrack with the same arguments.
  ovReturnCode track() const
  {
    return ovFileTrack(mode, movie.handle(), output.handle(), flags, nullptr, &fov, pose_filter_level, eyebrow_dof);
  }

  api_test::Str movie;
  api_test::Str output;
  uint32_t flags;
  ovFileTrackMode mode = OV_API_FILE_TRACK_MODE_ALL_FRAMES;
  int32_t fov = 55;
  const int32_t* pose_filter_level = nullptr;
  const int32_t* eyebrow_dof = nullptr;
};

/// Waits patiently; whether the run completed.
inline bool waitsToCompletion(ovFileTrackerHandle handle)
{
  int32_t complete = 0;
  EXPECT_EQ(ovFileTrackerWaitComplete(handle, kPatientMs, &complete), OV_API_RC_OK);
  return complete == 1;
}

/// The tracker windows that are open, as the user sees them.
inline QWidgetList trackerWindows()
{
  QWidgetList found;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->inherits("videoLib::VideoDisplay") && widget->isVisible())
      found.push_back(widget);
  return found;
}

/// Closes every tracker window and lets Qt delete them.
inline void closeTrackerWindows()
{
  for (QWidget* widget : trackerWindows())
    widget->close();
  ovAPIProcessEvents();
}

class FileTrackerTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { ASSERT_EQ(ovAPIInit(), OV_API_RC_OK); }
  void TearDown() override
  {
    ovFileTrackAbortAll();
    closeTrackerWindows();
  }
};

} // namespace filetracker_test
