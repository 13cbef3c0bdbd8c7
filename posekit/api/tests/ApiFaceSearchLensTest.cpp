// The still-image face search gives the lens it used to the client's images that had none,
// and leaves the lens of images that have one: the image objects behind the handles.
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace api_face_search_lens_test {

class FaceSearchLens : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_EQ(ovAPIInit(), OV_API_RC_OK); }
  void TearDown() override
  {
    for (ovImageHandle& image : images)
      ovImageDestroy(&image);
    EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK);
  }

  ovImageHandle greyImage()
  {
    ovImageInfo info{};
    info.format = OV_API_IMAGECODE_GRAY_8U;
    info.res = {320, 240};
    info.step_bytes[0] = 320;
    info.plane_addr[0] = pixels.data();
    ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_COPY;
    ovImageHandle image = nullptr;
    EXPECT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK);
    images.push_back(image);
    return image;
  }

  /// The focal length of the image's lens; 0 without one.
  static double focalLength(ovImageHandle image)
  {
    std::lock_guard<std::recursive_mutex> lock(ov::miravue::apiMutex());
    const auto& chain = ov::miravue::imageInterfacePtr(image)->transformChain();
    return chain.hasLensParameters() ? chain.u_K_c()(0, 0) : 0.0;
  }

  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(320 * 240, 90);
  std::vector<ovImageHandle> images;
};

TEST_F(FaceSearchLens, ImagesWithoutALensKeepTheOneUsedAndOthersKeepTheirOwn)
{
  ovCameraLensParams lens{};
  ASSERT_EQ(ovCameraLensParamsFromHFOV(70, ovSize2i{320, 240}, &lens), OV_API_RC_OK);
  const ovImageHandle first = greyImage();
  EXPECT_EQ(focalLength(first), 0.0);
  const ovImageHandle alone[] = {first};
  ovFaceSearchResultList list{};
  ASSERT_EQ(ovFaceSearch(alone, 1, 0, nullptr, nullptr, &lens, &list), OV_API_RC_OK);
  EXPECT_DOUBLE_EQ(focalLength(first), lens.focal_len.x);

  // With another lens given, the first image keeps its own; the second, without one, gets
  // the lens of the search: the 55 degree lens of its size when none is given.
  const ovImageHandle second = greyImage();
  const ovImageHandle both[] = {first, second};
  ASSERT_EQ(ovFaceSearch(both, 2, 0, nullptr, nullptr, nullptr, &list), OV_API_RC_OK);
  EXPECT_DOUBLE_EQ(focalLength(first), lens.focal_len.x);
  EXPECT_NEAR(focalLength(second), -160.0 / std::tan(27.5 * M_PI / 180.0), 1e-3);
}

} // namespace api_face_search_lens_test
