/*
 * Checks the four residual kernels and the projection routine against plain scalar loops and
 * hand-worked numbers. Data lies in rows of stride doubles: pu holds u and v, then the amounts the
 * motion kernels subtract from them; mu holds the target u and v, then the three entries of an
 * upper triangular whitening factor. Residuals come out interleaved, two per point. A table wraps
 * the kernels in one signature, so the tests can loop over it and let its flags steer the
 * reference loop.
 */
#include "posekit/headmodel/ResidualUtils.h"

#include "HeadTrackerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace RU = HeadTrackerPack::ResidualUtils;
using headtracking_test::fatalOf;

namespace residual_utils_test {

constexpr int stride = 16;

// Five rows of one stride plus room for the misaligned views, 16-byte aligned.
struct Rows
{
  // Zeroed, which the Huber test relies on for entries it leaves unset; a view from d + 1 still
  // holds five full rows.
  alignas(16) double d[5 * stride + 2] = {};
  double* row(int k) { return d + k * stride; }
};

// Room for 16 interleaved pairs and two spare doubles, filled with -7 so that an element no kernel
// wrote can be told from a result.
struct Residuals
{
  alignas(16) double d[2 * stride + 2];
  Residuals() { std::fill(std::begin(d), std::end(d), -7.0); }
};

struct Kernel
{
  const char* name;
  bool motion;
  bool huber;
  std::function<void(const double*, const double*, int, int, double, double*)> run;
};

const std::vector<Kernel>& residualKernels()
{
  static const std::vector<Kernel> kernels = {
      {"computeResiduals", false, false,
       [](const double* pu, const double* mu, int s, int n, double, double* r) {
         RU::computeResiduals(pu, mu, s, n, r);
       }},
      {"computeMotionResiduals", true, false,
       [](const double* pu, const double* mu, int s, int n, double, double* r) {
         RU::computeMotionResiduals(pu, mu, s, n, r);
       }},
      {"computeResidualsHuber", false, true,
       [](const double* pu, const double* mu, int s, int n, double k, double* r) {
         RU::computeResidualsHuber(pu, mu, s, n, k, r);
       }},
      {"computeMotionResidualsHuber", true, true,
       [](const double* pu, const double* mu, int s, int n, double k, double* r) {
         RU::computeMotionResidualsHuber(pu, mu, s, n, k, r);
       }},
  };
  return kernels;
}

// The plain loop the kernels must equal bit for bit.
void referenceResiduals(const Kernel& kernel, const double* pu, const double* mu, int n, double k,
                        double* r)
{
  for (int j = 0; j < n; ++j) {
    double pu_ = pu[j], pv_ = pu[stride + j];
    // This subtraction comes first and the difference from mu second; grouping the terms otherwise
    // could round differently and break the bitwise match.
    if (kernel.motion) {
      pu_ = pu_ - pu[2 * stride + j];
      pv_ = pv_ - pu[3 * stride + j];
    }
    double du = mu[j] - pu_, dv = mu[stride + j] - pv_;
    if (kernel.huber) {
      const double e2 = du * du + dv * dv;
      // Scales the error so that its squared length becomes the Huber cost: e2 / 2 up to length k,
      // k * (e - k / 2) beyond, both k * k / 2 at e = k. The strict comparison sends a zero error
      // to the constant branch, which avoids dividing by e2 = 0.
      const double s = k * k < e2 ? std::sqrt(k * (std::sqrt(e2) - k / 2) / e2) : std::sqrt(0.5);
      du = s * du;
      dv = s * dv;
    }
    r[2 * j] = mu[2 * stride + j] * du + mu[3 * stride + j] * dv;
    r[2 * j + 1] = mu[4 * stride + j] * dv;
  }
}

void fillRandom(Rows& rows, std::mt19937& rng)
{
  std::uniform_real_distribution<double> value(-20.0, 20.0);
  for (double& v : rows.d)
    v = value(rng);
}

TEST(ResidualUtils, KernelsEqualThePlainLoopBitForBit)
{
  std::mt19937 rng(85);
  for (const Kernel& kernel : residualKernels())
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(kernel.name);
      Rows pu, mu;
      fillRandom(pu, rng);
      fillRandom(mu, rng);
      Residuals got, want;
      // Thresholds run from 0.5 to 19.5, so errors built from values between -20 and 20 can fall
      // on either side.
      const double k = 0.5 + trial;
      kernel.run(pu.d, mu.d, stride, stride, k, got.d);
      referenceResiduals(kernel, pu.d, mu.d, stride, k, want.d);
      // Comparing bytes also tells 0.0 from -0.0, which EXPECT_EQ would not.
      EXPECT_EQ(std::memcmp(got.d, want.d, sizeof(double) * 2 * stride), 0);
    }

