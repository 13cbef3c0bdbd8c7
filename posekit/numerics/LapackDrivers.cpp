/*
 * Solves dense least-squares systems and computes singular value decompositions through LAPACK for
 * matrices stored row by row. The pointer-level functions check alignment and workspace, then call
 * one LAPACK routine. The matrix-level overloads check shapes, copy the input into an aligned
 * block (column-major where the order matters), ask for the workspace size, run the routine and
 * bring the results back in row-major order. LAPACK thus overwrites a copy and not the caller's
 * matrix. Solutions and factors are copied out before info is examined, so outputs may already
 * have changed when an exception reports a failure.
 */
#include "posekit/numerics/LapackDrivers.h"
#include "posekit/numerics/detail/BlasThreads.h"

#include "posekit/foundation/LapackException.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/numerics/AlignedMemoryBlock.h"
#include "posekit/numerics/detail/LinalgSupport.h"

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

// ILAENV is exported by LAPACK but declared in none of its installed headers.
extern "C" lapack_int ilaenv_(const lapack_int* ispec, const char* name, const char* opts,
                              const lapack_int* n1, const lapack_int* n2, const lapack_int* n3,
                              const lapack_int* n4, std::size_t name_length,
                              std::size_t opts_length);

namespace ov::lapack::detail {

using ov::linalg::detail::throwLapack;
using ov::matrix::dMatrix;
using ov::vector::dVector;
using DBlock = ov::memory::AlignedMemoryBlock<double, 16>;
using IBlock = ov::memory::AlignedMemoryBlock<int, 16>;
using DProxy = ov::memory::AlignedMemoryBlockProxy<double, 16>;

// The int arrays and info references below go to LAPACK as lapack_int pointers without conversion,
// so a 64-bit lapack_int would make it read and write past them.
static_assert(sizeof(lapack_int) == sizeof(int), "LAPACK with 32-bit integers");

// a and b are both input and output: LAPACK leaves its factorisation in a and the solution in the
// leading rows of b. With lwork = -1 it solves nothing and only stores the best workspace length
// in work[0]. info is handed back unexamined, here and in the other pointer-level wrappers.
void gels(char trans, int m, int n, int nrhs, double* a, int lda, double* b, int ldb, double* work,
          int lwork, int& info)
{
  PK_LINALG_REQUIRE_ALIGNED(a, "a");
  PK_LINALG_REQUIRE_ALIGNED(b, "b");
  PK_LINALG_REQUIRE_WORK(work, lwork, "work", "lwork");
  ov::blas::detail::useCallingThread();
  LAPACK_dgels(&trans, &m, &n, &nrhs, a, &lda, b, &ldb, work, &lwork, &info);
}

// jpvt is read as well as written: a nonzero entry pins that column to the front of the pivoting,
// so the caller must set it before the call. On return it holds the permutation used.
void gelsy(int m, int n, int nrhs, double* a, int lda, double* b, int ldb, int* jpvt, double rcond,
           int& rank, double* work, int lwork, int& info)
{
  PK_LINALG_REQUIRE_ALIGNED(a, "a");
  PK_LINALG_REQUIRE_ALIGNED(b, "b");
  PK_LINALG_REQUIRE_ALIGNED(jpvt, "jpvt");
  PK_LINALG_REQUIRE_WORK(work, lwork, "work", "lwork");
  ov::blas::detail::useCallingThread();
  LAPACK_dgelsy(&m, &n, &nrhs, a, &lda, b, &ldb, jpvt, &rcond, &rank, work, &lwork, &info);
}

void gelss(int m, int n, int nrhs, double* a, int lda, double* b, int ldb, double* s, double rcond,
           int& rank, double* work, int lwork, int& info)
{
  PK_LINALG_REQUIRE_ALIGNED(a, "a");
  PK_LINALG_REQUIRE_ALIGNED(b, "b");
  PK_LINALG_REQUIRE_ALIGNED(s, "s");
  PK_LINALG_REQUIRE_WORK(work, lwork, "work", "lwork");
  ov::blas::detail::useCallingThread();
  LAPACK_dgelss(&m, &n, &nrhs, a, &lda, b, &ldb, s, &rcond, &rank, work, &lwork, &info);
}

// iwork has no length parameter, so LAPACK cannot check it; the caller must size it with
// gelsdIntegerWorkSize.
void gelsd(int m, int n, int nrhs, double* a, int lda, double* b, int ldb, double* s, double rcond,
           int& rank, double* work, int lwork, int* iwork, int& info)
{
  PK_LINALG_REQUIRE_ALIGNED(a, "a");
  PK_LINALG_REQUIRE_ALIGNED(b, "b");
  PK_LINALG_REQUIRE_ALIGNED(s, "s");
  PK_LINALG_REQUIRE_WORK(work, lwork, "work", "lwork");
  PK_LINALG_REQUIRE_ALIGNED(iwork, "iwork");
  ov::blas::detail::useCallingThread();
  LAPACK_dgelsd(&m, &n, &nrhs, a, &lda, b, &ldb, s, &rcond, &rank, work, &lwork, iwork, &info);
}

// For some values of jobz LAPACK does not touch u or vt, and callers here then pass null for them.
// The leading dimensions must still be at least 1.
void gesdd(char jobz, int m, int n, double* a, int lda, double* s, double* u, int ldu, double* vt,
           int ldvt, double* work, int lwork, int* iwork, int& info)
{
  PK_LINALG_REQUIRE_ALIGNED(a, "a");
  PK_LINALG_REQUIRE_ALIGNED(s, "s");
  PK_LINALG_REQUIRE_ALIGNED(u, "u");
  PK_LINALG_REQUIRE_ALIGNED(vt, "vt");
  PK_LINALG_REQUIRE_WORK(work, lwork, "work", "lwork");
  PK_LINALG_REQUIRE_ALIGNED(iwork, "iwork");
  ov::blas::detail::useCallingThread();
  LAPACK_dgesdd(&jobz, &m, &n, a, &lda, s, u, &ldu, vt, &ldvt, work, &lwork, iwork, &info);
}

int ilaenv(int ispec, const char* name, const char* opts, int n1, int n2, int n3, int n4)
{
  // Fortran takes scalars by address and expects the length of each string as a hidden argument
  // after the declared ones, because its strings carry no terminator.
  return ilaenv_(&ispec, name, opts, &n1, &n2, &n3, &n4, std::char_traits<char>::length(name),
                 std::char_traits<char>::length(opts));
}

int gelsdIntegerWorkSize(int minmn, int smlsiz)
{
  const double ratio = static_cast<double>(minmn) / static_cast<double>(smlsiz + 1);
  // The factor is 1 / log10(2), so the product is log2(ratio), the depth of the divide-and-conquer
  // tree. With minmn = 100 and smlsiz = 25 the ratio is 3.85, log2 gives 1.94, nlvl is 2 and the
  // result is 100 * (6 + 11) = 1700. With minmn = 3 the logarithm is negative, the clamp gives
  // nlvl = 0 and the result is 33.
  const int nlvl = std::max(static_cast<int>(std::log10(ratio) * 3.321928094887362) + 1, 0);
  return minmn * (3 * nlvl + 11);
}

namespace {

enum class Driver { gels, gelsy, gelss, gelsd };

const char* driverPrefix(Driver d)
{
  switch (d) {
  case Driver::gels:
    return "ov::lapack::gels : ";
  case Driver::gelsy:
    return "ov::lapack::gelsy : ";
  case Driver::gelss:
    return "ov::lapack::gelss : ";
  case Driver::gelsd:
    return "ov::lapack::gelsd : ";
  }
  // Reached only by a value outside the enumerators; it keeps every path returning a string.
  return "";
}

// Turns LAPACK's status into an exception; zero passes. A negative info is the negated position of
// a bad argument, so -5 is reported as the 5th.
void checkLeastSquaresInfo(Driver d, int info)
{
  if (info < 0)
    throwLapack(driverPrefix(d) + std::to_string(-info) + "th argument has illegal value.",
                OV_SOURCE_LOCATION());
  if (info > 0) {
    // For gels a positive info means a zero on the diagonal of the triangular factor, not a failed
    // iteration, so it needs its own message.
    if (d == Driver::gels)
      throwLapack("ov::lapack::gels : matrix A does not have full rank.", OV_SOURCE_LOCATION());
    throwLapack(driverPrefix(d) + std::to_string(info) +
                    "th element of intermediate bidiagnoal form did not converge to zero.",
                OV_SOURCE_LOCATION());
  }
}

void checkSvdInfo(int info)
{
  if (info < 0)
    throwLapack("lapack::gesdd : " + std::to_string(-info) + "th argument has illegal value.",
                OV_SOURCE_LOCATION());
  if (info > 0)
    throwLapack("lapack::gesdd : internal error", OV_SOURCE_LOCATION());
}

// The column-major copy of a row-major m x n matrix (what LAPACK reads as A).
void columnMajorCopy(const double* rowMajor, unsigned m, unsigned n, double* out)
{
  // Element (0, 1) of a 2 x 3 matrix moves from index 1 to index 1 * 2 + 0 = 2. The size_t casts
  // keep the index products from wrapping in unsigned arithmetic.
  for (unsigned i = 0; i < m; ++i)
    for (unsigned j = 0; j < n; ++j)
      out[std::size_t(j) * m + i] = rowMajor[std::size_t(i) * n + j];
}

void transposeSquareInPlace(double* a, unsigned n)
{
  // Starting j at d + 1 visits each off-diagonal pair once; a full sweep would swap every pair
  // twice and leave the matrix as it was.
  for (unsigned d = 0; d < n; ++d)
    for (unsigned j = d + 1; j < n; ++j)
      std::swap(a[std::size_t(d) * n + j], a[std::size_t(j) * n + d]);
}

// The conversion is unchecked, so dimensions must fit in an int.
int asLapackInt(unsigned v)
{
  return static_cast<int>(v);
}

// The four drivers on a right-hand side of nrhs columns given row-major
// (b[i * nrhs + j]); x receives the n x nrhs solution, row-major.
int solve(Driver d, const dMatrix& A, const double* b, unsigned nrhs, double* x, double rcond)
{
  const unsigned m = A.rows();
  const unsigned n = A.cols();
  // LAPACK reads the m rows of b and writes the n rows of x in the same array, so it needs the
  // larger of the two. For a 2 x 3 system ldb is 3: rows 0 and 1 carry b, row 2 starts at zero,
  // and all three hold the solution afterwards.
  const unsigned ldb = std::max(m, n);
  const unsigned minmn = std::min(m, n);

  DBlock a(m * n);
  columnMajorCopy(A.data(), m, n, a.ptr());
  DBlock rhs(ldb * nrhs);
  std::fill_n(rhs.ptr(), std::size_t(ldb) * nrhs, 0.0);
  for (unsigned j = 0; j < nrhs; ++j)
    for (unsigned i = 0; i < m; ++i)
      rhs.ptr()[std::size_t(j) * ldb + i] = b[std::size_t(i) * nrhs + j];

  int info = 0;
  // Stays 0 for gels, which reports no rank; the other three drivers set it.
  int rank = 0;
  double query = 0.0;
  const int im = asLapackInt(m), in = asLapackInt(n), inrhs = asLapackInt(nrhs),
            ildb = asLapackInt(ldb);
  switch (d) {
  case Driver::gels: {
    // A length of -1 makes this a workspace query: a and rhs stay intact for the real call, and
    // the size comes back as a double. The other cases follow the same two-step pattern.
    gels('N', im, in, inrhs, a.ptr(), im, rhs.ptr(), ildb, &query, -1, info);
    DBlock work(static_cast<unsigned>(static_cast<int>(query)));
    gels('N', im, in, inrhs, a.ptr(), im, rhs.ptr(), ildb, work.ptr(), static_cast<int>(query),
         info);
    break;
  }
  case Driver::gelsy: {
    IBlock jpvt(n);
    // Zero marks every column as free to be pivoted; left unset, the entries could pin arbitrary
    // columns.
    std::fill_n(jpvt.ptr(), n, 0);
    gelsy(im, in, inrhs, a.ptr(), im, rhs.ptr(), ildb, jpvt.ptr(), rcond, rank, &query, -1, info);
    DBlock work(static_cast<unsigned>(static_cast<int>(query)));
    gelsy(im, in, inrhs, a.ptr(), im, rhs.ptr(), ildb, jpvt.ptr(), rcond, rank, work.ptr(),
          static_cast<int>(query), info);
    break;
  }
  case Driver::gelss: {
    DBlock s(minmn);
    gelss(im, in, inrhs, a.ptr(), im, rhs.ptr(), ildb, s.ptr(), rcond, rank, &query, -1, info);
    DBlock work(static_cast<unsigned>(static_cast<int>(query)));
    gelss(im, in, inrhs, a.ptr(), im, rhs.ptr(), ildb, s.ptr(), rcond, rank, work.ptr(),
          static_cast<int>(query), info);
    break;
  }
  case Driver::gelsd: {
    DBlock s(minmn);
    // Query 9 returns the largest subproblem size at the bottom of the divide-and-conquer tree.
    // iwork is sized from it beforehand, since it must already be passed to the workspace query.
    const int smlsiz = ilaenv(9, "DGELSD", " ", 0, 0, 0, 0);
    IBlock iwork(static_cast<unsigned>(gelsdIntegerWorkSize(asLapackInt(minmn), smlsiz)));
    gelsd(im, in, inrhs, a.ptr(), im, rhs.ptr(), ildb, s.ptr(), rcond, rank, &query, -1,
          iwork.ptr(), info);
    DBlock work(static_cast<unsigned>(static_cast<int>(query)));
    gelsd(im, in, inrhs, a.ptr(), im, rhs.ptr(), ildb, s.ptr(), rcond, rank, work.ptr(),
          static_cast<int>(query), iwork.ptr(), info);
    break;
  }
  }
  // Only the first n rows of each column are the solution; for m > n the rest holds residual
  // information and is dropped. The copy precedes the check, so x is overwritten even when the
  // next call throws.
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < nrhs; ++j)
      x[std::size_t(i) * nrhs + j] = rhs.ptr()[std::size_t(j) * ldb + i];
  checkLeastSquaresInfo(d, info);
  return rank;
}

// x must already have one entry per column of A, because the solvers do not resize it.
void checkVectorForm(const dMatrix& A, const dVector& b, const dVector& x)
{
  PK_NUM_REQUIRE(A.rows() == b.dim());
  PK_NUM_REQUIRE(A.cols() == x.dim());
}

void checkMatrixForm(const dMatrix& A, const dMatrix& B, const dMatrix& X)
{
  PK_NUM_REQUIRE(A.rows() == B.rows());
  PK_NUM_REQUIRE(A.cols() == X.rows());
  PK_NUM_REQUIRE(X.cols() == B.cols());
}

int solveVector(Driver d, const dMatrix& A, const dVector& b, dVector& x, double rcond)
{
  checkVectorForm(A, b, x);
  DProxy px(x);
  // A vector is the case nrhs = 1, where the row-major index i * nrhs + j is simply i.
  return solve(d, A, b.data(), 1, px.ptr(), rcond);
}

int solveMatrix(Driver d, const dMatrix& A, const dMatrix& B, dMatrix& X, double rcond)
{
  checkMatrixForm(A, B, X);
  DProxy px(X);
  return solve(d, A, B.data(), B.cols(), px.ptr(), rcond);
}

// DGESDD with its workspace query; a is destroyed.
int callGesdd(char jobz, int m, int n, double* a, int lda, double* s, double* u, int ldu,
              double* vt, int ldvt)
{
  // DGESDD needs 8 * min(m, n) integers whatever jobz is, and its workspace query does not report
  // this figure.
  IBlock iwork(8 * static_cast<unsigned>(std::min(m, n)));
  int info = 0;
  double query = 0.0;
  gesdd(jobz, m, n, a, lda, s, u, ldu, vt, ldvt, &query, -1, iwork.ptr(), info);
  DBlock work(static_cast<unsigned>(static_cast<int>(query)));
  gesdd(jobz, m, n, a, lda, s, u, ldu, vt, ldvt, work.ptr(), static_cast<int>(query), iwork.ptr(),
        info);
  return info;
}

// Full SVD of a row-major m x n array into aligned row-major U, s and Vt.
int fullSvd(const double* A, unsigned m, unsigned n, double* u, double* s, double* vt)
{
  DBlock a(m * n);
  columnMajorCopy(A, m, n, a.ptr());
  // Job 'A' asks for the complete m x m U and n x n Vt, which is why both can be transposed in
  // place. The max with 1 keeps the leading dimensions legal for an empty matrix. s receives
  // min(m, n) values in descending order.
  const int info =
      callGesdd('A', asLapackInt(m), asLapackInt(n), a.ptr(), asLapackInt(std::max(m, 1u)), s, u,
                asLapackInt(std::max(m, 1u)), vt, asLapackInt(std::max(n, 1u)));
  transposeSquareInPlace(u, m);
  transposeSquareInPlace(vt, n);
  return info;
}

// Works in aligned stack buffers, so the small matrices need no particular alignment of their own.
// The return value is 0 whenever it returns, since failures throw.
template <unsigned N, class M, class V> int fixedSvd(const M& A, M& U, V& D, M& Vt)
{
  alignas(16) double u[N * N];
  alignas(16) double s[N];
  alignas(16) double vt[N * N];
  const int info = fullSvd(A.data(), N, N, u, s, vt);
  std::copy_n(u, N * N, U.data());
  std::copy_n(s, N, D.data());
  std::copy_n(vt, N * N, Vt.data());
  checkSvdInfo(info);
  return 0;
}

} // namespace

