// Cost of the small LAPACK-backed operations and closed-form estimators that
// the trackers run per frame and inside RANSAC loops.
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/numerics/LinearLeastSquares.h"
#include "posekit/numerics/Polynomial.h"
#include "posekit/numerics/SpatialEstimation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using ov::vector::dVector3;

// The matrix is general rather than symmetric, with determinant 10.02, so it is well away from
// singular. Inputs and outputs live outside the loop, so that only the decomposition is timed.
void BM_Svd3x3(benchmark::State& state)
{
  ov::initializeFoundation();
  const ov::matrix::dMatrix3x3 A(2.0, 1.0, 0.5, -1.0, 3.0, 0.2, 0.3, 0.1, 1.5);
  ov::matrix::dMatrix3x3 U, Vt;
  ov::vector::dVector3 D;
  for (auto _ : state) {
    ov::linalg::svd(A, U, D, Vt);
    benchmark::DoNotOptimize(D);
  }
}
BENCHMARK(BM_Svd3x3);

// The first argument is the number of equations, the second the solver as a number. There are six
// unknowns, so both registered sizes, 20 and 100, give more equations than unknowns. The sine and
// cosine fill is deterministic, so each run solves the same system.
void BM_LeastSquares(benchmark::State& state)
{
  ov::initializeFoundation();
  const unsigned m = static_cast<unsigned>(state.range(0));
  ov::matrix::dMatrix A(m, 6);
  ov::vector::dVector b(m), x(6u);
  for (unsigned i = 0; i < m; ++i) {
    b[i] = std::sin(i);
    for (unsigned j = 0; j < 6; ++j)
      A(i, j) = std::cos(i * 7.0 + j);
  }
  // The cast ties the registered numbers to the values of the enumeration: renumbering it would
  // change which solver is timed without a compile error.
  const auto method = static_cast<ov::linalg::LeastSquaresMethod>(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ov::linalg::solveLinearLeastSquares(A, b, x, method));
  }
}
// The first two cases differ only in size and the last two only in method, so each neighbouring
// pair isolates one effect.
BENCHMARK(BM_LeastSquares)->Args({20, 0})->Args({100, 0})->Args({100, 4});

// The points must not lie on one line, or a rotation about that line would go unseen by the
// estimators that use them.
std::vector<dVector3> triangle()
{
  return {dVector3(0.05, 0.02, 0.0), dVector3(-0.04, 0.03, 0.01), dVector3(0.0, -0.05, 0.02)};
}

void BM_HornRotation(benchmark::State& state)
{
  ov::initializeFoundation();
  const auto x = triangle();
  // The squares of the components sum to 0.95, not 1, so they have to be normalised before they
  // describe a rotation.
  const ov::projgeom::RotationQuaternion<double> q(0.9, 0.1, -0.3, 0.2,
                                                   ov::projgeom::normalizeComponents);
  std::vector<dVector3> y;
  for (const auto& p : x)
    y.push_back(q.rotate(p));
  ov::projgeom::RotationQuaternion<double> e;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ov::projgeom::computeRotationQuaternion(x, y, e));
  }
}
BENCHMARK(BM_HornRotation);

void BM_ThreePointPose(benchmark::State& state)
{
  ov::initializeFoundation();
  const auto model = triangle();
  const ov::projgeom::dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(
                                            0.9, 0.1, -0.3, 0.2, ov::projgeom::normalizeComponents),
                                        dVector3(0.01, -0.02, 0.6));
  std::vector<dVector3> image;
  // Dividing by depth gives rays with z = 1, so no focal length is involved. Every model point is
  // within 0.054 of the origin and the pose moves it 0.6 along z, so the depth stays above 0.54
  // and the division is well defined.
  for (const auto& p : model) {
    const dVector3 c = pose.transformPoint(p);
    image.emplace_back(c.x() / c.z(), c.y() / c.z(), 1.0);
  }
  // Three points can fit several poses, up to four in front of the camera, hence a list instead of
  // one result.
  std::vector<ov::projgeom::dEuclidean3D> poses;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ov::projgeom::computeEuclidean3DFromThreePoints(model, image, poses));
  }
}
BENCHMARK(BM_ThreePointPose);

void BM_PolynomialRoots(benchmark::State& state)
{
  ov::initializeFoundation();
  // Seven coefficients with both ends non-zero make degree six, whichever end comes first. Only
  // even powers occur, so the roots come in pairs of opposite sign.
  const ov::numerics::Polynomial p(std::vector<double>{1.0, 0.0, -0.2, 0.0, 0.05, 0.0, 0.01});
  std::vector<std::complex<double>> roots;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.roots(roots));
  }
}
BENCHMARK(BM_PolynomialRoots);

} // namespace
