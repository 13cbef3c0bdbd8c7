// The coordinate conversions as tables of cases: camera-frame points to pixels through a
// lens, head-frame points to the camera frame through a head pose, and face-texture
// coordinates to texture pixels; with the refusals and the depth of zero.

#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace api_coordinates_test {

using api_test::LogCapture;

// Checks the functions that carry points between frames: a head pose takes a face point to the
// camera frame, a lens takes a camera-frame point to a pixel, and a combined call must equal the
// two in turn. Two further functions turn texture coordinates, given directly or through a
// landmark index, into whole pixels. The helpers lens and pose build valid inputs, which the
// refusal tests spoil one field at a time while checking the return code, the log and that the
// output keeps its earlier value.
constexpr double kPi = 3.14159265358979323846;

ovCameraLensParams lens(double k1 = 0.0, double k2 = 0.0, double k5 = 0.0)
{
  ovCameraLensParams made{};
  // The two focal lengths differ, so a mix-up of the axes changes the result.
  made.focal_len = {500.0, 520.0};
  made.principal_point = {319.5, 239.5};
  made.skew = 0.0;
  made.k1 = k1;
  made.k2 = k2;
  // k3 has no parameter and stays 0 here, because the projection refuses a lens with a nonzero k3.
  made.k5 = k5;
  made.calib_res = {640, 480};
  return made;
}

ovEngineHeadPoseData pose(ovCoord3f position, ovCoord3f rotation)
{
  ovEngineHeadPoseData made{};
  made.head_pos = position;
  made.head_rot = rotation;
  // The eyeballs and the confidence play no part.
  made.left_eyeball_pos = {9.0f, 9.0f, 9.0f};
  // Values far from the head position, so that using them by mistake would show in the results.
  made.confidence = 0.5f;
  return made;
}

class Coordinates : public ::testing::Test
{
protected:
  void SetUp() override { api_test::initialise(); }
};

TEST_F(Coordinates, APointOnTheOpticalAxisMapsToThePrincipalPoint)
{
  for (const ovCameraLensParams& l : {lens(), lens(0.1, -0.05, 0.01)}) {
    // Zero is the only depth that is refused; a point behind the camera, at -1.5, still projects.
    // On the axis the radius is 0, so distortion has no effect.
    for (float z : {0.3f, 2.0f, -1.5f}) {
      const ovCoord3f point{0.0f, 0.0f, z};
      ovCoord2f pixel{};
      ASSERT_EQ(ovCoordWorldToPixel(&l, &point, &pixel), OV_API_RC_OK);
      EXPECT_FLOAT_EQ(pixel.x, 319.5f);
      EXPECT_FLOAT_EQ(pixel.y, 239.5f);
    }
  }
}

TEST_F(Coordinates, APointMapsThroughFocalLengthsSkewAndRadialDistortion)
{
  ovCameraLensParams skewed = lens(0.2, 0.0, 0.0);
  skewed.skew = 3.0;
  const ovCoord3f point{0.1f, -0.05f, 1.0f};
  ovCoord2f pixel{};
  ASSERT_EQ(ovCoordWorldToPixel(&skewed, &point, &pixel), OV_API_RC_OK);
  // Starts from the float values, since those are what the function receives; 0.1f is not quite
  // 0.1.
  const double nx = double(0.1f), ny = double(-0.05f);
  // Roughly, r squared is 0.01 + 0.0025 = 0.0125 and the factor 1 + 0.2 * 0.0125 = 1.0025. That
  // gives x = 50.125 - 0.150 + 319.5 = 369.475 and y = -26.065 + 239.5 = 213.435.
  const double factor = 1.0 + 0.2 * (nx * nx + ny * ny);
  EXPECT_NEAR(pixel.x, 500.0 * nx * factor + 3.0 * ny * factor + 319.5, 1e-3);
  EXPECT_NEAR(pixel.y, 520.0 * ny * factor + 239.5, 1e-3);
}

