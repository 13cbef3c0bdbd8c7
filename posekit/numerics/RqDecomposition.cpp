/*
 * Factors a 3x3 matrix as M = R * Q, with R upper triangular and Q orthogonal, through LAPACK's
 * dgerqf and dorgrq. The pointer overloads check alignment and forward to LAPACK; the matrix
 * overloads copy into aligned column-major storage, ask for the workspace size and then run.
 * rqDecomposition chains the two, handing the reflectors and tau left by gerqf to orgrq, which
 * builds Q from them.
 */
#include "posekit/numerics/RqDecomposition.h"
#include "posekit/numerics/detail/BlasThreads.h"

#include "posekit/numerics/MklAlignedMemoryBlock.h"
#include "posekit/numerics/detail/OlderContract.h"

#include <lapacke.h>

#include <string>

namespace mkl::lapack::detail {

namespace {

const char kAlignA[] = "reinterpret_cast<int>(a)%16 == 0";
const char kAlignTau[] = "reinterpret_cast<int>(tau)%16 == 0";
const char kAlignWork[] = "lwork == -1 || (lwork != -1 && reinterpret_cast<int>(work)%16 == 0)";

// A size query passes the address of a plain double, which need not be 16-byte aligned, so work is
// tested only for a real run.
void checkWork(const double* work, int lwork)
{
  if (!(lwork == -1 || ov::memory::isAligned16(work)))
    ::Debug::Private::raiseContractFailure("Precondition failure: ", kAlignWork, DEBUG_CODE_LOCATION);
}

[[noreturn]] void throwIllegalArgument(const char* message, int info)
{
  // LAPACK reports an illegal argument i as info = -i, so info = -4 yields the text 4.
  throw ::Debug::Error<mkl::LAPACKError>("LAPACKError", message, std::to_string(-info),
                                         DEBUG_CODE_LOCATION);
}

} // namespace

void gerqf(int m, int n, double* a, int lda, double* tau, double* work, int lwork, int& info)
{
  PK_OLD_REQUIRE_ALIGNED(a, kAlignA);
  PK_OLD_REQUIRE_ALIGNED(tau, kAlignTau);
  checkWork(work, lwork);
  ov::blas::detail::useCallingThread();
  LAPACK_dgerqf(&m, &n, a, &lda, tau, work, &lwork, &info);
}

void orgrq(int m, int n, int k, double* a, int lda, const double* tau, double* work, int lwork,
           int& info)
{
  PK_OLD_REQUIRE_ALIGNED(a, kAlignA);
  PK_OLD_REQUIRE_ALIGNED(tau, kAlignTau);
  checkWork(work, lwork);
  ov::blas::detail::useCallingThread();
  LAPACK_dorgrq(&m, &n, &k, a, &lda, tau, work, &lwork, &info);
}

void gerqf(const ov::matrix::dMatrix3x3& M, ov::matrix::dMatrix3x3& R, ov::matrix::dMatrix3x3& A,
           std::vector<double>& tau)
{
  mkl::AlignedColumnMajorMatrix<double, 16> a(M);
  // One scalar per reflector, min(3, 3) = 3; sized before the proxy is built on the vector.
  tau.resize(3);
  {
    mkl::AlignedMemoryBlockProxy<double, 16> tauProxy(tau);
    double query = 0.0;
    int info = 0;
    // With lwork = -1 LAPACK computes nothing but the best workspace size, which it stores in
    // query as a double.
    gerqf(3, 3, a.getDataPointer(), 3, tauProxy.getDataPointer(), &query, -1, info);
    if (info < 0)
      throwIllegalArgument("mkl::lapack::gerqf : Argument has illegal value, argument number:", info);
    const int lwork = int(query);
    mkl::AlignedMemoryBlock<double, 16> work(std::size_t(lwork > 0 ? lwork : 1));
    gerqf(3, 3, a.getDataPointer(), 3, tauProxy.getDataPointer(), work.getDataPointer(), lwork, info);
    if (info < 0)
      throwIllegalArgument("mkl::lapack::gerqf : Argument has illegal value, argument number:", info);
  }
  // A keeps the whole output, with R on and above the diagonal and reflector data below it. orgrq
  // needs that data, so only the copy in R is cleared.
  a.copyTo(A);
  R = A;
  for (unsigned i = 1; i < 3; ++i)
    for (unsigned j = 0; j < i; ++j)
      R(i, j) = 0.0;
}

void orgrq(const ov::matrix::dMatrix3x3& A, const std::vector<double>& tau,
           ov::matrix::dMatrix3x3& Q)
{
  mkl::AlignedColumnMajorMatrix<double, 16> a(A);
  mkl::ConstAlignedMemoryBlockProxy<double, 16> tauProxy(tau);
  // The number of reflectors that make up Q; it must match the factorisation that produced A.
  const int k = int(tau.size());
  double query = 0.0;
  int info = 0;
  orgrq(3, 3, k, a.getDataPointer(), 3, tauProxy.getDataPointer(), &query, -1, info);
  if (info < 0)
    throwIllegalArgument("mkl::lapack::orgrq : Argument has illegal value, argument number:", info);
  const int lwork = int(query);
  mkl::AlignedMemoryBlock<double, 16> work(std::size_t(lwork > 0 ? lwork : 1));
  orgrq(3, 3, k, a.getDataPointer(), 3, tauProxy.getDataPointer(), work.getDataPointer(), lwork,
        info);
  if (info < 0)
    throwIllegalArgument("mkl::lapack::orgrq : Argument has illegal value, argument number:", info);
  a.copyTo(Q);
}

} // namespace mkl::lapack::detail

namespace LinalgPack::detail {

// LAPACK does not fix the signs on R's diagonal; a caller that needs them positive must negate
// columns of R together with the matching rows of Q. R is written before orgrq runs, so if that
// step throws, R has already changed.
void rqDecomposition(const ov::matrix::dMatrix3x3& M, ov::matrix::dMatrix3x3& R,
                     ov::matrix::dMatrix3x3& Q)
{
  try {
    ov::matrix::dMatrix3x3 factored;
    std::vector<double> tau;
    mkl::lapack::detail::gerqf(M, R, factored, tau);
    mkl::lapack::detail::orgrq(factored, tau, Q);
  } catch (const ::Debug::Error<mkl::LAPACKError>& error) {
    // Callers get the error type of this library layer, with the LAPACK error's trace text kept as
    // the cause.
    throw ::Debug::Error<LinalgPack::LinalgError>(
        "LinalgError", "mkl::linalg::rqDecomposition : Cannot decompose RQ due to ",
        error.traceText(), DEBUG_CODE_LOCATION);
  }
}

} // namespace LinalgPack::detail
