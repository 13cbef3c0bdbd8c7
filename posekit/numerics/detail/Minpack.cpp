// Folder-private: MINPACK's lmdif and its helpers, carried over routine by
// routine with the published constants.

#include "posekit/numerics/detail/Minpack.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ov::optimization::detail {

namespace {
constexpr double kEpsmch = DBL_EPSILON;
inline double sq(double v) { return v * v; }
} // namespace

// Components between the two limits are squared directly; small and large ones are summed as
// squared ratios to the largest of their kind so far. n = 0 gives 0, which qrfac relies on after
// the last row.
double enorm(int n, const double* x)
{
  // Sums small, intermediate and large components apart so that the norm
  // neither underflows nor overflows.
  constexpr double rdwarf = 3.834e-20;
  constexpr double rgiant = 1.304e19;
  double s1 = 0, s2 = 0, s3 = 0, x1max = 0, x3max = 0;
  // Dividing by n keeps the direct sum finite: n squares below (rgiant / n)^2 add up to less than
  // rgiant^2 / n.
  const double agiant = rgiant / static_cast<double>(n);
  for (int i = 0; i < n; ++i) {
    const double xabs = std::fabs(x[i]);
    if (xabs > rdwarf && xabs < agiant) {
      s2 += xabs * xabs;
    } else if (xabs <= rdwarf) {
      if (xabs > x3max) {
        s3 = 1.0 + s3 * sq(x3max / xabs);
        x3max = xabs;
      } else if (xabs != 0.0) {
        s3 += sq(xabs / x3max);
      }
    } else {
      if (xabs > x1max) {
        // A new largest component rescales the earlier ratios. For (3e200, 4e200) s1 is 1, then 1
        // + 9/16 = 1.5625, and the result is 4e200 * 1.25 = 5e200 without squaring a large value.
        s1 = 1.0 + s1 * sq(x1max / xabs);
        x1max = xabs;
      } else {
        s1 += sq(xabs / x1max);
      }
    }
  }
  if (s1 != 0.0)
    return x1max * std::sqrt(s1 + (s2 / x1max) / x1max);
  if (s2 != 0.0) {
    // Both forms equal sqrt(s2 + x3max^2 * s3); factoring out the larger term avoids squaring
    // x3max on its own, which could underflow.
    if (s2 >= x3max)
      return std::sqrt(s2 * (1.0 + (x3max / s2) * (x3max * s3)));
    return std::sqrt(x3max * ((s2 / x3max) + (x3max * s3)));
  }
  return x3max * std::sqrt(s3);
}

// Forward-difference Jacobian with one fcn call per column; fvec must hold the residuals at the
// unperturbed x. A negative iflag from fcn ends it with the remaining columns unwritten.
void fdjac2(LmdifFunctionAdaptor<double>& fcn, int m, int n, double* x, const double* fvec,
            double* fjac, int ldfjac, int& iflag, double epsfcn, double* wa)
{
  const double eps = std::sqrt(std::max(epsfcn, kEpsmch));
  for (int j = 0; j < n; ++j) {
    const double temp = x[j];
    // The step is relative to x[j]: with eps about 1.49e-8, x[j] = 100 moves by 1.49e-6. A zero
    // x[j] moves by eps itself, so the divisor h is not zero.
    double h = eps * std::fabs(temp);
    if (h == 0.0)
      h = eps;
    x[j] = temp + h;
    fcn(m, n, x, wa, iflag);
    if (iflag < 0)
      return;
    x[j] = temp;
    double* col = fjac + static_cast<std::ptrdiff_t>(j) * ldfjac;
    for (int i = 0; i < m; ++i)
      col[i] = (wa[i] - fvec[i]) / h;
  }
}

