#pragma once
// Pixel data that renderers upload and bind when they draw a textured object, or use
// as the colour or depth buffer of an off-screen frame buffer.
//
// ImageTexture wraps a one-plane image that the program reads and writes; its pixels
// are what renderers upload when they register it again. TextureBuffer and
// TextureObject describe data that lives only on the graphics card, by image code and
// size. Every texture keeps the set of renderers it is registered with and passes
// setModified (true) on to them.
//
// No lock of its own: an image's owner changes its pixels only while no renderer that
// holds the texture is uploading it (under that renderer's lock).

#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <memory>
#include <set>

namespace ov::image {
class ImageBase;
}

namespace RenderPack {

class Renderer;

enum class TextureTypes : int { Image = 0, Buffer = 1, Object = 2 };

class Texture
{
public:
  using Renderers = std::set<Renderer*>;

  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  /// Unregisters from every renderer of the set.
  virtual ~Texture();

  virtual TextureTypes type() const = 0;
  virtual ov::image::ImageCode format() const = 0;
  /// Of the code's table; a code outside it throws std::runtime_error
  /// "Unsupported pixel format!".
  virtual unsigned channels() const = 0;
  virtual unsigned bitsPerPixel() const = 0;
  /// Bytes per row.
  virtual unsigned stride() const = 0;
  /// The first byte of the row.
  virtual const std::uint8_t* data(unsigned row) const = 0;
  virtual std::uint8_t* data(unsigned row) = 0;
  virtual unsigned columns() const = 0;
  virtual unsigned rows() const = 0;
  virtual unsigned numPlanes() const = 0;
  /// (columns, rows).
  ov::vector::iVector2 size() const
  {
    return ov::vector::iVector2(static_cast<std::int32_t>(columns()),
                                static_cast<std::int32_t>(rows()));
  }

  /// The renderer's textureId of this texture: 0 when not registered there.
  virtual unsigned id(const Renderer& renderer) const;
  /// Stores m; when m is true marks the texture modified in every renderer of its set.
  virtual void setModified(bool m);
  /// Registers with the renderer. A null renderer, or one already in the set, logs a
  /// warning and changes nothing.
  virtual void addRenderer(Renderer* renderer);
  /// Unregisters from the renderer. A null renderer, or one not in the set, logs a
  /// warning and changes nothing.
  virtual void removeRenderer(Renderer* renderer);

  /// The renderers the texture is registered with, ordered by address.
  const Renderers& renderers() const noexcept { return _renderers; }

protected:
  /// Modified, registered nowhere.
  Texture() = default;

private:
  friend class Renderer;
  Renderers _renderers;
  bool _modified = true;
};

/// A texture of a one-plane host image, shared with its owner.
class ImageTexture : public Texture
{
public:
  /// requires (newer family): "image_ptr", "_image->numPlanes() == 1".
  explicit ImageTexture(std::shared_ptr<ov::image::ImageBase> image_ptr);
  ~ImageTexture() override;

  std::shared_ptr<ov::image::ImageBase> image() const { return _image; }

  TextureTypes type() const override { return TextureTypes::Image; }
  ov::image::ImageCode format() const override;
  unsigned channels() const override;
  unsigned bitsPerPixel() const override;
  /// The plane's row step.
  unsigned stride() const override;
  const std::uint8_t* data(unsigned row) const override;
  std::uint8_t* data(unsigned row) override;
  unsigned columns() const override;
  unsigned rows() const override;
  unsigned numPlanes() const override { return 1; }

private:
  std::shared_ptr<ov::image::ImageBase> _image;
};

namespace detail {

/// Pixel data on the graphics card only: an image code and a size, no memory here.
class DeviceTexture : public Texture
{
public:
  ov::image::ImageCode format() const override { return _format; }
  unsigned channels() const override;
  unsigned bitsPerPixel() const override;
  /// (bits per pixel / 8, integer division) × columns.
  unsigned stride() const override;
  unsigned columns() const override { return _columns; }
  unsigned rows() const override { return _rows; }
  unsigned numPlanes() const override { return 1; }

protected:
  /// The code is not checked here; channels and bitsPerPixel refuse an unknown one.
  DeviceTexture(ov::image::ImageCode format, const ov::vector::iVector2& size);

private:
  ov::image::ImageCode _format;
  unsigned _columns;
  unsigned _rows;
};

} // namespace detail

/// Pixel data in a buffer object of the graphics card.
class TextureBuffer : public detail::DeviceTexture
{
public:
  /// size: columns, rows.
  TextureBuffer(ov::image::ImageCode format, const ov::vector::iVector2& size)
      : DeviceTexture(format, size)
  {
  }

  TextureTypes type() const override { return TextureTypes::Buffer; }
  /// Throw std::runtime_error "Client-side memory access to TextureBuffer's is not yet
  /// supported!".
  const std::uint8_t* data(unsigned row) const override;
  std::uint8_t* data(unsigned row) override;
};

/// Pixel data in a texture object of the graphics card.
class TextureObject : public detail::DeviceTexture
{
public:
  /// size: columns, rows.
  TextureObject(ov::image::ImageCode format, const ov::vector::iVector2& size)
      : DeviceTexture(format, size)
  {
  }

  TextureTypes type() const override { return TextureTypes::Object; }
  /// Throw std::runtime_error "Client-side memory access to TextureObject's is not yet
  /// supported!".
  const std::uint8_t* data(unsigned row) const override;
  std::uint8_t* data(unsigned row) override;
};

} // namespace RenderPack