void gels(const dMatrix& A, const dVector& b, dVector& x)
{
  // The 0.0 is a placeholder, as the gels branch does not read rcond. The returned rank is
  // dropped: a rank-deficient A is reported by exception.
  solveVector(Driver::gels, A, b, x, 0.0);
}

void gels(const dMatrix& A, const dMatrix& B, dMatrix& X)
{
  solveMatrix(Driver::gels, A, B, X, 0.0);
}

// Uses a complete orthogonal factorisation with column pivoting and returns the effective rank.
// rcond bounds the condition of the leading triangular block that counts towards it, so a
// rank-deficient A gives the minimum-norm solution instead of an exception.
int gelsy(const dMatrix& A, const dVector& b, dVector& x, double rcond)
{
  return solveVector(Driver::gelsy, A, b, x, rcond);
}

int gelsy(const dMatrix& A, const dMatrix& B, dMatrix& X, double rcond)
{
  return solveMatrix(Driver::gelsy, A, B, X, rcond);
}

// Uses the singular value decomposition: singular values up to rcond times the largest count as
// zero, and a negative rcond selects machine precision. The result is the number of values kept.
int gelss(const dMatrix& A, const dVector& b, dVector& x, double rcond)
{
  return solveVector(Driver::gelss, A, b, x, rcond);
}

