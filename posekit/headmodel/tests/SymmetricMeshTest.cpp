// Interpolated and symmetric meshes: vertices from control points, transforms of the
// control points, the symmetry plane and mirrored pairs.

#include "posekit/headmodel/SymmetricMesh.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace symmetric_mesh_test {

using FaceMeshPack::InterpolatedTriangularMesh;
using FaceMeshPack::MeshError;
using FaceMeshPack::SymmetricMesh;
using mesh_test::MeshFile;
using mesh_test::messageOf;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector3;

// The tolerance applies to the length of the difference, not to each component.
void expectNear(const dVector3& a, const dVector3& b, double tolerance = 1e-12)
{
  EXPECT_NEAR((a - b).length(), 0, tolerance) << a.x() << " " << a.y() << " " << a.z();
}

/// The diamond with vertices interpolated from a cage of its own: vertex 4 from control
/// point 3 alone, the others from two control points each.
MeshFile caged()
{
  MeshFile m = mesh_test::diamond();
  m.controls = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}};
  // Each vertex follows one control point with weight 1. Vertices 3 and 4 are crossed, taking
  // control points 4 and 3, so mixing up the two kinds of index shows.
  m.weights = {{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}, {{4, 1.0}}, {{3, 1.0}}};
  // These three have x = 0 and span the mirror plane, which leaves control points 0 and 1 as the
  // one mirrored pair.
  m.plane = {2, 3, 4};
  return m;
}

TEST(InterpolatedTriangularMesh, vertexOfOneEntryIsItsControlPoint)
{
  MeshFile m = caged();
  m.symmetry = false;
  m.weights[4] = {{3, 0.5}, {2, 0.5}};
  // Matches the new weights: half of (0, 0, 1) plus half of (0, 1, 0).
  m.vertices[4] = {0, 0.5, 0.5};
  InterpolatedTriangularMesh mesh;
  mesh_test::readInto(mesh, m);
  // Moves control point 3, on which vertex 3 does not depend.
  mesh.setControlPoint(3, 0, 0, 7);
  EXPECT_EQ(mesh.vertex(3), dVector3(0, -1, 0));
  mesh.setControlPoint(4, 0, -2, 0);
  EXPECT_EQ(mesh.vertex(3), dVector3(0, -1, 0)); // not before updateVertices
  mesh.updateVertices();
  EXPECT_EQ(mesh.vertex(3), mesh.controlPoint(4));
  // Half of (0, 0, 7) plus half of (0, 1, 0).
  EXPECT_EQ(mesh.vertex(4), dVector3(0, 0.5, 3.5));
  EXPECT_EQ(messageOf<std::out_of_range>([&] { mesh.controlPoint(5); }), "invalid vector<T> subscript");
}

TEST(InterpolatedTriangularMesh, transformsMoveControlPointsAndVertices)
{
  MeshFile m = caged();
  m.symmetry = false;
  InterpolatedTriangularMesh mesh;
  mesh_test::readInto(mesh, m);
  const auto before = mesh.vertices();
  // Called for its side effect: it gets the triangle data computed, so that the transform has
  // something to invalidate.
  mesh.triangle(0);
  mesh.transform(dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1), dVector3(0.5, -2, 3));
  for (std::size_t i = 0; i < before.size(); ++i)
    expectNear(mesh.vertex(i), before[i] + dVector3(0.5, -2, 3));
  // Has to be read before triangle(0) is asked for again below.
  EXPECT_FALSE(mesh.trianglesValid());
  EXPECT_NEAR(mesh.triangle(0).offset(), ov::vector::ops::dot(mesh.triangle(0).normal(), mesh.vertices()[0]), 1e-12);

  const auto moved = mesh.vertices();
  // The third row is the sum of the first two, so the determinant is 0.
  EXPECT_EQ(messageOf<MeshError>([&] { mesh.transform(dMatrix3x3(1, 0, 0, 0, 1, 0, 1, 1, 0), dVector3()); }),
            "InterpolatedTriangularMesh::transform() - singular matrix");
  EXPECT_EQ(mesh.vertices(), moved);
  EXPECT_EQ(mesh.controlPoint(0), dVector3(-0.5, -2, 3));
}

TEST(SymmetricMesh, fitsItsPlaneToThePlaneControlPoints)
{
  SymmetricMesh mesh;
  mesh_test::readInto(mesh, caged());
  const auto& plane = mesh.symmetryPlane();
  // The normal may point to either side, so only its size along x is fixed.
  EXPECT_NEAR(std::fabs(plane.normal().x()), 1, 1e-12);
  EXPECT_NEAR(plane.normal().length(), 1, 1e-15);
  // The origin is the mean of the plane control points (0, 1, 0), (0, 0, 1) and (0, -1, 0).
  expectNear(plane.origin(), dVector3(0, 0, 1.0 / 3));
  expectNear(mesh.reflect(dVector3(1, 2, 3)), dVector3(-1, 2, 3));

  for (std::size_t i = 0; i < 3; ++i) {
    const dVector3 c = mesh.controlPoint(static_cast<std::size_t>(mesh.planeControlPoints()[i]));
    const auto uv = mesh.planeCoordinates(i);
    // Writing back the coordinates just read must leave the point where it was.
    mesh.setPlaneControlPoint(i, uv.x(), uv.y());
    expectNear(mesh.controlPoint(static_cast<std::size_t>(mesh.planeControlPoints()[i])), c);
  }
}

