/*
 * Checks the dynamic and fixed-size matrices and vectors, from their storage up to products,
 * transposes, inverses and identity tests. The storage tests cover alignment, the pool that a
 * released block returns to, resizing, copying and forced allocation failures. Many tests use
 * matrices filled with 1, 2, 3 and so on, so expected numbers can be read off by position. Calls
 * that must fail mostly run through failureOf, whose result gives the code and message to compare.
 * A forced allocation failure is armed just before the call it is meant for, since an allocation
 * in between would use it up.
 */
#include "posekit/numerics/MatrixOps.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/numerics/AlignedMemoryBlock.h"
#include "posekit/foundation/AlignedMemoryPool.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace matrix_test {

using namespace ov::matrix;
using ov::vector::dVector;
using ov::vector::dVector3;
using ov::vector::iVector;
using posekit::test::checkconditionText;
using posekit::test::failureOf;
using posekit::test::preconditionText;

// Numbers the elements in storage order, which is row by row: with the default start, element (i,
// j) is i * cols + j + 1. In a 3x4 matrix row 1 is 5, 6, 7, 8 and column 2 is 3, 7, 11.
dMatrix filled(unsigned rows, unsigned cols, double start = 1)
{
  dMatrix m(rows, cols);
  for (unsigned k = 0; k < m.count(); ++k)
    m.data()[k] = start + k;
  return m;
}

TEST(DynamicStorage, BlocksAreAlignedAndNullWhenEmpty)
{
  // The counts give byte sizes on and off multiples of 16, for example 12 bytes for 3 floats and
  // 48 for 6 doubles, and include the neighbours of 128.
  for (unsigned n : {1u, 2u, 3u, 5u, 6u, 12u, 127u, 128u, 129u, 1000u}) {
    dVector d(n);
    ov::vector::fVector f(n);
    iVector i(n);
    EXPECT_TRUE(ov::memory::isAligned16(d.data())) << n;
    EXPECT_TRUE(ov::memory::isAligned16(f.data())) << n;
    EXPECT_TRUE(ov::memory::isAligned16(i.data())) << n;
    dMatrix m(n, 3);
    EXPECT_TRUE(ov::memory::isAligned16(m.data())) << n;
  }
  EXPECT_EQ(dVector(0u).data(), nullptr);
  EXPECT_EQ(dMatrix(0, 4).data(), nullptr);
  EXPECT_EQ(dMatrix(4, 0).data(), nullptr);
  dMatrix empty;
  empty.resize(0, 0);
  EXPECT_EQ(empty.data(), nullptr);
}

// The critical pools hand out the block freed last first: the next request
// of the storage's byte count shows the pool the storage released into.
TEST(DynamicStorage, ReleasesIntoThePoolOfItsByteCount)
{
  // bytes is rows * cols * 8 for doubles, for example 3 * 4 * 8 = 96.
  const struct
  {
    unsigned rows, cols;
    std::size_t bytes;
  } cases[] = {{1, 2, 16}, {2, 3, 48}, {3, 4, 96}, {4, 4, 128}, {8, 16, 1024}};
  for (const auto& c : cases) {
    const void* taken = nullptr;
    {
      // The inner scope ends the life of m, so its block is released before the next request;
      // taken is kept as an address to compare, not to read through.
      dMatrix m(c.rows, c.cols);
      taken = m.data();
    }
    // This request must come straight after the release, because another of the same byte count in
    // between could receive the block.
    void* again = ov::memory::criticalPoolAllocate(c.bytes);
    EXPECT_EQ(again, taken) << c.rows << "x" << c.cols;
    // The block goes back with the byte count it was requested with, which leaves it ready for the
    // float round and the cases that follow.
    ov::memory::criticalPoolDeallocate(c.bytes, again);

    {
      ov::vector::fVector v(c.rows * c.cols * 2); // floats: the same byte count
      taken = v.data();
    }
    again = ov::memory::criticalPoolAllocate(c.bytes);
    EXPECT_EQ(again, taken) << c.rows << "x" << c.cols;
    ov::memory::criticalPoolDeallocate(c.bytes, again);
  }
}

TEST(DynamicStorage, ResizeKeepsElementsOnlyAtTheSameSize)
{
  dMatrix m = filled(3, 4);
  const double* block = m.data();
  m.resize(3, 4);
  EXPECT_EQ(m.data(), block);
  EXPECT_EQ(m, filled(3, 4));
  // 4x3 needs the same 12 elements as 3x4, yet it counts as a new size: just the shape is checked,
  // and callers cannot rely on the contents.
  m.resize(4, 3);
  EXPECT_EQ(m.rows(), 4u);
  EXPECT_EQ(m.cols(), 3u);
}