TEST_F(Coordinates, TheHeadPoseTurnsAboutYFirstThenX)
{
  struct Case
  {
    const char* name;
    ovCoord3f rotation;
    ovCoord3f point;
    ovCoord3f expected;
  };
  const float half = static_cast<float>(kPi / 2);
  // In the third row the turn about y takes (0, 0, 1) to (1, 0, 0), which the turn about x leaves
  // alone; adding the position gives (1.1, 0.2, 0.8). In the opposite order the point would go to
  // (0, -1, 0) and end at (0.1, -0.8, 0.8).
  const Case cases[] = {
      {"no rotation", {0, 0, 0}, {1, 2, 3}, {1.1f, 2.2f, 3.8f}},
      {"z by a quarter", {0, 0, half}, {1, 0, 0}, {0.1f, 1.2f, 0.8f}},
      // (a, b, 0): about y by b first, then about x by a.
      {"y then x", {half, half, 0}, {0, 0, 1}, {1.1f, 0.2f, 0.8f}},
      {"a point on x", {half, half, 0}, {1, 0, 0}, {0.1f, 1.2f, 0.8f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ovEngineHeadPoseData head = pose({0.1f, 0.2f, 0.8f}, c.rotation);
    ovCoord3f world{};
    ASSERT_EQ(ovCoordFaceToWorld(&head, &c.point, &world), OV_API_RC_OK);
    EXPECT_NEAR(world.x, c.expected.x, 1e-6);
    EXPECT_NEAR(world.y, c.expected.y, 1e-6);
    EXPECT_NEAR(world.z, c.expected.z, 1e-6);
  }
}

TEST_F(Coordinates, FaceToPixelIsFaceToWorldThenWorldToPixel)
{
  const ovEngineHeadPoseData head = pose({0.05f, -0.02f, 0.7f}, {0.1f, -0.2f, 0.3f});
  const ovCameraLensParams l = lens(0.05);
  const ovCoord3f point{0.03f, 0.04f, -0.01f};
  ovCoord3f world{};
  ovCoord2f viaWorld{};
  ovCoord2f direct{};
  ASSERT_EQ(ovCoordFaceToWorld(&head, &point, &world), OV_API_RC_OK);
  ASSERT_EQ(ovCoordWorldToPixel(&l, &world, &viaWorld), OV_API_RC_OK);
  ASSERT_EQ(ovCoordFaceToPixel(&head, &l, &point, &direct), OV_API_RC_OK);
  // Exact equality, so the combined call must round as the two separate calls do.
  EXPECT_EQ(direct.x, viaWorld.x);
  EXPECT_EQ(direct.y, viaWorld.y);
}

TEST_F(Coordinates, LensesAreCheckedAndAZeroDepthIsRefused)
{
  LogCapture log;
  const ovCoord3f point{0.1f, 0.1f, 1.0f};
  const ovCoord2f untouched{-7.0f, -7.0f};
  struct Case
  {
    const char* name;
    ovCameraLensParams lens;
    ovReturnCode expected;
  };
  ovCameraLensParams noWidth = lens();
  noWidth.calib_res.w = 0;
  // A height of 0 is accepted here, as only the width is required of calib_res; the
  // augmented-reality matrices refuse both.
  ovCameraLensParams noHeight = lens();
  noHeight.calib_res.h = 0;
  // This one is answered with the internal exception, unlike the other two refused lenses, which
  // are invalid arguments.
  ovCameraLensParams k3 = lens();
  k3.k3 = 0.01;
  ovCameraLensParams noFocal = lens();
  noFocal.focal_len.y = 0.0;
  for (const Case& c : {Case{"calib_res.w 0", noWidth, OV_API_RC_INVALID_ARGUMENT},
                        Case{"calib_res.h 0", noHeight, OV_API_RC_OK},
                        Case{"focal length 0", noFocal, OV_API_RC_INVALID_ARGUMENT},
                        Case{"k3", k3, OV_API_RC_INTERNAL_EXCEPTION}}) {
    SCOPED_TRACE(c.name);
    ovCoord2f pixel = untouched;
    EXPECT_EQ(ovCoordWorldToPixel(&c.lens, &point, &pixel), c.expected);
    if (c.expected != OV_API_RC_OK) {
      EXPECT_EQ(pixel.x, untouched.x) << "nothing written";
    }
  }
  EXPECT_TRUE(log.has("WARNING: ovCameraLensParams argument is not valid for projection."));

  // A point at zero depth cannot be projected; nothing is written.
  const ovCameraLensParams l = lens();
  const ovCoord3f flat{0.1f, 0.1f, 0.0f};
  ovCoord2f pixel = untouched;
  // Cleared so that the search below finds only what the zero depth logs.
  log.clear();
  EXPECT_EQ(ovCoordWorldToPixel(&l, &flat, &pixel), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.has("WARNING: World point with zero depth cannot be projected."));
  EXPECT_EQ(pixel.x, untouched.x);
  // With no shift and no turn the origin stays at depth 0, so the refusal has to come through the
  // combined call as well.
  const ovEngineHeadPoseData head = pose({0.0f, 0.0f, 0.0f}, {0, 0, 0});
  const ovCoord3f atTheCamera{0.0f, 0.0f, 0.0f};
  EXPECT_EQ(ovCoordFaceToPixel(&head, &l, &atTheCamera, &pixel), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(pixel.x, untouched.x);

  // The lens is checked before the face point is moved: a face point of NaN is never read.
  log.clear();
  const ovCoord3f anything{NAN, NAN, NAN};
  EXPECT_EQ(ovCoordFaceToPixel(&head, &noWidth, &anything, &pixel), OV_API_RC_INVALID_ARGUMENT);
  // Exactly one line: the combined call reports the bad lens once.
  EXPECT_EQ(log.linesWith("not valid for projection").size(), 1u);

  EXPECT_EQ(ovCoordWorldToPixel(nullptr, &point, &pixel), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCoordWorldToPixel(&l, &point, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCoordFaceToWorld(&head, &point, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCoordFaceToPixel(nullptr, &l, &point, &pixel), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(Coordinates, TextureCoordinatesBecomeWholePixelsTruncatedTowardZero)
{
  ovFaceLandmark marks[2]{};
  marks[0].texture_coord = {0.5f, 0.25f};
  marks[1].texture_coord = {0.0f, 0.0f};
  ovFaceTexture texture{};
  texture.num_mask_landmarks = 2;
  texture.mask_landmarks = marks;
  texture.scale = {20.0f, 10.0f};
  // The negative y origin produces a result between -1 and 0, where truncating and rounding down
  // differ: 0 against -1.
  texture.origin = {2.9f, -0.5f};
  // 20 * 0.5 + 2.9 = 12.9 gives 12; 10 * 0.25 - 0.5 = 2.0; 0 - 0.5 = -0.5 gives 0.
  ovCoord2f pixel{};
  ASSERT_EQ(ovFaceTexCoordToPixel(&texture, &marks[0].texture_coord, &pixel), OV_API_RC_OK);
  EXPECT_EQ(pixel.x, 12.0f);
  EXPECT_EQ(pixel.y, 2.0f);
  // Landmark 1 sits at (0, 0), so its pixel is the origin itself, truncated: 2.9 gives 2 and -0.5
  // gives 0.
  ASSERT_EQ(ovFaceTexMaskIndexToPixel(&texture, 1, &pixel), OV_API_RC_OK);
  EXPECT_EQ(pixel.x, 2.0f);
  EXPECT_EQ(pixel.y, 0.0f);
  // EXPECT_EQ takes -0 and 0 as equal, so the sign is asked for separately. std::trunc(-0.5f)
  // would give -0 and fail here.
  EXPECT_FALSE(std::signbit(pixel.y)) << "truncated to 0, not -0";

  LogCapture log;
  // With two landmarks the valid indices are 0 and 1; these are the nearest values outside on
  // either side.
  for (int32_t index : {-1, 2}) {
    EXPECT_EQ(ovFaceTexMaskIndexToPixel(&texture, index, &pixel), OV_API_RC_INVALID_ARGUMENT);
  }
  EXPECT_EQ(log.linesWith("Invalid parameter value: mask_landmark_index out of range.").size(), 2u);
  EXPECT_FALSE(log.has("WARNING: Invalid parameter value")) << "an ordinary message";
  // A null pixel is reported before a null texture: one message for both.
  log.clear();
  EXPECT_EQ(ovFaceTexMaskIndexToPixel(nullptr, 0, nullptr), OV_API_RC_INVALID_ARGUMENT);
  // Both pointers are null but only one line appears, so the first failed check ends the call.
  EXPECT_EQ(log.linesWith("NULL pointer passed.").size(), 1u);
  EXPECT_EQ(ovFaceTexCoordToPixel(&texture, nullptr, &pixel), OV_API_RC_INVALID_ARGUMENT);
}

} // namespace api_coordinates_test
