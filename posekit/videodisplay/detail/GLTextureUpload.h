#pragma once
// The OpenGL backend's texture upload, apart from any context so that its
// sequences can be followed call by call:
// - GLCapabilities: what the context offers, decided from its extension and
//   vendor strings, its mipmap entry points and its version;
// - selectTextureFormat: the internal format, format and type an image code
//   goes up with, converting (into a new image) the codes OpenGL cannot take;
// - GLTextureUpload: the display texture's storage and upload flags, and the
//   upload itself through a GLUploadCalls table (the real GL entry points of
//   the current context, or a recording fake);
// - GLErrorLog: the first occurrence of each OpenGL error code, logged once.
//
// Not thread-safe: used under the display's mutex, the real calls on the
// thread whose context is current.

#include "posekit/numerics/Vector.h"

#include <GL/gl.h>

#include <memory>
#include <set>

namespace ov::image {
class ImageBase;
}

namespace videoLib::Private {

// Tokens that older headers may lack.
inline constexpr GLenum kGL_BGR = 0x80E0;
inline constexpr GLenum kGL_BGRA = 0x80E1;
inline constexpr GLenum kGL_ABGR_EXT = 0x8000;
inline constexpr GLenum kGL_422_EXT = 0x80CC;
inline constexpr GLenum kGL_YCBCR_422_APPLE = 0x85B9;
inline constexpr GLenum kGL_UNSIGNED_SHORT_8_8_APPLE = 0x85BA;
inline constexpr GLenum kGL_UNSIGNED_SHORT_8_8_MESA = 0x85BA;
inline constexpr GLenum kGL_UNSIGNED_SHORT_8_8_REV_MESA = 0x85BB;
inline constexpr GLenum kGL_YCBCR_MESA = 0x8757;
inline constexpr GLenum kGL_GENERATE_MIPMAP = 0x8191;

/// The vendor whose drivers never get mipmaps.
inline constexpr const char* kNoMipmapVendor = "S3 Graphics, Incorporated";

struct GLCapabilities
{
  bool npot_supported = false;
  bool mesa_ycbcr_texture = false;
  bool ext_422_pixels = false;
  bool apple_ycbcr_422 = false;
  /// glGenerateMipmapEXT or glGenerateMipmap exists.
  bool generate_mipmap = false;
  bool mipmaps_supported = false;
  bool use_mipmaps = false;

  /// YUY2 frames go up unconverted.
  bool yuy2Supported() const noexcept { return ext_422_pixels || apple_ycbcr_422 || mesa_ycbcr_texture; }
};

/// The capabilities of a context: extensions (null when the context gives none) are names
/// separated by single spaces, matched exactly; mipmaps come from an entry point, else from
/// OpenGL 1.4's automatic generation; the no-mipmap vendor gets none.
GLCapabilities glCapabilities(const char* extensions, const char* vendor, bool has_generate_mipmap_ext,
                              bool has_generate_mipmap, bool opengl_1_4);

/// The warning of a context without a mipmap entry point, logged when warnings are on and an
/// earlier initialisation of the same widget had set use_mipmaps; true when it was logged.
bool logMipmapFallback(const GLCapabilities& capabilities, bool earlier_use_mipmaps);

/// n rounded up to a power of two, for n >= 1.
int nextPowerOfTwo(int n) noexcept;

struct TextureFormat
{
  GLenum internal_format = 0;
  GLenum format = 0;
  GLenum type = 0;
};

/// The format of the code in the colour mode (1: grey). Codes OpenGL cannot take replace
/// image by a new converted image (the old one is never written).
/// - throws: the image core's conversion errors.
TextureFormat selectTextureFormat(int color_mode, std::shared_ptr<const ov::image::ImageBase>& image,
                                  const GLCapabilities& capabilities);

/// A new GRAY_32F image (or image itself when it is one that may be written) running from 0
/// at the source's minimum to 1 at its maximum; all 0 when every pixel is equal. The GRAY_32F
/// source is left unchanged.
std::shared_ptr<ov::image::ImageBase> normalisedFloatImage(const ov::image::ImageBase& source);

/// The GL calls of an upload, on the context current on the calling thread.
class GLUploadCalls
{
public:
  virtual ~GLUploadCalls();
  virtual void texImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height,
                          GLint border, GLenum format, GLenum type, const void* data) = 0;
  virtual void texSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                             GLenum format, GLenum type, const void* data) = 0;
  virtual void pixelStorei(GLenum name, GLint value) = 0;
  virtual void texParameteri(GLenum target, GLenum name, GLint value) = 0;
  /// The mipmap entry point; called only where one exists.
  virtual void generateMipmap(GLenum target) = 0;
  virtual GLenum getError() = 0;
};

/// The real calls, with the mipmap entry point the context gave (null when none).
class RealGLUploadCalls final : public GLUploadCalls
{
public:
  using GenerateMipmap = void (*)(GLenum);
  explicit RealGLUploadCalls(GenerateMipmap generate_mipmap = nullptr) : _generate_mipmap(generate_mipmap) {}
  void setGenerateMipmap(GenerateMipmap generate_mipmap) noexcept { _generate_mipmap = generate_mipmap; }

  void texImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* data) override;
  void texSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                     GLenum type, const void* data) override;
  void pixelStorei(GLenum name, GLint value) override;
  void texParameteri(GLenum target, GLenum name, GLint value) override;
  void generateMipmap(GLenum target) override;
  GLenum getError() override;

private:
  GenerateMipmap _generate_mipmap;
};

/// Logs each OpenGL error code once per owner, as a warning naming the step.
class GLErrorLog
{
public:
  /// Reads the error state through calls and logs a code not seen before.
  void check(GLUploadCalls& calls, const char* step);
  void report(GLenum error, const char* step);

private:
  std::set<GLenum> _seen;
};

/// The display texture's storage and what the next upload must do.
class GLTextureUpload
{
public:
  using ImagePtr = std::shared_ptr<const ov::image::ImageBase>;

  /// A new image: with first_or_resized (the first image, or one of another size), storage of
  /// its size (rounded up to powers of two without non-power-of-two support) is defined at the
  /// next upload; otherwise the next upload copies it into the storage.
  void imageSet(const ov::vector::iVector2& size, bool first_or_resized, const GLCapabilities& capabilities);
  /// The storage is defined anew at the next upload (a colour mode change).
  void requestRealloc() noexcept { _realloc_texture = true; }

  /// Brings the texture bound to GL_TEXTURE_2D up to date with image; nothing when neither
  /// flag is set.
  /// - fatal "Precondition failed: _tex_id != 0"; "Checkcondition failed: _image_paint_info.image"
  ///   with an upload pending and no image.
  /// - throws: selectTextureFormat's conversion errors.
  void updateTextureNoLock(const ImagePtr& image, int color_mode, const GLCapabilities& capabilities,
                           GLUploadCalls& calls, GLErrorLog& errors);

  GLuint _tex_id = 0;
  ov::vector::iVector2 _texture_size{-1, -1};
  bool _realloc_texture = false;
  bool _upload_texture = false;
};

} // namespace videoLib::Private
