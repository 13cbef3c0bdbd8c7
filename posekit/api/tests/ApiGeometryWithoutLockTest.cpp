// The coordinate conversions and the augmented-reality matrices take no interface lock: a
// client thread gets its answers while another thread is inside a locked call.
#include "posekit/api/ApiFrame.h"
#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace api_geometry_without_lock_test {

/// Every conversion and matrix call once, on valid arguments; their codes in order.
std::vector<ovReturnCode> everyGeometryCall()
{
  ovCameraLensParams lens{};
  lens.focal_len = {500.0, 500.0};
  lens.principal_point = {319.5, 239.5};
  lens.calib_res = {640, 480};
  ovEngineHeadPoseData head{};
  head.head_pos = {0.0f, 0.0f, 0.8f};
  ovCoord3f point{0.01f, 0.02f, 0.03f};
  ovCoord3f world{};
  ovCoord2f pixel{};
  ovFaceLandmark landmark{};
  landmark.texture_coord = {0.5f, 0.5f};
  ovFaceTexture texture{};
  texture.num_mask_landmarks = 1;
  texture.mask_landmarks = &landmark;
  texture.scale = {64.0f, 64.0f};
  const ovCoord2f coordinate{0.25f, 0.75f};
  float faceToWorld[16];
  float modelView[16];
  float projection[16];
  return {ovCoordWorldToPixel(&lens, &point, &pixel),
          ovCoordFaceToWorld(&head, &point, &world),
          ovCoordFaceToPixel(&head, &lens, &point, &pixel),
          ovFaceTexCoordToPixel(&texture, &coordinate, &pixel),
          ovFaceTexMaskIndexToPixel(&texture, 0, &pixel),
          ovARGetFaceToWorldTransformMatrix(head, faceToWorld),
          ovARGetWorldCoordMatricesFromLensParams(lens, ovSize2i{320, 240}, 0.1f, 10.0f, modelView, projection)};
}

TEST(GeometryWithoutLock, AnswersWhileAnotherThreadHoldsTheInterfaceLock)
{
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
  const std::vector<ovReturnCode> all(7, OV_API_RC_OK);
  std::future<std::vector<ovReturnCode>> answers;
  {
    // As a client thread inside a locked call (a logging callback, say) holds it.
    std::unique_lock<std::recursive_mutex> held(ov::miravue::apiMutex());
    answers = std::async(std::launch::async, everyGeometryCall);
    const bool answered = answers.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a call waited for the interface lock";
  }
  EXPECT_EQ(answers.get(), all);
  EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK);
}

} // namespace api_geometry_without_lock_test
