/*
 * Factors a dense double matrix into u * diag(w) * v^T. svd copies its input into a work matrix
 * with at least as many rows as columns and hands it to svdCmp0, which leaves Householder vectors
 * in the copy while reducing it to bidiagonal form, then expands them into v and, on request, into
 * A. diagonalizeBidiagonal0 finally rotates the superdiagonal e away and applies the same
 * rotations to v and A, so the product is preserved. The order matters: v is built from vectors
 * kept in the rows of A, which the left-hand pass then clears.
 */
#include "posekit/numerics/GolubReinschSvd.h"

#include "posekit/numerics/detail/Contract.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ov::matrix::ops {

namespace {

// sqrt(a^2 + b^2) without overflow.
double hypotenuse(double a, double b)
{
  const double absa = std::fabs(a);
  const double absb = std::fabs(b);
  // Dividing by the larger magnitude keeps r at or below 1, so r * r cannot overflow. For a =
  // 3e200 and b = 4e200 the second branch gives r = 0.75 and 4e200 * 1.25 = 5e200.
  if (absa > absb) {
    const double r = absb / absa;
    return absa * std::sqrt(1.0 + r * r);
  }
  // Here absa <= absb, so a zero absb means both are zero; returning now avoids 0 / 0.
  if (absb == 0.0)
    return 0.0;
  const double r = absa / absb;
  return absb * std::sqrt(1.0 + r * r);
}

// A zero sign counts as positive, so the result is never cancelled to zero by its sign argument.
double withSignOf(double magnitude, double sign)
{
  return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// Plane rotation of columns p and q of X by (c, s).
void rotateColumns(ov::matrix::dMatrix& X, int p, int q, double c, double s)
{
  for (unsigned r = 0; r < X.rows(); ++r) {
    // Both old values are read before either is overwritten, since each result needs the pair.
    const double y = X(r, p);
    const double z = X(r, q);
    X(r, p) = y * c + z * s;
    X(r, q) = z * c - y * s;
  }
}

// Implicit-shift QR on the bidiagonal matrix (diagonal w, superdiagonal e,
// e[0] = 0), from the last singular value upwards.
void diagonalizeBidiagonal0(ov::matrix::dMatrix& A, ov::vector::dVector& w,
                            ov::matrix::dMatrix& v, std::vector<double>& e, double anorm,
                            bool computeU, unsigned maxIterations)
{
  const int n = int(w.dim());
  for (int k = n - 1; k >= 0; --k) {
    for (unsigned its = 1;; ++its) {
      const bool lastTry = its >= maxIterations;
      // A value is negligible when adding it to anorm changes nothing in double precision, as with
      // 1e-17 against 1. On the last permitted pass the test relaxes to about 1e-5 of anorm, which
      // accepts a nearly converged value instead of failing.
      auto negligible = [anorm, lastTry](double x) {
        const double sum = std::fabs(x) + anorm;
        return lastTry ? sum <= 1.00001 * anorm : sum == anorm;
      };
      bool cancel = true;
      int l = k;
      int nm = 0;
      // Walks up from k to the top of the block that can be treated alone. A negligible e[l] ends
      // it cleanly; a negligible w[l - 1] ends it with cancel still set, because e[l] must first
      // be removed. Testing l == 0 first keeps w[-1] from being read.
      for (; l >= 0; --l) {
        nm = l - 1;
        if (l == 0 || negligible(e[l])) {
          cancel = false;
          break;
        }
        if (negligible(w[nm]))
          break;
      }
      // w[nm] is negligible, so e[l] can be rotated out against rows l to k. With c = 0 and s = 1
      // the first step moves e[l] into f and zeroes it. These are left rotations, so only A
      // follows them and v stays as it is.
      if (cancel) {
        double c = 0.0;
        double s = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = s * e[i];
          e[i] = c * e[i];
          if (negligible(f))
            break;
          const double g = w[i];
          double h = hypotenuse(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          if (computeU)
            rotateColumns(A, nm, i, c, s);
        }
      }
      double z = w[k];
      // The block has shrunk to one element, so w[k] has converged. A negative value is made
      // positive by negating column k of v as well, which leaves the product unchanged.
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          for (int j = 0; j < n; ++j)
            v(j, k) = -v(j, k);
        }
        break;
      }
      // Placed after the convergence test so that the last pass can still succeed. A limit of 30
      // therefore allows at most 29 QR sweeps for one value.
      if (lastTry)
        ov::numerics::detail::throwMatrixError(
            "Matrix::diagonalizeBidiagonal0() - maximum iterations reached", __LINE__, __FILE__,
            "ov::matrix::ops::diagonalizeBidiagonal0");
      // The shift comes from the trailing 2 x 2 part of the block. The search stepped past e[k]
      // and w[k - 1] only because neither was negligible, which is why f can be divided by h and
      // y.
      double x = w[l];
      nm = k - 1;
      double y = w[nm];
      double g = e[nm];
      double h = e[k];
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = hypotenuse(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + withSignOf(g, f))) - h)) / x;
      double c = 1.0;
      double s = 1.0;
      // Each step applies a right rotation, recorded in v, and then a left one, recorded in A.
      // Together they push the unwanted element created by the shift one position down until it
      // leaves the block.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = e[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = hypotenuse(f, h);
        e[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        rotateColumns(v, j, i, c, s);
        z = hypotenuse(f, h);
        w[j] = z;
        // When z is zero both f and h are zero, so any rotation would do and the previous c and s
        // are kept, avoiding a division by zero.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        if (computeU)
          rotateColumns(A, j, i, c, s);
      }
      // The first step of the sweep stored its z in e[l], which lies outside the block, so it is
      // cleared here. e[k] receives the remainder that the next pass tests.
      e[l] = 0.0;
      e[k] = f;
      w[k] = x;
    }
  }
}

} // namespace

