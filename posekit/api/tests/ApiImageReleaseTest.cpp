// A shared image pushed through an image-push camera: its release waits for
// the camera to let go of the frame. The camera is started here as its engine
// would start it.
#include "ApiCameraTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace api_image_release_test {

int g_releases = 0;
void countRelease(ovImageInfo) { ++g_releases; }

class ImageRelease : public api_testing::InitialisedTest
{
};

TEST_F(ImageRelease, ASharedFrameIsReportedFreeOnlyWhenThePushCameraLetsGoOfIt)
{
  constexpr int kWidth = 64, kHeight = 48;
  auto* pixels = static_cast<unsigned char*>(std::aligned_alloc(32, kWidth * kHeight));
  std::memset(pixels, 9, kWidth * kHeight);
  ovImageInfo info{};
  info.format = OV_API_IMAGECODE_GRAY_8U;
  info.res = {kWidth, kHeight};
  info.step_bytes[0] = kWidth;
  info.plane_addr[0] = pixels;
  g_releases = 0;
  ASSERT_EQ(ovRegisterImageReleaseCallback(&countRelease), OV_API_RC_OK);

  ovCameraHandle camera = api_testing::makePushCamera(api_testing::videoFormat(OV_API_IMAGECODE_GRAY_8U, kWidth, kHeight));
  ASSERT_NE(camera, nullptr);
  api_testing::cameraOf(camera)->start();
  ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_SHARE;
  ovCameraVideoFrame frame{};
  ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &frame.image), OV_API_RC_OK);
  ASSERT_EQ(ovCameraImagePushBlock(camera, 0, &frame, nullptr, nullptr), OV_API_RC_OK);
  ASSERT_EQ(ovImageDestroy(&frame.image), OV_API_RC_OK);
  EXPECT_EQ(g_releases, 0) << "the camera's queue still holds the frame";

  ASSERT_EQ(ovCameraDestroy(&camera), OV_API_RC_OK);
  EXPECT_EQ(g_releases, 1);
  EXPECT_EQ(ovRegisterImageReleaseCallback(nullptr), OV_API_RC_OK);
  std::free(pixels);
}

} // namespace api_image_release_test
