/*
 * Checks a plane homography that keeps a forward and a backward matrix, and the functions that
 * compute such matrices from a rectangle and a target size. Setting either matrix derives the
 * other by inversion, so a singular matrix is refused and the object stays as it was. Points are
 * mapped in homogeneous coordinates and divided by w, which fails when w is too close to zero. The
 * rectangle functions return a matrix that the tests wrap in a transform and probe with points
 * whose images are known exactly.
 */
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/RectangleHomography.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/tests/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace homography_transform_test {

using ov::image::coords::HomographyTransform;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using posekit::test::failureOf;

// Sends (x, y, 1) to (1, y, x), which after division by w = x is (1/x, y/x): (2, 5) becomes (0.5,
// 2.5). Applying it twice gives the start again, and w can be set freely through x.
const dMatrix3x3 kSwapXW(0, 0, 1, 0, 1, 0, 1, 0, 0);

TEST(HomographyTransform, MapsThroughTheForwardAndTheInverseMatrix)
{
  const HomographyTransform h(kSwapXW);
  EXPECT_EQ(h.doFwd(dVector2(2, 5)), dVector2(0.5, 2.5));
  EXPECT_EQ(h.doBwd(dVector2(0.5, 2.5)), dVector2(2, 5));
  // The inverse is computed: the matrix is its own inverse.
  EXPECT_EQ(h.backwardHomography(), kSwapXW);

  // Scaling comes before translation: (1, 1) goes to (2 * 1 + 10, 3 * 1 - 1) = (12, 2).
  const HomographyTransform st(dVector2(2, 3), dVector2(10, -1));
  EXPECT_EQ(st.forwardHomography(), dMatrix3x3(2, 0, 10, 0, 3, -1, 0, 0, 1));
  EXPECT_EQ(st.doFwd(dVector2(1, 1)), dVector2(12, 2));
  EXPECT_EQ(st.doBwd(dVector2(12, 2)), dVector2(1, 1));

  // A matrix given as the backward one is what doBwd applies, so the forward matrix of st maps (1,
  // 1) to (12, 2) here too.
  HomographyTransform back;
  back.setBackwardHomography(st.forwardHomography());
  EXPECT_EQ(back.doBwd(dVector2(1, 1)), dVector2(12, 2));
}

TEST(HomographyTransform, PointAtInfinityIsStrictlyBelowTwoToTheMinus52)
{
  // The matrix is its own inverse, so x = 0 makes w zero in both directions.
  const HomographyTransform h(kSwapXW);
  EXPECT_EQ(failureOf([&] { h.doFwd(dVector2(0, 5)); }).message,
            "Image transform failed: HomographyTransform::doFwd() - point at infinity");
  EXPECT_EQ(failureOf([&] { h.doBwd(dVector2(0, 5)); }).message,
            "Image transform failed: HomographyTransform::doBwd() - point at infinity");
  EXPECT_EQ(failureOf([&] { h.doFwd(dVector2(0, 5)); }).code, 1203);

  // w = x here: exactly 2^-52 is finite, the next double below is not.
  const double eps = std::ldexp(1.0, -52);
  EXPECT_NO_THROW(h.doFwd(dVector2(eps, 1)));
  // The magnitude of w is what counts, so a small negative w passes as well.
  EXPECT_NO_THROW(h.doFwd(dVector2(-eps, 1)));
  EXPECT_THROW(h.doFwd(dVector2(std::nextafter(eps, 0.0), 1)), ov::exception::TransformException);
}

TEST(HomographyTransform, SingularMatrixLeavesBothMatricesAndCarriesTheCause)
{
  // The second row is twice the first, so the determinant is 0.
  const dMatrix3x3 singular(1, 2, 3, 2, 4, 6, 0, 0, 1);
  const HomographyTransform original(dVector2(2, 2), dVector2(1, 1));
  struct Setter
  {
    const char* name;
    void (*call)(HomographyTransform&, const dMatrix3x3&);
  };
  const Setter setters[] = {
      {"setForwardHomography",
       [](HomographyTransform& h, const dMatrix3x3& m) { h.setForwardHomography(m); }},
      {"setBackwardHomography",
       [](HomographyTransform& h, const dMatrix3x3& m) { h.setBackwardHomography(m); }},
      {"setScalingAndTranslation",
       [](HomographyTransform& h, const dMatrix3x3&) {
         h.setScalingAndTranslation(dVector2(0, 1), dVector2(0, 0));
       }},
  };
  for (const Setter& s : setters) {
    // Each setter starts from a fresh copy, so a change made by one cannot affect the check of the
    // next.
    HomographyTransform h = original;
    try {
      s.call(h, singular);
      ADD_FAILURE() << s.name << " accepted a singular matrix";
    } catch (const ov::exception::TransformException& e) {
      // The assertion has to stop the test on a missing cause, since the next line dereferences
      // it. The inversion error, code 1051, travels inside the TransformException.
      ASSERT_TRUE(e.cause()) << s.name;
      EXPECT_EQ(e.cause()->code(), 1051) << s.name;
      EXPECT_EQ(e.trace().back().function.toStdString(),
                std::string("ov::image::coords::HomographyTransform::") + s.name);
    }
    // equals compares both matrices and the name, so this also catches a setter that stored one
    // matrix before the inversion failed.
    EXPECT_TRUE(h.equals(original)) << s.name << " changed the transform";
  }
  EXPECT_THROW(HomographyTransform{singular}, ov::exception::TransformException);
}

TEST(HomographyTransform, EqualityComparesBothMatricesAndTheName)
{
  const HomographyTransform a(dVector2(2, 2), dVector2(1, 0));
  HomographyTransform renamed = a;
  renamed.setName("crop");
  HomographyTransform otherMatrix = a;
  // Differs from a only by 1e-12 in the y translation, so equality must not allow a tolerance of
  // that size.
  otherMatrix.setForwardHomography(dMatrix3x3(2, 0, 1, 0, 2, 1e-12, 0, 0, 1));

  EXPECT_TRUE(a.equals(HomographyTransform(a)));
  EXPECT_TRUE(a == HomographyTransform(dVector2(2, 2), dVector2(1, 0)));
  EXPECT_FALSE(a.equals(renamed));
  EXPECT_FALSE(a.equals(otherMatrix));
  EXPECT_FALSE(a.equals(posekit::test::ShearSquare2D()));

  const auto copy = renamed.clone();
  EXPECT_TRUE(copy->equals(renamed));
  EXPECT_EQ(copy->name(), ov::string::String("crop"));
}

TEST(RectangleHomography, GridAndCentreForms)
{
  using ov::geom::iRect2D;
  // The grid form maps first pixel to first and last to last, so its x scale is 319 / 639 and not
  // 320 / 640.
  const HomographyTransform grid(
      ov::image::coords::computePixelGridHomography(iRect2D(0, 0, 640, 480), 320, 240));
  EXPECT_EQ(grid.doFwd(dVector2(639, 479)), dVector2(319, 239));
  EXPECT_EQ(grid.doFwd(dVector2(0, 0)), dVector2(0, 0));

  const HomographyTransform centre(
      ov::image::coords::computePixelCentreHomography(iRect2D(0, 0, 640, 480), 320, 240));
  // The centre form scales about pixel centres: x goes to (x + 0.5) * 320 / 640 - 0.5, so 0 gives
  // -0.25 and 0.5 gives 0.
  EXPECT_EQ(centre.doFwd(dVector2(0, 0)), dVector2(-0.25, -0.25));
  EXPECT_EQ(centre.doFwd(dVector2(0.5, 0.5)), dVector2(0, 0));

  // The rectangle's origin goes to the target's origin.
  const HomographyTransform offset(
      ov::image::coords::computePixelGridHomography(iRect2D(10, 20, 11, 21), 21, 41));
  EXPECT_EQ(offset.doFwd(dVector2(10, 20)), dVector2(0, 0));
  // The rectangle is 11 by 21 pixels, so both scales are 2, from 20 / 10 and 40 / 20, and (20, 40)
  // goes to ((20 - 10) * 2, (40 - 20) * 2).
  EXPECT_EQ(offset.doFwd(dVector2(20, 40)), dVector2(20, 40));

  // Sizes that would divide by zero.
  EXPECT_EQ(failureOf([] {
              // The grid form divides by cols - 1, which is 0 for a single column.
              ov::image::coords::computePixelGridHomography(iRect2D(0, 0, 1, 5), 2, 2);
            }).message,
            posekit::test::preconditionText("rect.cols() > 1 && rect.rows() > 1"));
  EXPECT_EQ(failureOf([] {
              // The centre form divides by the size itself, so its precondition only asks for a
              // rectangle that is not empty.
              ov::image::coords::computePixelCentreHomography(iRect2D(0, 0, 0, 0), 640, 480);
            }).message,
            posekit::test::preconditionText("!rect.isEmpty()"));
}

} // namespace homography_transform_test