  Rows x, u, wantU;
  fillRandom(x, rng);
  const double P[12] = {500, 0.5, 320, 1, 0.25, 510, 240, -2, 0.001, 0.002, 1, 0.5};
  RU::computeProjections(P, x.d, stride, stride, u.d);
  for (int j = 0; j < stride; ++j) {
    const double X = x.row(0)[j], Y = x.row(1)[j], Z = x.row(2)[j];
    // The parentheses fix a left-to-right sum, the order the kernel has to follow for equal bits.
    const double w = ((P[8] * X + P[9] * Y) + P[10] * Z) + P[11];
    wantU.row(0)[j] = (((P[0] * X + P[1] * Y) + P[2] * Z) + P[3]) / w;
    wantU.row(1)[j] = (((P[4] * X + P[5] * Y) + P[6] * Z) + P[7]) / w;
  }
  EXPECT_EQ(std::memcmp(u.d, wantU.d, sizeof(double) * 2 * stride), 0);
}

TEST(ResidualUtils, PointCountsAndTheSpareElement)
{
  Rows pu, mu;
  std::mt19937 rng(1);
  fillRandom(pu, rng);
  fillRandom(mu, rng);
  for (const Kernel& kernel : residualKernels()) {
    SCOPED_TRACE(kernel.name);
    Residuals none;
    kernel.run(pu.d, mu.d, stride, 0, 1.0, none.d);
    for (double v : none.d)
      EXPECT_EQ(v, -7.0);

    Residuals one, want;
    kernel.run(pu.d, mu.d, stride, 1, 1.0, one.d);
    // A count of 1 also writes the result of the second column, so the reference runs for 2
    // points. The caller needs readable input and output room for that extra point.
    referenceResiduals(kernel, pu.d, mu.d, 2, 1.0, want.d);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(one.d[i], want.d[i]) << i;
    EXPECT_EQ(one.d[4], -7.0);
  }
}

