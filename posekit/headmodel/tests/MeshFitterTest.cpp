// Fitting meshes to six facial reference points, and the least-squares error functions
// of fitting a mesh to points.

#include "posekit/headmodel/MeshErrorFunctions.h"
#include "posekit/headmodel/MeshFitter.h"
#include "posekit/headmodel/SymmetricMesh.h"
#include "posekit/numerics/LevenbergMarquardt.h"
#include "posekit/numerics/MatrixOps.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mesh_fitter_test {

using FaceMeshPack::dTriangle3Mesh;
using FaceMeshPack::MeshError;
using FaceMeshPack::MeshFitter;
using FaceMeshPack::MeshFitterError;
using mesh_test::MeshFile;
using mesh_test::messageOf;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector3;

/// A face of eight vertices: the six reference points (eye corners along the eye line,
/// then the mouth corners) mirrored exactly about x = 0, a nose tip and a forehead point,
/// as a fan of triangles round the nose.
MeshFile face()
{
  MeshFile m;
  m.vertices = {{-2.5458, 0.6438, 1.153}, {-1.0564, 0.0811, 1.2519}, {1.0564, 0.0811, 1.2519},
                {2.5458, 0.6438, 1.153},  {-1.4634, -0.4212, -2.0809}, {1.4634, -0.4212, -2.0809},
                {0, -1.5, -0.5},          {0, 0.3, 3}};
  // The outline in order round vertex 6. Each neighbouring pair forms a triangle with it, and the
  // modulo closes the fan with {6, 4, 0}, which makes seven triangles.
  const std::int64_t ring[] = {0, 1, 7, 2, 3, 5, 4};
  for (int i = 0; i < 7; ++i)
    m.triangles.push_back({6, ring[i], ring[(i + 1) % 7]});
  m.references = {0, 1, 2, 3, 4, 5};
  m.interpolation = false;
  return m;
}

// Returned in reference order, not vertex order, because the fitter pairs targets with mesh points
// by position in the list.
std::vector<dVector3> referencePoints(const dTriangle3Mesh& mesh)
{
  std::vector<dVector3> points;
  for (int i = 0; i < 6; ++i)
    points.push_back(mesh.vertices()[static_cast<std::size_t>(mesh.referenceVertices()[static_cast<std::size_t>(i)])]);
  return points;
}

void expectVerticesNear(const std::vector<dVector3>& a, const std::vector<dVector3>& b, double tolerance)
{
  // Ends this helper on a size mismatch, before the loop can index past the shorter list.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_LE((a[i] - b[i]).length(), tolerance) << i;
}

TEST(MeshFitter, targetsOnTheMeshLeaveItUnchanged)
{
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, face());
  const auto before = mesh.vertices();
  MeshFitter::fit(mesh, referencePoints(mesh));
  expectVerticesNear(mesh.vertices(), before, 1e-12);
}

TEST(MeshFitter, targetsScaledAboutTheOriginScaleTheMesh)
{
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, face());
  const auto before = mesh.vertices();
  auto targets = referencePoints(mesh);
  // Scaled about the origin and not about the centre of the face, so the fit has to move the
  // points as well as enlarge them.
  for (dVector3& t : targets)
    t *= 2;
  MeshFitter::fit(mesh, targets);
  std::vector<dVector3> expected;
  // The expectation covers the nose tip and the forehead too: the transform found from six points
  // is applied to every vertex.
  for (const dVector3& v : before)
    expected.push_back(2.0 * v);
  expectVerticesNear(mesh.vertices(), expected, 1e-12);
}

TEST(MeshFitter, twiceTheEyeDistanceWidensByTwoAndDeepensByOneAndAHalf)
{
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, face());
  const auto before = mesh.vertices();
  // The mesh's axes: horizontal -x (from the second eye to the first), vertical a in the
  // y-z plane from the mouth to the eyes, depth p = b x a.
  const auto m = referencePoints(mesh);
  // Mean of the four eye corners minus the mean of the mouth corners. The mirrored x values
  // cancel, leaving about (0, 0.784, 3.283) before it is scaled to unit length.
  dVector3 a = (m[0] + m[1] + m[2] + m[3]) / 4.0 - (m[4] + m[5]) / 2.0;
  a /= a.length();
  const dVector3 b(-1, 0, 0);
  dVector3 p = ov::vector::ops::cross(b, a);
  p /= p.length();
  const auto widen = [&](const dVector3& v) {
    using ov::vector::ops::dot;
    // Splits v along the three orthonormal axes and scales each part. The height keeps its factor
    // of 1, and the depth gets 1.5, halfway between the factors for width and height.
    return 2 * dot(v, b) * b + dot(v, a) * a + 1.5 * dot(v, p) * p;
  };
  std::vector<dVector3> targets;
  for (const dVector3& x : m)
    targets.push_back(widen(x));
  MeshFitter::fit(mesh, targets);
  std::vector<dVector3> expected;
  for (const dVector3& v : before)
    expected.push_back(widen(v));
  expectVerticesNear(mesh.vertices(), expected, 1e-12);
}

