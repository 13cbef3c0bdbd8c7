/*
 * Checks how the field-of-view table and the calibration file loader behave when the shared data
 * folder cannot be created: the table answers 55, even after another value was set, and one search
 * folder is left.
 */
#include "posekit/cameras/CameraCalfileLoader.h"
#include "posekit/cameras/CameraInstanceInfo.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/LensParameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace common_data_folder_test {

// The folder is found once per process, so this runs in a process of its own where the
// common data folder cannot be made.
TEST(CommonDataFolderDeathTest, WithoutTheFolderThereIsNoTableAndOnlyTheLocalCal)
{
  // Expectations failing in the child would not reach the parent, so the results are gathered in
  // ok and passed on as exit code 0 or 1. Several lookups together must log exactly one warning.
  EXPECT_EXIT(
      {
        ::setenv("XDG_DATA_DIRS", "/proc/no-such-folder/data", 1);
        testing_support::LogCapture log;
        bool ok = CameraPack::CameraInstanceInfo::approxHFOVFromTable("Any") == 55.0f;
        CameraPack::CameraInstanceInfo info("FileCamera", 0, "Any", {}, "", "", -1.0f);
        ok = ok && info.approxHFOV() == 55.0f;
        info.setApproxHFOV(70.0f);
        ok = ok && CameraPack::CameraInstanceInfo::approxHFOVFromTable("Any") == 55.0f;
        CameraPack::CameraCalfileLoader loader;
        ok = ok && loader.searchFolders().size() == 1;
        ov::image::coords::LensParameters lens;
        ok = ok && !loader.tryLoad("cam.lens", lens);
        int warnings = 0;
        for (const std::string& line : log.lines())
          warnings += line.find("WARNING: No common application-data folder") != std::string::npos;
        std::exit(ok && warnings == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace common_data_folder_test