int gelss(const dMatrix& A, const dMatrix& B, dMatrix& X, double rcond)
{
  return solveMatrix(Driver::gelss, A, B, X, rcond);
}

// Same rcond rule and result as gelss, but by divide and conquer, which is usually faster on large
// systems and needs the extra integer workspace.
int gelsd(const dMatrix& A, const dVector& b, dVector& x, double rcond)
{
  return solveVector(Driver::gelsd, A, b, x, rcond);
}

int gelsd(const dMatrix& A, const dMatrix& B, dMatrix& X, double rcond)
{
  return solveMatrix(Driver::gelsd, A, B, X, rcond);
}

int gesdd(const dMatrix& A, dMatrix& U, dVector& D, dMatrix& Vt)
{
  PK_NUM_REQUIRE(U.square());
  PK_NUM_REQUIRE(Vt.square());
  PK_NUM_REQUIRE(A.rows() == U.rows());
  PK_NUM_REQUIRE(A.cols() == Vt.cols());
  PK_NUM_REQUIRE(D.size() == static_cast<std::size_t>(std::min(A.rows(), A.cols())));
  int info = 0;
  {
    // The inner scope ends the proxies' lifetime before checkSvdInfo can throw.
    DProxy pd(D);
    DProxy pu(U);
    DProxy pvt(Vt);
    info = fullSvd(A.data(), A.rows(), A.cols(), pu.ptr(), pd.ptr(), pvt.ptr());
  }
  checkSvdInfo(info);
  return 0;
}

