/*
 * Finds and owns EGL contexts for window and offscreen drawing, and translates image codes into GL
 * formats. A GLDeviceContext names the display and target; ContextFactory passes it to search,
 * which tries the display's configs until one yields a context that meets the wishes. The
 * resulting GLContext shares the device context, so the display stays known until its surface and
 * context are destroyed. One process-wide mutex serialises searches and guards the count of Window
 * objects, whose constructor creates and tests a small offscreen context.
 */
#include "posekit/rendering/detail/GLContext.h"

#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/gpu/Device.h"
#include "posekit/rendering/detail/GlyphAtlas.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace RenderPack {
class Exception;
}

namespace RenderPack::detail {

namespace egl = ::platform::glcontext;

namespace {

// The mutex is taken again by a thread that holds it: Window's constructor locks it and then calls
// into search, which locks it too. It therefore has to stay recursive.
struct StaticData
{
  ov::thread::Mutex mutex;
  int window_count = 0;
};

// Built on first use, so that a Window created during static initialisation finds it ready.
StaticData& staticData()
{
  static StaticData data;
  return data;
}

bool contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

// The driver's text matches when either contains the other; an empty wish matches all.
bool matches(const std::string& driverText, const std::string& wanted)
{
  return wanted.empty() || contains(wanted, driverText) || contains(driverText, wanted);
}

// Looks for the names of Mesa's software rasterisers anywhere in the text, because the driver adds
// details after the name.
bool isSoftwareRasteriser(const std::string& renderer)
{
  return contains(renderer, "llvmpipe") || contains(renderer, "softpipe") ||
         contains(renderer, "swrast");
}

// Any skips the comparison of the driver's vendor and renderer texts, Texts requires both to
// match.
enum class Vendor { Any, Texts };

[[noreturn]] void unsupportedPixelFormat()
{
  throw Debug::Error<RenderPack::Exception>("RenderPack::Exception", "Unsupported pixel format!",
                                            DEBUG_CODE_LOCATION);
}

/// A context like the searched one (the config's kind and bits) on the display of the
/// EGL device that runs the CUDA device, current on this thread; empty when it cannot be
/// made current.
std::shared_ptr<GLContext> onDeviceOfCuda(const egl::DeviceDescription& gpu, const egl::ConfigInfo& searched,
                                          const GLDeviceContext& searched_dc)
{
  const egl::Display affinity_dc = egl::deviceDisplay(gpu.device);
  DEBUG_CONDITION(affinity_dc != 0);
  egl::Config chosen = nullptr;
  for (egl::Config config : egl::configs(affinity_dc)) {
    const egl::ConfigInfo info = egl::describe(affinity_dc, config);
    // The bits must be equal here even if the search ran with AtLeast, since they come from a
    // config that has already passed it.
    if (info.openGL && info.pbuffer && info.colourBits == searched.colourBits &&
        info.depthBits == searched.depthBits) {
      chosen = config;
      break;
    }
  }
  if (chosen == nullptr)
    unsupportedPixelFormat();
  // The device has no window system: its context draws into a pbuffer of the target's size.
  auto device_context = std::make_shared<GLDeviceContext>();
  device_context->_kind = GLDeviceContext::Kind::Pbuffer;
  device_context->_display = affinity_dc;
  // GLDeviceContext::window sets no size, so the size is raised to at least one pixel for the
  // pbuffer.
  device_context->_width = std::max(searched_dc._width, 1);
  device_context->_height = std::max(searched_dc._height, 1);
  device_context->_handle = reinterpret_cast<std::uintptr_t>(affinity_dc);
  // From here on the surface and context belong to result, whose release destroys them when a
  // later step throws or returns early.
  auto result = std::make_shared<GLContext>(device_context);
  result->_surface =
      egl::createPbuffer(affinity_dc, chosen, device_context->_width, device_context->_height);
  if (result->_surface == nullptr)
    unsupportedPixelFormat();
  const egl::Context affinity_context = egl::createContext(affinity_dc, chosen);
  DEBUG_CONDITION(affinity_context != 0);
  result->_handle = affinity_context;
  // On success the new context replaces the searched one as the thread's current context.
  if (!result->makeCurrent())
    return {};
  return result;
}

std::shared_ptr<GLContext> search(unsigned major, unsigned minor, std::uint8_t colour_bits,
                                  std::uint8_t depth_bits,
                                  const std::shared_ptr<GLDeviceContext>& device_context,
                                  unsigned flags, const ov::cuda::Device* cuda, Vendor vendorTest,
                                  const std::string& renderer, const std::string& vendor)
{
  const bool atLeast = (flags & ContextFactory::AtLeast) != 0;
  // For 24 wanted bits, a config with 32 passes with AtLeast and fails without it.
  const auto holds = [atLeast](int has, int wanted) {
    return atLeast ? has >= wanted : has == wanted;
  };
  ov::thread::Lock lock(staticData().mutex);
  // A zero handle is how GLDeviceContext reports that it got no display, so the search ends empty
  // and does not throw.
  if (!device_context || device_context->_handle == 0 || device_context->_display == nullptr)
    return {};
  egl::Display display = device_context->_display;
  const bool window = device_context->_kind == GLDeviceContext::Kind::Window;
  // A context for a CUDA device lives on the GPU that runs it: the EGL device whose CUDA
  // id is the device's. Without such devices every candidate would be skipped.
  egl::CudaDevices gpus;
  if (cuda != nullptr) {
    gpus = egl::cudaDevices();
    if (gpus.devices.empty()) {
      Debug::logMessage("WARNING: no OpenGL context on the GPU of a CUDA device: EGL lacks " +
                            gpus.missingExtension,
                        DEBUG_CODE_LOCATION);
      return {};
    }
  }

  // The first config that passes all tests wins, so the order in which EGL lists them decides
  // between equals.
  for (egl::Config config : egl::configs(display)) {
    const egl::ConfigInfo info = egl::describe(display, config);
    if (!info.openGL || !(window ? info.window : info.pbuffer))
      continue;
    // No config here is a generic accelerated one: NotGenericAccelerated refuses none.
    if (!holds(info.colourBits, colour_bits) || !holds(info.depthBits, depth_bits))
      continue;
    // Made afresh for every candidate: a continue further down drops it, and its release destroys
    // the surface and context made so far.
    auto result = std::make_shared<GLContext>(device_context);
    result->_surface = window ? egl::createWindowSurface(display, config, device_context->_window)
                              : egl::createPbuffer(display, config, device_context->_width,
                                                   device_context->_height);
    if (result->_surface == nullptr)
      continue;
    result->_handle = egl::createContext(display, config);
    // The version and driver texts can be asked for only with the context current, so these tests
    // come after its creation.
    if (result->_handle == nullptr || !result->makeCurrent())
      continue;
    unsigned hasMajor = 0;
    unsigned hasMinor = 0;
    ContextFactory::parseVersion(glString(GL_VERSION), hasMajor, hasMinor);
    // With 1.5 wanted, 1.4 is refused while 2.0 passes, as the minor number counts only when the
    // major ones are equal.
    if (hasMajor < major || (hasMajor == major && hasMinor < minor))
      continue;
    // GenericFormat asks for software rendering, so hardware renderers are passed over.
    if ((flags & ContextFactory::GenericFormat) != 0 &&
        !isSoftwareRasteriser(glString(GL_RENDERER)))
      continue;
    if (vendorTest == Vendor::Texts &&
        !(matches(glString(GL_VENDOR), vendor) && matches(glString(GL_RENDERER), renderer)))
      continue;
    if (cuda != nullptr) {
      auto moved = onDeviceOfCuda(gpus.devices[egl::chooseCudaDevice(gpus.devices, cuda->handle())], info,
                                  *device_context);
      // A device context that cannot be made current costs just this candidate, whereas a missing
      // config or pbuffer on the device throws out of the whole search.
      if (!moved)
        continue;
      return moved; // the context on the searched display goes
    }
    // The context is still current on the calling thread; a caller that wants to use it elsewhere
    // has to release it first.
    return result;
  }
  return {};
}

} // namespace

// The default release just clears the handle; the display is not closed, as other contexts may be
// using it.
GLDeviceContext::GLDeviceContext() : _release([](GLDeviceContext& dc) { dc._handle = 0; }) {}

GLDeviceContext::~GLDeviceContext()
{
  if (_release)
    _release(*this);
}

// Records the size and display without creating a surface; search creates the pbuffer once it has
// a config. A missing display gives handle 0.
std::shared_ptr<GLDeviceContext> GLDeviceContext::pbuffer(int width, int height)
{
  auto dc = std::make_shared<GLDeviceContext>();
  dc->_kind = Kind::Pbuffer;
  dc->_display = egl::offscreenDisplay();
  dc->_width = width;
  dc->_height = height;
  dc->_handle = reinterpret_cast<std::uintptr_t>(dc->_display);
  return dc;
}

std::shared_ptr<GLDeviceContext> GLDeviceContext::window(unsigned long nativeWindow)
{
  auto dc = std::make_shared<GLDeviceContext>();
  // The native window belongs to the caller, so the release does nothing to it.
  dc->setRelease([](GLDeviceContext&) {});
  dc->_kind = Kind::Window;
  dc->_display = egl::x11Display();
  dc->_window = nativeWindow;
  dc->_handle = dc->_display != nullptr ? nativeWindow : 0;
  return dc;
}

GLContext::GLContext(std::shared_ptr<GLDeviceContext> device_context)
    : _device_context(std::move(device_context)), _release([](GLContext& context) {
        void* display = context._device_context ? context._device_context->_display : nullptr;
        if (context._handle != nullptr) {
          // Glyph textures are remembered by context handle and must be forgotten before it dies,
          // or a later context with the same handle value could be taken for this one.
          forgetGlyphTextures(context._handle);
          // EGL puts off destroying a context that is current. The comparison also leaves another
          // current context alone, as when search drops its candidate in favour of the one on the
          // CUDA device.
          if (egl::currentContext() == context._handle)
            egl::releaseCurrent();
          egl::destroyContext(display, context._handle);
          context._handle = nullptr;
        }
        // Outside the test above because a candidate whose context creation failed still has a
        // surface to destroy.
        egl::destroySurface(display, context._surface);
        context._surface = nullptr;
      })
{
}

GLContext::~GLContext()
{
  if (_release)
    _release(*this);
}

bool GLContext::makeCurrent() const
{
  return _device_context && egl::makeCurrent(_device_context->_display, _surface, _handle);
}

std::shared_ptr<GLContext>
ContextFactory::create(unsigned major, unsigned minor, std::uint8_t colour_bits,
                       std::uint8_t depth_bits,
                       const std::shared_ptr<GLDeviceContext>& device_context, unsigned flags,
                       const std::shared_ptr<ov::cuda::Device>& cuda_device)
{
  // An empty cuda_device becomes a null pointer, which makes search stay on the given display.
  return search(major, minor, colour_bits, depth_bits, device_context, flags, cuda_device.get(),
                Vendor::Any, {}, {});
}

std::shared_ptr<GLContext>
ContextFactory::createForVendor(unsigned major, unsigned minor, std::uint8_t colour_bits,
                                std::uint8_t depth_bits,
                                const std::shared_ptr<GLDeviceContext>& device_context,
                                unsigned flags, const std::string& renderer,
                                const std::string& vendor)
{
  return search(major, minor, colour_bits, depth_bits, device_context, flags, nullptr,
                Vendor::Texts, renderer, vendor);
}

// Reads the digits at the start as major and those after one separator as minor: "4.6.0" gives 4
// and 6, and "4" gives 4 and 0. Text that does not start with a digit gives major 0, and empty
// text gives 0 and 0.
void ContextFactory::parseVersion(const std::string& text, unsigned& major, unsigned& minor)
{
  const auto number = [&text](std::size_t& at) {
    unsigned value = 0;
    bool any = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      any = true;
    }
    return any ? value : 0u;
  };
  std::size_t at = 0;
  major = number(at);
  ++at; // the separator, whatever it is
  minor = number(at);
}