TEST(ResidualUtils, PreconditionsNameTheirCondition)
{
  Rows pu, mu;
  Residuals r;
  double* const off = pu.d + 1; // 8 modulo 16
  for (const Kernel& kernel : residualKernels()) {
    const std::string where = std::string("HeadTrackerPack::ResidualUtils::") + kernel.name;
    struct Case
    {
      const double *pu, *mu;
      int stride, n;
      double* r;
      // Null marks a call that has to be accepted, here with n equal to stride, the largest count
      // allowed.
      const char* message;
    };
    // Each rejected call breaks one condition and keeps the others, so the message shows which
    // check fired.
    const Case cases[] = {
        {pu.d, mu.d, stride, stride, r.d, nullptr},
        {pu.d, mu.d, stride, stride + 1, r.d, "Precondition failure: n<=stride"},
        {pu.d, mu.d, 8, 2, r.d, "Precondition failure: stride%16==0"},
        {off, mu.d, stride, 2, r.d, "Precondition failure: reinterpret_cast<int>(pu)%16==0"},
        {pu.d, mu.d + 1, stride, 2, r.d, "Precondition failure: reinterpret_cast<int>(mu)%16==0"},
        {pu.d, mu.d, stride, 2, r.d + 1, "Precondition failure: reinterpret_cast<int>(r)%16==0"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(where + (c.message ? c.message : " accepted"));
      const auto f = fatalOf([&] { kernel.run(c.pu, c.mu, c.stride, c.n, 1.0, c.r); });
      if (!c.message) {
        EXPECT_FALSE(f.thrown);
        continue;
      }
      ASSERT_TRUE(f.thrown);
      EXPECT_EQ(f.title, "Fatal Error");
      EXPECT_EQ(f.message, c.message);
      EXPECT_EQ(f.function, where);
    }
  }

  const double P[12] = {};
  Rows x, u;
  EXPECT_FALSE(fatalOf([&] { RU::computeProjections(P, x.d, stride, stride, u.d); }).thrown);
  struct ProjectionCase
  {
    const double* x;
    double* u;
    int stride, n;
    const char* message;
  };
  const ProjectionCase cases[] = {
      {x.d + 1, u.d, stride, 2, "Precondition failure: reinterpret_cast<int>(x)%16==0"},
      {x.d, u.d + 1, stride, 2, "Precondition failure: reinterpret_cast<int>(u)%16==0"},
      {x.d, u.d, 8, 2, "Precondition failure: stride%16==0"},
      {x.d, u.d, stride, stride + 1, "Precondition failure: n<=stride"},
  };
  for (const ProjectionCase& c : cases) {
    const auto f = fatalOf([&] { RU::computeProjections(P, c.x, c.stride, c.n, c.u); });
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(f.function, "HeadTrackerPack::ResidualUtils::computeProjections");
  }
}

TEST(ResidualUtils, HuberScaleWithUnitThreshold)
{
  // Identity whitening, so the residuals are s times the error.
  struct Case
  {
    double du, dv, s;
  };
  // With k = 1, the error (3, 4) has length 5 and s = sqrt(1 * (5 - 0.5) / 25) = sqrt(0.18). The
  // length of (0.6, 0.8) is 1 up to rounding, where either branch gives sqrt(0.5).
  const Case cases[] = {
      {3.0, 4.0, std::sqrt(0.18)},
      {0.6, 0.8, std::sqrt(0.5)},
      {1.0, 0.0, std::sqrt(0.5)}, // length exactly k: quadratic branch
      {0.0, 0.0, std::sqrt(0.5)},
  };
  for (const Kernel& kernel : residualKernels()) {
    if (!kernel.huber)
      continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << kernel.name << " (" << c.du << ", " << c.dv << ")");
      Rows pu, mu;
      mu.row(0)[0] = c.du;
      mu.row(1)[0] = c.dv;
      // Row 3 stays zero. As pu is zero too, the error is mu itself, also in the motion kernel.
      mu.row(2)[0] = 1.0;
      mu.row(4)[0] = 1.0;
      Residuals r;
      kernel.run(pu.d, mu.d, stride, 1, 1.0, r.d);
      EXPECT_DOUBLE_EQ(r.d[0], c.s * c.du);
      EXPECT_DOUBLE_EQ(r.d[1], c.s * c.dv);
      if (c.du == 0.0 && c.dv == 0.0) {
        EXPECT_EQ(r.d[0], 0.0);
        EXPECT_EQ(r.d[1], 0.0);
      }
    }
  }
}

TEST(ResidualUtils, WhitenedResidualsSumToTheMahalanobisDistance)
{
  // C = [[4, 1], [1, 2]]: C^-1 = [[2, -1], [-1, 4]] / 7.
  const double c00 = 4, c01 = 1, c11 = 2, d = c00 * c11 - c01 * c01;
  // Solves W^T W = C^-1 for W = [[a, b], [0, c]]: a * a = 2 / 7, a * b = -1 / 7 and b * b + c * c
  // = 4 / 7, so that c * c = 4 / 7 - 1 / 14 = 1 / 2.
  const double a = std::sqrt(c11 / d), b = -(c01 / d) / a, c = std::sqrt(c00 / d - b * b);
  Rows pu, mu;
  mu.row(0)[0] = 1.5;
  mu.row(1)[0] = -0.5;
  pu.row(0)[0] = -0.5;
  pu.row(1)[0] = 0.25;
  mu.row(2)[0] = a;
  mu.row(3)[0] = b;
  mu.row(4)[0] = c;
  Residuals r;
  RU::computeResiduals(pu.d, mu.d, stride, 1, r.d);
  const double eu = 2.0, ev = -0.75;
  const double mahalanobis = (c11 * eu * eu - 2 * c01 * eu * ev + c00 * ev * ev) / d;
  EXPECT_NEAR(r.d[0] * r.d[0] + r.d[1] * r.d[1], mahalanobis, 1e-12);
}

} // namespace residual_utils_test