TEST(SymmetricMesh, freeControlPointsMoveWithTheirMirrorImages)
{
  SymmetricMesh mesh;
  mesh_test::readInto(mesh, caged());
  mesh.setFreeControlPoint(0, -2, 0.5, 0.25);
  EXPECT_EQ(mesh.freeControlPoint(0), dVector3(-2, 0.5, 0.25));
  expectNear(mesh.controlPoint(1), dVector3(2, 0.5, 0.25));
  EXPECT_EQ(mesh.vertex(1), dVector3(1, 0, 0)); // until updateVertices
  mesh.updateVertices();
  expectNear(mesh.vertex(1), dVector3(2, 0.5, 0.25));
  // There is only one pair, so index 1 is already out of range.
  EXPECT_EQ(messageOf<std::out_of_range>([&] { mesh.setFreeControlPoint(1, 0, 0, 0); }),
            "invalid vector<T> subscript");
}

TEST(SymmetricMesh, aUniformScaleKeepsThePairsMirrored)
{
  SymmetricMesh mesh;
  mesh_test::readInto(mesh, caged());
  mesh.setFreeControlPoint(0, -1.5, 0.3, 0.2);
  mesh.updateVertices();
  // Turn, scale by 3 and move: the pairs stay mirror images in the refitted plane.
  const double c = std::cos(0.4), s = std::sin(0.4);
  mesh.transform(dMatrix3x3(3 * c, -3 * s, 0, 3 * s, 3 * c, 0, 0, 0, 3), dVector3(1, 2, 3));
  // Turning and scaling evenly keeps right angles, so each pair still mirrors in a plane fitted
  // afresh to the moved plane points.
  for (const auto& [a, b] : mesh.freeControlPointPairs())
    expectNear(mesh.reflect(mesh.controlPoint(static_cast<std::size_t>(a))),
               mesh.controlPoint(static_cast<std::size_t>(b)), 1e-12);
  // The old origin (0, 0, 1/3) becomes (0, 0, 1) when scaled by 3, as the turn is about z, and (1,
  // 2, 4) after the move.
  expectNear(mesh.symmetryPlane().origin(), dVector3(1, 2, 4));
  // The turn takes the normal (1, 0, 0) to (cos 0.4, sin 0.4, 0).
  EXPECT_NEAR(std::fabs(mesh.symmetryPlane().normal().x()), c, 1e-12);
}

TEST(SymmetricMesh, planeControlPointsOnALineFailWithThePlanesMessage)
{
  // At the end of a load: collinear plane control points.
  MeshFile m = caged();
  // Puts the three plane points on the y axis, at 1, 2 and -1.
  m.controls[3] = {0, 2, 0};
  m.vertices[4] = {0, 2, 0};
  SymmetricMesh mesh;
  const std::string degenerate =
      "SymmetricMesh::computeSymmetryPlane() - Plane3::computeFromPoints() - point set is degenerate";
  EXPECT_EQ(messageOf<MeshError>([&] { mesh_test::readInto(mesh, m); }), degenerate);
  EXPECT_EQ(mesh.symmetryPlane().normal(), dVector3(0, 0, 1)); // the plane of before

  // In a transform of full rank that squeezes nearly collinear plane points onto a line:
  // control points, vertices and plane stay as they were.
  m.controls[3] = {0, 0, 1e-5};
  // A height of 1e-5 is still enough for a plane at load. The transform below shrinks it to 1e-9,
  // which counts as degenerate, although the matrix has determinant 1e-4 and passes the
  // singularity check.
  m.vertices[4] = {0, 0, 1e-5};
  SymmetricMesh thin;
  mesh_test::readInto(thin, m);
  const auto vertices = thin.vertices();
  const auto origin = thin.symmetryPlane().origin();
  EXPECT_EQ(messageOf<MeshError>([&] { thin.transform(dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1e-4), dVector3(1, 1, 1)); }),
            degenerate);
  EXPECT_EQ(thin.vertices(), vertices);
  // Shows that the shift by (1, 1, 1) was not kept either.
  EXPECT_EQ(thin.controlPoint(0), dVector3(-1, 0, 0));
  EXPECT_EQ(thin.symmetryPlane().origin(), origin);
}

TEST(SymmetricMesh, refusesASingularTransformWithEveryPartUnchanged)
{
  SymmetricMesh mesh;
  mesh_test::readInto(mesh, caged());
  const auto vertices = mesh.vertices();
  const auto origin = mesh.symmetryPlane().origin();
  EXPECT_EQ(messageOf<MeshError>([&] { mesh.transform(dMatrix3x3(0, 0, 0, 0, 1, 0, 0, 0, 1), dVector3()); }),
            "InterpolatedTriangularMesh::transform() - singular matrix");
  // Exact comparison: the transform has to fail before it changes anything, or restore every bit.
  EXPECT_EQ(mesh.vertices(), vertices);
  EXPECT_EQ(mesh.controlPoint(0), dVector3(-1, 0, 0));
  EXPECT_EQ(mesh.symmetryPlane().origin(), origin);
}

TEST(SymmetricMesh, clonesAreIndependent)
{
  SymmetricMesh mesh;
  mesh_test::readInto(mesh, caged());
  auto copy = mesh.clone();
  // The cast to a reference throws if the clone lost its derived type.
  auto& symmetric = dynamic_cast<SymmetricMesh&>(*copy);
  // Scales the original after cloning; shared data would show as control point 0 at (-2, 0, 0) in
  // the copy.
  mesh.transform(dMatrix3x3(2, 0, 0, 0, 2, 0, 0, 0, 2), dVector3());
  EXPECT_EQ(symmetric.controlPoint(0), dVector3(-1, 0, 0));
  EXPECT_EQ(symmetric.vertex(0), dVector3(-1, 0, 0));
  EXPECT_EQ(symmetric.planeControlPoints(), mesh.planeControlPoints());
  EXPECT_EQ(symmetric.symmetryPlane().origin(), dVector3(0, 0, 1.0 / 3));
}

} // namespace symmetric_mesh_test
