/*
 * Turns an image into the contents of the bound OpenGL texture. imageSet records whether the next
 * upload defines new storage or copies into the existing one; updateTextureNoLock then picks a
 * format, converts the frame where needed, issues the GL calls through a GLUploadCalls table and
 * clears the flags. The choice of format and of the mipmap path rests on the capabilities gathered
 * from the context's strings and entry points.
 */
#include "posekit/videodisplay/detail/GLTextureUpload.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/Arithmetic.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/imagetransform/MinMax.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace videoLib::Private {

using namespace ov::image;

namespace {

bool hasExtension(const char* extensions, std::string_view name)
{
  if (!extensions)
    return false;
  std::string_view rest(extensions);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    // Compares whole names, so a name that is just the beginning of a longer one does not match.
    // For the last name space is npos, and substr then runs to the end.
    if (rest.substr(0, space) == name)
      return true;
    if (space == std::string_view::npos)
      break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

template <ImageCode D> std::shared_ptr<const ImageBase> converted(const ImageBase& source, int method)
{
  auto result = std::make_shared<Image<D>>(source.size());
  ops::convert::convertImageBase(source, *result, method);
  return result;
}

// source + (-min), then x 1 / |min - max|, in place in target.
void normaliseInPlace(const Image<GRAY_32F>& source, Image<GRAY_32F>& target)
{
  // The extremes are read before anything is written, because source and target may be the same
  // image.
  const auto [low, high] = ops::stats::minmax(source, source.rect());
  const float range = std::fabs(low - high);
  // Equal pixels would get an infinite scale: they are shown black.
  const float scale = range > 0.0f && std::isfinite(1.0f / range) ? 1.0f / range : 0.0f;
  // Pixels from 2 to 6 give a range of 4 and a scale of 0.25: 6 becomes 4 here and 1 after the
  // multiplication. Subtracting first is what puts the minimum at exactly 0.
  ops::arithmetic::addC(source, ov::vector::iVector2(0, 0), -low, target, target.rect(), 0);
  ops::arithmetic::mulC(scale, target, target.rect(), 0);
}

} // namespace

GLCapabilities glCapabilities(const char* extensions, const char* vendor, bool has_generate_mipmap_ext,
                              bool has_generate_mipmap, bool opengl_1_4)
{
  GLCapabilities c;
  c.generate_mipmap = has_generate_mipmap_ext || has_generate_mipmap;
  c.mipmaps_supported = c.generate_mipmap || opengl_1_4;
  c.use_mipmaps = c.mipmaps_supported;
  c.npot_supported = hasExtension(extensions, "GL_ARB_texture_non_power_of_two");
  c.ext_422_pixels = hasExtension(extensions, "GL_EXT_422_pixels");
  c.apple_ycbcr_422 = hasExtension(extensions, "GL_APPLE_ycbcr_422");
  c.mesa_ycbcr_texture = hasExtension(extensions, "GL_MESA_ycbcr_texture");
  // Comes after use_mipmaps was derived, so that the vendor overrides it; mipmaps_supported still
  // tells what the context offers.
  if (vendor && std::strcmp(vendor, kNoMipmapVendor) == 0)
    c.use_mipmaps = false;
  return c;
}

bool logMipmapFallback(const GLCapabilities& capabilities, bool earlier_use_mipmaps)
{
  if (capabilities.generate_mipmap || !earlier_use_mipmaps || ov::debug::log::loggingLevel() < 1)
    return false;
  Debug::logMessage("glGenerateMipmap (GL_framebuffer_object_EXT/ARB) not supported, falling back to "
                    "GL_GENERATE_MIPMAP (slow on most drivers).",
                    Debug::CodeLocation(__LINE__, __FILE__, "videoLib::VideoDisplayOGL::initializeGL"));
  return true;
}

int nextPowerOfTwo(int n) noexcept
{
  // Copies the highest set bit into all lower ones, then adds 1: 640 gives 639, then 1023, then
  // 1024. Taking 1 off first keeps a power of two as it is: 512 gives 511, then 512.
  unsigned v = static_cast<unsigned>(n) - 1u;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return static_cast<int>(v + 1u);
}

std::shared_ptr<ImageBase> normalisedFloatImage(const ImageBase& source)
{
  auto target = std::make_shared<Image<GRAY_32F>>(source.size());
  // A GRAY_32F source is read directly and the result goes to the new image, so the frame keeps
  // its values. Another code is first converted into the new image and then normalised there in
  // place.
  if (source.imageCode() == GRAY_32F) {
    normaliseInPlace(static_cast<const Image<GRAY_32F>&>(source), *target);
  } else {
    ops::convert::convertImageBase(source, *target, ops::convert::SATURATE_CAST);
    normaliseInPlace(*target, *target);
  }
  return target;
}

TextureFormat selectTextureFormat(int color_mode, std::shared_ptr<const ImageBase>& image,
                                  const GLCapabilities& capabilities)
{
  constexpr int scale = ops::convert::SCALE;
  // Refers into the image that the caller's pointer holds. Assigning to image may release that
  // object, so each conversion reads source before the assignment and nothing reads it afterwards.
  const ImageBase& source = *image;
  switch (source.imageCode()) {
  case BIT: image = converted<GRAY_8U>(source, scale); return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE};
  case BGRA_32U: return {GL_RGBA, kGL_BGRA, GL_UNSIGNED_BYTE};
  case ARGB_32U: return {GL_RGBA, kGL_ABGR_EXT, GL_UNSIGNED_BYTE};
  case BGR_24U: return {GL_RGB, kGL_BGR, GL_UNSIGNED_BYTE};
  case RGB_24U: return {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE};
  case GRAY_16U: return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_SHORT};
  case GRAY_32U: return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_INT};
  case GRAY_64U:
    // Unsigned 32 bits after the conversion, as GRAY_32U frames themselves go up.
    image = converted<GRAY_32U>(source, scale);
    return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_INT};
  case GRAY_32F:
  case GRAY_64F: image = normalisedFloatImage(source); return {GL_LUMINANCE, GL_LUMINANCE, GL_FLOAT};
  case GRAY_8S: return {GL_LUMINANCE, GL_LUMINANCE, GL_BYTE};
  case GRAY_16S: return {GL_LUMINANCE, GL_LUMINANCE, GL_SHORT};
  case GRAY_32S: return {GL_LUMINANCE, GL_LUMINANCE, GL_INT};
  case GRAY_8U: return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE};
  case I420:
    // A grey colour mode sends the rows up as luminance without a conversion; colour needs a BGR
    // image first.
    if (color_mode != 0)
      return {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE};
    image = converted<BGR_24U>(source, scale);
    return {GL_RGB, kGL_BGR, GL_UNSIGNED_BYTE};
  // The first extension found decides, in this order; the conversion to BGRA is the last resort.
  case YUY2:
    // Two bytes a pixel, read as bytes.
    if (capabilities.ext_422_pixels)
      return {GL_RGB, kGL_422_EXT, GL_UNSIGNED_BYTE};
    if (capabilities.apple_ycbcr_422)
      return {GL_RGB, kGL_YCBCR_422_APPLE, kGL_UNSIGNED_SHORT_8_8_APPLE};
    // Read as 16-bit words on a little-endian processor, Y0 U is U << 8 | Y0: the reversed order.
    if (capabilities.mesa_ycbcr_texture)
      return {kGL_YCBCR_MESA, kGL_YCBCR_MESA, kGL_UNSIGNED_SHORT_8_8_REV_MESA};
    image = converted<BGRA_32U>(source, scale);
    return {GL_RGBA, kGL_BGRA, GL_UNSIGNED_BYTE};
  }
  // Reached by the codes without a case above.
  image = converted<RGB_24U>(source, scale);
  return {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE};
}

