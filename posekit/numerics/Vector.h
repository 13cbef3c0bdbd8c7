#pragma once
// Fixed-size and dynamic vectors.
//
// `Vector<Storage>` is a value type whose storage policy decides where the
// elements live:
// - `detail::VectorMemoryFixDim<T, n>`: exactly n packed elements inline in
//   the owner (no alignment guarantee), so arrays of fixed vectors are packed
//   arrays of T;
// - `detail::VectorMemoryNDim<detail::AlignedVectorAllocator<T, 16>>`: an
//   unsigned 32-bit count and a pointer to a 16-byte aligned block from the
//   foundation's pools (null when the count is 0), owned by the vector.
//
// Element access is not range-checked. Values are bound to one thread at a
// time; nothing here locks except the pools behind the dynamic storage.

#include "posekit/numerics/detail/Contract.h"
#include "posekit/numerics/detail/PoolMemory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace ov::vector {

// Dimension argument of vectors and matrices: (rows, columns); vectors use
// the first entry only.
using Dimension = std::array<unsigned, 2>;

namespace detail {

template <class T, unsigned n> class VectorMemoryFixDim
{
public:
  using value_type = T;
  static constexpr bool is_fixed = true;
  static constexpr unsigned fix_dim = n;

  static constexpr unsigned size() noexcept { return n; }
  T* data() noexcept { return _data; }
  const T* data() const noexcept { return _data; }

protected:
  T _data[n];
};

// Element allocator of the dynamic vectors: counts in elements, bytes chosen
// as count * sizeof(T); the pool is named by that byte count on release.
template <class T, unsigned Alignment> struct AlignedVectorAllocator
{
  static_assert(Alignment == 16, "only 16-byte alignment is provided");
  using value_type = T;
  static T* allocate(unsigned count)
  {
    return static_cast<T*>(
        ov::numerics::detail::criticalPoolAllocate(std::size_t(count) * sizeof(T)));
  }
  static void deallocate(T* block, unsigned count) noexcept
  {
    ov::numerics::detail::criticalPoolFree(block, std::size_t(count) * sizeof(T));
  }
};

template <class Allocator> class VectorMemoryNDim
{
public:
  using value_type = typename Allocator::value_type;
  using allocator_type = Allocator;
  static constexpr bool is_fixed = false;
  // No fixed size; see MatrixMemoryNxMDim::fix_rows.
  static constexpr unsigned fix_dim = 0;

  VectorMemoryNDim() noexcept = default;
  ~VectorMemoryNDim() { releaseMemory(); }

  unsigned size() const noexcept { return _size; }
  value_type* data() noexcept { return _ptr; }
  const value_type* data() const noexcept { return _ptr; }

  // New, uninitialised elements unless the count is unchanged.
  void resize(unsigned n)
  {
    if (n == _size)
      return;
    value_type* fresh = allocateMemory(n);
    releaseMemory();
    _ptr = fresh;
    _size = n;
  }

  void swap(VectorMemoryNDim& other) noexcept
  {
    std::swap(_size, other._size);
    std::swap(_ptr, other._ptr);
  }

protected:
  // Null for 0 elements (no pool traffic); throws VectorException when the
  // pools have no memory.
  static value_type* allocateMemory(unsigned n)
  {
    if (n == 0)
      return nullptr;
    value_type* p = Allocator::allocate(n);
    if (!p)
      ov::numerics::detail::throwVectorError(
          "VectorMemoryNDim: Cannot allocate memory!", __LINE__, __FILE__,
          "ov::vector::detail::VectorMemoryNDim::allocateMemory");
    return p;
  }
  void releaseMemory() noexcept
  {
    if (_ptr)
      Allocator::deallocate(_ptr, _size);
    _ptr = nullptr;
    _size = 0;
  }

  std::uint32_t _size = 0;
  value_type* _ptr = nullptr;
};

} // namespace detail

