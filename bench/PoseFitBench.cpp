// Cost of one per-frame head-pose refinement: a six-parameter pose (rotation
// vector and translation) fitted by Levenberg-Marquardt to the pinhole
// projections of 50 model points.
#include "posekit/numerics/LevenbergMarquardt.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kPoints = 50;
constexpr double kFocal = 600.0;

// Rotates p by the rotation vector w (Rodrigues' formula).
void rotate(const double* w, const double* p, double* out)
{
  const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  // At a zero angle the axis w / theta would be 0 / 0. Below the threshold the first-order form p
  // + w x p is used instead, which needs no division.
  if (theta < 1e-12) {
    out[0] = p[0] + w[1] * p[2] - w[2] * p[1];
    out[1] = p[1] + w[2] * p[0] - w[0] * p[2];
    out[2] = p[2] + w[0] * p[1] - w[1] * p[0];
    return;
  }
  const double k[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
  const double c = std::cos(theta), s = std::sin(theta);
  const double kxp[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2],
                         k[0] * p[1] - k[1] * p[0]};
  const double kdp = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
  for (int i = 0; i < 3; ++i)
    out[i] = p[i] * c + kxp[i] * s + k[i] * kdp * (1.0 - c);
}

class PoseResiduals : public ov::optimization::LeastSquaresFunction<double>
{
public:
  // Six parameters and two residuals for each point, u and v, so 100 residuals.
  PoseResiduals() : LeastSquaresFunction<double>(6, 2 * kPoints)
  {
    // A head-sized cloud of points, 60 cm in front of the camera.
    for (int i = 0; i < kPoints; ++i) {
      // Fixed steps in a and b give the same cloud in each run, with coordinates within 80, 100
      // and 60 of the origin. No point is farther than about 141 from it, so at a distance of 600
      // all depths stay positive.
      const double a = 0.37 * i, b = 0.91 * i;
      _model.push_back(80.0 * std::sin(a));
      _model.push_back(100.0 * std::cos(b));
      _model.push_back(60.0 * std::sin(a + b));
    }
    // Rotation vector first, then translation, the order that project() reads.
    const double truth[6] = {0.12, -0.25, 0.05, 10.0, -15.0, 600.0};
    _observed.assign(2 * kPoints, 0.0);
    // project() reads _model, so the cloud must be complete by now. The observations carry no
    // noise, so the residuals vanish at the true pose.
    project(truth, _observed.data());
  }

  void f(const double* x, double* residuals) override
  {
    project(x, residuals);
    for (int i = 0; i < 2 * kPoints; ++i)
      residuals[i] -= _observed[i];
  }

private:
  void project(const double* x, double* uv) const
  {
    for (int i = 0; i < kPoints; ++i) {
      double c[3];
      rotate(x, &_model[3 * i], c);
      c[0] += x[3];
      c[1] += x[4];
      c[2] += x[5];
      // At a depth of 600 one unit sideways moves the projection by 600 * 1 / 600 = 1 pixel.
      uv[2 * i] = kFocal * c[0] / c[2];
      uv[2 * i + 1] = kFocal * c[1] / c[2];
    }
  }

  std::vector<double> _model;
  std::vector<double> _observed;
};

void BM_PoseFit50Points(benchmark::State& state)
{
  PoseResiduals residuals;
  ov::optimization::LevenbergMarquardt<double>::Settings settings;
  ov::optimization::LevenbergMarquardt<double> lm(residuals, settings);
  bool ok = true;
  for (auto _ : state) {
    // The previous frame's pose as the start.
    std::vector<double> x = {0.1, -0.2, 0.0, 0.0, 0.0, 580.0};
    // minimize() stands on the left of && so that it still runs after an earlier failure; the
    // other way round, later iterations would time nothing.
    ok = lm.minimize(x) && ok;
    benchmark::DoNotOptimize(x.data());
  }
  if (!ok)
    state.SkipWithError("the pose fit did not converge");
  state.counters["evaluations"] = lm.numTotalFunctionEvaluations();
}
BENCHMARK(BM_PoseFit50Points);

} // namespace