GLUploadCalls::~GLUploadCalls() = default;

void RealGLUploadCalls::texImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                                   GLint border, GLenum format, GLenum type, const void* data)
{
  glTexImage2D(target, level, internal_format, width, height, border, format, type, data);
}

void RealGLUploadCalls::texSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                                      GLenum format, GLenum type, const void* data)
{
  glTexSubImage2D(target, level, x, y, width, height, format, type, data);
}

void RealGLUploadCalls::pixelStorei(GLenum name, GLint value)
{
  glPixelStorei(name, value);
}

void RealGLUploadCalls::texParameteri(GLenum target, GLenum name, GLint value)
{
  glTexParameteri(target, name, value);
}

void RealGLUploadCalls::generateMipmap(GLenum target)
{
  // Without an entry point the call does nothing.
  if (_generate_mipmap)
    _generate_mipmap(target);
}

GLenum RealGLUploadCalls::getError()
{
  return glGetError();
}

void GLErrorLog::check(GLUploadCalls& calls, const char* step)
{
  report(calls.getError(), step);
}

void GLErrorLog::report(GLenum error, const char* step)
{
  // insert reports false in second for a code already in the set, so a repeated error stays quiet
  // even when it comes from another step.
  if (error == GL_NO_ERROR || !_seen.insert(error).second)
    return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(error));
  Debug::logMessage(std::string("WARNING: OpenGL error ") + code + " in " + step, DEBUG_CODE_LOCATION);
}

