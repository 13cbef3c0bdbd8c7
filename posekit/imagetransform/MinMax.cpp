#include "posekit/imagetransform/MinMax.h"

#include "posekit/image/IppAdapters.h"

#include <cstddef>

namespace ov::image::ops::stats {

using ov::geom::iRect2D;
using ov::vector::iVector2;

namespace {

// Whether v replaces best: strictly beyond it (so the first of equal values stays), or
// best is NaN and v is a number (so NaN never replaces a number, yet a leading NaN is
// replaced by the first number after it).
struct Larger
{
  template <class T> bool operator()(T v, T best) const noexcept
  {
    return v > best || (best != best && v == v);
  }
};

struct Smaller
{
  template <class T> bool operator()(T v, T best) const noexcept
  {
    return v < best || (best != best && v == v);
  }
};

template <class T> struct Extreme
{
  T value;
  iVector2 position;
};

template <class T, class Better>
Extreme<T> findExtreme(const ImageBase& image, const iRect2D& roi, Better better)
{
  const T* first = ippadapters::constIppImagePointer<T>(image, roi);
  const std::ptrdiff_t step = image.stepBytes();
  Extreme<T> found{first[0], iVector2(0, 0)};
  for (std::int32_t y = 0; y < roi.rows(); ++y) {
    const T* row =
        reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(first) + y * step);
    for (std::int32_t x = 0; x < roi.cols(); ++x)
      if (better(row[x], found.value))
        found = {row[x], iVector2(x, y)};
  }
  return found;
}

} // namespace

float max(const Image<GRAY_32F>& image, const iRect2D& roi, iVector2& position)
{
  const Extreme<float> found = findExtreme<float>(image, roi, Larger());
  position = found.position;
  return found.value;
}

float max(const Image<GRAY_32F>& image, const iRect2D& roi)
{
  return findExtreme<float>(image, roi, Larger()).value;
}

std::uint8_t max(const Image<GRAY_8U>& image, const iRect2D& roi)
{
  return findExtreme<std::uint8_t>(image, roi, Larger()).value;
}

float min(const Image<GRAY_32F>& image, const iRect2D& roi)
{
  return findExtreme<float>(image, roi, Smaller()).value;
}

std::pair<float, float> minmax(const Image<GRAY_32F>& image, const iRect2D& roi)
{
  return {findExtreme<float>(image, roi, Smaller()).value,
          findExtreme<float>(image, roi, Larger()).value};
}

} // namespace ov::image::ops::stats
