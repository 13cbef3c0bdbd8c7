// The augmented-reality matrices as tables of cases: the face-to-world matrix of head
// poses, and the model-view and projection matrices of a lens for images of its own size
// and of half its size, with the checks in their order.

#include "UtilityTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace api_augmented_reality_test {

using api_test::LogCapture;
using Matrix = std::array<float, 16>;

// Checks the functions that fill 4 x 4 matrices, stored column by column, for drawing over a
// camera picture. The face-to-world matrix is compared with worked matrices and with
// ovCoordFaceToWorld, and the lens matrices with worked fractions for two image sizes. Output
// arrays start out filled with a marker, so a refused call can be shown to have written nothing.
// The fixture initialises the interface before each test.
constexpr double kPi = 3.14159265358979323846;
// None of the expected matrices contains this value, so an element that was skipped stands out.
constexpr float kUntouched = -99.0f;

ovCameraLensParams workedLens()
{
  ovCameraLensParams lens{};
  lens.focal_len = {500.0, 500.0};
  // The middle of the pixel grid: (640 - 1) / 2 = 319.5 and (480 - 1) / 2 = 239.5.
  lens.principal_point = {319.5, 239.5};
  lens.calib_res = {640, 480};
  return lens;
}

// Serves both as the starting content of an output and as the expected content after a refused
// call.
Matrix untouched()
{
  Matrix m;
  m.fill(kUntouched);
  return m;
}

class AugmentedReality : public ::testing::Test
{
protected:
  void SetUp() override { api_test::initialise(); }
};