void GLTextureUpload::imageSet(const ov::vector::iVector2& size, bool first_or_resized,
                               const GLCapabilities& capabilities)
{
  // Without non-power-of-two support a 640 x 480 image gets storage of 1024 x 512. The size stays
  // as it is for later images of the same size.
  if (first_or_resized) {
    _realloc_texture = true;
    _texture_size = capabilities.npot_supported
                        ? size
                        : ov::vector::iVector2(nextPowerOfTwo(size[0]), nextPowerOfTwo(size[1]));
  }
  // A reallocation still pending from an earlier image wins: it brings the current pixels along
  // itself, so a separate copy would be repeated work.
  _upload_texture = !_realloc_texture;
}

void GLTextureUpload::updateTextureNoLock(const ImagePtr& display_image, int color_mode,
                                          const GLCapabilities& capabilities, GLUploadCalls& calls, GLErrorLog& errors)
{
  constexpr const char* kFunction = "videoLib::VideoDisplayOGL::updateTextureNoLock";
  if (_tex_id == 0)
    ov::debug::detail::throwPreconditionFailed("_tex_id != 0", __LINE__, __FILE__, kFunction);
  if (!_realloc_texture && !_upload_texture)
    return;
  if (!display_image)
    ov::debug::detail::throwCheckconditionFailed("_image_paint_info.image", __LINE__, __FILE__, kFunction);
  // A second pointer, so that a conversion replaces this one and leaves the display's image alone.
  // It also keeps a converted image alive while pixels points into it.
  ImagePtr image = display_image;
  const TextureFormat f = selectTextureFormat(color_mode, image, capabilities);
  const void* pixels = image->rowPointer(0);
  const int step = image->stepBytes();
  // At least 1, since a code of fewer than 8 bits a pixel would otherwise make the row length
  // below divide by zero.
  const int bytes_per_pixel = std::max(1, image->bitsPerPixel() / 8);
  // Rows of caller memory may not keep the 8-byte alignment.
  const int alignment = step % 8 == 0 ? 8 : 1;
  const auto unpack = [&] {
    calls.pixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    // OpenGL counts the row length in pixels: a step of 1920 bytes at 3 bytes a pixel gives 640.
    // This lets it skip padding at the end of a row.
    calls.pixelStorei(GL_UNPACK_ROW_LENGTH, step / bytes_per_pixel);
  };
  // Automatic generation runs when the base level is written, so it has to be switched on before
  // the upload.
  if (!capabilities.generate_mipmap && capabilities.use_mipmaps)
    calls.texParameteri(GL_TEXTURE_2D, kGL_GENERATE_MIPMAP, GL_TRUE);
  if (_realloc_texture) {
    unpack();
    const GLint internal = color_mode != 0 ? GL_LUMINANCE : static_cast<GLint>(f.internal_format);
    // Storage rounded up to powers of two is larger than the image, and OpenGL would read past the
    // last row if given pixels. It is therefore defined empty, and the step below fills its
    // corner.
    calls.texImage2D(GL_TEXTURE_2D, 0, internal, _texture_size[0], _texture_size[1], 0, f.format, f.type,
                     capabilities.npot_supported ? pixels : nullptr);
    _realloc_texture = false;
    _upload_texture = !capabilities.npot_supported;
    // Mipmaps are built here only when the pixels went in with the storage; otherwise they wait
    // for the copy below.
    if (capabilities.npot_supported && capabilities.generate_mipmap)
      calls.generateMipmap(GL_TEXTURE_2D);
  }
  if (_upload_texture) {
    unpack();
    // The size of the unconverted image serves here because the conversions keep the size.
    calls.texSubImage2D(GL_TEXTURE_2D, 0, 0, 0, display_image->cols(), display_image->rows(), f.format, f.type,
                        pixels);
    if (capabilities.generate_mipmap)
      calls.generateMipmap(GL_TEXTURE_2D);
    _upload_texture = false;
  }
  errors.check(calls, "upload");
}

} // namespace videoLib::Private
