#pragma once
// The older image template of the stream readers and ImagePack::minmax: a
// width x height table of pixels of type T whose rows start step bytes apart,
// either owned (rows on 32-byte boundaries) or a view of pixels owned
// elsewhere, which must outlive it. Movable, not copyable; bound to one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ImagePack {

namespace detail {
/// 32-byte aligned memory for rows x step bytes; null for 0 bytes.
/// - a negative size or one whose bytes do not fit throws std::length_error.
std::shared_ptr<std::uint8_t> allocateRows(std::int32_t step, std::int32_t rows);
/// width * pixel_bytes rounded up to 32; std::length_error when negative or too wide.
std::int32_t ownedStep(std::int32_t width, std::int32_t pixel_bytes);
} // namespace detail

template <class T> class Image
{
public:
  Image() = default;
  /// Owned memory for width x height pixels, not initialised.
  Image(std::int32_t width, std::int32_t height) { resize(width, height); }

  /// A view of width x height pixels from first on, rows step bytes apart.
  static Image view(T* first, std::int32_t width, std::int32_t height, std::int32_t step)
  {
    Image image;
    image._width = width;
    image._height = height;
    image._step = step;
    image._first = reinterpret_cast<std::uint8_t*>(first);
    return image;
  }

  /// Owned memory of the new size when the size differs or the image was a view; the pixels
  /// are not kept.
  void resize(std::int32_t width, std::int32_t height)
  {
    if (width == _width && height == _height && _owned)
      return;
    const std::int32_t step = detail::ownedStep(width, static_cast<std::int32_t>(sizeof(T)));
    std::shared_ptr<std::uint8_t> memory = detail::allocateRows(step, height);
    _owned = std::move(memory);
    _first = _owned.get();
    _width = width;
    _height = height;
    _step = step;
  }

  std::int32_t width() const noexcept { return _width; }
  std::int32_t height() const noexcept { return _height; }
  /// Bytes from one row's start to the next.
  std::int32_t stepBytes() const noexcept { return _step; }
  bool isView() const noexcept { return !_owned && _first != nullptr; }

  T* row(std::int32_t y) noexcept
  {
    return reinterpret_cast<T*>(_first + std::ptrdiff_t{y} * _step);
  }
  const T* row(std::int32_t y) const noexcept
  {
    return reinterpret_cast<const T*>(_first + std::ptrdiff_t{y} * _step);
  }

private:
  std::int32_t _width = 0;
  std::int32_t _height = 0;
  std::int32_t _step = 0;
  std::uint8_t* _first = nullptr;
  std::shared_ptr<std::uint8_t> _owned;
};

} // namespace ImagePack