TEST_F(AugmentedReality, TheFaceToWorldMatrixHoldsTheRotationColumnsAndThePosition)
{
  ovEngineHeadPoseData head{};
  head.head_pos = {0.1f, 0.2f, 0.8f};
  // These values would show up in the matrix if the eyeball position or the confidence were read;
  // only the head's position and rotation may count.
  head.right_eyeball_pos = {5.0f, 5.0f, 5.0f};
  head.confidence = 0.3f;
  Matrix m = untouched();
  ASSERT_EQ(ovARGetFaceToWorldTransformMatrix(head, m.data()), OV_API_RC_OK);
  // Each group of four is a column, so the position stands in elements 12 to 14.
  const Matrix identityAt = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1f, 0.2f, 0.8f, 1};
  for (int i = 0; i < 16; ++i)
    EXPECT_FLOAT_EQ(m[i], identityAt[i]) << i;

  head.head_rot = {0.0f, static_cast<float>(kPi / 2), 0.0f};
  ASSERT_EQ(ovARGetFaceToWorldTransformMatrix(head, m.data()), OV_API_RC_OK);
  // A quarter turn about y takes x to -z and z to x, hence a first column of (0, 0, -1) and a
  // third of (1, 0, 0). The cosine of a float quarter turn is not exactly 0, so the comparison
  // allows 1e-6.
  const Matrix quarterAboutY = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0.1f, 0.2f, 0.8f, 1};
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(m[i], quarterAboutY[i], 1e-6) << i;

  // The same as carrying points with ovCoordFaceToWorld.
  head.head_rot = {0.3f, -0.4f, 1.1f};
  ASSERT_EQ(ovARGetFaceToWorldTransformMatrix(head, m.data()), OV_API_RC_OK);
  const ovCoord3f point{0.02f, -0.03f, 0.05f};
  ovCoord3f world{};
  ASSERT_EQ(ovCoordFaceToWorld(&head, &point, &world), OV_API_RC_OK);
  for (int row = 0; row < 3; ++row) {
    // Row 0 reads elements 0, 4, 8 and 12: one step along a row is four elements in the array.
    const float carried = m[row] * point.x + m[4 + row] * point.y + m[8 + row] * point.z + m[12 + row];
    EXPECT_NEAR(carried, (&world.x)[row], 1e-6) << row;
  }
  EXPECT_EQ(ovARGetFaceToWorldTransformMatrix(head, nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(AugmentedReality, TheProjectionOfTheWorkedLensAtItsOwnSizeAndAtHalfOfIt)
{
  struct Case
  {
    ovSize2i image;
    float element0;
    float element5;
  };
  // Element 0 is twice the focal length over the width less one: 2 * 500 / 639. At half the size
  // the focal length halves as well, giving 2 * 250 / 319 = 500 / 319. Element 5 does the same
  // with the height, and its minus sign turns y over.
  for (const Case& c : {Case{{640, 480}, 1000.0f / 639.0f, -1000.0f / 479.0f},
                        Case{{320, 240}, 500.0f / 319.0f, -500.0f / 239.0f}}) {
    SCOPED_TRACE(c.image.w);
    for (const bool distorted : {false, true}) {
      SCOPED_TRACE(distorted ? "with skew and distortion" : "pin-hole");
      ovCameraLensParams lens = workedLens();
      if (distorted) {
        // Skew and distortion play no part.
        lens.skew = 4.0;
        lens.k1 = 0.2;
        lens.k2 = -0.1;
        lens.k3 = 0.01;
        lens.k5 = 0.02;
      }
      Matrix view = untouched();
      Matrix projection = untouched();
      ASSERT_EQ(ovARGetWorldCoordMatricesFromLensParams(lens, c.image, 0.1f, 10.0f, view.data(), projection.data()),
                OV_API_RC_OK);
      // Indices 0, 5, 10 and 15 are the diagonal.
      for (int i = 0; i < 16; ++i)
        EXPECT_EQ(view[i], i % 5 == 0 ? 1.0f : 0.0f) << "the identity, at " << i;
      // With near 0.1 and far 10, element 10 is (10 + 0.1) / (10 - 0.1) and element 14 is -2 * 10
      // * 0.1 / 9.9. Element 11 makes w equal to z, so depth 0.1 gives (1.01 - 2) / 9.9 / 0.1 = -1
      // and depth 10 gives (101 - 2) / 9.9 / 10 = 1.
      const Matrix expected = {c.element0, 0, 0, 0, 0, c.element5, 0, 0, 0, 0, 10.1f / 9.9f, 1, 0, 0, -2.0f / 9.9f, 0};
      for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(projection[i], expected[i], 1e-6) << i;
    }
  }
}

TEST_F(AugmentedReality, TheLensAndDepthChecksComeInTheirOrderAndWriteNothing)
{
  struct Case
  {
    const char* message;
    // Spoils one otherwise valid set of arguments. The lambdas capture nothing, so they convert to
    // this plain function pointer.
    void (*change)(ovCameraLensParams&, ovSize2i&, float& near_z, float& far_z);
    ovReturnCode expected;
  };
  const Case cases[] = {
      {"Precondition failure: lens_params.focal_len.x != 0", [](auto& l, auto&, float&, float&) { l.focal_len.x = 0; },
       OV_API_RC_INVALID_ARGUMENT},
      {"Precondition failure: lens_params.principal_point.y != 0",
       [](auto& l, auto&, float&, float&) { l.principal_point.y = 0; }, OV_API_RC_INVALID_ARGUMENT},
      {"Precondition failure: lens_params.calib_res.h > 0",
       [](auto& l, auto&, float&, float&) {
         // Both sides are spoilt but the message names h, which shows that the height is checked
         // before the width.
         l.calib_res.h = 0;
         l.calib_res.w = 0;
       },
       OV_API_RC_INVALID_ARGUMENT},
      {"Precondition failure: image_size.w > 0", [](auto&, auto& s, float&, float&) { s.w = -3; },
       OV_API_RC_INVALID_ARGUMENT},
      {"Precondition failure: near_z > 0.0f", [](auto&, auto&, float& n, float&) { n = NAN; },
       OV_API_RC_INVALID_ARGUMENT},
      {"Precondition failure: far_z > 0.0f", [](auto&, auto&, float&, float& f) { f = 0.0f; },
       OV_API_RC_INVALID_ARGUMENT},
      {"Precondition failure: f_minus_n > std::numeric_limits<float>::epsilon()",
       [](auto&, auto&, float& n, float& f) { f = n; }, OV_API_RC_INVALID_ARGUMENT},
      {"Precondition failure: f_minus_n > std::numeric_limits<float>::epsilon()",
       [](auto&, auto&, float& n, float& f) { f = n / 2; }, OV_API_RC_INVALID_ARGUMENT},
      {"Precondition failure: f_minus_n > std::numeric_limits<float>::epsilon()",
       [](auto&, auto&, float& n, float& f) {
         // 1e-8 is less than half the gap between 1.0f and the next float, so far_z rounds to
         // exactly 1.0f and the difference is 0.
         n = 1.0f;
         f = 1.0f + 1e-8f;
       },
       OV_API_RC_INVALID_ARGUMENT},
      {nullptr, [](auto&, auto& s, float&, float&) { s.w = 1; }, OV_API_RC_INTERNAL_EXCEPTION},
      {nullptr, [](auto&, auto& s, float&, float&) { s.h = 1; }, OV_API_RC_INTERNAL_EXCEPTION},
  };
  for (const Case& c : cases) {
    // The rows without a message have a width or height of 1, for which the size less one, the
    // divisor in elements 0 and 5, is 0. They end in the internal exception, not in an invalid
    // argument.
    SCOPED_TRACE(c.message ? c.message : "an image one pixel across");
    // A new capture for each case, so a message from an earlier row cannot satisfy this one.
    LogCapture log;
    ovCameraLensParams lens = workedLens();
    ovSize2i image{640, 480};
    float near_z = 0.1f;
    float far_z = 10.0f;
    c.change(lens, image, near_z, far_z);
    Matrix view = untouched();
    Matrix projection = untouched();
    EXPECT_EQ(ovARGetWorldCoordMatricesFromLensParams(lens, image, near_z, far_z, view.data(), projection.data()),
              c.expected);
    if (c.message) {
      EXPECT_TRUE(log.has(std::string("WARNING: ") + c.message));
    }
    // Checked for every row, so even the internal exception must come before the first write to
    // either array.
    EXPECT_EQ(view, untouched());
    EXPECT_EQ(projection, untouched());
  }

  // A null projection writes neither array.
  Matrix view = untouched();
  // The view pointer is good here, yet it must stay unwritten: both pointers have to be checked
  // before either matrix is filled.
  EXPECT_EQ(ovARGetWorldCoordMatricesFromLensParams(workedLens(), {640, 480}, 0.1f, 10.0f, view.data(), nullptr),
            OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(view, untouched());
}

} // namespace api_augmented_reality_test
