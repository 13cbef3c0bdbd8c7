#pragma once
// Least-squares error functions that fit a face mesh to target points: three residuals
// per point (its offset from the triangle it belongs to, Huber-weighted beyond a
// threshold) and regularisation residuals that hold the mesh to its shape when the
// function was made. The parameters are the mesh's own degrees of freedom: vertices,
// control points, or plane coordinates and free control points of a symmetric mesh.
//
// Each evaluation changes the mesh, so a function and its mesh belong to one thread.
// The mesh, the points and the point triangles are not owned: the caller keeps them
// alive while the function is used.

#include "posekit/numerics/LeastSquaresFunction.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace FaceMeshPack {

class dTriangle3Mesh;
class InterpolatedTriangularMesh;
class SymmetricMesh;

class MeshErrorFunctionBase : public ov::optimization::LeastSquaresFunction<double>
{
public:
  using dVector3 = ov::vector::dVector3;

  /// The regularisation residuals of the mesh as it is, written from r[0].
  virtual void computeRegularisationResiduals(double* r) = 0;
  /// The parameters of the mesh as the function was made (n values).
  virtual void initialParameters(std::vector<double>& x) const = 0;

  /// Three residuals per target point from r[0]: with d the offset of point i from its
  /// triangle's nearest point, f = |d| and tau the Huber threshold, d when f <= tau and
  /// d sqrt(2 tau f - tau^2) / f beyond.
  void computePointResiduals(double* r);

protected:
  MeshErrorFunctionBase(std::uint32_t n, std::uint32_t m, dTriangle3Mesh& mesh,
                        const std::vector<dVector3>& points, const std::vector<int>& pointTriangles,
                        double regularisationWeight, double huberThreshold);

  dTriangle3Mesh& _mesh;
  const std::vector<dVector3>& _points;
  const std::vector<int>& _pointTriangles;
  double _regularisationWeight;
  double _huberThreshold;
};

/// Parameters x, y, z of every vertex: n = 3 V, m = 3 P + 3 T.
class dTriangle3MeshErrorFunction : public MeshErrorFunctionBase
{
public:
  dTriangle3MeshErrorFunction(dTriangle3Mesh& mesh, const std::vector<dVector3>& points,
                              const std::vector<int>& pointTriangles, double regularisationWeight,
                              double huberThreshold);
  ~dTriangle3MeshErrorFunction() override;

  void f(const double* x, double* residuals) override;
  /// Per triangle and axis, with d0, d1, d2 the displacements of its vertices from the
  /// reference: sign(hE) sqrt(|hE|), E = ((d0 - d1)^2 + (d0 - d2)^2) / 2, h = weight P / T.
  void computeRegularisationResiduals(double* r) override;
  void initialParameters(std::vector<double>& x) const override;

private:
  std::unique_ptr<dTriangle3Mesh> _referenceMesh;
};

/// Parameters x, y, z of every control point: n = 3 C, m = 3 P + 3 C.
class InterpolatedTriangularMeshErrorFunction : public MeshErrorFunctionBase
{
public:
  InterpolatedTriangularMeshErrorFunction(InterpolatedTriangularMesh& mesh, const std::vector<dVector3>& points,
                                          const std::vector<int>& pointTriangles, double regularisationWeight,
                                          double huberThreshold);
  ~InterpolatedTriangularMeshErrorFunction() override;

  void f(const double* x, double* residuals) override;
  /// k (reference - current) per control point, k = weight P / C.
  void computeRegularisationResiduals(double* r) override;
  void initialParameters(std::vector<double>& x) const override;

private:
  InterpolatedTriangularMesh& _interpolatedMesh;
  std::unique_ptr<InterpolatedTriangularMesh> _referenceMesh;
};

/// Parameters (u, v) of every plane control point, then x, y, z of every pair's free
/// control point: n = 2 Pp + 3 Q, m = 3 P + 3 Q + 2 Pp. The symmetry plane stays the
/// one the mesh had when the function was made.
class SymmetricMeshErrorFunction : public MeshErrorFunctionBase
{
public:
  SymmetricMeshErrorFunction(SymmetricMesh& mesh, const std::vector<dVector3>& points,
                             const std::vector<int>& pointTriangles, double regularisationWeight,
                             double huberThreshold);
  ~SymmetricMeshErrorFunction() override;

  void f(const double* x, double* residuals) override;
  /// k (reference - current) of every plane point's (u, v), then of every free control
  /// point, k = weight 3 P / n.
  void computeRegularisationResiduals(double* r) override;
  void initialParameters(std::vector<double>& x) const override;

private:
  SymmetricMesh& _symmetricMesh;
  std::unique_ptr<SymmetricMesh> _referenceMesh;
};

} // namespace FaceMeshPack
