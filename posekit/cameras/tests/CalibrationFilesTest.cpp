/*
 * Checks how detection results count their camera descriptions and how the loader finds and reads
 * calibration files: which folder wins, what an unreadable file does, and how stored rotations
 * come back. The fixture isolates the file tests in a fresh working folder, and its helpers write
 * lens files whose fx value tells which copy was read. Captured log text confirms the path loaded
 * and the warnings.
 */
#include "posekit/cameras/CameraCalfileLoader.h"
#include "posekit/cameras/CameraDetectionResult.h"

#include "posekit/cameras/tests/CameraTestSupport.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/Transform3DParameters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace calibration_files_test {

using CameraPack::CameraCalfileLoader;
using CameraPack::CameraDetectionResult;
using CameraPack::CameraInstanceInfo;
using ov::image::coords::LensParameters;
using Extrinsics = ov::geom::EuclideanTransform3Adaptor<double>;
namespace fs = std::filesystem;

TEST(CameraDetectionResult, UnlimitedTypesHaveOneDescription)
{
  const CameraInstanceInfo one("FileCamera", 0, "Movie", {}, "", "", 55.0f);
  const CameraDetectionResult unlimited("FileCamera", {one}, nullptr, true);
  EXPECT_EQ(unlimited.numAvail(), -1);
  EXPECT_EQ(CameraDetectionResult("DirectShowCamera", {one, one}, nullptr, false).numAvail(), 2);
  // An unlimited type needs exactly one description, so both two and none are refused.
  testing_support::expectFatal([&] { CameraDetectionResult("FileCamera", {one, one}, nullptr, true); },
                               "Precondition failure: _instance_info.size() == 1");
  testing_support::expectFatal([&] { CameraDetectionResult("FileCamera", {}, nullptr, true); },
                               "Precondition failure: _instance_info.size() == 1");
  // A default result reports 0 available, which keeps it distinct from the -1 of an unlimited
  // type.
  const CameraDetectionResult empty;
  EXPECT_TRUE(empty.typeName().empty());
  EXPECT_EQ(empty.numAvail(), 0);
  EXPECT_FALSE(empty.unlimited());
  EXPECT_FALSE(empty.createFunction());
}

// One value serves as both fx and fy. std::to_string writes six decimals, so 2.0 becomes
// "2.000000" and the whole numbers used here can be compared exactly after loading.
std::string lensDocument(double fx)
{
  std::string text = "<?xml version=\"1.0\"?>\n<LensParameters schemaVersion=\"1.0\">\n";
  const auto element = [&](const char* name, const std::string& value) {
    text += std::string(" <") + name + ">" + value + "</" + name + ">\n";
  };
  element("fx", std::to_string(fx));
  element("fy", std::to_string(fx));
  for (const char* name : {"ox", "oy", "skew", "k1", "k2", "k3", "k4", "k5"})
    element(name, "0");
  element("cal_image_cols", "640");
  element("cal_image_rows", "480");
  return text + "</LensParameters>\n";
}

// Every test runs in a fresh working folder, with an empty application-data "Cal".
class CalibrationFiles : public ::testing::Test
{
protected:
  // Clearing beforehand as well as afterwards removes files left by a run that stopped before
  // TearDown.
  void SetUp() override { fs::remove_all(appCal()); }
  void TearDown() override { fs::remove_all(appCal()); }
  static fs::path appCal() { return testing_support::commonMakerFolder() / "Cal"; }
  void writeLens(const fs::path& path, double fx) { testing_support::writeTextFile(path, lensDocument(fx)); }
  double loadedFx(const char* name)
  {
    // The lens starts at fx -1, the same value that reports a failed load, so a load that claims
    // success without filling the lens is caught too.
    LensParameters lens(-1, -1, 0, 0, 0, 0, 1, 1);
    return loader.tryLoad(name, lens) ? lens.fx() : -1.0;
  }

  // Members are constructed in declaration order, so the working folder is in place before the
  // loader and outlasts it.
  testing_support::ScopedWorkingFolder work{"calibration-work"};
  CameraCalfileLoader loader;
};

TEST_F(CalibrationFiles, SearchFoldersInOrder)
{
  ASSERT_EQ(loader.searchFolders().size(), 2u);
  EXPECT_EQ(loader.searchFolders()[0], ov::string::String("./Cal"));
  EXPECT_EQ(fs::path(loader.searchFolders()[1].toStdString()), appCal());
}

