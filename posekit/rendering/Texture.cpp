/*
 * Gives renderers one way to query pixel data, whether it lies in a host image or only on the
 * graphics card. The base class keeps the set of renderers, passes registration and change marks
 * on to them, and leaves them on destruction. Image textures answer from plane 0 of their image;
 * the card-only kinds work from an image code and a size, and refuse access to pixels.
 */
#include "posekit/rendering/Texture.h"

#include "posekit/foundation/PreconditionText.h"
#include "posekit/image/ImageBase.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/detail/RendererSet.h"

#include <stdexcept>

namespace RenderPack {

namespace {

void requireKnown(ov::image::ImageCode code)
{
  if (!ov::image::isKnownImageCode(code))
    throw std::runtime_error("Unsupported pixel format!");
}

} // namespace

// Texture

Texture::~Texture()
{
  // The derived part is already destroyed here, so virtual calls no longer reach it.
  // unregisterTexture must go by the texture's identity and not ask for its type, size or pixels.
  detail::leaveAll(_renderers, [this](Renderer& renderer) { renderer.unregisterTexture(*this); });
}

unsigned Texture::id(const Renderer& renderer) const
{
  return renderer.textureId(*this);
}

void Texture::setModified(bool m)
{
  _modified = m;
  // Only true is passed on. Clearing the flag here leaves the marks held by the renderers as they
  // are.
  if (m) {
    for (Renderer* renderer : _renderers)
      renderer->setTextureModified(*this, true);
  }
}

void Texture::addRenderer(Renderer* renderer)
{
  if (detail::mayAdd(_renderers, renderer, __LINE__, "RenderPack::Texture::addRenderer"))
    renderer->registerTexture(*this);
}

void Texture::removeRenderer(Renderer* renderer)
{
  if (detail::mayRemove(_renderers, renderer, __LINE__, "RenderPack::Texture::removeRenderer"))
    renderer->unregisterTexture(*this);
}

// ImageTexture

ImageTexture::ImageTexture(std::shared_ptr<ov::image::ImageBase> image_ptr)
    : _image(std::move(image_ptr))
{
  // Tests the member because image_ptr has been moved from and is null by now. It has to come
  // before the plane check, which dereferences the image.
  OV_PRECONDITION_TEXT(_image != nullptr, "image_ptr");
  OV_PRECONDITION(_image->numPlanes() == 1);
}

ImageTexture::~ImageTexture() = default;

ov::image::ImageCode ImageTexture::format() const
{
  return _image->imageCode();
}

unsigned ImageTexture::channels() const
{
  return static_cast<unsigned>(_image->plane(0u).channels());
}

unsigned ImageTexture::bitsPerPixel() const
{
  return static_cast<unsigned>(_image->plane(0u).bitsPerPixel());
}

unsigned ImageTexture::stride() const
{
  return static_cast<unsigned>(_image->plane(0u).stepBytes());
}

const std::uint8_t* ImageTexture::data(unsigned row) const
{
  // A shared_ptr does not pass its constness on to the image, so the const reference is what
  // selects the const rowPointer overload. The row is not range-checked here.
  const ov::image::ImageBase& image = *_image;
  return image.rowPointer(static_cast<std::int32_t>(row));
}

std::uint8_t* ImageTexture::data(unsigned row)
{
  return _image->rowPointer(static_cast<std::int32_t>(row));
}

unsigned ImageTexture::columns() const
{
  return static_cast<unsigned>(_image->cols());
}

unsigned ImageTexture::rows() const
{
  return static_cast<unsigned>(_image->rows());
}

// The textures on the graphics card.

detail::DeviceTexture::DeviceTexture(ov::image::ImageCode format, const ov::vector::iVector2& size)
    : _format(format), _columns(static_cast<unsigned>(size.x())),
      _rows(static_cast<unsigned>(size.y()))
{
}

unsigned detail::DeviceTexture::channels() const
{
  // The constructor accepts any code, so an unknown one is first refused when a property is asked
  // for.
  requireKnown(_format);
  return static_cast<unsigned>(ov::image::numChannels(_format));
}

unsigned detail::DeviceTexture::bitsPerPixel() const
{
  requireKnown(_format);
  return static_cast<unsigned>(ov::image::bitsPerPixel(_format));
}

unsigned detail::DeviceTexture::stride() const
{
  // The division comes first: 24 bits and 640 columns give 3 * 640 = 1920 bytes, with no row
  // padding. An unknown code throws from bitsPerPixel.
  return bitsPerPixel() / 8 * _columns;
}

const std::uint8_t* TextureBuffer::data(unsigned) const
{
  throw std::runtime_error("Client-side memory access to TextureBuffer's is not yet supported!");
}

std::uint8_t* TextureBuffer::data(unsigned)
{
  throw std::runtime_error("Client-side memory access to TextureBuffer's is not yet supported!");
}

const std::uint8_t* TextureObject::data(unsigned) const
{
  throw std::runtime_error("Client-side memory access to TextureObject's is not yet supported!");
}

std::uint8_t* TextureObject::data(unsigned)
{
  throw std::runtime_error("Client-side memory access to TextureObject's is not yet supported!");
}

} // namespace RenderPack
