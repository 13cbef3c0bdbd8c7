/*
 * Computes eigenvalues, and for symmetric matrices also eigenvectors, through LAPACK. The pointer
 * forms check their arrays and make one LAPACK call; the matrix forms check dimensions, provide
 * workspace and turn a nonzero info into an exception. The functions in ov::linalg::detail sit on
 * top, pass a LapackException to rethrowAsLinearAlgebra and put the results in descending order.
 * Each computation first asks LAPACK for its workspace sizes and then runs with buffers of that
 * size.
 */
#include "posekit/numerics/EigenSystem.h"
#include "posekit/numerics/detail/BlasThreads.h"

#include "posekit/foundation/LapackException.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/numerics/AlignedMemoryBlock.h"
#include "posekit/numerics/detail/LinalgSupport.h"

#include <lapack.h>

#include <algorithm>
#include <string>

namespace ov::lapack::detail {

using ov::linalg::detail::throwLapack;
using ov::matrix::dMatrix;
using ov::matrix::fMatrix;
using ov::vector::dVector;
using ov::vector::fVector;
template <class T> using Block = ov::memory::AlignedMemoryBlock<T, 16>;
template <class T> using Proxy = ov::memory::AlignedMemoryBlockProxy<T, 16>;

// The checks refer to the parameters by name, so both syevr overloads below must keep these names.
#define PK_SYEVR_REQUIRE_ARRAYS()                                                                  \
  PK_LINALG_REQUIRE_ALIGNED(a, "a");                                                               \
  PK_LINALG_REQUIRE_ALIGNED(w, "w");                                                               \
  PK_LINALG_REQUIRE_ALIGNED(z, "z");                                                               \
  PK_LINALG_REQUIRE_ALIGNED(isuppz, "isuppz");                                                     \
  PK_LINALG_REQUIRE_WORK(work, lwork, "work", "lwork");                                            \
  PK_LINALG_REQUIRE_WORK(iwork, liwork, "iwork", "liwork")

// Leaves info for the caller to judge. With lwork and liwork of -1 LAPACK only stores the
// workspace sizes in work[0] and iwork[0].
void syevr(char jobz, char range, char uplo, int n, double* a, int lda, double vl, double vu,
           int il, int iu, double abstol, int& m, double* w, double* z, int ldz, int* isuppz,
           double* work, int lwork, int* iwork, int liwork, int& info)
{
  PK_SYEVR_REQUIRE_ARRAYS();
  ov::blas::detail::useCallingThread();
  LAPACK_dsyevr(&jobz, &range, &uplo, &n, a, &lda, &vl, &vu, &il, &iu, &abstol, &m, w, z, &ldz,
                isuppz, work, &lwork, iwork, &liwork, &info);
}

void syevr(char jobz, char range, char uplo, int n, float* a, int lda, float vl, float vu, int il,
           int iu, float abstol, int& m, float* w, float* z, int ldz, int* isuppz, float* work,
           int lwork, int* iwork, int liwork, int& info)
{
  PK_SYEVR_REQUIRE_ARRAYS();
  ov::blas::detail::useCallingThread();
  LAPACK_ssyevr(&jobz, &range, &uplo, &n, a, &lda, &vl, &vu, &il, &iu, &abstol, &m, w, z, &ldz,
                isuppz, work, &lwork, iwork, &liwork, &info);
}

#undef PK_SYEVR_REQUIRE_ARRAYS

void geevx(char balanc, char jobvl, char jobvr, char sense, int n, double* a, int lda, double* wr,
           double* wi, double* vl, int ldvl, double* vr, int ldvr, int& ilo, int& ihi,
           double* scale, double& abnrm, double* rconde, double* rcondv, double* work, int lwork,
           int* iwork, int& info)
{
  PK_LINALG_REQUIRE_ALIGNED(a, "a");
  PK_LINALG_REQUIRE_ALIGNED(wr, "wr");
  PK_LINALG_REQUIRE_ALIGNED(wi, "wi");
  PK_LINALG_REQUIRE_ALIGNED(vl, "vl");
  PK_LINALG_REQUIRE_ALIGNED(vr, "vr");
  PK_LINALG_REQUIRE_ALIGNED(scale, "scale");
  PK_LINALG_REQUIRE_ALIGNED(rconde, "rconde");
  PK_LINALG_REQUIRE_ALIGNED(rcondv, "rcondv");
  PK_LINALG_REQUIRE_WORK(work, lwork, "work", "lwork");
  PK_LINALG_REQUIRE_ALIGNED(iwork, "iwork");
  ov::blas::detail::useCallingThread();
  LAPACK_dgeevx(&balanc, &jobvl, &jobvr, &sense, &n, a, &lda, wr, wi, vl, &ldvl, vr, &ldvr, &ilo,
                &ihi, scale, &abnrm, rconde, rcondv, work, &lwork, iwork, &info);
}

namespace {

// LAPACK reports a bad argument as minus its position, so info = -6 becomes "6th argument"; a
// positive value means the computation itself failed.
void checkSyevrInfo(int info)
{
  if (info < 0)
    throwLapack("lapack::syevr : " + std::to_string(-info) + "th argument has illegal value.",
                OV_SOURCE_LOCATION());
  if (info > 0)
    throwLapack("lapack::syevr : internal error", OV_SOURCE_LOCATION());
}

int asEigenInt(unsigned v)
{
  return static_cast<int>(v);
}

// Both calls of xSYEVR (query, then the real call) over aligned arrays.
template <class T> int callSyevr(char jobz, int n, T* a, T* w, T* z, int ldz)
{
  // LAPACK stores two support indices per eigenvector, hence 2n entries.
  Block<int> isuppz(2 * static_cast<unsigned>(n));
  int m = 0;
  int info = 0;
  T query = 0;
  int iquery = 0;
  // 'A' asks for all eigenvalues, so vl, vu, il and iu are ignored. 'U' is the upper triangle in
  // LAPACK's column-major view, which is the lower triangle of a row-major matrix: for n = 3,
  // LAPACK's element (0, 2) is a[6], the matrix's (2, 0). std::max(n, 1) is needed because LAPACK
  // rejects a leading dimension of 0.
  syevr(jobz, 'A', 'U', n, a, std::max(n, 1), T(0), T(0), 1, n, T(0), m, w, z, ldz, isuppz.ptr(),
        &query, -1, &iquery, -1, info);
  if (info != 0)
    return info;
  Block<T> work(static_cast<unsigned>(static_cast<int>(query)));
  Block<int> iwork(static_cast<unsigned>(iquery));
  syevr(jobz, 'A', 'U', n, a, std::max(n, 1), T(0), T(0), 1, n, T(0), m, w, z, ldz, isuppz.ptr(),
        work.ptr(), static_cast<int>(query), iwork.ptr(), iquery, info);
  return info;
}

} // namespace

// LAPACK overwrites A. It writes eigenvectors as columns in column-major order, so they appear as
// rows of the row-major Ut, row i belonging to D[i]. D is ascending at this level.
void syevr(dMatrix& A, dVector& D, dMatrix& Ut)
{
  PK_NUM_REQUIRE(A.square());
  PK_NUM_REQUIRE(D.dim() == A.cols());
  PK_NUM_REQUIRE_TEXT(Ut.rows() == A.rows() && Ut.cols() == A.cols(), "Ut.dim() == A.dim()");
  // info lives outside the inner scope so that the proxies are destroyed before checkSyevrInfo can
  // throw.
  int info = 0;
  {
    Proxy<double> pa(A);
    Proxy<double> pd(D);
    Proxy<double> put(Ut);
    const int n = asEigenInt(A.rows());
    info = callSyevr<double>('V', n, pa.ptr(), pd.ptr(), put.ptr(), std::max(n, 1));
  }
  checkSyevrInfo(info);
}

void syevr(fMatrix& A, fVector& D)
{
  PK_NUM_REQUIRE(A.square());
  PK_NUM_REQUIRE(D.dim() == A.cols());
  int info = 0;
  {
    Proxy<float> pa(A);
    Proxy<float> pd(D);
    // No eigenvectors are wanted, so z is null, but LAPACK still demands an ldz of at least 1.
    info = callSyevr<float>('N', asEigenInt(A.rows()), pa.ptr(), pd.ptr(), nullptr, 1);
  }
  checkSyevrInfo(info);
}

void geevx(const dMatrix& A, std::vector<std::complex<double>>& eigenvalues)
{
  PK_NUM_REQUIRE(A.square());
  const unsigned n = A.rows();
  const int in = asEigenInt(n);
  const int lda = std::max(in, 1);
  // The copy is LAPACK's view of Aᵀ, which has the same eigenvalues.
  Block<double> a(n * n);
  // LAPACK overwrites its input, and A has to stay unchanged.
  std::copy_n(A.data(), std::size_t(n) * n, a.ptr());
  Block<double> wr(n), wi(n), scale(n), rconde(n), rcondv(n);
  int ilo = 0, ihi = 0, info = 0;
  double abnrm = 0.0;
  double query = 0.0;
  // 'B' balances the matrix by permuting and scaling. The three 'N' switch off left and right
  // eigenvectors and condition numbers, so LAPACK does not use vl, vr and iwork, and they can be
  // null.
  geevx('B', 'N', 'N', 'N', in, a.ptr(), lda, wr.ptr(), wi.ptr(), nullptr, 1, nullptr, 1, ilo, ihi,
        scale.ptr(), abnrm, rconde.ptr(), rcondv.ptr(), &query, -1, nullptr, info);
  if (info == 0) {
    Block<double> work(static_cast<unsigned>(static_cast<int>(query)));
    geevx('B', 'N', 'N', 'N', in, a.ptr(), lda, wr.ptr(), wi.ptr(), nullptr, 1, nullptr, 1, ilo,
          ihi, scale.ptr(), abnrm, rconde.ptr(), rcondv.ptr(), work.ptr(), static_cast<int>(query),
          nullptr, info);
  }
  if (info < 0)
    throwLapack("ov::lapack::geevx : " + std::to_string(-info) + "th argument has illegal value.",
                OV_SOURCE_LOCATION());
  if (info > 0)
    throwLapack("ov::lapack::geevx : interal error.", OV_SOURCE_LOCATION());
  // The vector is first touched after both checks, so a LAPACK error leaves its old content in
  // place.
  eigenvalues.resize(n);
  for (unsigned i = 0; i < n; ++i)
    eigenvalues[i] = {wr.ptr()[i], wi.ptr()[i]};
}

} // namespace ov::lapack::detail

