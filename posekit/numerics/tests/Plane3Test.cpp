/*
 * Tests plane construction, line intersection and fitting to points. Frames are checked either
 * against exact axes or, where a fit leaves their direction open, through expectFrame, which only
 * asks for a unit normal and perpendicular axes. Refused fits go through fitError, which turns the
 * exception into text and also verifies that the plane kept its default state. Output that must
 * stay untouched is detected by filling it beforehand with a recognisable value.
 */
#include "posekit/numerics/Plane3.h"

#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace plane3_test {

using geomLib::Plane3;
using geomLib::Plane3Error;
using ov::vector::dVector3;
using ov::vector::ops::cross;
using ov::vector::ops::dot;
using posekit::test::failureOf;

// Compares component by component and prints the index of the one that differs.
void expectNear(const dVector3& a, const dVector3& b, double tol = 1e-12)
{
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(a[i], b[i], tol) << i;
}

// Axes perpendicular to the normal and to each other, and non-zero.
void expectFrame(const Plane3& plane)
{
  // Only the normal has to be of unit length; u and v may have other lengths, so they are merely
  // kept away from zero.
  EXPECT_NEAR(plane.normal().length(), 1.0, 1e-12);
  EXPECT_GT(plane.u().length(), 1e-6);
  EXPECT_GT(plane.v().length(), 1e-6);
  EXPECT_NEAR(dot(plane.u(), plane.normal()), 0.0, 1e-12);
  EXPECT_NEAR(dot(plane.v(), plane.normal()), 0.0, 1e-12);
  EXPECT_NEAR(dot(plane.u(), plane.v()), 0.0, 1e-12);
}

// Fits a fresh default plane and returns the exception text, or a fixed phrase if the fit
// succeeds. The default normal and origin serve as the reference for the unchanged state.
std::string fitError(const std::vector<dVector3>& points)
{
  Plane3 plane;
  try {
    plane.computeFromPoints(points);
  } catch (const Plane3Error& e) {
    // A refused fit leaves the plane as it was.
    EXPECT_EQ(plane.normal(), dVector3(0, 0, 1));
    EXPECT_EQ(plane.origin(), dVector3(0, 0, 0));
    return e.what();
  }
  return "(nothing thrown)";
}

// With two vectors the constructor takes the normal first and then the origin; with three it takes
// the origin first and then the two axes.
TEST(Plane3, Constructors)
{
  const Plane3 standard;
  EXPECT_EQ(standard.origin(), dVector3(0, 0, 0));
  EXPECT_EQ(standard.u(), dVector3(1, 0, 0));
  EXPECT_EQ(standard.v(), dVector3(0, 1, 0));
  EXPECT_EQ(standard.normal(), dVector3(0, 0, 1));

  // A normal along x changes the reference axis to (1, 1, 0).
  const Plane3 alongX(dVector3(1, 0, 0), dVector3(4, 5, 6));
  EXPECT_EQ(alongX.origin(), dVector3(4, 5, 6));
  // These values follow from u = reference x normal and v = normal x u: (1, 1, 0) x (1, 0, 0) =
  // (0, 0, -1), and (1, 0, 0) x (0, 0, -1) = (0, 1, 0).
  expectNear(alongX.u(), dVector3(0, 0, -1));
  expectNear(alongX.v(), dVector3(0, 1, 0));
  expectNear(alongX.normal(), dVector3(1, 0, 0));

  // A normal that is not unit: the axes scale with it, the normal is unit.
  const Plane3 alongZ(dVector3(0, 0, 2), dVector3(0, 0, 1));
  // With reference axis (1, 0, 0), u = (1, 0, 0) x (0, 0, 2) = (0, -2, 0) and v = (0, 0, 2) x u =
  // (4, 0, 0). So u grows with the length of the given normal and v with its square.
  expectNear(alongZ.u(), dVector3(0, -2, 0));
  expectNear(alongZ.v(), dVector3(4, 0, 0));
  expectNear(alongZ.normal(), dVector3(0, 0, 1));

  const Plane3 oblique(dVector3(1, -2, 0.5), dVector3(0, 0, 0));
  expectFrame(oblique);
  expectNear(oblique.normal(), dVector3(1, -2, 0.5) / dVector3(1, -2, 0.5).length());

  // Given axes are kept as they are, even though these are not perpendicular (their dot product is
  // 2), so expectFrame would not hold here. The normal is their cross product (0, 0, 6) brought to
  // unit length.
  const Plane3 spanned(dVector3(1, 1, 1), dVector3(2, 0, 0), dVector3(1, 3, 0));
  EXPECT_EQ(spanned.u(), dVector3(2, 0, 0));
  EXPECT_EQ(spanned.v(), dVector3(1, 3, 0));
  expectNear(spanned.normal(), dVector3(0, 0, 1));

  // Parallel axes have a zero cross product, which cannot be normalised; a zero normal fails in
  // the same way in the check below.
  EXPECT_EQ(
      failureOf([] { Plane3(dVector3(0, 0, 0), dVector3(1, 2, 3), dVector3(2, 4, 6)); }).message,
      posekit::test::preconditionText("this_length != 0"));
  EXPECT_EQ(failureOf([] { Plane3(dVector3(0, 0, 0), dVector3(1, 2, 3)); }).code, 1052);
}