TEST(DynamicStorage, CopiesOwnTheirElements)
{
  dMatrix a = filled(2, 3);
  dMatrix b = a;
  b(0, 0) = 99;
  EXPECT_EQ(a(0, 0), 1);
  dMatrix c;
  c = a;
  EXPECT_EQ(c, a);
  EXPECT_NE(c.data(), a.data());
  dVector v(3);
  v.fill(2);
  // w starts with 5 elements, so the assignment has to change its size as well as its contents.
  dVector w(5);
  w = v;
  EXPECT_EQ(w.size(), 3u);
  EXPECT_EQ(w, v);
}

TEST(DynamicStorage, AllocationFailureThrowsAndLeavesTheObjectUnchanged)
{
  using ov::numerics::detail::failNextAllocations;
  // The count of 1 makes the next allocation fail and is then used up, so filled(2, 2) below
  // succeeds again.
  failNextAllocations(1);
  auto f = failureOf([] { dVector v(3); });
  EXPECT_EQ(f.code, 1052);
  EXPECT_EQ(f.message, "Vector error: VectorMemoryNDim: Cannot allocate memory!");

  // m is filled before the failure is armed. For it to keep its shape and elements, resize must
  // not give up the old block until the new one exists.
  dMatrix m = filled(2, 2);
  failNextAllocations(1);
  f = failureOf([&] { m.resize(5, 5); });
  EXPECT_EQ(f.code, 1051);
  EXPECT_EQ(f.message, "Matrix error: MatrixMemoryNxMDim: Cannot allocate memory!");
  EXPECT_EQ(m, filled(2, 2));
}

TEST(RowAndColumn, CopyAndCheck)
{
  const dMatrix a = filled(3, 4);
  dVector r(4);
  ops::row(a, 1, r);
  EXPECT_EQ(r[0], 5);
  EXPECT_EQ(r[3], 8);
  dVector c(3);
  ops::detail::columnViaVml(a, 2, c);
  EXPECT_EQ(c[0], 3);
  EXPECT_EQ(c[1], 7);
  EXPECT_EQ(c[2], 11);

  dMatrix b(3, 4);
  b.fill(0);
  // r still holds row 1 of a, (5, 6, 7, 8), so element (2, 1) of b becomes 6.
  ops::setRow(r, 2, b);
  EXPECT_EQ(b(2, 1), 6);
  dMatrix three(2, 3);
  three.fill(0);
  ops::setRow(dVector3(7, 8, 9), 1, three);
  EXPECT_EQ(three(1, 2), 9);

  struct Case
  {
    const char* what;
    std::function<void()> call;
    const char* text;
  };
  // Five elements fit neither the 3 rows nor the 4 columns. Each case breaks either the index or
  // the size. In the checked expressions n is the row count and m the column count, so 3 is the
  // first bad row and 4 the first bad column.
  dVector wrong(5);
  const Case cases[] = {
      {"row index", [&] { ops::row(a, 3, r); }, "i < n"},
      {"row size", [&] { ops::row(a, 0, wrong); }, "v.size() == m"},
      {"setRow index", [&] { ops::setRow(r, 3, b); }, "i < n"},
      {"setRow size", [&] { ops::setRow(wrong, 0, b); }, "v.size() == m"},
      {"column index", [&] { ops::detail::columnViaVml(a, 4, c); }, "i < m"},
      {"column size", [&] { ops::detail::columnViaVml(a, 0, wrong); }, "v.size() == n"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(failureOf(k.call).message, checkconditionText(k.text)) << k.what;
}

TEST(Transpose, AllPathsMatchThePlainLoop)
{
  for (unsigned n = 1; n <= 19; ++n) {
    dMatrix a = filled(n, n);
    // Both functions transpose in place and so need their own copies. The plain result is checked
    // against a first and then serves as the reference for transposeViaIpp.
    dMatrix plain = a, fast = a;
    ops::detail::transpose(plain);
    ops::detail::transposeViaIpp(fast);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j)
        ASSERT_EQ(plain(i, j), a(j, i)) << n;
    EXPECT_EQ(fast, plain) << n;
  }
  for (unsigned rows : {1u, 4u, 5u, 9u, 17u})
    for (unsigned cols : {1u, 3u, 5u, 8u, 21u}) {
      const dMatrix a = filled(rows, cols);
      // The transposed tag selects the constructor that builds a separate cols x rows matrix, so a
      // stays as it was for the comparison.
      const dMatrix t(a, transposed);
      ASSERT_EQ(t.rows(), cols);
      ASSERT_EQ(t.cols(), rows);
      for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < cols; ++j)
          ASSERT_EQ(t(j, i), a(i, j)) << rows << "x" << cols;
    }
}

