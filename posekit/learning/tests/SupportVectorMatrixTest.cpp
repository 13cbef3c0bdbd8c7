/*
 * Tests the support vector matrix: resizing, products, distances, equality and copies. The squared
 * norms are stored state filled by computeSquaredNorms(), which the tests call after setting
 * values and before asking for distances. The expected numbers are exact in a double, so they are
 * compared without a tolerance.
 */
#include "posekit/learning/SupportVectorMatrix.h"

#include "posekit/learning/tests/SvmTesting.h"

#include <gtest/gtest.h>

#include <limits>

namespace support_vector_matrix_test {

using ov::learning::svm::SupportVectorMatrix;
using namespace ov::learning::test;

SupportVectorMatrix twoRows()
{
  // The rows are (1, 0) and (0, 2), with squared norms 1 and 4; elements not set here are 0 from
  // resize().
  SupportVectorMatrix m;
  m.resize(2, 2);
  m.setValue(0, 0, 1);
  m.setValue(1, 1, 2);
  m.setCoefficient(0, 0.5);
  m.setCoefficient(1, -1);
  m.computeSquaredNorms();
  return m;
}

TEST(SupportVectorMatrix, EmptyAndResized)
{
  SupportVectorMatrix m;
  EXPECT_EQ(m.numberOfSupportVectors(), 0u);
  EXPECT_EQ(m.dataDimension(), 0u);
  EXPECT_EQ(m.weightedInnerProductSum(Vector()), 0.0);

  m.resize(3, 4);
  m.computeSquaredNorms();
  EXPECT_EQ(m.numberOfSupportVectors(), 3u);
  EXPECT_EQ(m.dataDimension(), 4u);
  Vector distances(3);
  m.squaredDistances(vec({0, 0, 0, 0}), distances);
  EXPECT_EQ(distances, vec({0, 0, 0}));
  for (unsigned c = 0; c < 4; ++c)
    EXPECT_EQ(m.value(2, c), 0.0);

  // A later resize keeps the leading coefficients only.
  m.setCoefficient(0, 7);
  m.setCoefficient(2, 9);
  m.resize(4, 1);
  EXPECT_EQ(m.coefficient(0), 7);
  EXPECT_EQ(m.coefficient(2), 9);
  EXPECT_EQ(m.coefficient(3), 0);
}

TEST(SupportVectorMatrix, ProductsAndDistances)
{
  const SupportVectorMatrix m = twoRows();
  const Vector v = vec({1, 1});
  Vector distances(2);
  m.squaredDistances(v, distances);
  // From (1, 1) to (1, 0) it is 0 + 1 = 1, and to (0, 2) it is 1 + 1 = 2.
  EXPECT_EQ(distances, vec({1, 2}));
  EXPECT_EQ(m.innerProduct(1, v), 2.0);
  EXPECT_EQ(m.weightedInnerProductSum(v), 0.5 - 2.0);

  EXPECT_EQ(preconditionOf([&] { m.innerProduct(0, vec({1})); }),
            preconditionFailed("v.size() == dataDimension()"));
  // The caller sizes the output, one element per row; 3 for 2 rows is refused.
  Vector three(3);
  EXPECT_EQ(preconditionOf([&] { m.squaredDistances(v, three); }),
            preconditionFailed("squared_distances.size() == numberOfSupportVectors()"));
}

TEST(SupportVectorMatrix, EqualityAndCopies)
{
  const SupportVectorMatrix a = twoRows();
  SupportVectorMatrix b = a;
  EXPECT_EQ(a, b);
  b.setCoefficient(1, -1.5);
  EXPECT_NE(a, b);

  // The norms are part of the state: zero until computed.
  SupportVectorMatrix c = a;
  // Resizing to the same size clears values and norms but keeps the coefficients, so the final
  // equality needs no setCoefficient().
  c.resize(2, 2);
  c.setValue(0, 0, 1);
  c.setValue(1, 1, 2);
  EXPECT_NE(a, c);
  c.computeSquaredNorms();
  EXPECT_EQ(a, c);

  SupportVectorMatrix with_nan = a;
  with_nan.setValue(0, 1, std::numeric_limits<double>::quiet_NaN());
  // NaN is unequal to itself, so equality may not take a shortcut for the same object.
  EXPECT_NE(with_nan, with_nan);

  // Assigning a never-sized matrix leaves no norms.
  SupportVectorMatrix target = a;
  target = SupportVectorMatrix();
  EXPECT_EQ(target, SupportVectorMatrix());
  EXPECT_NE(target, [] {
    SupportVectorMatrix sized;
    sized.resize(0, 0);
    return sized;
  }());
}

} // namespace support_vector_matrix_test