// On the plane z = 5 the line parameter is t = (5 - p.z) / v.z. The return value says whether t is
// at least 0, but the point is also written for a negative t.
TEST(Plane3, IntersectLine)
{
  const Plane3 plane(dVector3(0, 0, 1), dVector3(7, -3, 5)); // z = 5
  struct Case
  {
    const char* what;
    dVector3 p, v;
    bool result;
    // Separate from result because the two differ for a plane behind p: with p.z = 0 and v.z = -2,
    // t is -2.5, so the point is written and false returned. The expected point is ignored when
    // this is false.
    bool written;
    dVector3 point;
  };
  const Case cases[] = {
      {"towards the plane", dVector3(1, 2, 0), dVector3(0, 0, 1), true, true, dVector3(1, 2, 5)},
      {"oblique", dVector3(0, 0, 0), dVector3(1, 1, 1), true, true, dVector3(5, 5, 5)},
      {"starting on the plane", dVector3(1, 1, 5), dVector3(0, 1, 2), true, true,
       dVector3(1, 1, 5)},
      {"plane behind p: written, false", dVector3(1, 2, 0), dVector3(0, 0, -2), false, true,
       dVector3(1, 2, 5)},
      {"parallel: untouched", dVector3(1, 2, 0), dVector3(1, 0, 0), false, false, dVector3()},
      {"parallel within epsilon", dVector3(1, 2, 0), dVector3(1, 0, 1e-17), false, false,
       dVector3()},
  };
  for (const Case& c : cases) {
    // No case expects this value, so finding it afterwards shows that the output was not written.
    const dVector3 sentinel(-99, -99, -99);
    dVector3 out = sentinel;
    EXPECT_EQ(plane.intersectLine(c.p, c.v, out), c.result) << c.what;
    if (c.written)
      expectNear(out, c.point);
    else
      EXPECT_EQ(out, sentinel) << c.what;
  }
}

TEST(Plane3, FitExactPoints)
{
  Plane3 plane;
  plane.computeFromPoints(
      {dVector3(1, 1, 5), dVector3(3, 1, 5), dVector3(3, 3, 5), dVector3(1, 3, 5)});
  expectNear(plane.origin(), dVector3(2, 2, 5));
  // A fit determines the normal only up to sign, hence the absolute value.
  EXPECT_NEAR(std::fabs(plane.normal()[2]), 1.0, 1e-12);
  expectFrame(plane);

  // A fitted normal along x takes the other reference axis.
  plane.computeFromPoints(
      {dVector3(3, 0, 0), dVector3(3, 1, 0), dVector3(3, 0, 1), dVector3(3, 2, 2)});
  EXPECT_NEAR(std::fabs(plane.normal()[0]), 1.0, 1e-12);
  expectFrame(plane);
}

TEST(Plane3, FitNoisyCoplanarPoints)
{
  // Points of the plane through q with normal n, off it by at most 1e-4.
  const dVector3 n = dVector3(1, 2, 2) / 3.0;
  const dVector3 q(1, -2, 4);
  // a and b are unit vectors spanning the plane, since n is of unit length: (1, 2, 2) has length
  // 3.
  const dVector3 a = cross(n, dVector3(0, 0, 1)) / cross(n, dVector3(0, 0, 1)).length();
  const dVector3 b = cross(n, a);
  std::mt19937 random(7);
  // The generator yields 32-bit values, so dividing by 2^32 and subtracting 0.5 gives the range
  // from -0.5 up to but not including 0.5. The factors 20 and 2e-4 turn this into 10 either way in
  // the plane and 1e-4 across it.
  const auto uniform = [&random] { return random() / 4294967296.0 - 0.5; };
  std::vector<dVector3> points;
  dVector3 centroid(0, 0, 0);
  for (int i = 0; i < 60; ++i) {
    const dVector3 p = q + (20 * uniform()) * a + (20 * uniform()) * b + (2e-4 * uniform()) * n;
    points.push_back(p);
    centroid += p;
  }
  centroid /= 60.0;

  Plane3 plane;
  plane.computeFromPoints(points);
  expectNear(plane.origin(), centroid, 1e-12);
  // The noise is 1e-4 across a 20-wide patch: the normal is good to ~1e-5.
  EXPECT_GT(std::fabs(dot(plane.normal(), n)), 1 - 1e-9);
  expectFrame(plane);
  // The bound is twice the noise amplitude, because the distances are measured from the fitted
  // plane, whose origin is itself a mean of disturbed points.
  for (const dVector3& p : points)
    EXPECT_LT(std::fabs(dot(dVector3(p - plane.origin()), plane.normal())), 2e-4);
}

// No points, one, two, a collinear set and a repeated point all leave the normal undetermined and
// share one message. The last call shows that three points off a common line are enough.
TEST(Plane3, DegenerateFits)
{
  const std::string degenerate = "Plane3::computeFromPoints() - point set is degenerate";
  EXPECT_EQ(fitError({}), degenerate);
  EXPECT_EQ(fitError({dVector3(1, 2, 3)}), degenerate);
  EXPECT_EQ(fitError({dVector3(1, 2, 3), dVector3(4, 5, 6)}), degenerate);
  EXPECT_EQ(
      fitError({dVector3(0, 0, 0), dVector3(1, 1, 1), dVector3(2, 2, 2), dVector3(-3, -3, -3)}),
      degenerate);
  EXPECT_EQ(fitError({dVector3(1, 1, 1), dVector3(1, 1, 1), dVector3(1, 1, 1)}), degenerate);
  EXPECT_EQ(fitError({dVector3(0, 0, 0), dVector3(1, 0, 0), dVector3(0, 1, 0)}),
            "(nothing thrown)");
}

} // namespace plane3_test