TEST(Transpose, RefusesNonSquareMatrices)
{
  // One matrix has more rows than columns, the other fewer. The refusal must come before an
  // element has moved, as the last check confirms for the 6x5 one.
  dMatrix wide = filled(6, 5), small = filled(4, 5);
  EXPECT_EQ(failureOf([&] { ops::detail::transposeViaIpp(wide); }).message,
            preconditionText("A.square()"));
  EXPECT_EQ(failureOf([&] { ops::detail::transposeViaIpp(small); }).message,
            preconditionText("A.square()"));
  EXPECT_EQ(wide, filled(6, 5));
}

TEST(Products, DynamicAgainstReference)
{
  const dMatrix a = filled(2, 3); // [1 2 3; 4 5 6]
  const dMatrix b = filled(3, 2); // [1 2; 3 4; 5 6]
  const dMatrix c = a * b;
  EXPECT_EQ(c.rows(), 2u);
  EXPECT_EQ(c.cols(), 2u);
  // Row 0 of a times column 0 of b: 1 * 1 + 2 * 3 + 3 * 5 = 22.
  EXPECT_EQ(c(0, 0), 22);
  EXPECT_EQ(c(0, 1), 28);
  EXPECT_EQ(c(1, 0), 49);
  EXPECT_EQ(c(1, 1), 64);

  // 2x3 times 2x3 sets 3 columns against 2 rows. The same rule refuses b * p below, 3x2 times 3x4.
  const auto f = failureOf([&] { (void)(a * a); });
  EXPECT_EQ(f.code, 1051);
  EXPECT_EQ(f.message, "Matrix error: Incorrect dimension");

  dVector x(3);
  x[0] = 1, x[1] = 0, x[2] = -1;
  const dVector y = a * x;
  EXPECT_EQ(y[0], -2);
  EXPECT_EQ(y[1], -2);

  dMatrix3x4 p;
  for (unsigned k = 0; k < 12; ++k)
    p.data()[k] = k;
  const dMatrix q = a * p;
  EXPECT_EQ(q.cols(), 4u);
  // p holds 4 * i + j at (i, j), so its column 3 is 3, 7, 11 and the sum is 12 + 35 + 66 = 113.
  EXPECT_EQ(q(1, 3), 4 * 3 + 5 * 7 + 6 * 11);
  EXPECT_THROW((void)(b * p), ov::exception::MatrixException);
}

TEST(Products, FixedSumsLeftToRight)
{
  // (1e16 + 1) - 1e16: left to right this is 0 in double, not 1.
  const dMatrix3x3 a(1e16, 1, -1e16, 0, 0, 0, 0, 0, 0);
  const dMatrix3x3 ones(1, 0, 0, 1, 0, 0, 1, 0, 0);
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16 and the last term leaves 0.
  // Adding the two large terms first would give 1, so a sum reordered that way fails here.
  EXPECT_EQ((a * ones)(0, 0), 0.0);

  // A quarter turn about z: (x, y, z) becomes (-y, x, z).
  const fMatrix3x3 r(0, -1, 0, 1, 0, 0, 0, 0, 1);
  EXPECT_EQ(r * ov::vector::fVector3(1, 2, 3), ov::vector::fVector3(-2, 1, 3));
}

TEST(Products, DifferenceInPlaceAndAsNewMatrix)
{
  dMatrix3x3 a(9, 8, 7, 6, 5, 4, 3, 2, 1);
  const dMatrix3x3 b(1, 1, 1, 1, 1, 1, 1, 1, 1);
  const dMatrix3x3 d = a - b;
  EXPECT_EQ(a(0, 0), 9);
  EXPECT_EQ(d(0, 0), 8);
  a -= b;
  EXPECT_EQ(a, d);
}

