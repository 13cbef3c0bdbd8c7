/*
 * Stores support vectors as dense rows and computes the inner products and squared distances that
 * kernels need. Squared distances rely on norms cached by computeSquaredNorms, which must run
 * after resize and again after any row changes, or the distances use outdated norms.
 */
#include "posekit/learning/SupportVectorMatrix.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/numerics/SignalAdaptor.h"

namespace ov::learning::svm {

void SupportVectorMatrix::resize(unsigned n, unsigned d)
{
  Vector zero(d);
  zero.fill(0.0);
  _support_vectors.assign(n, zero);
  _coefficients.resize(n, 0.0);
  Vector norms(n);
  norms.fill(0.0);
  // Gives the optional a value, which computeSquaredNorms dereferences without checking.
  _squared_norms = std::move(norms);
}

void SupportVectorMatrix::computeSquaredNorms()
{
  for (unsigned i = 0; i < numberOfSupportVectors(); ++i)
    (*_squared_norms)[i] = ov::ipps::detail::dot(_support_vectors[i], _support_vectors[i]);
}

double SupportVectorMatrix::innerProduct(unsigned index, const Vector& v) const
{
  OV_PRECONDITION(v.size() == dataDimension());
  return ov::ipps::detail::dot(_support_vectors[index], v);
}

void SupportVectorMatrix::squaredDistances(const Vector& v, Vector& squared_distances) const
{
  OV_PRECONDITION(v.size() == dataDimension());
  OV_PRECONDITION(squared_distances.size() == numberOfSupportVectors());
  // A default-constructed matrix has no norms, so this return must precede their use below.
  if (squared_distances.empty())
    return;
  for (unsigned i = 0; i < numberOfSupportVectors(); ++i)
    squared_distances[i] = ov::ipps::detail::dot(_support_vectors[i], v);
  // For row (1, 2) and v (3, 0) the entry goes from 3 to -6, then -1 with the row norm 5, then 8
  // with the norm 9 of v.
  const double s = ov::ipps::detail::dot(v, v);
  ov::ipps::detail::mul(-2.0, squared_distances);
  ov::ipps::detail::add(*_squared_norms, squared_distances);
  ov::ipps::detail::add(s, squared_distances);
}

double SupportVectorMatrix::weightedInnerProductSum(const Vector& v) const
{
  double sum = 0.0;
  for (unsigned i = 0; i < numberOfSupportVectors(); ++i)
    sum += _coefficients[i] * ov::ipps::detail::dot(_support_vectors[i], v);
  return sum;
}

} // namespace ov::learning::svm
