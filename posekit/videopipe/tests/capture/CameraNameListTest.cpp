/*
 * Checks how the text of a camera list is split into names, and how the white and black lists
 * decide which devices the directory offers. Tests script fake devices, write list files into the
 * fixture's folder and ask the directory for its camera names. The fake's record of opened paths
 * then tells a name settled by a list from one settled by a probe. The directory is shared by the
 * whole process and keeps what it has listed, so devices are added before the first query of a
 * test.
 */
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/capture/CameraNameList.h"
#include "posekit/videopipe/tests/capture/CaptureTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace camera_name_list_test {

using namespace DirectShow::Private;
using posekit::test::CaptureTest;
namespace vc = platform::videocapture;
using Op = vc::FakeCaptureSystem::Operation;

// Lines end at \n, and a \r just before it is dropped, while a \r inside a line stays. Empty lines
// and lines whose first character is # give no name. Nothing is trimmed, so " #Cam" is a name and
// "Cam " differs from "Cam".
TEST(CameraNameList, LinesAreNamesAsTheyStand)
{
  const struct
  {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"Cam\n", {"Cam"}},
      {"Cam \n", {"Cam "}},
      {"# Cam\nOther\r\n\n", {"Other"}},
      {" #Cam", {" #Cam"}},
      {"A\rB", {"A\rB"}},
      {"A\nB", {"A", "B"}},
      {std::string("A\0B\n", 4), {std::string("A\0B", 3)}},
  };
  for (const auto& c : cases) {
    QStringList expected;
    // The size is passed along because the conversion would otherwise stop at the NUL in the last
    // case and expect "A" instead of the three characters.
    for (const std::string& name : c.names)
      expected.push_back(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    EXPECT_EQ(parseCameraNameList(c.text), expected) << c.text;
  }
}

class CameraListsTest : public CaptureTest
{
protected:
  // The first call after the lists were cleared triggers the probing; later calls are answered
  // from the kept names.
  bool listed(const char* name)
  {
    const auto& names = directory().names(QString::fromLatin1(DirectShowCameraFilter::categoryName));
    return std::find(names.begin(), names.end(), QString::fromLatin1(name)) != names.end();
  }
  bool opened(const std::string& path)
  {
    const std::vector<std::string> paths = fake.openedPaths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
};

// A white-listed name is offered even if the device could not stream or has no format, and the
// white list wins for a name on both lists. The line "# Banned" is a comment and does not rescue
// that camera.
TEST_F(CameraListsTest, ListedNamesAreDecidedWithoutOpeningTheDevice)
{
  auto& busy = addYuyvCamera("/dev/video0", "Busy");
  busy.busyAtStreamOn = true;
  fake.addDevice("/dev/video1", "Formatless");
  addYuyvCamera("/dev/video2", "Banned");
  addYuyvCamera("/dev/video3", "Both");
  // The trailing space makes this a different name from the listed "Busy", so neither list settles
  // it.
  addYuyvCamera("/dev/video4", "Busy ");
  writeList("cam_whitelist.txt", "# Banned\nBusy\nFormatless\nBoth\n");
  writeList("cam_blacklist.txt", "Banned\nBoth\n");
  EXPECT_TRUE(listed("Busy"));
  EXPECT_TRUE(listed("Formatless"));
  EXPECT_FALSE(listed("Banned"));
  EXPECT_TRUE(listed("Both"));
  EXPECT_TRUE(listed("Busy ")) << "probed, and it works";
  for (const char* path : {"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video3"})
    EXPECT_FALSE(opened(path)) << path;
  EXPECT_TRUE(opened("/dev/video4"));
}

TEST_F(CameraListsTest, ProbesLogTheirResult)
{
  auto& busy = addYuyvCamera("/dev/video0", "Busy");
  busy.busyAtStreamOn = true;
  fake.addDevice("/dev/video1", "Formatless");
  addYuyvCamera("/dev/video2", "Good");
  // Must exist before the first listed() call, because that call probes all three devices.
  testing_support::LogCapture log;
  EXPECT_FALSE(listed("Busy"));
  EXPECT_FALSE(listed("Formatless"));
  EXPECT_TRUE(listed("Good"));
  EXPECT_TRUE(log.contains("WARNING: Camera: Busy cannot be used: "));
  EXPECT_TRUE(log.contains("Camera could not be started.\nCheck that another process is not using the Camera already. "));
  EXPECT_TRUE(log.contains("WARNING: Camera: Formatless cannot be used: "));
  EXPECT_TRUE(log.contains("Unable to read list of video formats"));
  EXPECT_TRUE(log.contains("Camera ok: Good"));
  // A probe starts the stream to find a busy device, so it has to stop it again afterwards.
  EXPECT_FALSE(fake.withDevice("/dev/video2", [](auto& d) { return d.streaming; }));
}

TEST_F(CameraListsTest, AnEmptyListIsReadAgainAndAFilledOneIsKept)
{
  addYuyvCamera("/dev/video0", "Cam");
  // A file with just a comment gives an empty list, which is not kept: the next question reads the
  // file again.
  writeList("cam_whitelist.txt", "# nothing yet\n");
  EXPECT_FALSE(DirectShowFilterFactory::isWhiteListed(QStringLiteral("Cam")));
  writeList("cam_whitelist.txt", "Cam\n");
  EXPECT_TRUE(DirectShowFilterFactory::isWhiteListed(QStringLiteral("Cam")));
  // With the file gone, the name can come only from the list kept in memory. No open call shows
  // that it was still white-listed and not probed.
  std::filesystem::remove(listFolder.path() / "cam_whitelist.txt");
  EXPECT_TRUE(listed("Cam"));
  EXPECT_EQ(fake.calls(Op::Open), 0);
  // The devices are listed again, the list is not read again.
  directory().clearDeviceLists();
  EXPECT_TRUE(listed("Cam"));
  EXPECT_EQ(fake.calls(Op::Open), 0);
}

TEST_F(CameraListsTest, AfterClearingTheDevicesAreProbedAgain)
{
  addYuyvCamera("/dev/video0", "Cam");
  EXPECT_TRUE(listed("Cam"));
  // Counted relative to the first listing, so the test does not depend on how often a single probe
  // opens the device.
  const int opens = fake.calls(Op::Open);
  EXPECT_GT(opens, 0);
  directory().clearDeviceLists();
  EXPECT_TRUE(listed("Cam"));
  EXPECT_GT(fake.calls(Op::Open), opens);
}

} // namespace camera_name_list_test
