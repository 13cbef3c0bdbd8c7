/*
 * Checks how the device directory turns capture nodes into named filters. Nodes are listed under
 * their card name, nodes with the same card share one entry, and an index then selects among them.
 * The list is built on first use and kept until it is cleared, so a test that adds a node later
 * has to clear it before asking again.
 */
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/capture/CaptureDeviceFilter.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/capture/DirectShowFilters.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/tests/capture/CaptureTesting.h"

#include <gtest/gtest.h>

namespace direct_show_filter_factory_test {

using namespace DirectShow::Private;
using posekit::test::CaptureTest;
using posekit::test::expectError;
using Op = platform::videocapture::FakeCaptureSystem::Operation;

const QString kCaptureCategory = QStringLiteral("Video Capture Sources");

// Tells which node a filter was bound to, as the display names of equal cards do not differ in the
// list. Expects a filter that wraps a CaptureDeviceFilter.
std::string pathOf(const std::shared_ptr<DirectShowCameraFilter>& filter)
{
  return std::dynamic_pointer_cast<CaptureDeviceFilter>(filter->filter())->node().path;
}

TEST_F(CaptureTest, DisabledDirectoryListsNoCaptureSources)
{
  addYuyvCamera("/dev/video0", "Cam");
  // The flag is set before the lists are cleared, so the next list is built with it in force.
  directory().setVideoCaptureSourcesDisabled(true);
  directory().clearDeviceLists();
  EXPECT_TRUE(directory().videoCaptureSourcesDisabled());
  EXPECT_TRUE(directory().names(kCaptureCategory).empty());
  EXPECT_EQ(directory().numAvailable(kCaptureCategory, QStringLiteral("Cam")), 0);
  // Listing a disabled category gives an empty result, but access to it throws, with the category
  // as the details.
  const std::string details = expectError<DirectShowException>(
      [&] { directory().access(kCaptureCategory, QStringLiteral("Cam"), 0); },
      "Filter category not recognized: ");
  EXPECT_EQ(details, "Video Capture Sources");
  // No category has devices but the capture sources.
  EXPECT_TRUE(directory().names(QStringLiteral("Video Compressors")).empty());
  EXPECT_TRUE(directory().names(QStringLiteral("DirectShow Filters")).empty());
}

TEST_F(CaptureTest, NodesWithOneCardAreOneNameSelectedByIndex)
{
  addYuyvCamera("/dev/video0", "Cam");
  addYuyvCamera("/dev/video1", "Cam");
  addYuyvCamera("/dev/video2", "Other");
  const std::vector<QString> names = directory().names(kCaptureCategory);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], QStringLiteral("Cam"));
  EXPECT_EQ(names[1], QStringLiteral("Other"));
  EXPECT_EQ(directory().numAvailable(kCaptureCategory, QStringLiteral("Cam")), 2);
  EXPECT_EQ(directory().numAvailable(kCaptureCategory, QStringLiteral("Nobody")), 0);

  EXPECT_EQ(pathOf(directory().accessCameraFilter(QStringLiteral("Cam"), 1)), "/dev/video1");
  EXPECT_EQ(pathOf(directory().accessCameraFilter(QStringLiteral("Cam"), 0)), "/dev/video0");
  // A negative index selects the first node, whereas an index past the end throws.
  EXPECT_EQ(pathOf(directory().accessCameraFilter(QStringLiteral("Cam"), -1)), "/dev/video0");
  EXPECT_EQ(directory().accessCameraFilter(QStringLiteral("Cam"), 1)->displayName(),
            QStringLiteral("@device:pnp:/dev/video1"));
  EXPECT_EQ(expectError<DirectShowException>(
                [&] { directory().accessCameraFilter(QStringLiteral("Cam"), 2); },
                "Index value not valid."),
            "Valid values are from 0 to 1");
  EXPECT_EQ(expectError<DirectShowException>(
                [&] { directory().accessCameraFilter(QStringLiteral("Nobody"), 0); },
                "Filter name not recognized: "),
            "Nobody");
}

// The cards have different names on purpose: nodes with one card would share an entry and the size
// would not grow. The fake's call count tells a kept list from a new enumeration.
TEST_F(CaptureTest, ClearingTheListsEnumeratesAgain)
{
  addYuyvCamera("/dev/video0", "Cam");
  EXPECT_EQ(directory().names(kCaptureCategory).size(), 1u);
  directory().names(kCaptureCategory);
  EXPECT_EQ(fake.calls(Op::CaptureNodes), 1);

  addYuyvCamera("/dev/video1", "Late");
  directory().clearDeviceLists();
  EXPECT_EQ(directory().names(kCaptureCategory).size(), 2u);
  EXPECT_EQ(fake.calls(Op::CaptureNodes), 2);

  addYuyvCamera("/dev/video2", "Later");
  // Clearing the video source factory drops the device lists as well.
  VideoSourcePack::VideoSourceFactory::instance().clear();
  EXPECT_EQ(directory().names(kCaptureCategory).size(), 3u);
  EXPECT_EQ(fake.calls(Op::CaptureNodes), 3);
}

} // namespace direct_show_filter_factory_test