// Householder QR with column pivoting, in place. On return R lies above the diagonal of a with its
// own diagonal in rdiag, the Householder vectors lie on and below the diagonal, and ipvt[j] names
// the original column now at position j. acnorm stays in original column order.
void qrfac(int m, int n, double* a, int lda, int* ipvt, double* rdiag, double* acnorm,
           double* wa)
{
  constexpr double p05 = 0.05;
  auto A = [a, lda](int i, int j) -> double& { return a[i + static_cast<std::ptrdiff_t>(j) * lda]; };
  for (int j = 0; j < n; ++j) {
    acnorm[j] = enorm(m, &A(0, j));
    rdiag[j] = acnorm[j];
    wa[j] = rdiag[j];
    ipvt[j] = j;
  }
  const int minmn = std::min(m, n);
  for (int j = 0; j < minmn; ++j) {
    // Bring the column of largest remaining norm into the pivot position.
    int kmax = j;
    for (int k = j; k < n; ++k)
      if (rdiag[k] > rdiag[kmax])
        kmax = k;
    if (kmax != j) {
      for (int i = 0; i < m; ++i)
        std::swap(A(i, j), A(i, kmax));
      // Nothing needs to move the other way: rdiag[j] is set at the end of this pass and wa[j] is
      // not read again.
      rdiag[kmax] = rdiag[j];
      wa[kmax] = wa[j];
      std::swap(ipvt[j], ipvt[kmax]);
    }
    double ajnorm = enorm(m - j, &A(j, j));
    if (ajnorm != 0.0) {
      // Taking the pivot's sign makes the scaled pivot non-negative, so adding 1 cannot cancel.
      // The column (3, 4) gives ajnorm = 5, the vector (1.6, 0.8) and rdiag[j] = -5.
      if (A(j, j) < 0.0)
        ajnorm = -ajnorm;
      for (int i = j; i < m; ++i)
        A(i, j) /= ajnorm;
      A(j, j) += 1.0;
      for (int k = j + 1; k < n; ++k) {
        double sum = 0.0;
        for (int i = j; i < m; ++i)
          sum += A(i, j) * A(i, k);
        const double temp = sum / A(j, j);
        for (int i = j; i < m; ++i)
          A(i, k) -= temp * A(i, j);
        if (rdiag[k] != 0.0) {
          // Removes the entry that now belongs to row j of R from the column norm, without another
          // pass over the column. wa[k] keeps the norm last computed in full, to judge how much
          // has been lost.
          const double t = A(j, k) / rdiag[k];
          rdiag[k] *= std::sqrt(std::max(0.0, 1.0 - t * t));
          if (p05 * sq(rdiag[k] / wa[k]) <= kEpsmch) {
            // Too much cancellation: recompute the norm.
            rdiag[k] = enorm(m - j - 1, &A(j + 1, k));
            wa[k] = rdiag[k];
          }
        }
      }
    }
    rdiag[j] = -ajnorm;
  }
}