TEST(Inverses, RegularSingularAndTiny)
{
  const dMatrix3x3 regular[] = {
      dMatrix3x3(2, 0, 0, 0, 3, 0, 0, 0, 4), dMatrix3x3(1, 2, 3, 0, 1, 4, 5, 6, 0),
      dMatrix3x3(0, 1, 0, -1, 0, 0, 0, 0, 1),
      dMatrix3x3(1e-100, 0, 0, 0, 1e-100, 0, 0, 0, 1e-100), // det 1e-300, not zero
  };
  for (const dMatrix3x3& m : regular) {
    dMatrix3x3 inv;
    ops::inverse3x3(m, inv);
    EXPECT_TRUE(ops::isIdentity3x3(m * inv, 1e-12));
  }
  // By hand: 2 * 3 * 4 = 24, then -24 + 40 - 15 = 1 for the second matrix, and 1 for the third.
  // The last, 1e-300, is tiny but still a normal double, so a singularity test with a fixed
  // threshold would refuse a matrix that can be inverted.
  const double determinants[] = {24, 1, 1, 1e-300};
  for (std::size_t i = 0; i < std::size(regular); ++i)
    EXPECT_DOUBLE_EQ(ops::determinant3x3(regular[i]), determinants[i]) << i;
  // Two equal rows make the determinant exactly 0, as products of small integers have no rounding,
  // and inverse3x3 must then throw.
  EXPECT_EQ(ops::determinant3x3(dMatrix3x3(1, 2, 3, 1, 2, 3, 4, 5, 6)), 0.0);
  EXPECT_EQ(failureOf([] {
              dMatrix3x3 inv;
              ops::inverse3x3(dMatrix3x3(1, 2, 3, 1, 2, 3, 4, 5, 6), inv);
            }).code,
            1051);

  dMatrix2x2 inv2;
  // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is (6, -7, -2, 4) / 10.
  ops::inverse2x2(dMatrix2x2(4, 7, 2, 6), inv2);
  EXPECT_DOUBLE_EQ(inv2(0, 0), 0.6);
  EXPECT_DOUBLE_EQ(inv2(0, 1), -0.7);
  // The next input is singular, 1 * 4 - 2 * 2 = 0, and the call is given the same inv2; it must
  // throw without storing a result there.
  const dMatrix2x2 before = inv2;
  const auto f = failureOf([&] { ops::inverse2x2(dMatrix2x2(1, 2, 2, 4), inv2); });
  EXPECT_EQ(f.message,
            "Matrix error: Matrix2x2::inverseInto() - matrix is singular and cannot be inverted");
  EXPECT_EQ(inv2, before);

  // This overload returns the inverse by value. 1 / 8 is exact in binary, so it can be compared
  // without a tolerance.
  const fMatrix3x3 fi = ops::inverse3x3(fMatrix3x3(2, 0, 0, 0, 4, 0, 0, 0, 8));
  EXPECT_EQ(fi(2, 2), 0.125f);
  EXPECT_THROW(ops::inverse3x3(fMatrix3x3()), ov::exception::MatrixException);
}

TEST(Identity, ConstructionAndTest)
{
  // A 0 in Dimension leaves that side unspecified, and the fixed size of the type applies.
  const dMatrix4x4 i4 = ops::identityMatrix<dMatrix4x4>(Dimension{4, 0});
  EXPECT_EQ(i4(3, 3), 1);
  EXPECT_EQ(i4(3, 2), 0);
  // {2, 3} disagrees with a 3x3 type in its rows and with a 2x2 type in its columns, so the two
  // calls reach different checks.
  EXPECT_EQ(failureOf([] {
              ops::identityMatrix<dMatrix3x3>(Dimension{2, 3});
            }).message,
            preconditionText("dim[0] == 0 || dim[0] == traits::FixDimRows<OVMatrix>::value"));
  EXPECT_EQ(failureOf([] {
              ops::identityMatrix<dMatrix2x2>(Dimension{2, 3});
            }).message,
            preconditionText("dim[1] == 0 || dim[1] == traits::FixDimCols<OVMatrix>::value"));

  dMatrix3x3 m = ops::identityMatrix<dMatrix3x3>();
  EXPECT_TRUE(ops::isIdentity3x3(m, 0));
  // The tolerance is inclusive: a deviation of 1e-17 fails at 0 and passes at exactly 1e-17.
  m(1, 2) = 1e-17;
  EXPECT_FALSE(ops::isIdentity3x3(m, 0));
  EXPECT_TRUE(ops::isIdentity3x3(m, 1e-17));
}

} // namespace matrix_test
