// Costs of the small fixed-size numerics that the trackers run per frame:
// 3x3 products, rotations of points, quaternion compositions, rigid
// transforms and Euler conversions, plus one small dynamic product for the
// price of the pooled storage.
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/MatrixOps.h"

#include <benchmark/benchmark.h>

namespace {

using ov::matrix::dMatrix3x3;
using ov::projgeom::dEuclidean3D;
using ov::projgeom::RotationQuaternion;
using ov::vector::dVector3;

// Only the first angle varies. The other two stay at 0.2 and -0.3 rad, so even a small argument
// such as 0.01 gives a rotation well away from the identity.
RotationQuaternion<double> someRotation(double a)
{
  return ov::projgeom::ops::toRotationQuaternion(dVector3(a, 0.2, -0.3), ov::geom::XYZ);
}

void BM_Matrix3x3Product(benchmark::State& state)
{
  dMatrix3x3 a = someRotation(0.1).rotationMatrix();
  const dMatrix3x3 b = someRotation(0.2).rotationMatrix();
  for (auto _ : state) {
    // Passing the input through DoNotOptimize makes the compiler assume it may have changed.
    // Without this the product has constant operands and could be moved out of the loop.
    benchmark::DoNotOptimize(a);
    dMatrix3x3 c = a * b;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_Matrix3x3Product);

void BM_Matrix3x3TimesVector(benchmark::State& state)
{
  const dMatrix3x3 a = someRotation(0.1).rotationMatrix();
  dVector3 v(1, 2, 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    dVector3 w = a * v;
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_Matrix3x3TimesVector);

void BM_Inverse3x3(benchmark::State& state)
{
  // The determinant is 4 * 15 - 1 * (-1) + 2 * (-3) = 55, so the matrix is far from singular.
  dMatrix3x3 a(4, 1, 2, 0, 3, 1, 1, 0, 5);
  dMatrix3x3 b;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    ov::matrix::ops::inverse3x3(a, b);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_Inverse3x3);

void BM_QuaternionMultiply(benchmark::State& state)
{
  const RotationQuaternion<double> r = someRotation(0.01);
  RotationQuaternion<double> q = someRotation(0.5);
  for (auto _ : state) {
    // The result is the next iteration's input, so the multiplications form a chain and none can
    // start before the previous one is done. The figure is therefore latency rather than
    // throughput.
    q.multiply(r);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_QuaternionMultiply);

void BM_QuaternionRotatePoint(benchmark::State& state)
{
  const RotationQuaternion<double> q = someRotation(0.5);
  dVector3 p(0.1, -0.2, 0.7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    dVector3 r = q.rotate(p);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_QuaternionRotatePoint);

void BM_QuaternionRotationMatrix(benchmark::State& state)
{
  RotationQuaternion<double> q = someRotation(0.5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(q);
    dMatrix3x3 m = q.rotationMatrix();
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_QuaternionRotationMatrix);

void BM_Euclidean3DCompose(benchmark::State& state)
{
  const dEuclidean3D step(someRotation(0.01), dVector3(0.001, 0, 0.002));
  dEuclidean3D pose(someRotation(0.5), dVector3(0, 0, 600));
  for (auto _ : state) {
    // Each pose builds on the last one, which keeps the work in the loop without a barrier on the
    // input.
    pose = pose.compose(step);
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_Euclidean3DCompose);

void BM_Euclidean3DInverseAndTransformPoint(benchmark::State& state)
{
  const dEuclidean3D pose(someRotation(0.5), dVector3(10, -20, 600));
  dVector3 p(30, 40, 50);
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    // The inverse is formed anew in each iteration although pose is constant, so that the figure
    // holds both the inversion and the transform.
    dVector3 r = pose.inverse().transformPoint(p);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Euclidean3DInverseAndTransformPoint);

void BM_EulerRoundTrip(benchmark::State& state)
{
  // The middle angle, -0.4, is well away from plus or minus pi/2, where the first and third angles
  // of an XYZ sequence can no longer be told apart.
  dVector3 angles(0.3, -0.4, 0.5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(angles);
    const RotationQuaternion<double> q =
        ov::projgeom::ops::toRotationQuaternion(angles, ov::geom::XYZ);
    dVector3 back = q.toEulerAngles(ov::geom::XYZ);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_EulerRoundTrip);

// A 6x6 dynamic product: two pool blocks per call on top of the arithmetic.
void BM_Dynamic6x6Product(benchmark::State& state)
{
  ov::initializeFoundation();
  ov::matrix::dMatrix a(6, 6), b(6, 6);
  for (unsigned k = 0; k < 36; ++k) {
    // The flat index covers all 6 * 6 = 36 elements: a runs from 0 to 3.5 and b from 1.0 down to
    // -0.75.
    a.data()[k] = 0.1 * k;
    b.data()[k] = 1.0 - 0.05 * k;
  }
  for (auto _ : state) {
    // c is created and destroyed inside the loop, so taking and returning its storage is part of
    // the time.
    ov::matrix::dMatrix c = a * b;
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_Dynamic6x6Product);

} // namespace