// Least-squares solution of R P^T x = qtb together with D x = 0, D being diag. The rotated
// triangle is built in the lower half of r with its diagonal in sdiag; R itself is intact on
// return, so lmpar can call this again with another diag.
void qrsolv(int n, double* r, int ldr, const int* ipvt, const double* diag, const double* qtb,
            double* x, double* sdiag, double* wa)
{
  auto R = [r, ldr](int i, int j) -> double& { return r[i + static_cast<std::ptrdiff_t>(j) * ldr]; };
  for (int j = 0; j < n; ++j) {
    for (int i = j; i < n; ++i)
      R(i, j) = R(j, i);
    // The rotations overwrite the diagonal, so x keeps R's own until it is put back below.
    x[j] = R(j, j);
    wa[j] = qtb[j];
  }
  // Eliminate the diagonal matrix D by Givens rotations.
  for (int j = 0; j < n; ++j) {
    const int l = ipvt[j];
    if (diag[l] != 0.0) {
      for (int k = j; k < n; ++k)
        sdiag[k] = 0.0;
      // The row of D starts with this single entry; each rotation fills in entries to its right,
      // and qtbpj carries its right-hand side, which starts at 0.
      sdiag[j] = diag[l];
      double qtbpj = 0.0;
      for (int k = j; k < n; ++k) {
        if (sdiag[k] == 0.0)
          continue;
        double sin, cos;
        // Dividing by the larger magnitude keeps the ratio within [-1, 1], so its square cannot
        // overflow.
        if (std::fabs(R(k, k)) < std::fabs(sdiag[k])) {
          const double cotan = R(k, k) / sdiag[k];
          sin = 0.5 / std::sqrt(0.25 + 0.25 * cotan * cotan);
          cos = sin * cotan;
        } else {
          const double tan = sdiag[k] / R(k, k);
          cos = 0.5 / std::sqrt(0.25 + 0.25 * tan * tan);
          sin = cos * tan;
        }
        R(k, k) = cos * R(k, k) + sin * sdiag[k];
        const double temp = cos * wa[k] + sin * qtbpj;
        qtbpj = -sin * wa[k] + cos * qtbpj;
        wa[k] = temp;
        for (int i = k + 1; i < n; ++i) {
          const double t = cos * R(i, k) + sin * sdiag[i];
          sdiag[i] = -sin * R(i, k) + cos * sdiag[i];
          R(i, k) = t;
        }
      }
    }
    sdiag[j] = R(j, j);
    R(j, j) = x[j];
  }
  // Solve the triangular system; a singular one gets a least-squares solution.
  int nsing = n;
  for (int j = 0; j < n; ++j) {
    // With sdiag = (2, 0, 5) nsing becomes 1 and wa is zeroed from index 1 on, so the back
    // substitution divides by non-zero values only.
    if (sdiag[j] == 0.0 && nsing == n)
      nsing = j;
    if (nsing < n)
      wa[j] = 0.0;
  }
  for (int k = 0; k < nsing; ++k) {
    const int j = nsing - 1 - k;
    double sum = 0.0;
    for (int i = j + 1; i < nsing; ++i)
      sum += R(i, j) * wa[i];
    wa[j] = (wa[j] - sum) / sdiag[j];
  }
  for (int j = 0; j < n; ++j)
    x[ipvt[j]] = wa[j];
}