template <class Storage> class Vector : public Storage
{
public:
  using storage_type = Storage;
  using value_type = typename Storage::value_type;
  using T = value_type;
  static constexpr bool is_fixed = Storage::is_fixed;

  // Fixed vectors start at zero; dynamic ones start empty.
  Vector() noexcept
  {
    if constexpr (is_fixed)
      std::fill_n(this->data(), Storage::fix_dim, T(0));
  }

  // Fixed: every element set to `value`.
  explicit Vector(T value) noexcept requires(is_fixed)
  {
    std::fill_n(this->data(), Storage::fix_dim, value);
  }

  // Fixed: the n components in order.
  template <class... Args>
  requires(is_fixed && sizeof...(Args) == Storage::fix_dim && sizeof...(Args) >= 2 &&
           (std::is_arithmetic_v<Args> && ...)) Vector(Args... components)
  noexcept
  {
    T* d = this->data();
    unsigned i = 0;
    ((d[i++] = static_cast<T>(components)), ...);
  }

  // Fixed: from a standard vector of exactly fix_dim doubles.
  explicit Vector(const std::vector<double>& rhs) requires(is_fixed)
  {
    const unsigned fix_dim = Storage::fix_dim;
    PK_NUM_REQUIRE(rhs.size() == fix_dim);
    for (unsigned i = 0; i < fix_dim; ++i)
      this->data()[i] = static_cast<T>(rhs[i]);
  }

  // Fixed: the dimension must be the vector's own (elements zero).
  // Dynamic: new_dim[0] uninitialised elements.
  explicit Vector(const Dimension& new_dim)
  {
    if constexpr (is_fixed) {
      const unsigned fix_dim = Storage::fix_dim;
      PK_NUM_REQUIRE(new_dim[0] == fix_dim);
      std::fill_n(this->data(), fix_dim, T(0));
    } else {
      this->resize(new_dim[0]);
    }
  }

  // Dynamic: n uninitialised elements.
  explicit Vector(unsigned n) requires(!is_fixed) { this->resize(n); }

  Vector(const Vector& other) : Storage()
  {
    if constexpr (is_fixed) {
      std::copy_n(other.data(), Storage::fix_dim, this->data());
    } else {
      this->resize(other.size());
      std::copy_n(other.data(), other.size(), this->data());
    }
  }

  Vector(Vector&& other) noexcept : Storage()
  {
    if constexpr (is_fixed)
      std::copy_n(other.data(), Storage::fix_dim, this->data());
    else
      this->swap(other);
  }

  // Reallocates only when the sizes differ.
  Vector& operator=(const Vector& other)
  {
    if (this == &other)
      return *this;
    if constexpr (!is_fixed)
      this->resize(other.size());
    std::copy_n(other.data(), other.size(), this->data());
    return *this;
  }

  Vector& operator=(Vector&& other) noexcept
  {
    if (this == &other)
      return *this;
    if constexpr (is_fixed)
      std::copy_n(other.data(), Storage::fix_dim, this->data());
    else
      this->swap(other);
    return *this;
  }

  unsigned dim() const noexcept { return this->size(); }
  bool empty() const noexcept { return this->size() == 0; }

  T& operator[](unsigned i) noexcept { return this->data()[i]; }
  const T& operator[](unsigned i) const noexcept { return this->data()[i]; }

  T& x() noexcept { return this->data()[0]; }
  const T& x() const noexcept { return this->data()[0]; }
  T& y() noexcept { return this->data()[1]; }
  const T& y() const noexcept { return this->data()[1]; }
  T& z() noexcept { return this->data()[2]; }
  const T& z() const noexcept { return this->data()[2]; }
  T& w() noexcept { return this->data()[3]; }
  const T& w() const noexcept { return this->data()[3]; }

  T* begin() noexcept { return this->data(); }
  T* end() noexcept { return this->data() + this->size(); }
  const T* begin() const noexcept { return this->data(); }
  const T* end() const noexcept { return this->data() + this->size(); }

  void fill(T value) noexcept { std::fill_n(this->data(), this->size(), value); }

  bool operator==(const Vector& other) const noexcept
  {
    return this->size() == other.size() && std::equal(begin(), end(), other.begin());
  }

  Vector& operator+=(const Vector& v)
  {
    checkSameSize(v);
    for (unsigned i = 0; i < this->size(); ++i)
      (*this)[i] += v[i];
    return *this;
  }
  Vector& operator-=(const Vector& v)
  {
    checkSameSize(v);
    for (unsigned i = 0; i < this->size(); ++i)
      (*this)[i] -= v[i];
    return *this;
  }
  Vector& operator*=(T s) noexcept
  {
    for (T& e : *this)
      e *= s;
    return *this;
  }
  Vector& operator/=(T s) noexcept
  {
    for (T& e : *this)
      e /= s;
    return *this;
  }

  // Sum of squares, each element widened to double before it is squared and
  // added in index order.
  double squaredLength() const noexcept
  {
    double sum = 0;
    for (unsigned i = 0; i < this->size(); ++i) {
      const double e = static_cast<double>((*this)[i]);
      sum += e * e;
    }
    return sum;
  }

  // Euclidean length: the double sum of squares, rooted in double.
  double length() const noexcept { return std::sqrt(squaredLength()); }

  // Normalises in place: divides by the current length while it is not
  // exactly 1, at most 3 passes. Float vectors round the double length to
  // float before testing and using it.
  // requires: a non-zero length ("this_length != 0").
  void unify()
  {
    T this_length = static_cast<T>(length());
    PK_NUM_REQUIRE(this_length != 0);
    for (int pass = 0; pass < 3 && this_length != T(1); ++pass) {
      for (T& e : *this)
        e /= this_length;
      this_length = static_cast<T>(length());
    }
  }

  // Angle in radians to v; the cosine is clamped to [-1, 1] so rounding never
  // gives NaN.
  // requires: both lengths non-zero ("l != 0 && vl != 0").
  double angle(const Vector& v) const
  {
    const double l = length();
    const double vl = v.length();
    PK_NUM_REQUIRE(l != 0 && vl != 0);
    double c = dotWith(v) / (vl * l);
    c = std::clamp(c, -1.0, 1.0);
    return std::acos(c);
  }

  // True when v is this very object, or when |d - m| <= max(d, m) * eps *
  // factor^3 with d = |this . v| and m = |v| |this|.
  // throws: VectorException when m is 0 (a distinct zero vector).
  bool isParallel(const Vector& v, int factor) const
  {
    if (&v == this)
      return true;
    const double d = std::fabs(dotWith(v));
    const double m = v.length() * length();
    if (m == 0)
      ov::numerics::detail::throwVectorError(
          "Vector::isParallel() - Vector with zero length passed", __LINE__, __FILE__,
          "ov::vector::Vector::isParallel");
    const double f = static_cast<double>(factor);
    return std::fabs(d - m) <= std::max(d, m) * std::numeric_limits<double>::epsilon() * f * f * f;
  }

private:
  double dotWith(const Vector& v) const noexcept
  {
    double sum = 0;
    for (unsigned i = 0; i < this->size(); ++i)
      sum += static_cast<double>((*this)[i]) * static_cast<double>(v[i]);
    return sum;
  }
  void checkSameSize(const Vector& v) const
  {
    if constexpr (!is_fixed)
      PK_NUM_CHECK(v.size() == this->size());
    (void)v;
  }
};