bool finite(const ov::vector::dVector& v) noexcept
{
  return std::all_of(v.data(), v.data() + v.dim(), [](double x) { return std::isfinite(x); });
}

bool finite(const ov::matrix::dMatrix& M) noexcept
{
  return std::all_of(M.data(), M.data() + M.count(), [](double x) { return std::isfinite(x); });
}

void svdCmp0(ov::matrix::dMatrix& A, ov::vector::dVector& w, ov::matrix::dMatrix& v,
             bool computeU, unsigned maxIterations)
{
  const int m = int(A.rows());
  const int n = int(A.cols());
  PK_NUM_REQUIRE(m >= n);
  // NaN fails every comparison, so the convergence tests of the QR stage would mean nothing for
  // such input.
  PK_NUM_REQUIRE_TEXT(finite(A), "M.finite()");
  w.resize(unsigned(n));
  v.resize(unsigned(n), unsigned(n));
  std::vector<double> e(std::size_t(n), 0.0);

  // Householder reduction to bidiagonal form.
  double g = 0.0;
  double scale = 0.0;
  double anorm = 0.0;
  int l = 0;
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    // scale and g still hold the result of the previous row step, so e[i] is the superdiagonal
    // element left of w[i]. Both start at zero, which gives e[0] = 0.
    e[i] = scale * g;
    g = 0.0;
    double s = 0.0;
    scale = 0.0;
    if (i < m) {
      for (int k = i; k < m; ++k)
        scale += std::fabs(A(k, i));
      // Scaling by the absolute sum keeps the squares in range. A zero column needs no reflection
      // and yields w[i] = 0.
      if (scale != 0.0) {
        for (int k = i; k < m; ++k) {
          A(k, i) /= scale;
          s += A(k, i) * A(k, i);
        }
        double f = A(i, i);
        // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits. For a
        // column (3, 4): scale = 7, f = 3/7, g = -5/7, and w[i] becomes -5; the QR stage makes it
        // positive later.
        g = -withSignOf(std::sqrt(s), f);
        const double h = f * g - s;
        A(i, i) = f - g;
        for (int j = l; j < n; ++j) {
          s = 0.0;
          for (int k = i; k < m; ++k)
            s += A(k, i) * A(k, j);
          f = s / h;
          for (int k = i; k < m; ++k)
            A(k, j) += f * A(k, i);
        }
        for (int k = i; k < m; ++k)
          A(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
    if (i < m && i != n - 1) {
      for (int k = l; k < n; ++k)
        scale += std::fabs(A(i, k));
      if (scale != 0.0) {
        for (int k = l; k < n; ++k) {
          A(i, k) /= scale;
          s += A(i, k) * A(i, k);
        }
        const double f = A(i, l);
        g = -withSignOf(std::sqrt(s), f);
        const double h = f * g - s;
        A(i, l) = f - g;
        // The tail of e serves as scratch space here; each of these entries is overwritten when
        // the outer loop reaches its index.
        for (int k = l; k < n; ++k)
          e[k] = A(i, k) / h;
        for (int j = l; j < m; ++j) {
          s = 0.0;
          for (int k = l; k < n; ++k)
            s += A(j, k) * A(i, k);
          for (int k = l; k < n; ++k)
            A(j, k) += s * e[k];
        }
        for (int k = l; k < n; ++k)
          A(i, k) *= scale;
      }
    }
    // The largest |w| + |e| becomes the yardstick for the negligible tests.
    anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(e[i]));
  }

  // Accumulation of the right-hand transformations.
  for (int i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      if (g != 0.0) {
        // Two divisions replace one by the product A(i, l) * g, which could underflow.
        for (int j = l; j < n; ++j)
          v(j, i) = (A(i, j) / A(i, l)) / g;
        for (int j = l; j < n; ++j) {
          double s = 0.0;
          for (int k = l; k < n; ++k)
            s += A(i, k) * v(k, j);
          for (int k = l; k < n; ++k)
            v(k, j) += s * v(k, i);
        }
      }
      for (int j = l; j < n; ++j) {
        v(i, j) = 0.0;
        v(j, i) = 0.0;
      }
    }
    v(i, i) = 1.0;
    g = e[i];
    l = i;
  }

  // Accumulation of the left-hand transformations.
  if (computeU) {
    // Expands the column vectors stored in A into U in place, last column first, so each vector is
    // still intact when it is used.
    for (int i = std::min(m, n) - 1; i >= 0; --i) {
      l = i + 1;
      g = w[i];
      for (int j = l; j < n; ++j)
        A(i, j) = 0.0;
      if (g != 0.0) {
        g = 1.0 / g;
        for (int j = l; j < n; ++j) {
          double s = 0.0;
          for (int k = l; k < m; ++k)
            s += A(k, i) * A(k, j);
          const double f = (s / A(i, i)) * g;
          for (int k = i; k < m; ++k)
            A(k, j) += f * A(k, i);
        }
        for (int j = i; j < m; ++j)
          A(j, i) *= g;
      } else {
        // A zero w[i] had no usable reflection; together with the added 1 below, the column
        // becomes a unit vector.
        for (int j = i; j < m; ++j)
          A(j, i) = 0.0;
      }
      A(i, i) += 1.0;
    }
  }

  diagonalizeBidiagonal0(A, w, v, e, anorm, computeU, maxIterations);

  PK_NUM_ENSURE_TEXT(finite(A), "M.finite()");
  PK_NUM_ENSURE_TEXT(finite(v), "v.finite()");
  PK_NUM_ENSURE_TEXT(finite(w), "w.finite()");
}

void svd(const ov::matrix::dMatrix& M, ov::matrix::dMatrix& u, ov::vector::dVector& w,
         ov::matrix::dMatrix& v, unsigned maxIterations)
{
  PK_NUM_REQUIRE(u.dim() == M.dim());
  PK_NUM_REQUIRE_TEXT(w.dim() == M.cols(), "w.dim() == M.columns()");
  PK_NUM_REQUIRE_TEXT(v.rows() == M.cols() && v.cols() == M.cols(),
                      "v.rows() == M.columns() && v.columns() == M.columns()");
  const unsigned m = M.rows();
  const unsigned n = M.cols();
  ov::matrix::dMatrix work(std::max(m, n), n);
  // Zero rows at the end make a wide matrix square, for example 2 x 3 into 3 x 3. The column count
  // is unchanged, so the first M.count() elements are exactly M's rows, both here and when U is
  // copied back.
  std::fill(work.begin(), work.end(), 0.0);
  std::copy_n(M.data(), M.count(), work.data());
  svdCmp0(work, w, v, true, maxIterations);
  std::copy_n(work.data(), M.count(), u.data());
}

} // namespace ov::matrix::ops
