/*
 * Turns mesh fitting into residual vectors for a least-squares solver. An evaluation writes the
 * parameters into the caller's mesh, brings its derived geometry up to date, then fills the
 * residual array in two blocks: three values per target point, then the regularisation block
 * starting at 3 * P. The variants differ in what their parameters move and in how departure from
 * the starting shape is measured. That shape is a copy taken at construction, so the mesh must
 * already be in its starting position then. initialParameters has to list values in the order in
 * which f reads them.
 */
#include "posekit/headmodel/MeshErrorFunctions.h"

#include "posekit/headmodel/SymmetricMesh.h"

#include <cmath>

namespace FaceMeshPack {

namespace {

// Sizes must stay below 2^32, since the cast would wrap a larger one.
std::uint32_t count(std::size_t n) { return static_cast<std::uint32_t>(n); }

} // namespace

// The points are held by reference and their number is read again in each evaluation, while m is
// fixed here. Resizing them afterwards would put the writes out of step with the residual array.
MeshErrorFunctionBase::MeshErrorFunctionBase(std::uint32_t n, std::uint32_t m, dTriangle3Mesh& mesh,
                                             const std::vector<dVector3>& points,
                                             const std::vector<int>& pointTriangles, double regularisationWeight,
                                             double huberThreshold)
    : LeastSquaresFunction<double>(n, m), _mesh(mesh), _points(points), _pointTriangles(pointTriangles),
      _regularisationWeight(regularisationWeight), _huberThreshold(huberThreshold)
{
}

void MeshErrorFunctionBase::computePointResiduals(double* r)
{
  // The vertices have just moved, so the triangles are refreshed before offsets are measured
  // against them.
  _mesh.updateTriangles();
  const double tau = _huberThreshold;
  for (std::size_t i = 0; i < _points.size(); ++i) {
    // A point without an entry throws std::out_of_range. The assignment of points to triangles
    // stays fixed; it is not searched again as the mesh moves.
    const auto& triangle = _mesh.triangle(static_cast<std::size_t>(_pointTriangles.at(i)));
    dVector3 d = triangle.offsetFromTriangle(_points[i]);
    const double f = d.length();
    // With tau = 1 and f = 5 the offset shrinks to length sqrt(10 - 1) = 3, so the point adds 9 to
    // the sum of squares, not 25. At f = tau the factor is 1, so there is no jump.
    if (tau < f)
      d *= std::sqrt(2 * tau * f - tau * tau) / f;
    r[3 * i] = d.x();
    r[3 * i + 1] = d.y();
    r[3 * i + 2] = d.z();
  }
}

dTriangle3MeshErrorFunction::dTriangle3MeshErrorFunction(dTriangle3Mesh& mesh, const std::vector<dVector3>& points,
                                                         const std::vector<int>& pointTriangles,
                                                         double regularisationWeight, double huberThreshold)
    : MeshErrorFunctionBase(count(3 * mesh.numberOfVertices()),
                            count(3 * points.size() + 3 * mesh.numberOfTriangles()), mesh, points, pointTriangles,
                            regularisationWeight, huberThreshold),
      _referenceMesh(std::make_unique<dTriangle3Mesh>(mesh))
{
}

// Defaulted here because unique_ptr needs the complete mesh type to delete it, and the header only
// forward-declares that type.
dTriangle3MeshErrorFunction::~dTriangle3MeshErrorFunction() = default;

void dTriangle3MeshErrorFunction::f(const double* x, double* residuals)
{
  for (std::size_t i = 0; i < _mesh.numberOfVertices(); ++i)
    _mesh.setVertex(i, x[3 * i], x[3 * i + 1], x[3 * i + 2]);
  computePointResiduals(residuals);
  computeRegularisationResiduals(residuals + 3 * _points.size());
}

void dTriangle3MeshErrorFunction::computeRegularisationResiduals(double* r)
{
  const std::size_t T = _mesh.numberOfTriangles();
  if (T == 0)
    return;
  // Dividing by T makes the block's squared sum the weight times P times the mean E per triangle,
  // so a finer mesh does not by itself raise the penalty. Weight 0.1, 200 points and 100 triangles
  // give h = 0.2.
  const double h = _regularisationWeight * static_cast<double>(_points.size()) / static_cast<double>(T);
  const auto& current = _mesh.vertices();
  const auto& reference = _referenceMesh->vertices();
  for (std::size_t j = 0; j < T; ++j) {
    const auto& t = _mesh.triangle(j);
    for (unsigned axis = 0; axis < 3; ++axis) {
      const double d0 = current[t.index(0)][axis] - reference[t.index(0)][axis];
      const double d1 = current[t.index(1)][axis] - reference[t.index(1)][axis];
      const double d2 = current[t.index(2)][axis] - reference[t.index(2)][axis];
      // Equal displacements give 0, so shifting the whole mesh costs nothing. Vertex 0 counts more
      // than the others: (1, 0, 0) gives 1, but (0, 1, 0) gives 0.5.
      const double E = d0 * d0 + d1 * d1 / 2 + d2 * d2 / 2 - d0 * d1 - d0 * d2;
      const double hE = h * E;
      // The solver squares residuals, hence the root. Rounding in the expanded form of E can leave
      // a tiny negative value, for which a plain sqrt would return NaN.
      const double s = std::sqrt(std::fabs(hE));
      *r++ = hE > 0 ? s : -s;
    }
  }
}

void dTriangle3MeshErrorFunction::initialParameters(std::vector<double>& x) const
{
  // Read from the reference copy, so the result stays the same after evaluations have moved the
  // mesh.
  x.clear();
  for (const dVector3& v : _referenceMesh->vertices())
    x.insert(x.end(), {v.x(), v.y(), v.z()});
}

// The base and _interpolatedMesh refer to the same object, which is how control point changes
// reach the point residuals.
InterpolatedTriangularMeshErrorFunction::InterpolatedTriangularMeshErrorFunction(
    InterpolatedTriangularMesh& mesh, const std::vector<dVector3>& points, const std::vector<int>& pointTriangles,
    double regularisationWeight, double huberThreshold)
    : MeshErrorFunctionBase(count(3 * mesh.numberOfControlPoints()),
                            count(3 * points.size() + 3 * mesh.numberOfControlPoints()), mesh, points,
                            pointTriangles, regularisationWeight, huberThreshold),
      _interpolatedMesh(mesh), _referenceMesh(std::make_unique<InterpolatedTriangularMesh>(mesh))
{
}

InterpolatedTriangularMeshErrorFunction::~InterpolatedTriangularMeshErrorFunction() = default;

void InterpolatedTriangularMeshErrorFunction::f(const double* x, double* residuals)
{
  for (std::size_t i = 0; i < _interpolatedMesh.numberOfControlPoints(); ++i)
    _interpolatedMesh.setControlPoint(i, x[3 * i], x[3 * i + 1], x[3 * i + 2]);
  // Must run between setting the control points and measuring, as computePointResiduals refreshes
  // the triangles but not the vertices.
  _interpolatedMesh.updateVertices();
  computePointResiduals(residuals);
  computeRegularisationResiduals(residuals + 3 * _points.size());
}

void InterpolatedTriangularMeshErrorFunction::computeRegularisationResiduals(double* r)
{
  const std::size_t C = _interpolatedMesh.numberOfControlPoints();
  if (C == 0)
    return;
  // k scales the difference itself, so doubling the weight quadruples this block's squared sum; in
  // the per-vertex variant, where h sits under the root, it only doubles.
  const double k = _regularisationWeight * static_cast<double>(_points.size()) / static_cast<double>(C);
  for (std::size_t i = 0; i < C; ++i) {
    const dVector3 d = k * (_referenceMesh->controlPoint(i) - _interpolatedMesh.controlPoint(i));
    *r++ = d.x();
    *r++ = d.y();
    *r++ = d.z();
  }
}

void InterpolatedTriangularMeshErrorFunction::initialParameters(std::vector<double>& x) const
{
  x.clear();
  for (std::size_t i = 0; i < _referenceMesh->numberOfControlPoints(); ++i) {
    const dVector3& c = _referenceMesh->controlPoint(i);
    x.insert(x.end(), {c.x(), c.y(), c.z()});
  }
}

SymmetricMeshErrorFunction::SymmetricMeshErrorFunction(SymmetricMesh& mesh, const std::vector<dVector3>& points,
                                                       const std::vector<int>& pointTriangles,
                                                       double regularisationWeight, double huberThreshold)
    : MeshErrorFunctionBase(
          count(2 * mesh.planeControlPoints().size() + 3 * mesh.freeControlPointPairs().size()),
          count(3 * points.size() + 3 * mesh.freeControlPointPairs().size() + 2 * mesh.planeControlPoints().size()),
          mesh, points, pointTriangles, regularisationWeight, huberThreshold),
      _symmetricMesh(mesh), _referenceMesh(std::make_unique<SymmetricMesh>(mesh))
{
}

SymmetricMeshErrorFunction::~SymmetricMeshErrorFunction() = default;

void SymmetricMeshErrorFunction::f(const double* x, double* residuals)
{
  // Plane points take two parameters each, so with 4 of them the free control points start at
  // x[8].
  const std::size_t Pp = _symmetricMesh.planeControlPoints().size();
  for (std::size_t i = 0; i < Pp; ++i)
    _symmetricMesh.setPlaneControlPoint(i, x[2 * i], x[2 * i + 1]);
  const double* free = x + 2 * Pp;
  for (std::size_t i = 0; i < _symmetricMesh.freeControlPointPairs().size(); ++i)
    _symmetricMesh.setFreeControlPoint(i, free[3 * i], free[3 * i + 1], free[3 * i + 2]);
  _symmetricMesh.updateVertices();
  computePointResiduals(residuals);
  computeRegularisationResiduals(residuals + 3 * _points.size());
}

void SymmetricMeshErrorFunction::computeRegularisationResiduals(double* r)
{
  // With neither plane points nor pairs there is nothing to write, and k would divide by zero.
  if (numberOfUnknowns() == 0)
    return;
  // With 4 plane points and 10 pairs n is 38; weight 0.1 and 100 target points then give k = 30 /
  // 38, about 0.79.
  const double k = _regularisationWeight * 3 * static_cast<double>(_points.size()) /
                   static_cast<double>(numberOfUnknowns());
  // Plane points come before free ones, as in the parameters, so entry i of this block belongs to
  // x[i].
  for (std::size_t i = 0; i < _symmetricMesh.planeControlPoints().size(); ++i) {
    const auto d = k * (_referenceMesh->planeCoordinates(i) - _symmetricMesh.planeCoordinates(i));
    *r++ = d.x();
    *r++ = d.y();
  }
  for (std::size_t i = 0; i < _symmetricMesh.freeControlPointPairs().size(); ++i) {
    const dVector3 d = k * (_referenceMesh->freeControlPoint(i) - _symmetricMesh.freeControlPoint(i));
    *r++ = d.x();
    *r++ = d.y();
    *r++ = d.z();
  }
}

void SymmetricMeshErrorFunction::initialParameters(std::vector<double>& x) const
{
  x.clear();
  for (std::size_t i = 0; i < _referenceMesh->planeControlPoints().size(); ++i) {
    const auto uv = _referenceMesh->planeCoordinates(i);
    x.insert(x.end(), {uv.x(), uv.y()});
  }
  for (std::size_t i = 0; i < _referenceMesh->freeControlPointPairs().size(); ++i) {
    const dVector3& c = _referenceMesh->freeControlPoint(i);
    x.insert(x.end(), {c.x(), c.y(), c.z()});
  }
}

} // namespace FaceMeshPack