// Seeks par >= 0 so that the scaled solution length |diag * x| is within 10 % of delta, starting
// from the par passed in; delta must be positive. x solves for +qtb, so the caller negates it to
// get a step.
void lmpar(int n, double* r, int ldr, const int* ipvt, const double* diag, const double* qtb,
           double delta, double& par, double* x, double* sdiag, double* wa1, double* wa2)
{
  constexpr double p1 = 0.1;
  constexpr double p001 = 0.001;
  constexpr double dwarf = DBL_MIN;
  auto R = [r, ldr](int i, int j) -> double& { return r[i + static_cast<std::ptrdiff_t>(j) * ldr]; };

  // Gauss-Newton direction (least-squares solution when singular).
  int nsing = n;
  for (int j = 0; j < n; ++j) {
    wa1[j] = qtb[j];
    if (R(j, j) == 0.0 && nsing == n)
      nsing = j;
    if (nsing < n)
      wa1[j] = 0.0;
  }
  for (int k = 0; k < nsing; ++k) {
    const int j = nsing - 1 - k;
    wa1[j] /= R(j, j);
    const double temp = wa1[j];
    for (int i = 0; i < j; ++i)
      wa1[i] -= R(i, j) * temp;
  }
  for (int j = 0; j < n; ++j)
    x[ipvt[j]] = wa1[j];

  int iter = 0;
  for (int j = 0; j < n; ++j)
    wa2[j] = diag[j] * x[j];
  double dxnorm = enorm(n, wa2);
  double fp = dxnorm - delta;
  // The undamped step may overshoot a little: with delta = 10 it is taken whole up to a scaled
  // length of 11.
  if (fp <= p1 * delta) {
    par = 0.0;
    return;
  }

  // Lower bound parl of the zero of phi (zero when the Jacobian is rank deficient).
  double parl = 0.0;
  if (nsing >= n) {
    // One Newton step from par = 0. The length falls along a convex curve as par grows, so this
    // step cannot pass the zero. It divides by R's diagonal, hence the full-rank condition.
    for (int j = 0; j < n; ++j) {
      const int l = ipvt[j];
      wa1[j] = diag[l] * (wa2[l] / dxnorm);
    }
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int i = 0; i < j; ++i)
        sum += R(i, j) * wa1[i];
      wa1[j] = (wa1[j] - sum) / R(j, j);
    }
    const double temp = enorm(n, wa1);
    parl = ((fp / delta) / temp) / temp;
  }

  // Upper bound paru.
  for (int j = 0; j < n; ++j) {
    double sum = 0.0;
    for (int i = 0; i <= j; ++i)
      sum += R(i, j) * qtb[i];
    wa1[j] = sum / diag[ipvt[j]];
  }
  const double gnorm = enorm(n, wa1);
  double paru = gnorm / delta;
  if (paru == 0.0)
    paru = dwarf / std::min(delta, p1);

  par = std::max(par, parl);
  par = std::min(par, paru);
  if (par == 0.0)
    par = gnorm / dxnorm;

  for (;;) {
    ++iter;
    // A positive par is needed here, since sqrt(par) * diag is what makes a rank-deficient system
    // solvable.
    if (par == 0.0)
      par = std::max(dwarf, p001 * paru);
    const double s = std::sqrt(par);
    for (int j = 0; j < n; ++j)
      wa1[j] = s * diag[j];
    qrsolv(n, r, ldr, ipvt, wa1, qtb, x, sdiag, wa2);
    for (int j = 0; j < n; ++j)
      wa2[j] = diag[j] * x[j];
    dxnorm = enorm(n, wa2);
    const double temp = fp;
    fp = dxnorm - delta;
    // The middle test stops the search when no lower bound is known and a step that was already
    // too short has not grown. Ten rounds are the limit, so the 10 % band may be missed.
    if (std::fabs(fp) <= p1 * delta || (parl == 0.0 && fp <= temp && temp < 0.0) || iter == 10)
      break;
    // Newton correction.
    for (int j = 0; j < n; ++j) {
      const int l = ipvt[j];
      wa1[j] = diag[l] * (wa2[l] / dxnorm);
    }
    // Forward solve with the triangle qrsolv has just left: sdiag as its diagonal and the lower
    // half of r below it.
    for (int j = 0; j < n; ++j) {
      wa1[j] /= sdiag[j];
      const double t = wa1[j];
      for (int i = j + 1; i < n; ++i)
        wa1[i] -= R(i, j) * t;
    }
    const double t = enorm(n, wa1);
    const double parc = ((fp / delta) / t) / t;
    // The step shortens as par grows, so one that is still too long makes par a lower bound and
    // one that is too short makes it an upper bound.
    if (fp > 0.0)
      parl = std::max(parl, par);
    if (fp < 0.0)
      paru = std::min(paru, par);
    par = std::max(parl, par + parc);
  }
  if (iter == 0)
    par = 0.0;
}

