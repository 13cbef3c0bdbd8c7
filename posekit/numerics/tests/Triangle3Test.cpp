/*
 * Checks a triangle that refers to a shared vertex array by index and caches its normal, edge
 * normals, lengths and area. Most tests use one right triangle in the z = 0 plane, with legs of
 * length 1, so expected results can be worked out by hand. They cover ray hits, barycentric
 * coordinates, the offset to the nearest point, and reversing an edge to agree with a neighbour. A
 * last test feeds in vertices that span no area and expects construction to be refused.
 */
#include "posekit/numerics/Triangle3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using geomLib::dTriangle3;
using geomLib::dTriangle3Error;
using ov::vector::dVector3;

namespace triangle3_test {

// Compares component by component, and the streamed index tells which one is off.
void expectNear(const dVector3& a, const dVector3& b, double tol = 1e-12)
{
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(a[i], b[i], tol) << i;
}

class UnitTriangleTest : public ::testing::Test {
protected:
  // Must stay declared before tri, since members are initialised in declaration order and tri
  // reads this array while being built. The fourth vertex is outside tri and serves for building
  // other triangles.
  std::vector<dVector3> vertices{dVector3(0, 0, 0), dVector3(1, 0, 0), dVector3(0, 1, 0), dVector3(5, 5, 5)};
  dTriangle3 tri{vertices, 0, 1, 2};
};

// Returns the message instead of throwing, so accepted and refused points can be compared alike.
// The coordinates are discarded, and any other exception type passes through and fails the test.
std::string errorOf(const dTriangle3& t, const dVector3& p)
{
  double l[3];
  try {
    t.barycentricCoordinates(p, l);
  } catch (const dTriangle3Error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST_F(UnitTriangleTest, CachedGeometry)
{
  // The normal is the reverse of the right-hand one: (p1 - p0) x (p2 - p0) is (0, 0, 1) here. This
  // is why a point at z = 2 has a signed distance of -2 below.
  expectNear(tri.normal(), dVector3(0, 0, -1));
  EXPECT_EQ(tri.offset(), 0.0);
  const double r = 1 / std::sqrt(2.0);
  // Edge i runs from vertex i to the next one, wrapping round, and its normal lies in the plane
  // pointing out of the triangle.
  expectNear(tri.edgeNormal(0), dVector3(0, -1, 0));
  expectNear(tri.edgeNormal(1), dVector3(r, r, 0));
  expectNear(tri.edgeNormal(2), dVector3(-1, 0, 0));
  EXPECT_NEAR(tri.edgeLength(1), std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(tri.area(), 0.5, 1e-15);
  EXPECT_NEAR(tri.signedDistance(dVector3(3, 4, 2)), -2.0, 1e-15);
  EXPECT_THROW(tri.edgeNormal(3), std::out_of_range);
  EXPECT_THROW(dTriangle3(vertices, 0, 1, 4), std::out_of_range);

  // Copies refer to the mesh's own vertex array rather than a copy of it.
  const dTriangle3 copy = tri;
  EXPECT_EQ(&copy.vertex(1), &vertices[1]);
  // Starts from different vertices, so the assignment has to replace both the indices and the
  // cached geometry.
  dTriangle3 assigned(vertices, 3, 1, 2);
  assigned = tri;
  EXPECT_EQ(&assigned.vertex(0), &vertices[0]);
  expectNear(assigned.normal(), dVector3(0, 0, -1));
}

TEST_F(UnitTriangleTest, RayHits)
{
  struct Case {
    dVector3 direction;
    bool hit;
    double t;
  };
  // t counts multiples of the direction as given, not distance: from z = 1, the direction (0, 0,
  // -2) reaches the plane at t = 0.5. t is written even for a miss, be it behind the origin (-1)
  // or outside the triangle (1).
  const std::vector<Case> cases = {
      {dVector3(0, 0, -1), true, 1.0},
      {dVector3(0, 0, 1), false, -1.0},
      {dVector3(0, 0, -2), true, 0.5},
      {dVector3(3, 3, -1), false, 1.0}, // meets the plane outside the triangle
  };
  for (const auto& c : cases) {
    dVector3 point(9, 9, 9);
    double t = 0;
    EXPECT_EQ(tri.intersectRay(dVector3(0.2, 0.2, 1), c.direction, point, t), c.hit);
    EXPECT_DOUBLE_EQ(t, c.t);
    if (c.hit)
      expectNear(point, dVector3(0.2, 0.2, 0));
  }
  dVector3 point(9, 9, 9);
  double t = 42;
  // A ray parallel to the plane has no t to report, so the caller's value stays as it was.
  EXPECT_FALSE(tri.intersectRay(dVector3(0.2, 0.2, 1), dVector3(1, 0, 0), point, t));
  EXPECT_EQ(t, 42);
  // Just within the edge tolerance still hits.
  EXPECT_TRUE(tri.intersectRay(dVector3(0.5, -5e-10, 1), dVector3(0, 0, -1), point, t));
}

TEST_F(UnitTriangleTest, BarycentricCoordinates)
{
  struct Case {
    dVector3 point;
    double l0, l1, l2;
  };
  // With these vertices l1 equals x, l2 equals y and l0 is 1 - x - y, so (0.25, 0.25) gives 0.5,
  // 0.25, 0.25.
  const std::vector<Case> cases = {
      {dVector3(0.25, 0.25, 0), 0.5, 0.25, 0.25},
      {dVector3(0, 0, 0), 1, 0, 0},
      {dVector3(1, 0, 0), 0, 1, 0},
      {dVector3(0, 1, 0), 0, 0, 1},
      {dVector3(0.5, 0, 0), 0.5, 0.5, 0},
  };
  for (const auto& c : cases) {
    double l[3] = {-1, -1, -1};
    tri.barycentricCoordinates(c.point, l);
    EXPECT_NEAR(l[0], c.l0, 1e-12);
    EXPECT_NEAR(l[1], c.l1, 1e-12);
    EXPECT_NEAR(l[2], c.l2, 1e-12);
  }
  // A point 1e-8 off the plane is refused, while one 5e-10 outside an edge is accepted.
  EXPECT_EQ(errorOf(tri, dVector3(0.25, 0.25, 1e-8)),
            "dTriangle3::barycentricCoordinates() - point is not on triangle plane.");
  EXPECT_EQ(errorOf(tri, dVector3(1, 1, 0)), "dTriangle3::barycentricCoordinates() - point is not inside triangle.");
  EXPECT_EQ(errorOf(tri, dVector3(-5e-10, 0.5, 0)), "(nothing thrown)");
}

TEST_F(UnitTriangleTest, OffsetFromTriangle)
{
  struct Case {
    dVector3 point, offset;
  };
  // The offset is the point minus its nearest point on the triangle. For (-3, 2, 0) that is p2 =
  // (0, 1, 0), giving (-3, 1, 0); for (0.5, -2, 1) it is (0.5, 0, 0), giving (0, -2, 1).
  const std::vector<Case> cases = {
      {dVector3(0.2, 0.2, 3), dVector3(0, 0, 3)},     // above the inside
      {dVector3(2, -1, 0), dVector3(1, -1, 0)},       // beyond p1 along edge 0
      {dVector3(-1, -0.5, 0), dVector3(-1, -0.5, 0)}, // beyond p0 (edges 0 and 2 violated)
      {dVector3(0.5, -2, 1), dVector3(0, -2, 1)},     // outside edge 0, within its span
      {dVector3(-3, 2, 0), dVector3(-3, 1, 0)},       // outside edge 2, beyond p2
      {dVector3(1, 1, 0), dVector3(0.5, 0.5, 0)},     // outside edge 1 only
  };
  for (const auto& c : cases)
    expectNear(tri.offsetFromTriangle(c.point), c.offset);
  // The overshoot is signed: positive past the edge's end, negative before its start and zero
  // within the span. Sideways distance, such as y = 7, plays no part.
  EXPECT_DOUBLE_EQ(tri.edgeOvershoot(dVector3(2, 0, 0), 0), 1.0);
  EXPECT_DOUBLE_EQ(tri.edgeOvershoot(dVector3(-0.5, 0, 0), 0), -0.5);
  EXPECT_DOUBLE_EQ(tri.edgeOvershoot(dVector3(0.5, 7, 0), 0), 0.0);
}

TEST_F(UnitTriangleTest, OrientEdgeAgainstNeighbour)
{
  dTriangle3 copy = tri;
  copy.orientEdgeAgainst(0, dVector3(-1, 0, 0)); // already opposite: unchanged
  EXPECT_EQ(copy.index(0), 0u);
  // Consistently oriented neighbours run along their shared edge in opposite directions. Edge 0
  // already runs along (1, 0, 0), so its two indices are swapped, which also flips the normal. The
  // original triangle keeps its own.
  copy.orientEdgeAgainst(0, dVector3(1, 0, 0));
  EXPECT_EQ(copy.index(0), 1u);
  EXPECT_EQ(copy.index(1), 0u);
  expectNear(copy.normal(), dVector3(0, 0, 1));
  expectNear(copy.edgeDirection(0), dVector3(-1, 0, 0));
  expectNear(tri.normal(), dVector3(0, 0, -1));
}

TEST(TriangleDegeneracyTest, CoincidentOrCollinearVerticesAreRefused)
{
  const std::vector<dVector3> v{dVector3(0, 0, 0), dVector3(1, 1, 1), dVector3(2, 2, 2), dVector3(0, 0, 0)};
  // In turn: three collinear points, two different indices at the same position, and one index
  // used three times.
  for (auto idx : std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}, {0, 3, 1}, {1, 1, 1}}) {
    try {
      dTriangle3 t(v, idx[0], idx[1], idx[2]);
      // Reached only if construction succeeded; without it, a missing exception would pass
      // unnoticed.
      ADD_FAILURE();
    } catch (const dTriangle3Error& e) {
      EXPECT_STREQ(e.what(), "dTriangle3::computeGeometry() - triangle is degenerate.");
    }
  }
}

} // namespace triangle3_test