TEST_F(CalibrationFiles, LensFilesByNameAndInTheCalibrationFolders)
{
  testing_support::LogCapture log;
  // With only this copy present, the result 2.0 proves that the second folder is reached.
  writeLens(appCal() / "cam.lens", 2.0);
  EXPECT_EQ(loadedFx("cam.lens"), 2.0);
  writeLens(work.path() / "Cal" / "cam.lens", 1.0);
  EXPECT_EQ(loadedFx("cam.lens"), 1.0) << "./Cal comes first";
  EXPECT_TRUE(log.contains("Loaded calibration file: Cal/cam.lens"));
  // A folder part that does not exist: the last component is looked for.
  EXPECT_EQ(loadedFx("no/such/folder/cam.lens"), 1.0);
  // The last component is also found after backslashes, so a path written on Windows still leads
  // to cam.lens.
  EXPECT_EQ(loadedFx("C:\\Calibration\\cam.lens"), 1.0);
  // A name that exists is read from where it is.
  writeLens(work.path() / "here.lens", 3.0);
  EXPECT_EQ(loadedFx("here.lens"), 3.0);
  EXPECT_EQ(loadedFx((work.path() / "here.lens").c_str()), 3.0);

  EXPECT_EQ(loadedFx(""), -1.0);
  EXPECT_EQ(loadedFx("missing.lens"), -1.0);
}

TEST_F(CalibrationFiles, AnExistingFolderIsNotSearchedFor)
{
  writeLens(work.path() / "Cal" / "cam.lens", 1.0);
  // The folder takes the name of a readable lens file in ./Cal. Had the search gone on, fx would
  // be 1.0 instead of -1.0.
  fs::create_directories(work.path() / "cam.lens");
  EXPECT_EQ(loadedFx("cam.lens"), -1.0);
}

TEST_F(CalibrationFiles, AFileThatDoesNotReadIsWarnedAboutAndSkipped)
{
  testing_support::writeTextFile(work.path() / "Cal" / "cam.lens", "<LensParameters>broken");
  testing_support::LogCapture log;
  // The starting value 7 would change if the failed read wrote anything into the caller's fx.
  LensParameters lens(7, 7, 0, 0, 0, 0, 1, 1);
  EXPECT_FALSE(loader.tryLoad("cam.lens", lens));
  EXPECT_TRUE(log.contains("WARNING: Failed to load calibration file Cal/cam.lens: "));
  EXPECT_EQ(lens.fx(), 7.0);
  // The next folder's file still counts.
  writeLens(appCal() / "cam.lens", 2.0);
  // The broken file is still in ./Cal, so success here means the loader went past it.
  EXPECT_EQ(loadedFx("cam.lens"), 2.0);
}

TEST_F(CalibrationFiles, ExtrinsicsQuaternionsAreNormalisedWithANonNegativeScalar)
{
  struct Case
  {
    // The quaternion as stored, scalar first; the second row holds what loading must return.
    double w, x, y, z;
    double ew, ex, ey, ez;
  };
  // The third case already has length 1 but a negative scalar, so all four signs flip, which
  // leaves the rotation the same. The fourth has length 5, the root of 9 + 16, giving 0.6 and 0.8.
  const Case cases[] = {
      {-1, 0, 0, 0, 1, 0, 0, 0},
      {2, 0, 0, 0, 1, 0, 0, 0},
      {-0.5, 0.5, 0.5, 0.5, 0.5, -0.5, -0.5, -0.5},
      {0, 3, 0, 4, 0, 0.6, 0, 0.8},
  };
  for (const Case& c : cases) {
    // Each pass overwrites the same file in the test's working folder.
    ov::geom::save("pose.xml", ov::geom::Transform3DParameters(c.w, c.x, c.y, c.z, 1, 2, 3));
    Extrinsics pose;
    ASSERT_TRUE(loader.tryLoad("pose.xml", pose));
    const auto& q = pose.rotation();
    EXPECT_NEAR(q.w(), c.ew, 1e-15);
    EXPECT_NEAR(q.x(), c.ex, 1e-15);
    EXPECT_NEAR(q.y(), c.ey, 1e-15);
    EXPECT_NEAR(q.z(), c.ez, 1e-15);
    EXPECT_EQ(pose.translation(), ov::vector::dVector3(1, 2, 3));
  }

  // A zero quaternion has no direction to normalise. The file itself reads well, so the loader
  // raises a precondition failure instead of warning and returning false.
  ov::geom::save("zero.xml", ov::geom::Transform3DParameters(0, 0, 0, 0, 1, 2, 3));
  Extrinsics pose;
  try {
    loader.tryLoad("zero.xml", pose);
    ADD_FAILURE() << "a zero quaternion was accepted";
  } catch (const ov::debug::detail::PreconditionException& e) {
    EXPECT_NE(std::string(e.what()).find("this_length != 0"), std::string::npos) << e.what();
  }

  testing_support::writeTextFile("broken.xml", "<Transform3DParameters");
  testing_support::LogCapture log;
  EXPECT_FALSE(loader.tryLoad("broken.xml", pose));
  EXPECT_TRUE(log.contains("WARNING: Failed to load calibration file broken.xml: "));
  // The same pose went through both failed loads, so this shows that neither altered it.
  EXPECT_TRUE(pose == Extrinsics());
}

} // namespace calibration_files_test
