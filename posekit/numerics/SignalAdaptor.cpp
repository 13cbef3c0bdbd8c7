/*
 * Arithmetic, exponentials, means, norms and a minimum search over numeric arrays, built in two
 * layers. The pointer loops require aligned arrays, test them for null and for a positive length,
 * and report the outcome as an integer status. The vector overloads compare sizes where there are
 * two operands, pass proxy pointers to the matching loop, and hand its status to checkStatus,
 * which throws for anything but zero. An empty vector therefore ends in an exception, not in a
 * silent no-op.
 */
#include "posekit/numerics/SignalAdaptor.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/numerics/AlignedMemoryBlock.h"
#include "posekit/numerics/detail/LinalgSupport.h"

#include <cmath>

namespace ov::ipps::detail {

using ov::vector::dVector;
using ov::vector::fVector;
template <class T> using Proxy = ov::memory::AlignedMemoryBlockProxy<T, 16>;
template <class T> using ConstProxy = ov::memory::ConstAlignedMemoryBlockProxy<T, 16>;

namespace {
constexpr int noError = 0;
constexpr int nullPointerError = -8;
constexpr int sizeError = -6;

// Null is tested before the length, so a null pointer with length 0 reports nullPointerError, not
// sizeError.
template <class T> int checkArgs(const T* p, int len)
{
  if (!p)
    return nullPointerError;
  if (len <= 0)
    return sizeError;
  return noError;
}
} // namespace

// Relies on the calling function naming its parameters src and srcdst; it is undefined again after
// the last function that does.
#define PK_SIGNAL_REQUIRE_SRC_SRCDST()                                                             \
  PK_LINALG_REQUIRE_ALIGNED(src, "src");                                                           \
  PK_LINALG_REQUIRE_ALIGNED(srcdst, "srcdst")

// op receives the old srcdst element first and the src element second, which fixes the direction
// of sub: 5 in srcdst and 2 in src leave 3. Passing the same array twice works, because an element
// is read before it is overwritten.
template <class T, class Op> static int elementwise(const T* src, T* srcdst, int len, Op op)
{
  if (int s = checkArgs(src, len); s != noError)
    return s;
  if (int s = checkArgs(srcdst, len); s != noError)
    return s;
  for (int i = 0; i < len; ++i)
    srcdst[i] = op(srcdst[i], src[i]);
  return noError;
}

int sub(const double* src, double* srcdst, int len)
{
  PK_SIGNAL_REQUIRE_SRC_SRCDST();
  return elementwise(src, srcdst, len, [](double y, double x) { return y - x; });
}

int sub(const float* src, float* srcdst, int len)
{
  PK_SIGNAL_REQUIRE_SRC_SRCDST();
  return elementwise(src, srcdst, len, [](float y, float x) { return y - x; });
}

int add(const double* src, double* srcdst, int len)
{
  PK_SIGNAL_REQUIRE_SRC_SRCDST();
  return elementwise(src, srcdst, len, [](double y, double x) { return y + x; });
}

int mul(const double* src, double* srcdst, int len)
{
  PK_SIGNAL_REQUIRE_SRC_SRCDST();
  return elementwise(src, srcdst, len, [](double y, double x) { return y * x; });
}

#undef PK_SIGNAL_REQUIRE_SRC_SRCDST

// The type of the first argument selects this overload. A literal 0 would be ambiguous with the
// pointer form, so write 0.0.
int add(double value, double* srcdst, int len)
{
  PK_LINALG_REQUIRE_ALIGNED(srcdst, "srcdst");
  if (int s = checkArgs(srcdst, len); s != noError)
    return s;
  for (int i = 0; i < len; ++i)
    srcdst[i] += value;
  return noError;
}

int mul(double value, double* srcdst, int len)
{
  PK_LINALG_REQUIRE_ALIGNED(srcdst, "srcdst");
  if (int s = checkArgs(srcdst, len); s != noError)
    return s;
  for (int i = 0; i < len; ++i)
    srcdst[i] *= value;
  return noError;
}

int exp(double* srcdst, int len)
{
  PK_LINALG_REQUIRE_ALIGNED(srcdst, "srcdst");
  if (int s = checkArgs(srcdst, len); s != noError)
    return s;
  // The std:: qualifier is needed: the exp overloads of this namespace hide the global one.
  for (int i = 0; i < len; ++i)
    srcdst[i] = std::exp(srcdst[i]);
  return noError;
}

int dotProd(const double* src1, const double* src2, int len, double& result)
{
  PK_LINALG_REQUIRE_ALIGNED(src1, "src1");
  PK_LINALG_REQUIRE_ALIGNED(src2, "src2");
  if (int s = checkArgs(src1, len); s != noError)
    return s;
  if (int s = checkArgs(src2, len); s != noError)
    return s;
  double sum = 0.0;
  for (int i = 0; i < len; ++i)
    sum += src1[i] * src2[i];
  // Written after both checks have passed, so a failing call leaves the caller's result as it was.
  result = sum;
  return noError;
}

int mean(const double* src, int len, double& result)
{
  PK_LINALG_REQUIRE_ALIGNED(src, "src");
  if (int s = checkArgs(src, len); s != noError)
    return s;
  double sum = 0.0;
  for (int i = 0; i < len; ++i)
    sum += src[i];
  // checkArgs has already refused len <= 0, so the divisor is at least 1.
  result = sum / len;
  return noError;
}

int mean(const float* src, int len, float& result, int hint)
{
  PK_LINALG_REQUIRE_ALIGNED(src, "src");
  if (int s = checkArgs(src, len); s != noError)
    return s;
  // Hint 2 accumulates in double and rounds once at the end. Other hints accumulate in float,
  // where small terms can vanish: 16777216.0f + 1.0f is still 16777216.0f.
  if (hint == 2) {
    double sum = 0.0;
    for (int i = 0; i < len; ++i)
      sum += src[i];
    result = static_cast<float>(sum / len);
  } else {
    float sum = 0.0f;
    for (int i = 0; i < len; ++i)
      sum += src[i];
    result = sum / static_cast<float>(len);
  }
  return noError;
}

int normL2(const double* src, int len, double& result)
{
  PK_LINALG_REQUIRE_ALIGNED(src, "src");
  if (int s = checkArgs(src, len); s != noError)
    return s;
  // The squares are summed unscaled: 3 and 4 give 25 and then 5, while an element beyond about
  // 1.3e154 makes the result infinite.
  double sum = 0.0;
  for (int i = 0; i < len; ++i)
    sum += src[i] * src[i];
  result = std::sqrt(sum);
  return noError;
}

const char* statusText(int status)
{
  switch (status) {
  case noError:
    return "No error";
  case sizeError:
    return "Invalid length: the array has no elements";
  case nullPointerError:
    return "Null pointer passed for an array";
  default:
    return status > 0 ? "Warning status returned by a signal operation"
                      : "Error status returned by a signal operation";
  }
}

void checkStatus(int status)
{
  if (status != noError)
    throw ov::exception::ImageOperationException(ov::string::String(statusText(status)),
                                                 OV_SOURCE_LOCATION());
}

namespace {
// On the usual platforms a size above 2147483647 becomes negative here, and checkArgs then answers
// sizeError.
int len(unsigned n)
{
  return static_cast<int>(n);
}
} // namespace

void sub(const dVector& x, dVector& y)
{
  // The loop receives a single length, taken from y, so a shorter x would be read past its end
  // without this check.
  PK_NUM_REQUIRE(x.size() == y.size());
  ConstProxy<double> px(x);
  Proxy<double> py(y);
  checkStatus(sub(px.ptr(), py.ptr(), len(y.size())));
}

void sub(const fVector& x, fVector& y)
{
  PK_NUM_REQUIRE(x.size() == y.size());
  ConstProxy<float> px(x);
  Proxy<float> py(y);
  checkStatus(sub(px.ptr(), py.ptr(), len(y.size())));
}

void add(const dVector& x, dVector& y)
{
  PK_NUM_REQUIRE(x.size() == y.size());
  ConstProxy<double> px(x);
  Proxy<double> py(y);
  checkStatus(add(px.ptr(), py.ptr(), len(y.size())));
}

void add(double c, dVector& y)
{
  Proxy<double> py(y);
  checkStatus(add(c, py.ptr(), len(y.size())));
}

void mul(const dVector& x, dVector& y)
{
  PK_NUM_REQUIRE(x.size() == y.size());
  ConstProxy<double> px(x);
  Proxy<double> py(y);
  checkStatus(mul(px.ptr(), py.ptr(), len(y.size())));
}

void mul(double c, dVector& y)
{
  Proxy<double> py(y);
  checkStatus(mul(c, py.ptr(), len(y.size())));
}

void exp(dVector& y)
{
  Proxy<double> py(y);
  checkStatus(exp(py.ptr(), len(y.size())));
}

double dot(const dVector& x, const dVector& y)
{
  PK_NUM_REQUIRE(x.size() == y.size());
  ConstProxy<double> px(x);
  ConstProxy<double> py(y);
  double result = 0.0;
  checkStatus(dotProd(px.ptr(), py.ptr(), len(x.size()), result));
  return result;
}

double mean(const dVector& x)
{
  ConstProxy<double> px(x);
  double result = 0.0;
  checkStatus(mean(px.ptr(), len(x.size()), result));
  return result;
}

float mean(const fVector& x)
{
  ConstProxy<float> px(x);
  float result = 0.0f;
  checkStatus(mean(px.ptr(), len(x.size()), result, 2));
  return result;
}

double normL2(const dVector& x)
{
  ConstProxy<double> px(x);
  double result = 0.0;
  checkStatus(normL2(px.ptr(), len(x.size()), result));
  return result;
}

float minIndex(const ov::matrix::fMatrix& A, unsigned& row, unsigned& col)
{
  const unsigned count = A.rows() * A.cols();
  // Both codes are non-zero, so checkStatus throws for an empty matrix and neither p[0] nor the
  // division by A.cols() is reached.
  if (count == 0)
    checkStatus(A.data() ? sizeError : nullPointerError);
  const float* p = A.data();
  unsigned best = 0;
  // The strict comparison keeps the first of equal elements. A NaN at index 0 stays the result,
  // since comparisons with it are false; later NaNs are passed over.
  for (unsigned i = 1; i < count; ++i)
    if (p[i] < p[best])
      best = i;
  // Inverts row-by-row storage: with 4 columns, index 6 is row 1, column 2.
  row = best / A.cols();
  col = best % A.cols();
  return p[best];
}

} // namespace ov::ipps::detail

namespace ov::vector::ops {

double dot(const dVector& a, const dVector& b)
{
  return ov::ipps::detail::dot(a, b);
}

} // namespace ov::vector::ops