// Levenberg-Marquardt driver. fcn sees iflag 1 for residuals, 2 during differencing and 0 for
// reports, and sets it negative to stop. Returns that negative value, 0 for refused arguments, 1
// to 3 for ftol, xtol or both, 4 for the gradient test, 5 for the evaluation limit, and 6 to 8
// when machine precision allows no more progress.
int lmdif(LmdifFunctionAdaptor<double>& fcn, int m, int n, double* x, double ftol, double xtol,
          double gtol, std::uint32_t maxfev, double epsfcn, int mode, double factor, int nprint,
          int ldfjac, const LmdifWork& w, std::uint32_t& nfev)
{
  constexpr double p1 = 0.1, p5 = 0.5, p25 = 0.25, p75 = 0.75, p0001 = 1.0e-4;
  double* diag = w.diag;
  double* fvec = w.fvec;
  double* fjac = w.fjac;
  double* qtf = w.qtf;
  double* wa1 = w.wa1;
  double* wa2 = w.wa2;
  double* wa3 = w.wa3;
  double* wa4 = w.wa4;
  int* ipvt = w.ipvt;
  auto J = [fjac, ldfjac](int i, int j) -> double& {
    return fjac[i + static_cast<std::ptrdiff_t>(j) * ldfjac];
  };

  int info = 0;
  int iflag = 0;
  nfev = 0;
  double par = 0, xnorm = 0, delta = 0, fnorm = 0;
  std::uint32_t iter = 1;

  auto finish = [&]() {
    if (iflag < 0)
      info = iflag;
    iflag = 0;
    if (nprint > 0)
      fcn(m, n, x, fvec, iflag);
    return info;
  };

  if (n <= 0 || m < n || ldfjac < m || ftol < 0.0 || xtol < 0.0 || gtol < 0.0 || factor <= 0.0)
    return finish();
  if (mode == 2)
    for (int j = 0; j < n; ++j)
      if (diag[j] <= 0.0)
        return finish();

  iflag = 1;
  fcn(m, n, x, fvec, iflag);
  nfev = 1;
  if (iflag < 0)
    return finish();
  fnorm = enorm(m, fvec);

  for (;;) {
    // Outer iteration: Jacobian and its QR factorisation.
    iflag = 2;
    fdjac2(fcn, m, n, x, fvec, fjac, ldfjac, iflag, epsfcn, wa4);
    // Each Jacobian is charged n evaluations, and maxfev is tested only after a trial step, so
    // nfev can end above maxfev.
    nfev += static_cast<std::uint32_t>(n);
    if (iflag < 0)
      return finish();
    if (nprint > 0) {
      iflag = 0;
      if ((iter - 1) % static_cast<std::uint32_t>(nprint) == 0)
        fcn(m, n, x, fvec, iflag);
      if (iflag < 0)
        return finish();
    }
    qrfac(m, n, fjac, ldfjac, ipvt, wa1, wa2, wa3);

    if (iter == 1) {
      // Unknowns are scaled by their column norms; a zero column gets 1 because lmpar divides by
      // diag.
      if (mode != 2)
        for (int j = 0; j < n; ++j)
          diag[j] = wa2[j] == 0.0 ? 1.0 : wa2[j];
      for (int j = 0; j < n; ++j)
        wa3[j] = diag[j] * x[j];
      xnorm = enorm(n, wa3);
      delta = factor * xnorm;
      if (delta == 0.0)
        delta = factor;
    }

    // Q^T fvec; its first n entries go to qtf.
    for (int i = 0; i < m; ++i)
      wa4[i] = fvec[i];
    // The Householder vectors must be applied before J(j, j) is replaced by R's diagonal. After
    // the loop the upper triangle of fjac is the complete R that lmpar expects.
    for (int j = 0; j < n; ++j) {
      if (J(j, j) != 0.0) {
        double sum = 0.0;
        for (int i = j; i < m; ++i)
          sum += J(i, j) * wa4[i];
        const double temp = -sum / J(j, j);
        for (int i = j; i < m; ++i)
          wa4[i] += J(i, j) * temp;
      }
      J(j, j) = wa1[j];
      qtf[j] = wa4[j];
    }

    // Norm of the scaled gradient.
    double gnorm = 0.0;
    // gnorm is the largest cosine between fvec and a Jacobian column. A zero fnorm leaves it at 0,
    // which ends the run with info 4 because gtol >= 0, so the later divisions by fnorm are by
    // non-zero values.
    if (fnorm != 0.0) {
      for (int j = 0; j < n; ++j) {
        const int l = ipvt[j];
        if (wa2[l] != 0.0) {
          double sum = 0.0;
          for (int i = 0; i <= j; ++i)
            sum += J(i, j) * (qtf[i] / fnorm);
          gnorm = std::max(gnorm, std::fabs(sum / wa2[l]));
        }
      }
    }
    if (gnorm <= gtol)
      info = 4;
    if (info != 0)
      return finish();

    if (mode != 2)
      for (int j = 0; j < n; ++j)
        diag[j] = std::max(diag[j], wa2[j]);

    double ratio = 0.0;
    do {
      // Inner iteration: trial steps until one reduces the sum of squares.
      lmpar(n, fjac, ldfjac, ipvt, diag, qtf, delta, par, wa1, wa2, wa3, wa4);
      for (int j = 0; j < n; ++j) {
        wa1[j] = -wa1[j];
        wa2[j] = x[j] + wa1[j];
        wa3[j] = diag[j] * wa1[j];
      }
      const double pnorm = enorm(n, wa3);
      if (iter == 1)
        delta = std::min(delta, pnorm);

      iflag = 1;
      fcn(m, n, wa2, wa4, iflag);
      ++nfev;
      if (iflag < 0)
        return finish();
      const double fnorm1 = enorm(m, wa4);

      // Stays at -1 when the norm grew tenfold or more. A NaN norm fails the comparison too, so
      // that trial is rejected.
      double actred = -1.0;
      if (p1 * fnorm1 < fnorm)
        actred = 1.0 - sq(fnorm1 / fnorm);

      for (int j = 0; j < n; ++j) {
        // Builds R P^T times the step. Q preserves length, so its norm equals that of the Jacobian
        // times the step, although the Jacobian has been overwritten.
        wa3[j] = 0.0;
        const double temp = wa1[ipvt[j]];
        for (int i = 0; i <= j; ++i)
          wa3[i] += J(i, j) * temp;
      }
      const double temp1 = enorm(n, wa3) / fnorm;
      const double temp2 = std::sqrt(par) * pnorm / fnorm;
      const double prered = temp1 * temp1 + temp2 * temp2 / p5;
      const double dirder = -(temp1 * temp1 + temp2 * temp2);

      ratio = 0.0;
      if (prered != 0.0)
        ratio = actred / prered;

      if (ratio <= p25) {
        // The factor lands in [0.1, 0.5]. With actred = -1 and dirder = -0.5 it is -0.25 / -1 =
        // 0.25, so par grows fourfold.
        double temp = actred >= 0.0 ? p5 : p5 * dirder / (dirder + p5 * actred);
        if (p1 * fnorm1 >= fnorm || temp < p1)
          temp = p1;
        delta = temp * std::min(delta, pnorm / p1);
        par = par / temp;
      } else if (par == 0.0 || ratio >= p75) {
        delta = pnorm / p5;
        par = p5 * par;
      }

      // A rejected trial leaves x, fvec and fnorm alone; the loop retries with the reduced delta
      // and the same factorisation.
      if (ratio >= p0001) {
        for (int j = 0; j < n; ++j) {
          x[j] = wa2[j];
          wa2[j] = diag[j] * x[j];
        }
        for (int i = 0; i < m; ++i)
          fvec[i] = wa4[i];
        xnorm = enorm(n, wa2);
        fnorm = fnorm1;
        ++iter;
      }

      // The ratio test refuses convergence when the real reduction is more than twice the
      // predicted one, since the linear model is then a poor guide.
      const bool fConverged = std::fabs(actred) <= ftol && prered <= ftol && p5 * ratio <= 1.0;
      if (fConverged)
        info = 1;
      if (delta <= xtol * xnorm)
        info = 2;
      if (fConverged && info == 2)
        info = 3;
      if (info != 0)
        return finish();

      if (nfev >= maxfev)
        info = 5;
      // Where several of these tests hold, the last one sets the code returned.
      if (std::fabs(actred) <= kEpsmch && prered <= kEpsmch && p5 * ratio <= 1.0)
        info = 6;
      if (delta <= kEpsmch * xnorm)
        info = 7;
      if (gnorm <= kEpsmch)
        info = 8;
      if (info != 0)
        return finish();
    } while (ratio < p0001);
  }
}

} // namespace ov::optimization::detail