int gesdd(const dMatrix& A, dVector& D, dMatrix& Vt)
{
  PK_NUM_REQUIRE(Vt.square());
  PK_NUM_REQUIRE(A.cols() == Vt.cols());
  PK_NUM_REQUIRE(D.size() == static_cast<size_t>(std::min(A.rows(), A.cols())));
  const unsigned m = A.rows();
  const unsigned n = A.cols();
  // With job 'O' LAPACK returns Vt separately only when m >= n; for a wide matrix it would put Vt
  // into a and write U to the null pointer passed below. A 2 x 3 matrix therefore takes the full
  // decomposition with a scratch 2 x 2 U.
  if (m < n) {
    dMatrix U(m, m);
    return gesdd(A, U, D, Vt);
  }
  int info = 0;
  {
    DProxy pd(D);
    DProxy pvt(Vt);
    DBlock a(m * n);
    columnMajorCopy(A.data(), m, n, a.ptr());
    // Job 'O' writes the first n columns of U over a, which is discarded, so no m x m array is
    // needed. That saves much memory for tall matrices.
    info = callGesdd('O', asLapackInt(m), asLapackInt(n), a.ptr(), asLapackInt(std::max(m, 1u)),
                     pd.ptr(), nullptr, asLapackInt(std::max(m, 1u)), pvt.ptr(),
                     asLapackInt(std::max(n, 1u)));
    transposeSquareInPlace(pvt.ptr(), n);
  }
  checkSvdInfo(info);
  return 0;
}