Window::Window(bool accelerated, std::uint8_t colour_bits, std::uint8_t depth_bits,
               const std::string& renderer, const std::string& vendor)
    : _colour_bits(colour_bits), _depth_bits(depth_bits), _renderer(renderer), _vendor(vendor)
{
  ov::thread::Lock lock(staticData().mutex);
  // Counted before the context exists. A constructor that throws gets no destructor call, so the
  // catch block takes the count back, still under the lock.
  ++staticData().window_count;
  try {
    // One pixel is enough, as the constructor draws nothing and just needs a target for the
    // context.
    _context = GLDeviceContext::pbuffer(1, 1);
    const unsigned flags = ContextFactory::AtLeast | (accelerated ? ContextFactory::NotGenericAccelerated
                                                                  : ContextFactory::GenericFormat);
    _gl_context = ContextFactory::createForVendor(1, 1, _colour_bits, _depth_bits, _context, flags,
                                                  _renderer, _vendor);
    if (!_gl_context || _gl_context->_handle == nullptr)
      throw Debug::Error<RenderPack::Exception>("RenderPack::Exception",
                                                "Could not create relevant GL context!",
                                                DEBUG_CODE_LOCATION);
    // search leaves the context current on this thread, which would keep other threads from using
    // it.
    egl::releaseCurrent();
  } catch (...) {
    // The failed window gives back its share of the count.
    --staticData().window_count;
    throw;
  }
}

