#pragma once
// Folder-private: the OpenGL contexts of the OpenGL renderers, over the EGL layer of
// platform/glcontext.
//
// A GLDeviceContext stands for what a context draws into: an off-screen pbuffer of a
// size, or the native X11 window of a widget. `_handle` is nonzero while the target
// exists. A GLContext is a context made for one device context, with the EGL surface
// the pixel-format search made for it (creating the surface is what sets the pixel
// format). Both are held by shared handles and run their release action once, when
// the last holder lets go.
//
// ContextFactory searches the device context's display configs in order for the first
// that meets a request and returns a context on it, current on the calling thread.
// Every search and every Window construction and destruction of the process is
// serialised by one recursive mutex.

#include "posekit/image/ImageCode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ov::cuda {
class Device;
}

namespace RenderPack::detail {

class GLDeviceContext
{
public:
  enum class Kind { Pbuffer, Window };
  using Release = std::function<void(GLDeviceContext&)>;

  /// The default release action sets `_handle` to 0.
  GLDeviceContext();
  GLDeviceContext(const GLDeviceContext&) = delete;
  GLDeviceContext& operator=(const GLDeviceContext&) = delete;
  ~GLDeviceContext();
  void setRelease(Release release) { _release = std::move(release); }

  /// A pbuffer target of the size on the process's off-screen display; `_handle`
  /// nonzero unless that display is missing.
  static std::shared_ptr<GLDeviceContext> pbuffer(int width, int height);
  /// The widget's native window on the X11 display; `_handle` is 0 when no X display
  /// opens or the window id is 0. Its release action does nothing.
  static std::shared_ptr<GLDeviceContext> window(unsigned long nativeWindow);

  std::uintptr_t _handle = 0;
  void* _display = nullptr;
  Kind _kind = Kind::Pbuffer;
  int _width = 0;
  int _height = 0;
  unsigned long _window = 0;

private:
  Release _release;
};

class GLContext
{
public:
  using Release = std::function<void(GLContext&)>;

  /// The default release action: when the context is current on this thread, makes no
  /// context current; then deletes the context and its surface.
  explicit GLContext(std::shared_ptr<GLDeviceContext> device_context);
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;
  ~GLContext();
  void setRelease(Release release) { _release = std::move(release); }

  /// Makes this context current on the calling thread.
  bool makeCurrent() const;

  std::shared_ptr<GLDeviceContext> _device_context;
  void* _handle = nullptr;
  void* _surface = nullptr;

private:
  Release _release;
};

class ContextFactory
{
public:
  enum Flags : unsigned {
    NotGenericAccelerated = 0x02,
    GenericFormat = 0x04,
    AtLeast = 0x20,
  };

  /// The context of the lowest config that meets the request, current on this thread,
  /// or empty. A non-empty CUDA device asks for a context on that device's GPU: the
  /// chosen config's kind and bits are taken to the EGL device whose CUDA id is the
  /// device's (the first CUDA device when none is), where the context draws into a
  /// pbuffer of the target's size. Where EGL offers no such device (device enumeration
  /// and query, the device platform, EGL_NV_device_cuda), the result is empty and a
  /// warning names the extension missing.
  /// - throws: Debug::Error<RenderPack::Exception> "Unsupported pixel format!" when the
  ///   device has no such config; Debug::FatalProgramError "Condition failure:
  ///   affinity_dc != 0" or "affinity_context != 0" when EGL makes no
  ///   display or context on it.
  static std::shared_ptr<GLContext> create(unsigned major, unsigned minor,
                                           std::uint8_t colour_bits, std::uint8_t depth_bits,
                                           const std::shared_ptr<GLDeviceContext>& device_context,
                                           unsigned flags,
                                           const std::shared_ptr<ov::cuda::Device>& cuda_device);
  /// The same search; GL_VENDOR and GL_RENDERER must each contain, or be contained in,
  /// the texts (an empty text accepts any driver).
  static std::shared_ptr<GLContext>
  createForVendor(unsigned major, unsigned minor, std::uint8_t colour_bits,
                  std::uint8_t depth_bits, const std::shared_ptr<GLDeviceContext>& device_context,
                  unsigned flags, const std::string& renderer, const std::string& vendor);

  /// The major and minor version at the start of a GL_VERSION text; a number that does
  /// not parse counts as 0.
  static void parseVersion(const std::string& text, unsigned& major, unsigned& minor);
};

/// A 1 × 1 pbuffer with a context of its own, for drawing without a widget. Leaves no
/// context current. Throws Debug::Error<RenderPack::Exception> "Could not create
/// relevant GL context!" when nothing qualifies.
class Window
{
public:
  Window(bool accelerated, std::uint8_t colour_bits, std::uint8_t depth_bits,
         const std::string& renderer, const std::string& vendor);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window();

  /// How many Windows live in the process.
  static int window_count();

  std::uint8_t _colour_bits;
  std::uint8_t _depth_bits;
  std::string _renderer;
  std::string _vendor;
  std::shared_ptr<GLDeviceContext> _context;
  std::shared_ptr<GLContext> _gl_context;
};

/// glGetString of the name as text; empty when the driver gives none.
std::string glString(unsigned name);

/// The GL internal format, format and type of an image code. Throws
/// std::runtime_error "Unsupported pixel format!" for a code without them.
void imageCodeToGLFormat(ov::image::ImageCode code, int& internalFormat, unsigned& format,
                         unsigned& type);

} // namespace RenderPack::detail