TEST(MeshFitter, degenerateMeshPointsFailAndLeaveTheMeshUnchanged)
{
  // Both eyes have the midpoint (0, 0, 1), so the horizontal axis between them has no length.
  const std::vector<dVector3> sameMidpoints{{-1, 0, 1}, {1, 0, 1}, {-2, 0, 1}, {2, 0, 1}, {-1, 0, -2}, {1, 0, -2}};
  // Here the eye midpoints differ, at z = 3.5 and 0.5, but the line from mouth to eyes runs along
  // z as well. With both axes parallel their cross product vanishes and there is no depth
  // direction.
  const std::vector<dVector3> onOneLine{{0, 0, 4}, {0, 0, 3}, {0, 0, 1}, {0, 0, 0}, {0, 0, -3}, {0, 0, -5}};
  EXPECT_EQ(messageOf<MeshFitterError>([&] { MeshFitter::adjustAspectRatio(sameMidpoints, sameMidpoints); }),
            "MeshFitter::adjustAspectRatio() - mesh reference points in degenerate configuration 1");
  EXPECT_EQ(messageOf<MeshFitterError>([&] { MeshFitter::adjustAspectRatio(onOneLine, sameMidpoints); }),
            "MeshFitter::adjustAspectRatio() - mesh reference points in degenerate configuration 2");

  // Through fit: a mesh whose eye corners, in reference order, have x0 + x1 = x2 + x3.
  MeshFile f = face();
  // The inner corners get the height and depth of the outer ones. Together with the reordered
  // references this pairs 0 with 3 and 1 with 2, and both pairs then have their midpoint at (0,
  // 0.6438, 1.153).
  f.vertices[1] = {-1.0564, 0.6438, 1.153};
  f.vertices[2] = {1.0564, 0.6438, 1.153};
  f.references = {0, 3, 1, 2, 4, 5};
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, f);
  const auto before = mesh.vertices();
  EXPECT_EQ(messageOf<MeshFitterError>([&] { MeshFitter::fit(mesh, referencePoints(mesh)); }),
            "MeshFitter::adjustAspectRatio() - mesh reference points in degenerate configuration 1");
  // Compared exactly: a failed fit must not have touched a single vertex.
  EXPECT_EQ(mesh.vertices(), before);
}

TEST(MeshFitter, aTargetEyeDistanceOfZeroIsASingularTransform)
{
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, face());
  const auto before = mesh.vertices();
  auto targets = referencePoints(mesh);
  // The second target eye is laid on the first, so the distance between them is zero and the
  // horizontal scale becomes 0. The mesh itself is sound, so the failure comes from applying the
  // transform and has another type than in the degenerate cases.
  targets[2] = targets[0];
  targets[3] = targets[1];
  EXPECT_EQ(messageOf<MeshError>([&] { MeshFitter::fit(mesh, targets); }),
            "dTriangle3Mesh::transform() - singular matrix");
  EXPECT_EQ(mesh.vertices(), before);
}

