/*
 * Runs matrix and vector products, symmetric rank-k updates and scaling through CBLAS. The
 * overloads on matrix and vector types check dimensions, wrap their operands in alignment proxies
 * and call the raw-pointer overloads, which require aligned pointers, call useCallingThread() and
 * then enter cblas. Results reach the caller's object at the latest when its writable proxy is
 * destroyed, so proxy lifetime matters wherever the result is used again in the same function.
 * Storage is row-major (101), so the leading dimension is the stored column count, transposed or
 * not.
 */
#include "posekit/numerics/BlasAdaptor.h"
#include "posekit/numerics/detail/BlasThreads.h"

#include "posekit/numerics/AlignedMemoryBlock.h"
#include "posekit/numerics/detail/LinalgSupport.h"

#include <cblas.h>

namespace ov::blas::detail {

using ov::linalg::detail::cblasTranspose;
using ov::matrix::dMatrix;
using ov::matrix::dMatrix2x2;
using ov::matrix::fMatrix;
using ov::vector::dVector;
using DProxy = ov::memory::AlignedMemoryBlockProxy<double, 16>;
using DConstProxy = ov::memory::ConstAlignedMemoryBlockProxy<double, 16>;
using FProxy = ov::memory::AlignedMemoryBlockProxy<float, 16>;
using FConstProxy = ov::memory::ConstAlignedMemoryBlockProxy<float, 16>;

namespace {

CBLAS_ORDER order(int o)
{
  return static_cast<CBLAS_ORDER>(o);
}
CBLAS_TRANSPOSE trans(int t)
{
  return static_cast<CBLAS_TRANSPOSE>(t);
}
CBLAS_UPLO uplo(int u)
{
  return static_cast<CBLAS_UPLO>(u);
}
// Dimensions are unsigned in the matrix types but int in CBLAS, so they have to fit in an int.
int asBlasInt(unsigned v)
{
  return static_cast<int>(v);
}

// Mirrors the upper triangle of a row-major n x n block into the lower one.
template <class T> void mirrorUpper(T* c, unsigned n)
{
  // Row 0 has nothing below the diagonal. For n = 3 the copies are c[3] = c[1], c[6] = c[2] and
  // c[7] = c[5].
  for (unsigned i = 1; i < n; ++i)
    for (unsigned j = 0; j < i; ++j)
      c[i * n + j] = c[j * n + i];
}

// Takes plain counts so that the dynamic and the fixed 2x2 result share it; the texts name the
// matrices in the failure message. Any value other than 111 counts as transposed. Example: A 5x3
// transposed times B 5x4 needs equal row counts, 5 and 5, and a 3x4 C.
void checkGemm(int transA, int transB, unsigned aRows, unsigned aCols, unsigned bRows,
               unsigned bCols, unsigned cRows, unsigned cCols)
{
  const bool ta = transA != 111;
  const bool tb = transB != 111;
  if (!ta && !tb) {
    PK_NUM_REQUIRE_TEXT(aCols == bRows, "A.cols() == B.rows()");
    PK_NUM_REQUIRE_TEXT(aRows == cRows, "A.rows() == C.rows()");
    PK_NUM_REQUIRE_TEXT(bCols == cCols, "B.cols() == C.cols()");
  } else if (!ta && tb) {
    PK_NUM_REQUIRE_TEXT(aCols == bCols, "A.cols() == B.cols()");
    PK_NUM_REQUIRE_TEXT(aRows == cRows, "A.rows() == C.rows()");
    PK_NUM_REQUIRE_TEXT(bRows == cCols, "B.rows() == C.cols()");
  } else if (ta && !tb) {
    PK_NUM_REQUIRE_TEXT(aRows == bRows, "A.rows() == B.rows()");
    PK_NUM_REQUIRE_TEXT(aCols == cRows, "A.cols() == C.rows()");
    PK_NUM_REQUIRE_TEXT(bCols == cCols, "B.cols() == C.cols()");
  } else {
    PK_NUM_REQUIRE_TEXT(aRows == bCols, "A.rows() == B.cols()");
    PK_NUM_REQUIRE_TEXT(aCols == cRows, "A.cols() == C.rows()");
    PK_NUM_REQUIRE_TEXT(bRows == cCols, "B.rows() == C.cols()");
  }
}

} // namespace

// Here m and n are the rows and columns of A as stored, even when t asks for the transpose. X and
// Y must not overlap, as BLAS requires.
void gemv(int o, int t, int m, int n, double alpha, const double* A, int lda, const double* X,
          int incX, double beta, double* Y, int incY)
{
  PK_LINALG_REQUIRE_ALIGNED(A, "A");
  PK_LINALG_REQUIRE_ALIGNED(X, "X");
  PK_LINALG_REQUIRE_ALIGNED(Y, "Y");
  ov::blas::detail::useCallingThread();
  cblas_dgemv(order(o), trans(cblasTranspose(t)), m, n, alpha, A, lda, X, incX, beta, Y, incY);
}

void gemm(int o, int transA, int transB, int m, int n, int k, double alpha, const double* A,
          int lda, const double* B, int ldb, double beta, double* C, int ldc)
{
  PK_LINALG_REQUIRE_ALIGNED(A, "A");
  PK_LINALG_REQUIRE_ALIGNED(B, "B");
  PK_LINALG_REQUIRE_ALIGNED(C, "C");
  ov::blas::detail::useCallingThread();
  cblas_dgemm(order(o), trans(cblasTranspose(transA)), trans(cblasTranspose(transB)), m, n, k,
              alpha, A, lda, B, ldb, beta, C, ldc);
}

// Only the triangle chosen by u is read and written; the other half of C keeps its old content.
void syrk(int o, int u, int t, int n, int k, float alpha, const float* A, int lda, float beta,
          float* C, int ldc)
{
  PK_LINALG_REQUIRE_ALIGNED(A, "A");
  PK_LINALG_REQUIRE_ALIGNED(C, "C");
  ov::blas::detail::useCallingThread();
  cblas_ssyrk(order(o), uplo(u), trans(cblasTranspose(t)), n, k, alpha, A, lda, beta, C, ldc);
}

void syrk(int o, int u, int t, int n, int k, double alpha, const double* A, int lda, double beta,
          double* C, int ldc)
{
  PK_LINALG_REQUIRE_ALIGNED(A, "A");
  PK_LINALG_REQUIRE_ALIGNED(C, "C");
  ov::blas::detail::useCallingThread();
  cblas_dsyrk(order(o), uplo(u), trans(cblasTranspose(t)), n, k, alpha, A, lda, beta, C, ldc);
}

void scal(int n, double alpha, double* X, int incX)
{
  PK_LINALG_REQUIRE_ALIGNED(X, "X");
  ov::blas::detail::useCallingThread();
  cblas_dscal(n, alpha, X, incX);
}

void gemv(int t, double alpha, const dMatrix& A, const dVector& x, double beta, dVector& y)
{
  // With 111 x runs along the columns of A and y along its rows; otherwise they swap roles.
  if (t == 111) {
    PK_NUM_REQUIRE(x.dim() == A.cols());
    PK_NUM_REQUIRE(y.dim() == A.rows());
  } else {
    PK_NUM_REQUIRE(x.dim() == A.rows());
    PK_NUM_REQUIRE(y.dim() == A.cols());
  }
  // The proxies come after the checks, so a mismatch fails before any copy is made. Matching
  // dimensions of 0 still fail here, because an empty dynamic object has a null block.
  DConstProxy pa(A);
  DConstProxy px(x);
  DProxy py(y);
  gemv(101, t, asBlasInt(A.rows()), asBlasInt(A.cols()), alpha, pa.ptr(), asBlasInt(A.cols()),
       px.ptr(), 1, beta, py.ptr(), 1);
}

void gemv(double alpha, const dMatrix& A, const dVector& x, double beta, dVector& y)
{
  gemv(111, alpha, A, x, beta, y);
}

void gemm(int transA, int transB, double alpha, const dMatrix& A, const dMatrix& B, double beta,
          dMatrix& C)
{
  checkGemm(transA, transB, A.rows(), A.cols(), B.rows(), B.cols(), C.rows(), C.cols());
  // k is the dimension summed over, shared by both factors after transposition. For a 5x3 A it is
  // 3 as stored and 5 when transposed.
  const int k = transA == 111 ? asBlasInt(A.cols()) : asBlasInt(A.rows());
  DConstProxy pa(A);
  DConstProxy pb(B);
  DProxy pc(C);
  gemm(101, transA, transB, asBlasInt(C.rows()), asBlasInt(C.cols()), k, alpha, pa.ptr(),
       asBlasInt(A.cols()), pb.ptr(), asBlasInt(B.cols()), beta, pc.ptr(), asBlasInt(C.cols()));
}

void gemm(int transA, int transB, double alpha, const dMatrix& A, const dMatrix& B, double beta,
          dMatrix2x2& C)
{
  checkGemm(transA, transB, A.rows(), A.cols(), B.rows(), B.cols(), 2, 2);
  const int k = transA == 111 ? asBlasInt(A.cols()) : asBlasInt(A.rows());
  DConstProxy pa(A);
  DConstProxy pb(B);
  // The inline storage of the 2x2 matrix may be unaligned; the proxy then works on a copy and
  // writes it back on return.
  DProxy pc(C);
  gemm(101, transA, transB, 2, 2, k, alpha, pa.ptr(), asBlasInt(A.cols()), pb.ptr(),
       asBlasInt(B.cols()), beta, pc.ptr(), 2);
}

namespace {

// Shared by the float and double overloads; the type of alpha and the pointers selects the
// matching raw syrk.
template <class T, class M, class Proxy, class ConstProxy>
void syrkDynamic(int t, T alpha, const M& A, T beta, M& C, bool fill)
{
  // C has to be square with the order of the product: A.rows() for A * A^T, A.cols() for A^T * A.
  // The other dimension of A becomes k.
  PK_NUM_REQUIRE(C.square());
  int k = 0;
  if (t == 111) {
    PK_NUM_REQUIRE(A.rows() == C.rows());
    k = asBlasInt(A.cols());
  } else {
    PK_NUM_REQUIRE(A.cols() == C.rows());
    k = asBlasInt(A.rows());
  }
  {
    // The inner scope ends the proxies before the mirroring. With a copy still alive, mirrorUpper
    // would read old values from C, and the later write-back would overwrite the lower triangle it
    // had filled.
    ConstProxy pa(A);
    Proxy pc(C);
    syrk(101, 121, t, asBlasInt(C.cols()), k, alpha, pa.ptr(), asBlasInt(A.cols()), beta, pc.ptr(),
         asBlasInt(C.cols()));
  }
  // Without fill the lower triangle is left as it was before the call, so callers may use only the
  // upper one.
  if (fill)
    mirrorUpper(C.data(), C.rows());
}

} // namespace

void syrk(int t, float alpha, const fMatrix& A, float beta, fMatrix& C, bool fill)
{
  syrkDynamic<float, fMatrix, FProxy, FConstProxy>(t, alpha, A, beta, C, fill);
}

void syrk(int t, double alpha, const dMatrix& A, double beta, dMatrix& C, bool fill)
{
  syrkDynamic<double, dMatrix, DProxy, DConstProxy>(t, alpha, A, beta, C, fill);
}

void syrk(int t, double alpha, const dMatrix& A, double beta, dMatrix2x2& C, bool fill)
{
  int k = 0;
  if (t == 111) {
    PK_NUM_REQUIRE_TEXT(A.rows() == 2, "A.rows() == C.rows()");
    k = asBlasInt(A.cols());
  } else {
    PK_NUM_REQUIRE_TEXT(A.cols() == 2, "A.cols() == C.rows()");
    k = asBlasInt(A.rows());
  }
  {
    // Scoped as in syrkDynamic: C(0, 1) is current only after the proxy has written back.
    DConstProxy pa(A);
    DProxy pc(C);
    syrk(101, 121, t, 2, k, alpha, pa.ptr(), asBlasInt(A.cols()), beta, pc.ptr(), 2);
  }
  if (fill)
    C(1, 0) = C(0, 1);
}

// C becomes alpha * A^T * A + beta * C as a full symmetric matrix. The old C enters through its
// upper triangle alone, and its lower half is overwritten.
void syrkTransposed(double alpha, const dMatrix& A, double beta, dMatrix& C)
{
  syrk(112, alpha, A, beta, C, true);
}

void syrkNotTransposed(double alpha, const dMatrix& A, double beta, dMatrix& C)
{
  syrk(111, alpha, A, beta, C, true);
}

void scal(double alpha, dVector& x)
{
  // An empty vector fails in the proxy instead of being a no-op.
  DProxy px(x);
  scal(asBlasInt(x.size()), alpha, px.ptr(), 1);
}

void scal(double alpha, ov::vector::dVector2& x)
{
  DProxy px(x);
  scal(2, alpha, px.ptr(), 1);
}

void scal(double alpha, ov::vector::dVector3& x)
{
  DProxy px(x);
  scal(3, alpha, px.ptr(), 1);
}

void scal(double alpha, dMatrix2x2& x)
{
  DProxy px(x);
  // Scaling treats each element alike, so the matrix is passed as 4 consecutive values.
  scal(4, alpha, px.ptr(), 1);
}

} // namespace ov::blas::detail
