#include "viewhub/CaptureDeviceList.h"

#include "platform/videocapture/CaptureSystem.h"
#include "platform/videocapture/fake/FakeCaptureSystem.h"

#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace viewhub {
namespace {

namespace vc = platform::videocapture;

class CaptureDevices : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_EQ(ovAPIInit(), OV_API_RC_OK); }
  void TearDown() override { ovAPIQuit(); }

  vc::FakeCaptureSystem fake;
  // Declared after the fake so that it is destroyed first, while the object it refers to still
  // exists.
  vc::ScopedCaptureSystem use{fake};
};

TEST_F(CaptureDevices, KeepsOnlyFormatsFastAndLargeEnough)
{
  auto& small = fake.addDevice("/dev/video0", "Small Cam");
  fake.addFormat(small, vc::kPixelYUYV, {{320, 240}, {160, 120}}, {{1, 30}});
  auto& slow = fake.addDevice("/dev/video1", "Slow Cam");
  // Intervals are seconds per frame as fractions: 1/5 is 5 fps and 2/19 is 9.5 fps, both below the
  // 10 fps that still passes for the good camera.
  fake.addFormat(slow, vc::kPixelYUYV, {{640, 480}}, {{1, 5}, {2, 19}});
  auto& good = fake.addDevice("/dev/video2", "Good Cam");
  // 321x240 and 320x241 go past 320x240 in one dimension alone and are dropped. Two sizes times
  // the two rates 10 and 60 leave four media types; 9 fps falls out.
  fake.addFormat(good, vc::kPixelYUYV, {{640, 480}, {321, 240}, {320, 241}, {352, 288}},
                 {{1, 10}, {1, 9}, {1, 60}});
  // Size and rate would pass here, so the pixel formats alone keep this device off the list.
  auto& odd = fake.addDevice("/dev/video3", "Other Cam");
  fake.addFormat(odd, vc::kPixelH264, {{640, 480}}, {{1, 30}});
  fake.addFormat(odd, vc::kPixelUYVY, {{640, 480}}, {{1, 30}});
  fake.addFormat(odd, vc::kPixelNV12, {{640, 480}}, {{1, 30}});

  CaptureDeviceList list;
  list.enumerate();
  ASSERT_EQ(list.devices().size(), 1u);
  const CaptureDevice& d = list.devices()[0];
  EXPECT_EQ(d.friendlyName, "Good Cam");
  EXPECT_EQ(d.symbolicLink, "/dev/video2");
  // The position counts the dropped devices too: the good camera was added third, so it is 2
  // although it sits at index 0 of the list.
  EXPECT_EQ(d.position, 2);
  struct Kept
  {
    std::int32_t w, h;
    float fps;
  };
  // The order matters, since the loop compares by index: sizes on the outside, rates within a
  // size.
  const std::vector<Kept> kept = {{640, 480, 10}, {640, 480, 60}, {352, 288, 10}, {352, 288, 60}};
  ASSERT_EQ(d.mediaTypes.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(d.mediaTypes[i].format.res.w, kept[i].w) << i;
    EXPECT_EQ(d.mediaTypes[i].format.res.h, kept[i].h) << i;
    EXPECT_EQ(d.mediaTypes[i].format.frame_rate, kept[i].fps) << i;
    EXPECT_EQ(d.mediaTypes[i].format.bottom_up, 0);
    EXPECT_EQ(d.mediaTypes[i].format.format, OV_API_IMAGECODE_YUY2);
  }
}

TEST_F(CaptureDevices, EachPixelFormatGivesItsCode)
{
  // The three 32-bit layouts share one code. MJPG is the one case with convert set, because
  // compressed frames become BGRA through decoding.
  struct Case
  {
    std::uint32_t pixel;
    std::int32_t code;
    bool convert;
  } cases[] = {
      {vc::kPixelBGR32, OV_API_IMAGECODE_BGRA_32U, false},
      {vc::kPixelXBGR32, OV_API_IMAGECODE_BGRA_32U, false},
      {vc::kPixelABGR32, OV_API_IMAGECODE_BGRA_32U, false},
      {vc::kPixelBGR24, OV_API_IMAGECODE_BGR_24U, false},
      {vc::kPixelYUYV, OV_API_IMAGECODE_YUY2, false},
      {vc::kPixelYU12, OV_API_IMAGECODE_I420, false},
      {vc::kPixelGREY, OV_API_IMAGECODE_GRAY_8U, false},
      {vc::kPixelMJPG, OV_API_IMAGECODE_BGRA_32U, true},
  };
  auto& cam = fake.addDevice("/dev/video0", "All Formats");
  for (const Case& c : cases)
    fake.addFormat(cam, c.pixel, {{640, 480}}, {{1, 30}});
  CaptureDeviceList list;
  list.enumerate();
  ASSERT_EQ(list.devices().size(), 1u);
  const auto& types = list.devices()[0].mediaTypes;
  ASSERT_EQ(types.size(), std::size(cases));
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i].pixelFormat, cases[i].pixel) << vc::fourccText(cases[i].pixel);
    EXPECT_EQ(types[i].format.format, cases[i].code) << vc::fourccText(cases[i].pixel);
    EXPECT_EQ(types[i].convert, cases[i].convert) << vc::fourccText(cases[i].pixel);
  }
}

TEST_F(CaptureDevices, DescriptionForTheTrackingLibrary)
{
  auto& cam = fake.addDevice("/dev/video4", "Depth Cam 3D");
  fake.addFormat(cam, vc::kPixelYUYV, {{640, 480}, {1280, 720}}, {{1, 30}});
  CaptureDeviceList list;
  list.enumerate();
  ASSERT_EQ(list.devices().size(), 1u);
  const ovCameraInfo& info = list.devices()[0].cameraInfo;
  EXPECT_EQ(info.type, 2);
  EXPECT_EQ(info.num_formats, 2);
  EXPECT_EQ(info.instance_index, 0);
  ASSERT_NE(info.formats, nullptr);
  EXPECT_EQ(info.formats[1].res.w, 1280);
  ASSERT_NE(info.model, nullptr);
  // Room for the 12 characters of the name and the terminator.
  char name[64] = {};
  ASSERT_EQ(ovStringWriteBuffer(info.model, name, sizeof name), OV_API_RC_OK);
  EXPECT_STREQ(name, "Depth Cam 3D");
}

TEST_F(CaptureDevices, FindsTheDeviceByItsExactPath)
{
  for (const char* path : {"/dev/video1", "/dev/video3", "/dev/video30"}) {
    auto& cam = fake.addDevice(path, std::string("Cam ") + path);
    fake.addFormat(cam, vc::kPixelYUYV, {{640, 480}}, {{1, 30}});
  }
  CaptureDeviceList list;
  list.enumerate();
  ASSERT_EQ(list.devices().size(), 3u);
  // Index 0 is both the first device and the answer when nothing matches. Wrong case, a bare
  // prefix, a trailing space and an empty path all fall back to it, and a prefix match would give
  // 1 for /dev/video30.
  struct Case
  {
    const char* path;
    int index;
  } cases[] = {{"/dev/video3", 1},
               {"/dev/video30", 2},
               {"/dev/video1", 0},
               {"/DEV/VIDEO3", 0},
               {"/dev/video", 0},
               {"/dev/video3 ", 0},
               {"", 0},
               {"/dev/video9", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(list.findCaptureDevice(c.path), c.index) << c.path;
}

} // namespace
} // namespace viewhub