namespace ov::linalg::detail {

void symmetricEigenDestructive(ov::matrix::dMatrix& A, ov::vector::dVector& D,
                               ov::matrix::dMatrix& Ut)
{
  try {
    ov::lapack::detail::syevr(A, D, Ut);
  } catch (const ov::lapack::LapackException& e) {
    rethrowAsLinearAlgebra(e, OV_SOURCE_LOCATION());
  }
  const unsigned n = D.dim();
  const unsigned cols = Ut.cols();
  // Swapping from both ends turns LAPACK's ascending order into a descending one, and the rows of
  // Ut move along so that row i still matches D[i]. For n = 3, (1, 4, 9) becomes (9, 4, 1) in one
  // swap and the middle row stays.
  for (unsigned i = 0; i < n / 2; ++i) {
    const unsigned j = n - 1 - i;
    std::swap(D[i], D[j]);
    for (unsigned c = 0; c < cols; ++c)
      std::swap(Ut(i, c), Ut(j, c));
  }
}

// The content of A is lost even though only eigenvalues are computed.
void symmetricEigenDestructiveEconomy(ov::matrix::fMatrix& A, ov::vector::fVector& D)
{
  try {
    ov::lapack::detail::syevr(A, D);
  } catch (const ov::lapack::LapackException& e) {
    rethrowAsLinearAlgebra(e, OV_SOURCE_LOCATION());
  }
  std::reverse(D.begin(), D.end());
}

void nonSymmetricEigen(const ov::matrix::dMatrix& A, std::vector<std::complex<double>>& eigenvalues)
{
  PK_NUM_REQUIRE(A.square());
  try {
    ov::lapack::detail::geevx(A, eigenvalues);
  } catch (const ov::lapack::LapackException& e) {
    rethrowAsLinearAlgebra(e, OV_SOURCE_LOCATION());
  }
  // Ordering by real part and then imaginary part gives a conjugate pair a fixed order: {1, 2-3i,
  // 2+3i} becomes {2+3i, 2-3i, 1}.
  std::sort(eigenvalues.begin(), eigenvalues.end(),
            [](const std::complex<double>& l, const std::complex<double>& r) {
              return l.real() > r.real() || (l.real() == r.real() && l.imag() > r.imag());
            });
}

} // namespace ov::linalg::detail