Window::~Window()
{
  ov::thread::Lock lock(staticData().mutex);
  --staticData().window_count;
  // Reset by hand so that the context is destroyed while the lock is held; members would otherwise
  // go after the lock has been released.
  _gl_context.reset();
  _context.reset();
}

int Window::window_count()
{
  ov::thread::Lock lock(staticData().mutex);
  return staticData().window_count;
}

// glGetString returns null when no context is current; the empty string that results parses as
// version 0.0.
std::string glString(unsigned name)
{
  const GLubyte* text = glGetString(name);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// internalFormat is how GL stores the texels, while format and type describe the pixels in the
// image's memory. For BGR images the two differ in channel order, and GL reorders on upload.
void imageCodeToGLFormat(ov::image::ImageCode code, int& internalFormat, unsigned& format,
                         unsigned& type)
{
  using namespace ov::image;
  switch (code) {
  case BGRA_32U:
    internalFormat = GL_RGBA, format = GL_BGRA, type = GL_UNSIGNED_BYTE;
    return;
  case BGR_24U:
    internalFormat = GL_RGB, format = GL_BGR, type = GL_UNSIGNED_BYTE;
    return;
  case RGB_24U:
    internalFormat = GL_RGB, format = GL_RGB, type = GL_UNSIGNED_BYTE;
    return;
  case GRAY_16U:
    // Luminance spreads the one grey value over red, green and blue when the texture is sampled.
    internalFormat = GL_LUMINANCE, format = GL_LUMINANCE, type = GL_UNSIGNED_SHORT;
    return;
  case GRAY_32F:
    internalFormat = GL_LUMINANCE, format = GL_LUMINANCE, type = GL_FLOAT;
    return;
  case GRAY_8U:
    internalFormat = GL_LUMINANCE, format = GL_LUMINANCE, type = GL_UNSIGNED_BYTE;
    return;
  default:
    // Codes without a mapping throw before the outputs are written. The type is
    // std::runtime_error, so a handler for the renderer's own Exception type alone may not see it.
    throw std::runtime_error("Unsupported pixel format!");
  }
}

} // namespace RenderPack::detail