template <class S> Vector<S> operator+(Vector<S> a, const Vector<S>& b)
{
  a += b;
  return a;
}
template <class S> Vector<S> operator-(Vector<S> a, const Vector<S>& b)
{
  a -= b;
  return a;
}
template <class S> Vector<S> operator-(Vector<S> a)
{
  for (auto& e : a)
    e = -e;
  return a;
}
template <class S> Vector<S> operator*(Vector<S> a, typename S::value_type s)
{
  a *= s;
  return a;
}
template <class S> Vector<S> operator*(typename S::value_type s, Vector<S> a)
{
  a *= s;
  return a;
}
template <class S> Vector<S> operator/(Vector<S> a, typename S::value_type s)
{
  a /= s;
  return a;
}
// Each element minus a scalar.
template <class S> Vector<S> operator-(Vector<S> a, typename S::value_type s)
{
  for (auto& e : a)
    e -= s;
  return a;
}

template <class T, unsigned n> using FixedVector = Vector<detail::VectorMemoryFixDim<T, n>>;
template <class T>
using DynamicVector = Vector<detail::VectorMemoryNDim<detail::AlignedVectorAllocator<T, 16>>>;

using dVector2 = FixedVector<double, 2>;
using dVector3 = FixedVector<double, 3>;
using dVector4 = FixedVector<double, 4>;
using fVector2 = FixedVector<float, 2>;
using fVector3 = FixedVector<float, 3>;
using fVector4 = FixedVector<float, 4>;
using iVector2 = FixedVector<int, 2>;
using dVector = DynamicVector<double>;
using fVector = DynamicVector<float>;
using iVector = DynamicVector<int>;

static_assert(sizeof(fVector3) == 3 * sizeof(float), "fixed vectors are packed");
static_assert(sizeof(dVector2) == 2 * sizeof(double), "fixed vectors are packed");

namespace ops {

// Dot product in the element type, summed in index order.
template <class S> typename S::value_type dot(const Vector<S>& a, const Vector<S>& b)
{
  using T = typename S::value_type;
  if constexpr (!S::is_fixed)
    PK_NUM_CHECK(a.size() == b.size());
  T sum = T(0);
  for (unsigned i = 0; i < a.size(); ++i)
    sum += a[i] * b[i];
  return sum;
}

template <class T>
FixedVector<T, 3> cross(const FixedVector<T, 3>& a, const FixedVector<T, 3>& b) noexcept
{
  return FixedVector<T, 3>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                           a[0] * b[1] - a[1] * b[0]);
}

// Element-wise product.
template <class S> Vector<S> elementwiseProduct(Vector<S> a, const Vector<S>& b)
{
  if constexpr (!S::is_fixed)
    PK_NUM_CHECK(a.size() == b.size());
  for (unsigned i = 0; i < a.size(); ++i)
    a[i] *= b[i];
  return a;
}

// Normalised copy of v. Length exactly 1 gives a copy; otherwise passes
// divide the current best by its length, a pass being kept only when it brings
// |length - 1| strictly closer to 0; at most 4 passes are kept.
// throws: DivideByZeroException for a zero vector.
template <class S> Vector<S> unitVector(const Vector<S>& v)
{
  using T = typename S::value_type;
  T len = static_cast<T>(v.length());
  if (len == T(1))
    return v;
  if (len == T(0))
    ov::numerics::detail::throwDivideByZero(__LINE__, __FILE__, "ov::vector::ops::unitVector");
  Vector<S> best = v;
  T best_dev = std::fabs(len - T(1));
  for (int accepted = 0; accepted < 4 && len != T(1); ++accepted) {
    Vector<S> candidate = best;
    for (T& e : candidate)
      e /= len;
    const T cand_len = static_cast<T>(candidate.length());
    const T cand_dev = std::fabs(cand_len - T(1));
    if (!(cand_dev < best_dev))
      break;
    best = std::move(candidate);
    best_dev = cand_dev;
    len = cand_len;
  }
  return best;
}

} // namespace ops
} // namespace ov::vector