int gesdd(const dMatrix& A, dVector& D)
{
  PK_NUM_REQUIRE(D.size() == static_cast<size_t>(std::min(A.rows(), A.cols())));
  const unsigned m = A.rows();
  const unsigned n = A.cols();
  int info = 0;
  {
    DProxy pd(D);
    // The row-major storage read column-major is Aᵀ (n x m), whose singular
    // values are those of A.
    DBlock a(m * n);
    std::copy_n(A.data(), std::size_t(m) * n, a.ptr());
    // Rows and columns are swapped to match: a 2 x 3 matrix stored as 1 to 6 is read as 3 x 2 with
    // columns (1, 2, 3) and (4, 5, 6). Job 'N' computes no vectors, so null pointers with leading
    // dimension 1 suffice.
    info = callGesdd('N', asLapackInt(n), asLapackInt(m), a.ptr(), asLapackInt(std::max(n, 1u)),
                     pd.ptr(), nullptr, 1, nullptr, 1);
  }
  checkSvdInfo(info);
  return 0;
}

int gesdd(const ov::matrix::dMatrix3x3& A, ov::matrix::dMatrix3x3& U, ov::vector::dVector3& D,
          ov::matrix::dMatrix3x3& Vt)
{
  return fixedSvd<3>(A, U, D, Vt);
}

int gesdd(const ov::matrix::dMatrix2x2& A, ov::matrix::dMatrix2x2& U, ov::vector::dVector2& D,
          ov::matrix::dMatrix2x2& Vt)
{
  return fixedSvd<2>(A, U, D, Vt);
}

int gesdd(const ov::matrix::dMatrix3x3& A, ov::vector::dVector3& D)
{
  alignas(16) double a[9];
  alignas(16) double s[3];
  // Copied without reordering, since a transpose has the same singular values; the copy is still
  // needed because DGESDD destroys its input.
  std::copy_n(A.data(), 9, a);
  const int info = callGesdd('N', 3, 3, a, 3, s, nullptr, 1, nullptr, 1);
  std::copy_n(s, 3, D.data());
  checkSvdInfo(info);
  return 0;
}

} // namespace ov::lapack::detail
