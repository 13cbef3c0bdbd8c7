/*
 * Checks the matrix and vector wrappers over BLAS against plain loops and results worked out by
 * hand. The calls take CBLAS transpose codes: 111 means as stored, and the tests expect the other
 * codes used here to act as transposed. Besides the values, the tests pin the order and the text
 * of the dimension and alignment checks, the copying of misaligned operands, and the thread count
 * after a call.
 */
#include "posekit/numerics/BlasAdaptor.h"

#include "LinalgTestSupport.h"
#include "NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Declared by hand instead of through a BLAS header, so this test must be linked with OpenBLAS.
extern "C" int openblas_get_num_threads(void);

namespace blas_adaptor_test {

using namespace posekit::test;
using ov::matrix::dMatrix;
using ov::vector::dVector;

// Plain loops without BLAS, so that operands and expected results do not depend on the code under
// test.
dMatrix transposed(const dMatrix& a)
{
  dMatrix t(a.cols(), a.rows());
  for (unsigned i = 0; i < a.rows(); ++i)
    for (unsigned j = 0; j < a.cols(); ++j)
      t(j, i) = a(i, j);
  return t;
}

struct GemmCase
{
  const char* what;
  int transA, transB;
  // Tells whether the operand is stored transposed, so that the code passed to gemm turns it back.
  bool aTransposed, bTransposed;
};

TEST(BlasGemm, ComputesEveryTransposeCombinationAndMapsOtherCodesToTransposed)
{
  // 114 is "conjugate, no transpose" in CBLAS: passed through it would skip
  // the transpose that the dimension checks assumed.
  const GemmCase cases[] = {
      {"NN", 111, 111, false, false},      {"NT", 111, 112, false, true},
      {"TN", 112, 111, true, false},       {"TT", 112, 112, true, true},
      {"113 as T", 113, 111, true, false}, {"114 as T", 114, 111, true, false},
      {"0 as T", 111, 0, false, true},
  };
  Random rnd(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const dMatrix A0 = rnd.matrix(3, 4);
    const dMatrix B0 = rnd.matrix(4, 2);
    // Storing the operand transposed whenever its code transposes means that every case computes
    // the same thing, 2 A0 B0 + 0.5 C0, with A0 3x4 and B0 4x2.
    const dMatrix A = c.aTransposed ? transposed(A0) : A0;
    const dMatrix B = c.bTransposed ? transposed(B0) : B0;
    dMatrix C = rnd.matrix(3, 2);
    // gemm overwrites C, and the factor 0.5 brings the old values into the result, so they are
    // kept here.
    const dMatrix C0 = C;
    ov::blas::detail::gemm(c.transA, c.transB, 2.0, A, B, 0.5, C);
    dMatrix expected = product(A0, B0);
    for (unsigned i = 0; i < 6; ++i)
      expected.data()[i] = 2.0 * expected.data()[i] + 0.5 * C0.data()[i];
    EXPECT_LT(maxAbsDifference(C, expected), 1e-14);
  }
}

TEST(BlasGemm, ChecksDimensionsInOrderBeforeCalling)
{
  struct Case
  {
    // Both codes, then rows and columns of A, B and C. In the second case C is 3x3 where 2x2 is
    // needed, so two checks would fail, and the row check must speak first.
    int ta, tb;
    unsigned ar, ac, br, bc, cr, cc;
    const char* message;
  };
  const Case cases[] = {
      {111, 111, 2, 3, 4, 2, 2, 2, "A.cols() == B.rows()"},
      {111, 111, 2, 3, 3, 2, 3, 3, "A.rows() == C.rows()"},
      {111, 111, 2, 3, 3, 2, 2, 3, "B.cols() == C.cols()"},
      {111, 112, 2, 3, 2, 4, 2, 2, "A.cols() == B.cols()"},
      {111, 112, 2, 3, 4, 3, 2, 2, "B.rows() == C.cols()"},
      {112, 111, 3, 2, 4, 2, 2, 2, "A.rows() == B.rows()"},
      {112, 111, 3, 2, 3, 2, 3, 2, "A.cols() == C.rows()"},
      {112, 112, 3, 2, 2, 4, 2, 2, "A.rows() == B.cols()"},
      {112, 112, 3, 2, 5, 3, 2, 4, "B.rows() == C.cols()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    dMatrix A(c.ar, c.ac), B(c.br, c.bc), C(c.cr, c.cc);
    // The factor on C is 0, so any call that went through would replace the 7; finding it
    // unchanged shows that the check came first.
    C.fill(7.0);
    const Failure f = failureOf([&] { ov::blas::detail::gemm(c.ta, c.tb, 1.0, A, B, 0.0, C); });
    EXPECT_EQ(f.message, preconditionText(c.message));
    EXPECT_EQ(C(0, 0), 7.0);
  }
}

TEST(BlasGemm, FixedTwoByTwoResult)
{
  const dMatrix A = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
  const dMatrix B = matrixOf(2, 3, {1, 0, 1, 0, 1, 0});
  ov::matrix::dMatrix2x2 C;
  ov::blas::detail::gemm(111, 112, 1.0, A, B, 0.0, C);
  // A times B transposed: the row (1, 2, 3) gives 1 + 3 = 4 and 2, the row (4, 5, 6) gives 4 + 6 =
  // 10 and 5.
  EXPECT_EQ(C, ov::matrix::dMatrix2x2(4.0, 2.0, 10.0, 5.0));
  const Failure f = failureOf([&] { ov::blas::detail::gemm(111, 111, 1.0, A, A, 0.0, C); });
  EXPECT_EQ(f.message, preconditionText("A.cols() == B.rows()"));
}

TEST(BlasGemv, BothFormsAndTheirChecks)
{
  const dMatrix A = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
  dVector y = vectorOf({1, 1});
  ov::blas::detail::gemv(2.0, A, vectorOf({1, 0, -1}), 1.0, y);
  // A x is (1 - 3, 4 - 6) = (-2, -2); doubled and added to the old y of (1, 1) this gives -3
  // twice.
  EXPECT_EQ(y, vectorOf({-3, -3}));
  dVector z = vectorOf({0, 0, 0});
  ov::blas::detail::gemv(114, 1.0, A, vectorOf({1, 1}), 0.0, z);
  // Code 114 must act as transposed here as well: the sums of A's columns are 5, 7 and 9.
  EXPECT_EQ(z, vectorOf({5, 7, 9}));

  // A is 2x3, y has 2 entries and z has 3. Passing one vector as both x and y therefore breaks
  // exactly one check in each of the four calls.
  EXPECT_EQ(failureOf([&] { ov::blas::detail::gemv(111, 1.0, A, y, 0.0, y); }).message,
            preconditionText("x.dim() == A.cols()"));
  EXPECT_EQ(failureOf([&] { ov::blas::detail::gemv(111, 1.0, A, z, 0.0, z); }).message,
            preconditionText("y.dim() == A.rows()"));
  EXPECT_EQ(failureOf([&] { ov::blas::detail::gemv(112, 1.0, A, z, 0.0, z); }).message,
            preconditionText("x.dim() == A.rows()"));
  EXPECT_EQ(failureOf([&] { ov::blas::detail::gemv(112, 1.0, A, y, 0.0, y); }).message,
            preconditionText("y.dim() == A.cols()"));
}

TEST(BlasGemv, EmptyMatrixFailsTheProxyBeforeAnyCall)
{
  // All dimensions agree at 0, so the dimension checks pass and the failure comes from the aligned
  // proxy, which gets no pointer for empty data.
  dMatrix A(0, 0);
  dVector x(0u), y(0u);
  EXPECT_EQ(failureOf([&] { ov::blas::detail::gemv(111, 1.0, A, x, 0.0, y); }).message,
            postconditionText("ptr()"));
}

TEST(BlasSyrk, FillGivesExactlySymmetricResultsForBothForms)
{
  Random rnd(3);
  const dMatrix A = rnd.matrix(4, 3);
  for (int trans : {111, 112}) {
    SCOPED_TRACE(trans);
    // A is 4x3, so A A^T is 4x4 and A^T A is 3x3.
    const unsigned n = trans == 111 ? 4 : 3;
    dMatrix C(n, n);
    C.fill(0.0);
    ov::blas::detail::syrk(trans, 1.0, A, 0.0, C, true);
    const dMatrix expected = trans == 111 ? product(A, transposed(A)) : product(transposed(A), A);
    EXPECT_LT(maxAbsDifference(C, expected), 1e-14);
    // Compared without a tolerance: with fill on, mirrored entries must be equal, not merely
    // close.
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < i; ++j)
        EXPECT_EQ(C(i, j), C(j, i));
  }
  dMatrix C(3, 3);
  C.fill(0.0);
  ov::blas::detail::syrkTransposed(1.0, A, 0.0, C);
  EXPECT_LT(maxAbsDifference(C, product(transposed(A), A)), 1e-14);

  // Without fill only the upper triangle is written.
  dMatrix U(3, 3);
  // A marker value: U(2, 0) lies below the diagonal and must keep it.
  U.fill(-5.0);
  ov::blas::detail::syrk(112, 1.0, A, 0.0, U, false);
  EXPECT_EQ(U(2, 0), -5.0);
}

TEST(BlasSyrk, FloatAndFixedForms)
{
  ov::matrix::fMatrix A(2, 2);
  A(0, 0) = 1;
  A(0, 1) = 2;
  A(1, 0) = 3;
  A(1, 1) = 4;
  ov::matrix::fMatrix C(2, 2);
  C.fill(0.0f);
  ov::blas::detail::syrk(111, 1.0f, A, 0.0f, C, true);
  // The rows are (1, 2) and (3, 4), so the products are 1 + 4 = 5, 3 + 8 = 11 and 9 + 16 = 25.
  EXPECT_EQ(C(0, 0), 5.0f);
  EXPECT_EQ(C(0, 1), 11.0f);
  EXPECT_EQ(C(1, 0), 11.0f);
  EXPECT_EQ(C(1, 1), 25.0f);

  const dMatrix B = matrixOf(3, 2, {1, 0, 0, 1, 1, 1});
  ov::matrix::dMatrix2x2 F;
  ov::blas::detail::syrk(112, 1.0, B, 0.0, F, true);
  // B's columns are (1, 0, 1) and (0, 1, 1): each has squared length 2, and their product is 1.
  EXPECT_EQ(F, ov::matrix::dMatrix2x2(2.0, 1.0, 1.0, 2.0));

  ov::matrix::fMatrix notSquare(2, 3);
  EXPECT_EQ(failureOf([&] { ov::blas::detail::syrk(111, 1.0f, A, 0.0f, notSquare, true); }).message,
            preconditionText("C.square()"));
  ov::matrix::fMatrix C3(3, 3);
  EXPECT_EQ(failureOf([&] { ov::blas::detail::syrk(111, 1.0f, A, 0.0f, C3, true); }).message,
            preconditionText("A.rows() == C.rows()"));
  // B is 3x2, so the untransposed form needs a 3x3 result and the 2x2 F is refused.
  EXPECT_EQ(failureOf([&] { ov::blas::detail::syrk(111, 1.0, B, 0.0, F, true); }).message,
            preconditionText("A.rows() == C.rows()"));
}

TEST(BlasScal, DynamicAndFixedOperandsEvenWhenMisaligned)
{
  dVector x = vectorOf({1, -2, 3});
  ov::blas::detail::scal(-2.0, x);
  EXPECT_EQ(x, vectorOf({-2, 4, -6}));

  // A fixed vector 8 bytes off alignment goes through a copy and back.
  struct alignas(16) Holder
  {
    // Eight bytes that push v off the 16-byte boundary on which the struct starts.
    double pad;
    ov::vector::dVector2 v;
  } h{0.0, ov::vector::dVector2(1.5, 2.5)};
  ov::blas::detail::scal(2.0, h.v);
  EXPECT_EQ(h.v, ov::vector::dVector2(3.0, 5.0));
  ov::vector::dVector3 v3(1.0, 2.0, 3.0);
  ov::blas::detail::scal(0.5, v3);
  EXPECT_EQ(v3, ov::vector::dVector3(0.5, 1.0, 1.5));
  ov::matrix::dMatrix2x2 m(1.0, 2.0, 3.0, 4.0);
  ov::blas::detail::scal(10.0, m);
  EXPECT_EQ(m, ov::matrix::dMatrix2x2(10.0, 20.0, 30.0, 40.0));
}

TEST(BlasThinForms, RefuseMisalignedArraysWithTheirTexts)
{
  alignas(16) double buffer[8] = {};
  // One double past an aligned address, so 8 bytes off. The raw-pointer forms make no copy and
  // must refuse it.
  double* odd = buffer + 1;
  EXPECT_EQ(failureOf([&] { ov::blas::detail::scal(2, 1.0, odd, 1); }).message,
            preconditionText("reinterpret_cast<int>(X)%16 == 0"));
  EXPECT_EQ(failureOf([&] {
              // Only B is misaligned; A and C are the aligned buffer, so the message has to name
              // B.
              ov::blas::detail::gemm(101, 111, 111, 1, 1, 1, 1.0, buffer, 1, odd, 1, 0.0, buffer,
                                     1);
            }).message,
            preconditionText("reinterpret_cast<int>(B)%16 == 0"));
}

// The library's matrices are small and its loops run in parallel above them: BLAS worker
// threads would compete with those loops and spin between calls.
TEST(BlasThreads, LibraryCallsRunInTheCallingThreadUnlessTheEnvironmentSaysOtherwise)
{
  // With one of these variables set, the count is the user's choice and says nothing about the
  // wrappers.
  if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr || std::getenv("GOTO_NUM_THREADS") != nullptr)
    GTEST_SKIP() << "the environment sets the BLAS thread count";
  const dMatrix A = matrixOf(2, 3, {1, 2, 3, 4, 5, 6});
  const dMatrix B = matrixOf(2, 3, {1, 0, 1, 0, 1, 0});
  ov::matrix::dMatrix2x2 C;
  // The count is read only after a real call through the wrapper, because that is the state other
  // code runs in.
  ov::blas::detail::gemm(111, 112, 1.0, A, B, 0.0, C);
  EXPECT_EQ(openblas_get_num_threads(), 1);
}

} // namespace blas_adaptor_test
