#pragma once
// Folder-private: the cache-blocked transposes used for matrices larger than
// 4 x 4. They move the same elements as the plain loops, so results are
// identical; only the memory order of the moves differs.

namespace ov::numerics::detail {

inline constexpr unsigned kTransposeBlock = 8;

// dst (cols x rows) = transpose of src (rows x cols); both row-major.
template <class T>
void transposeBlocked(const T* src, T* dst, unsigned rows, unsigned cols) noexcept
{
  for (unsigned i0 = 0; i0 < rows; i0 += kTransposeBlock) {
    const unsigned i1 = i0 + kTransposeBlock < rows ? i0 + kTransposeBlock : rows;
    for (unsigned j0 = 0; j0 < cols; j0 += kTransposeBlock) {
      const unsigned j1 = j0 + kTransposeBlock < cols ? j0 + kTransposeBlock : cols;
      for (unsigned i = i0; i < i1; ++i)
        for (unsigned j = j0; j < j1; ++j)
          dst[j * rows + i] = src[i * cols + j];
    }
  }
}

// In-place transpose of a square n x n block, tile by tile.
template <class T> void transposeSquareBlocked(T* a, unsigned n) noexcept
{
  for (unsigned i0 = 0; i0 < n; i0 += kTransposeBlock) {
    const unsigned i1 = i0 + kTransposeBlock < n ? i0 + kTransposeBlock : n;
    for (unsigned j0 = i0; j0 < n; j0 += kTransposeBlock) {
      const unsigned j1 = j0 + kTransposeBlock < n ? j0 + kTransposeBlock : n;
      for (unsigned i = i0; i < i1; ++i)
        for (unsigned j = (j0 == i0 ? i + 1 : j0); j < j1; ++j) {
          T t = a[i * n + j];
          a[i * n + j] = a[j * n + i];
          a[j * n + i] = t;
        }
    }
  }
}

} // namespace ov::numerics::detail