TEST(MeshErrorFunction, pointResidualsAreHuberWeighted)
{
  MeshFile m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.triangles = {{0, 1, 2}};
  m.references = {0};
  m.interpolation = false;
  dTriangle3Mesh mesh;
  mesh_test::readInto(mesh, m);
  // The triangle lies in the plane z = 0, so these points are 3 above and 0.5 below it, on either
  // side of the Huber bound of 1.
  const std::vector<dVector3> points{{0.2, 0.2, 3}, {0.2, 0.2, -0.5}};
  const std::vector<int> triangles{0, 0};
  auto f = mesh.createErrorFunction(points, triangles, 0.0, 1.0);
  std::vector<double> r(f->numberOfResiduals());
  f->computePointResiduals(r.data());
  // Each point yields three residuals, the offset vector scaled to its Huber length. Beyond the
  // bound that length is sqrt(2 * 1 * 3 - 1 * 1) = sqrt(5); up to the bound it is the distance
  // itself, with no factor of one half.
  EXPECT_NEAR(std::hypot(r[0], r[1], r[2]), std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(r[2], std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(std::hypot(r[3], r[4], r[5]), 0.5, 1e-15);
  // The sign shows the direction: the offset runs from the surface to the point.
  EXPECT_EQ(r[5], -0.5);
}

TEST(MeshErrorFunction, eachFunctionHasItsSizesAndNoRegularisationAtItsStart)
{
  const MeshFile diamond = mesh_test::diamond();
  MeshFile flat = diamond;
  flat.interpolation = false;
  // Each mesh class gets the diamond with the flags it is to be read with: neither interpolation
  // for the plain mesh nor symmetry for the interpolated one.
  MeshFile interpolated = diamond;
  interpolated.symmetry = false;

  dTriangle3Mesh base;
  mesh_test::readInto(base, flat);
  FaceMeshPack::InterpolatedTriangularMesh interpolation;
  mesh_test::readInto(interpolation, interpolated);
  FaceMeshPack::SymmetricMesh symmetric;
  mesh_test::readInto(symmetric, diamond);

  const std::vector<dVector3> points{{-0.2, 0.3, 0.3}, {0.3, -0.2, 0.2}};
  const std::vector<int> triangles{0, 3};
  // In the symmetric case a plane point has 2 unknowns and a free one 3, giving 2 * 3 + 3 * 1 = 9.
  // The first term of m is the same everywhere: three residuals for each of the two points.
  const struct
  {
    const char* what;
    dTriangle3Mesh* mesh;
    std::uint32_t n, m;
  } cases[] = {
      {"vertices", &base, 3 * 5, 3 * 2 + 3 * 4},
      {"control points", &interpolation, 3 * 5, 3 * 2 + 3 * 5},
      {"symmetric control points", &symmetric, 2 * 3 + 3 * 1, 3 * 2 + 3 * 1 + 2 * 3},
  };
  for (const auto& c : cases) {
    // Called through the base class pointer, so the mesh's own type decides which error function
    // is made.
    auto f = c.mesh->createErrorFunction(points, triangles, 0.7, 0.5);
    EXPECT_EQ(f->numberOfUnknowns(), c.n) << c.what;
    EXPECT_EQ(f->numberOfResiduals(), c.m) << c.what;
    std::vector<double> x;
    f->initialParameters(x);
    ASSERT_EQ(x.size(), c.n) << c.what;
    // Filled with ones so that an entry which is never written shows up as a failure.
    std::vector<double> r(c.m, 1.0);
    // Called alone, this writes its m - 6 values from the start of the array, whereas f puts them
    // behind the six point residuals; hence the different ranges of the two loops.
    f->computeRegularisationResiduals(r.data());
    for (std::uint32_t k = 0; k < c.m - 6; ++k)
      EXPECT_EQ(r[k], 0) << c.what << " " << k;
    std::fill(r.begin(), r.end(), 1.0);
    f->f(x.data(), r.data());
    for (std::uint32_t k = 6; k < c.m; ++k)
      EXPECT_NEAR(r[k], 0, 1e-12) << c.what << " " << k;
  }
}

TEST(MeshErrorFunction, levenbergMarquardtPullsTheMeshOntoADisplacedCopy)
{
  FaceMeshPack::SymmetricMesh mesh;
  mesh_test::readInto(mesh, mesh_test::diamond());
  // The clone is displaced and sampled while the original stays at the start position, so the
  // distance between them is known to be bridgeable.
  auto displaced = mesh.clone();
  auto& target = dynamic_cast<FaceMeshPack::SymmetricMesh&>(*displaced);
  target.setFreeControlPoint(0, -1.3, 0.2, 0.1);
  const auto uv = target.planeCoordinates(2);
  target.setPlaneControlPoint(2, uv.x() + 0.2, uv.y() - 0.1);
  // Comes after both setters and before the sampling below, which reads the triangles' vertices
  // and not the control points.
  target.updateVertices();

  // Points spread over every triangle of the displaced copy.
  std::vector<dVector3> points;
  std::vector<int> triangles;
  for (std::size_t j = 0; j < target.numberOfTriangles(); ++j) {
    const auto& t = target.triangle(j);
    // Each row adds up to 1 with positive weights, so the points lie inside the triangle: one
    // towards each corner and one at the centroid.
    const double weights[4][3] = {{0.6, 0.2, 0.2}, {0.2, 0.6, 0.2}, {0.2, 0.2, 0.6}, {1 / 3., 1 / 3., 1 / 3.}};
    for (const auto& w : weights) {
      points.push_back(w[0] * t.vertex(0) + w[1] * t.vertex(1) + w[2] * t.vertex(2));
      triangles.push_back(static_cast<int>(j));
    }
  }
  // A regularisation weight of 0 leaves nothing to hold the mesh at its start, so the error can
  // fall to practically zero. The wide Huber bound of 10 keeps the residuals in the plain
  // least-squares range.
  auto f = mesh.createErrorFunction(points, triangles, 0.0, 10.0);
  std::vector<double> x;
  f->initialParameters(x);
  ov::optimization::LevenbergMarquardt<double> lm(*f);
  EXPECT_TRUE(lm.minimize(x));
  // Makes sure that there was a displacement to remove; otherwise the small end error would prove
  // nothing.
  EXPECT_GT(lm.startError(), 0.1);
  EXPECT_LT(lm.endError(), 1e-6);
  std::vector<double> r(f->numberOfResiduals());
  // Called for its effect on the mesh, not for r: the last evaluation inside the minimiser may
  // have been a rejected step, and this one puts the mesh at the final parameters before the
  // distances are measured.
  f->f(x.data(), r.data());
  for (const dVector3& p : points) {
    dVector3 offset;
    // Searches all of the mesh instead of relying on the assigned triangle, and returns the
    // remaining distance through offset.
    mesh.closestTriangle(p, offset);
    EXPECT_LT(offset.length(), 1e-6);
  }
}

} // namespace mesh_fitter_test
