/*
 * Exercises thin wrappers around vector arithmetic, reductions and a minimum search. The
 * two-operand arithmetic reads its first argument and overwrites the second, so the values in y
 * run on from one step to the next. Bad sizes, misaligned pointers and non-zero statuses end in
 * exceptions, which failureOf turns into a code and a message to compare.
 */
#include "posekit/numerics/SignalAdaptor.h"

#include "LinalgTestSupport.h"
#include "NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace signal_adaptor_test {

using namespace posekit::test;
using ov::vector::dVector;

TEST(SignalAdaptor, InPlaceArithmetic)
{
  namespace ipps = ov::ipps::detail;
  const dVector x = vectorOf({1, 2, 3});
  dVector y = vectorOf({10, 20, 30});
  // The first argument is taken from the second, y - x, so 10 - 1 = 9.
  ipps::sub(x, y);
  EXPECT_EQ(y, vectorOf({9, 18, 27}));
  ipps::add(x, y);
  EXPECT_EQ(y, vectorOf({10, 20, 30}));
  ipps::mul(x, y);
  EXPECT_EQ(y, vectorOf({10, 40, 90}));
  ipps::add(-10.0, y);
  EXPECT_EQ(y, vectorOf({0, 30, 80}));
  ipps::mul(0.5, y);
  EXPECT_EQ(y, vectorOf({0, 15, 40}));
  dVector e = vectorOf({0, 1});
  ipps::exp(e);
  EXPECT_EQ(e[0], 1.0);
  EXPECT_DOUBLE_EQ(e[1], std::exp(1.0));

  ov::vector::fVector fx(2u), fy(2u);
  fx[0] = 1.5f;
  fx[1] = -1.0f;
  fy[0] = 2.0f;
  fy[1] = 2.0f;
  ipps::sub(fx, fy);
  EXPECT_EQ(fy[0], 0.5f);
  EXPECT_EQ(fy[1], 3.0f);

  dVector shorter(2u);
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one list.
  for (auto call : {+[](const dVector&a, dVector&b) { ipps::sub(a, b); },
                    +[](const dVector&a, dVector&b) { ipps::add(a, b); },
                    +[](const dVector&a, dVector&b) { ipps::mul(a, b); }})
    EXPECT_EQ(failureOf([&] { call(x, shorter); }).message,
              preconditionText("x.size() == y.size()"));
}

TEST(SignalAdaptor, Reductions)
{
  namespace ipps = ov::ipps::detail;
  const dVector x = vectorOf({3, 4, 0, 0});
  // The squares add up to 9 + 16 = 25, so the root is exactly 5.
  EXPECT_EQ(ipps::normL2(x), 5.0);
  EXPECT_EQ(ipps::mean(x), 1.75);
  EXPECT_EQ(ipps::dot(x, vectorOf({1, 1, 1, 1})), 7.0);
  EXPECT_EQ(ov::vector::ops::dot(x, x), 25.0);
  EXPECT_EQ(failureOf([&] { ipps::dot(x, vectorOf({1})); }).message,
            preconditionText("x.size() == y.size()"));

  // The float mean accumulates in double: 1e8 + 1 + ... is not lost.
  ov::vector::fVector f(3u);
  f[0] = 1e8f;
  f[1] = 1.0f;
  f[2] = -1e8f;
  // In float, 1e8 + 1 rounds back to 1e8 and the sum would end at 0; in double the 1 survives.
  EXPECT_FLOAT_EQ(ipps::mean(f), 1.0f / 3.0f);
}

TEST(SignalAdaptor, MinIndexGivesRowAndColumnOfTheFirstMinimum)
{
  ov::matrix::fMatrix A(3, 4);
  A.fill(5.0f);
  // Two entries tie for the minimum. With four columns, index 7 is row 1, column 3, and index 9
  // would be row 2, column 1, so the answer shows which one wins.
  A.data()[7] = -2.0f;
  A.data()[9] = -2.0f;
  unsigned row = 99, col = 99;
  EXPECT_EQ(ov::ipps::detail::minIndex(A, row, col), -2.0f);
  EXPECT_EQ(row, 1u);
  EXPECT_EQ(col, 3u);
}

TEST(SignalAdaptor, EveryNonZeroStatusThrowsWarningsIncluded)
{
  for (int status : {1, 3, -6, -8}) {
    SCOPED_TRACE(status);
    const Failure f = failureOf([&] { ov::ipps::detail::checkStatus(status); });
    EXPECT_EQ(f.code, 1202);
    EXPECT_EQ(f.message,
              std::string("IPP function call failed: ") + ov::ipps::detail::statusText(status));
  }
  // Status zero must pass without an exception, which failureOf reports as -1.
  EXPECT_EQ(failureOf([] { ov::ipps::detail::checkStatus(0); }).code, -1);
  // An empty operand is refused by the routine, reported through its status.
  dVector empty(0u);
  EXPECT_EQ(failureOf([&] { ov::ipps::detail::exp(empty); }).code, 1); // proxy: "ptr()"
}

TEST(SignalAdaptor, ThinFormsRequireAlignment)
{
  alignas(16) double buffer[4] = {1, 2, 3, 4};
  // One double past a 16-byte boundary leaves a remainder of 8. The second pointer is aligned, so
  // the message has to name src.
  EXPECT_EQ(failureOf([&] { ov::ipps::detail::add(buffer + 1, buffer, 2); }).message,
            preconditionText("reinterpret_cast<int>(src)%16 == 0"));
  EXPECT_EQ(failureOf([&] { ov::ipps::detail::mul(2.0, buffer + 1, 2); }).message,
            preconditionText("reinterpret_cast<int>(srcdst)%16 == 0"));
}

} // namespace signal_adaptor_test
