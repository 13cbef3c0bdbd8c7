#pragma once
// Folder-private: the MINPACK routines behind LevenbergMarquardt, in double
// precision. Matrices are column-major with the given leading dimension.

#include "posekit/numerics/LevenbergMarquardt.h"

namespace ov::optimization::detail {

double enorm(int n, const double* x);

/// Forward-difference Jacobian of fcn at x (fvec = fcn(x)) into fjac.
void fdjac2(LmdifFunctionAdaptor<double>& fcn, int m, int n, double* x, const double* fvec,
            double* fjac, int ldfjac, int& iflag, double epsfcn, double* wa);

/// Householder QR with column pivoting of the m x n matrix a.
void qrfac(int m, int n, double* a, int lda, int* ipvt, double* rdiag, double* acnorm,
           double* wa);

void qrsolv(int n, double* r, int ldr, const int* ipvt, const double* diag, const double* qtb,
            double* x, double* sdiag, double* wa);

void lmpar(int n, double* r, int ldr, const int* ipvt, const double* diag, const double* qtb,
           double delta, double& par, double* x, double* sdiag, double* wa1, double* wa2);

struct LmdifWork
{
  double* diag;
  double* fvec;
  double* fjac;
  double* qtf;
  double* wa1;
  double* wa2;
  double* wa3;
  double* wa4;
  int* ipvt;
};

/// Returns info; nfev receives the number of evaluations. maxfev is not
/// input-checked.
int lmdif(LmdifFunctionAdaptor<double>& fcn, int m, int n, double* x, double ftol, double xtol,
          double gtol, std::uint32_t maxfev, double epsfcn, int mode, double factor, int nprint,
          int ldfjac, const LmdifWork& work, std::uint32_t& nfev);

} // namespace ov::optimization::detail
