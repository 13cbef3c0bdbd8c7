#pragma once
// The pixel records that pixelAt (Image.h) returns: the address of one pixel
// with a counted reference on each plane memory it addresses, so that a pixel
// of own image memory stays addressable while the record lives, even when the
// image is resized or destroyed meanwhile. Caller memory that an image shares
// lives only as long as the image's memory owner keeps it, whatever records
// exist.
//
// SharedPixel<C, const unsigned char> reads; SharedPixel<C, unsigned char>
// also writes. Values are moved with memcpy, so rows of shared memory need no
// alignment; multi-byte values are in the machine's (little-endian) order.
// Coordinates are not checked: callers stay within the image's rect().
//
// Per code (one pixel):
//   BIT         bit 7 - (x mod 8) of byte x / 8 of its row (most significant first)
//   gray codes  one element of the channel type
//   colour      the bytes in memory order (BGR_24U: B, G, R; ARGB_32U: A, R, G, B)
//   YUY2        Y at byte 2x; the pair's U at 4 (x / 2) + 1 and V at 4 (x / 2) + 3
//   I420        Y (x, y) of plane 0; U and V at (x / 2, y / 2) of planes 1 and 2
//
// A record may be made, copied and destroyed on any thread: it touches only the
// atomic counts of the plane memory. Writing pixels concurrently is the
// caller's business.

#include "posekit/image/ImageCodeTraits.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace ov::image {

namespace detail {
template <class Byte>
concept PixelByte = std::is_same_v<Byte, unsigned char> || std::is_same_v<Byte, const unsigned char>;
} // namespace detail

namespace detail {

/// What the records of the one-address codes share: the pixel's byte, row 0, the counted
/// reference on the plane memory and the position.
template <PixelByte Byte> class OneAddressPixel
{
public:
  static constexpr bool writable = !std::is_const_v<Byte>;

  OneAddressPixel(Byte* address, Byte* scanline0, std::shared_ptr<unsigned char> memory,
                  std::int32_t x, std::int32_t y) noexcept
      : _address(address), _scanline0(scanline0), _memory(std::move(memory)), _x(x), _y(y)
  {
  }

  Byte* address() const noexcept { return _address; }
  Byte* scanline0() const noexcept { return _scanline0; }
  std::int32_t x() const noexcept { return _x; }
  std::int32_t y() const noexcept { return _y; }

protected:
  Byte* _address;

private:
  Byte* _scanline0;
  std::shared_ptr<unsigned char> _memory;
  std::int32_t _x;
  std::int32_t _y;
};

} // namespace detail

/// One pixel of the one-plane codes with whole-byte pixels.
template <ImageCode C, detail::PixelByte Byte>
class SharedPixel : public detail::OneAddressPixel<Byte>
{
  using Base = detail::OneAddressPixel<Byte>;

public:
  using value_type = typename ImageCodeTraits<C>::PixelValue;
  using Base::Base;
  using Base::writable;

  value_type get() const noexcept
  {
    value_type v;
    std::memcpy(&v, this->_address, sizeof v);
    return v;
  }
  void set(const value_type& v) const noexcept requires writable
  {
    std::memcpy(this->_address, &v, sizeof v);
  }
  /// Byte k of the pixel in memory order.
  std::uint8_t channel(int k) const noexcept { return this->_address[k]; }
  void setChannel(int k, std::uint8_t value) const noexcept requires writable
  {
    this->_address[k] = value;
  }
};

template <detail::PixelByte Byte>
class SharedPixel<BIT, Byte> : public detail::OneAddressPixel<Byte>
{
  using Base = detail::OneAddressPixel<Byte>;

public:
  using value_type = bool;
  using Base::Base;
  using Base::writable;

  std::uint8_t mask() const noexcept { return static_cast<std::uint8_t>(0x80u >> (this->x() & 7)); }
  bool get() const noexcept { return (*this->_address & mask()) != 0; }
  /// Sets or clears this pixel's bit only.
  void set(bool v) const noexcept requires writable
  {
    *this->_address =
        static_cast<unsigned char>(v ? (*this->_address | mask()) : (*this->_address & ~mask()));
  }
};

namespace detail {

/// What the YUV records share: the addresses of the pixel's Y, U and V bytes and its position.
template <PixelByte Byte> class YuvPixel
{
public:
  using value_type = std::array<std::uint8_t, 3>;
  static constexpr bool writable = !std::is_const_v<Byte>;

  value_type get() const noexcept { return {*_channels[0], *_channels[1], *_channels[2]}; }
  void set(const value_type& v) const noexcept requires writable
  {
    for (int k = 0; k < 3; ++k)
      *_channels[k] = v[k];
  }
  /// k = 0 Y, 1 U, 2 V.
  std::uint8_t channel(int k) const noexcept { return *_channels[k]; }
  void setChannel(int k, std::uint8_t value) const noexcept requires writable
  {
    *_channels[k] = value;
  }
  Byte* address(int k) const noexcept { return _channels[k]; }
  std::int32_t x() const noexcept { return _x; }
  std::int32_t y() const noexcept { return _y; }

protected:
  YuvPixel(Byte* yAddress, Byte* uAddress, Byte* vAddress, std::int32_t x, std::int32_t y) noexcept
      : _channels{yAddress, uAddress, vAddress}, _x(x), _y(y)
  {
  }

private:
  Byte* _channels[3];
  std::int32_t _x;
  std::int32_t _y;
};

} // namespace detail

/// Y, U, V of one YUY2 pixel; U and V are shared with the other pixel of its pair.
template <detail::PixelByte Byte> class SharedPixel<YUY2, Byte> : public detail::YuvPixel<Byte>
{
public:
  SharedPixel(Byte* yAddress, Byte* uAddress, Byte* vAddress, Byte* scanline0,
              std::shared_ptr<unsigned char> memory, std::int32_t x, std::int32_t y) noexcept
      : detail::YuvPixel<Byte>(yAddress, uAddress, vAddress, x, y), _scanline0(scanline0),
        _memory(std::move(memory))
  {
  }

  Byte* scanline0() const noexcept { return _scanline0; }

private:
  Byte* _scanline0;
  std::shared_ptr<unsigned char> _memory;
};

/// Y, U, V of one I420 pixel, one byte in each plane; U and V are shared by 2 x 2 pixels.
template <detail::PixelByte Byte> class SharedPixel<I420, Byte> : public detail::YuvPixel<Byte>
{
public:
  struct PlaneRef
  {
    Byte* scanline0;
    std::shared_ptr<unsigned char> memory;
  };

  SharedPixel(Byte* yAddress, Byte* uAddress, Byte* vAddress, PlaneRef yPlane, PlaneRef uPlane,
              PlaneRef vPlane, std::int32_t x, std::int32_t y) noexcept
      : detail::YuvPixel<Byte>(yAddress, uAddress, vAddress, x, y),
        _planes{std::move(yPlane), std::move(uPlane), std::move(vPlane)}
  {
  }

  Byte* scanline0(int plane) const noexcept { return _planes[plane].scanline0; }

private:
  PlaneRef _planes[3];
};

} // namespace ov::image
