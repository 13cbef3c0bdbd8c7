#pragma once
// Fixed-size and dynamic matrices, always stored row-major: element (i, j) is
// element i * cols + j of the storage.
//
// - `detail::MatrixMemoryFixDim<T, r, c>`: r * c packed elements inline in
//   the owner (no alignment guarantee);
// - `detail::MatrixMemoryNxMDim<VectorType, detail::AlignedMatrixAllocator<T,
//   16>>`: unsigned 32-bit row and column counts and a pointer to a 16-byte
//   aligned block of rows * cols elements from the foundation's pools (null
//   when either count is 0), owned by the matrix.
//
// Element access is not range-checked. A rotation matrix rotates column
// vectors (v' = R v).

#include "posekit/numerics/Vector.h"

namespace ov::matrix {

using ov::vector::Dimension;

// Tag of the transposing copy constructor of dynamic matrices.
struct Transposed
{
};
inline constexpr Transposed transposed{};

namespace detail {

template <class T, unsigned r, unsigned c> class MatrixMemoryFixDim
{
public:
  using value_type = T;
  static constexpr bool is_fixed = true;
  static constexpr unsigned fix_rows = r;
  static constexpr unsigned fix_cols = c;
  using row_vector_type = ov::vector::FixedVector<T, c>;
  using col_vector_type = ov::vector::FixedVector<T, r>;

  static constexpr unsigned rows() noexcept { return r; }
  static constexpr unsigned cols() noexcept { return c; }
  T* data() noexcept { return _data; }
  const T* data() const noexcept { return _data; }

protected:
  T _data[r * c];
};

// Element allocator of the dynamic matrices: the vectors' allocator (the same
// pools, counts in elements).
template <class T, unsigned Alignment>
using AlignedMatrixAllocator = ov::vector::detail::AlignedVectorAllocator<T, Alignment>;

template <class VectorType, class Allocator> class MatrixMemoryNxMDim
{
public:
  using value_type = typename Allocator::value_type;
  static constexpr bool is_fixed = false;
  // No fixed shape. Present so that constraints naming the fixed shape stay
  // well-formed for dynamic storage on every compiler (clang 14 looks them up
  // even when is_fixed is false).
  static constexpr unsigned fix_rows = 0;
  static constexpr unsigned fix_cols = 0;
  using row_vector_type = VectorType;
  using col_vector_type = VectorType;

  MatrixMemoryNxMDim() noexcept = default;
  ~MatrixMemoryNxMDim() { releaseMemory(); }

  unsigned rows() const noexcept { return _rows; }
  unsigned cols() const noexcept { return _cols; }
  value_type* data() noexcept { return _ptr; }
  const value_type* data() const noexcept { return _ptr; }

  // Nothing happens when both counts are unchanged (the elements stay).
  // Otherwise the new block is obtained first, then the old one released, so
  // a failed allocation leaves the matrix as it was; new elements are not
  // initialised.
  void resize(unsigned rows, unsigned cols)
  {
    if (rows == _rows && cols == _cols)
      return;
    value_type* fresh = allocateMemory(rows, cols);
    releaseMemory();
    _ptr = fresh;
    _rows = rows;
    _cols = cols;
  }

  void swap(MatrixMemoryNxMDim& other) noexcept
  {
    std::swap(_rows, other._rows);
    std::swap(_cols, other._cols);
    std::swap(_ptr, other._ptr);
  }

protected:
  // Null for 0 rows or 0 columns (no pool traffic); throws MatrixException
  // when the pools have no memory.
  static value_type* allocateMemory(unsigned rows, unsigned cols)
  {
    if (rows == 0 || cols == 0)
      return nullptr;
    value_type* p = Allocator::allocate(rows * cols);
    if (!p)
      ov::numerics::detail::throwMatrixError(
          "MatrixMemoryNxMDim: Cannot allocate memory!", __LINE__, __FILE__,
          "ov::matrix::detail::MatrixMemoryNxMDim::allocateMemory");
    return p;
  }
  void releaseMemory() noexcept
  {
    if (_ptr)
      Allocator::deallocate(_ptr, _rows * _cols);
    _ptr = nullptr;
    _rows = 0;
    _cols = 0;
  }

  std::uint32_t _rows = 0;
  std::uint32_t _cols = 0;
  value_type* _ptr = nullptr;
};

} // namespace detail

template <class Storage> class Matrix;

namespace ops::detail {
// Resizes B to (A.cols, A.rows) and fills it with the transpose of A.
template <class S> void transposeCopy(const Matrix<S>& A, Matrix<S>& B);
} // namespace ops::detail

template <class Storage> class Matrix : public Storage
{
public:
  using storage_type = Storage;
  using value_type = typename Storage::value_type;
  using T = value_type;
  using row_vector_type = typename Storage::row_vector_type;
  using col_vector_type = typename Storage::col_vector_type;
  static constexpr bool is_fixed = Storage::is_fixed;

  // Fixed matrices start at zero; dynamic ones start 0 x 0.
  Matrix() noexcept
  {
    if constexpr (is_fixed)
      std::fill_n(this->data(), count(), T(0));
  }

  // Fixed: the r * c elements row by row.
  template <class... Args>
  requires(is_fixed && sizeof...(Args) == Storage::fix_rows * Storage::fix_cols &&
           sizeof...(Args) >= 2 && (std::is_arithmetic_v<Args> && ...)) Matrix(Args... elements)
  noexcept
  {
    T* d = this->data();
    unsigned i = 0;
    ((d[i++] = static_cast<T>(elements)), ...);
  }

  // Dynamic: rows x cols uninitialised elements.
  Matrix(unsigned rows, unsigned cols) requires(!is_fixed) { this->resize(rows, cols); }

  // Fixed: each entry 0 or the fixed count (elements zero). Dynamic: that
  // size, uninitialised.
  explicit Matrix(const Dimension& dim)
  {
    if constexpr (is_fixed) {
      PK_NUM_REQUIRE(dim[0] == 0 || dim[0] == Storage::fix_rows);
      PK_NUM_REQUIRE(dim[1] == 0 || dim[1] == Storage::fix_cols);
      std::fill_n(this->data(), count(), T(0));
    } else {
      this->resize(dim[0], dim[1]);
    }
  }

  // Dynamic: the transpose of other (cols x rows).
  Matrix(const Matrix& other, Transposed) requires(!is_fixed)
  {
    ops::detail::transposeCopy(other, *this);
  }

  Matrix(const Matrix& other) : Storage()
  {
    if constexpr (!is_fixed)
      this->resize(other.rows(), other.cols());
    std::copy_n(other.data(), other.count(), this->data());
  }

  Matrix(Matrix&& other) noexcept : Storage()
  {
    if constexpr (is_fixed)
      std::copy_n(other.data(), count(), this->data());
    else
      this->swap(other);
  }

  // Resizes the target (a no-op at the same size) and copies every element.
  Matrix& operator=(const Matrix& other)
  {
    if (this == &other)
      return *this;
    if constexpr (!is_fixed)
      this->resize(other.rows(), other.cols());
    std::copy_n(other.data(), other.count(), this->data());
    return *this;
  }

  Matrix& operator=(Matrix&& other) noexcept
  {
    if (this == &other)
      return *this;
    if constexpr (is_fixed)
      std::copy_n(other.data(), count(), this->data());
    else
      this->swap(other);
    return *this;
  }

  unsigned count() const noexcept { return this->rows() * this->cols(); }
  bool square() const noexcept { return this->rows() == this->cols(); }
  bool empty() const noexcept { return count() == 0; }
  Dimension dim() const noexcept { return Dimension{this->rows(), this->cols()}; }

  void resize(unsigned rows, unsigned cols) requires(!is_fixed) { Storage::resize(rows, cols); }
  void resize(const Dimension& dim) requires(!is_fixed) { Storage::resize(dim[0], dim[1]); }

  T& operator()(unsigned i, unsigned j) noexcept { return this->data()[i * this->cols() + j]; }
  const T& operator()(unsigned i, unsigned j) const noexcept
  {
    return this->data()[i * this->cols() + j];
  }
  // Row i as a pointer, so that m[i][j] reads element (i, j).
  T* operator[](unsigned i) noexcept { return this->data() + i * this->cols(); }
  const T* operator[](unsigned i) const noexcept { return this->data() + i * this->cols(); }

  T* begin() noexcept { return this->data(); }
  T* end() noexcept { return this->data() + count(); }
  const T* begin() const noexcept { return this->data(); }
  const T* end() const noexcept { return this->data() + count(); }

  void fill(T value) noexcept { std::fill_n(this->data(), count(), value); }

  bool operator==(const Matrix& other) const noexcept
  {
    return this->rows() == other.rows() && this->cols() == other.cols() &&
           std::equal(begin(), end(), other.begin());
  }

  // Element-wise, row by row.
  Matrix& operator-=(const Matrix& b)
  {
    checkSameSize(b);
    for (unsigned k = 0; k < count(); ++k)
      this->data()[k] -= b.data()[k];
    return *this;
  }
  Matrix& operator+=(const Matrix& b)
  {
    checkSameSize(b);
    for (unsigned k = 0; k < count(); ++k)
      this->data()[k] += b.data()[k];
    return *this;
  }
  Matrix& operator*=(T s) noexcept
  {
    for (T& e : *this)
      e *= s;
    return *this;
  }

private:
  void checkSameSize(const Matrix& b) const
  {
    if constexpr (!is_fixed)
      PK_NUM_CHECK(b.rows() == this->rows() && b.cols() == this->cols());
    (void)b;
  }
};

template <class T, unsigned r, unsigned c>
using FixedMatrix = Matrix<detail::MatrixMemoryFixDim<T, r, c>>;
template <class T>
using DynamicMatrix = Matrix<detail::MatrixMemoryNxMDim<ov::vector::DynamicVector<T>,
                                                        detail::AlignedMatrixAllocator<T, 16>>>;

using dMatrix2x2 = FixedMatrix<double, 2, 2>;
using dMatrix3x3 = FixedMatrix<double, 3, 3>;
using dMatrix3x4 = FixedMatrix<double, 3, 4>;
using dMatrix4x4 = FixedMatrix<double, 4, 4>;
using fMatrix3x3 = FixedMatrix<float, 3, 3>;
using dMatrix = DynamicMatrix<double>;
using fMatrix = DynamicMatrix<float>;
using iMatrix = DynamicMatrix<int>;

static_assert(sizeof(dMatrix3x3) == 9 * sizeof(double), "fixed matrices are packed");

// A copy of a from which b is subtracted element by element (a unchanged).
template <class S> Matrix<S> operator-(Matrix<S> a, const Matrix<S>& b)
{
  a -= b;
  return a;
}
template <class S> Matrix<S> operator+(Matrix<S> a, const Matrix<S>& b)
{
  a += b;
  return a;
}
template <class S> Matrix<S> operator*(Matrix<S> a, typename S::value_type s)
{
  a *= s;
  return a;
}


} // namespace ov::matrix

#include "posekit/numerics/detail/TransposeKernels.h"

namespace ov::matrix::ops::detail {

template <class S> void transposeCopy(const Matrix<S>& A, Matrix<S>& B)
{
  const unsigned rows = A.rows();
  const unsigned cols = A.cols();
  B.resize(cols, rows);
  if (rows >= 5 && cols >= 5)
    ov::numerics::detail::transposeBlocked(A.data(), B.data(), rows, cols);
  else
    for (unsigned i = 0; i < rows; ++i)
      for (unsigned j = 0; j < cols; ++j)
        B(j, i) = A(i, j);
}

} // namespace ov::matrix::ops::detail
