/*
 * Opens EGL displays and manages the surfaces and contexts made on them, turning EGL's failure
 * values into null or false. A caller takes an off-screen, X11 or device display, lists and
 * describes its configs, creates a surface and a context on one of them, then makes both current.
 * Displays are cached in function-local statics for the whole process, while the current context
 * belongs to one thread. The device functions match EGL devices to CUDA ordinals, and the chosen
 * device leads back to a display through deviceDisplay.
 */
#include "platform/glcontext/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace platform::glcontext {

namespace {

EGLDisplay initialised(EGLDisplay display)
{
  if (display == EGL_NO_DISPLAY)
    return nullptr;
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(display, &major, &minor) != EGL_TRUE)
    return nullptr;
  return display;
}

// Client extensions are queried with EGL_NO_DISPLAY, so this works before a display exists. A null
// answer from EGL counts as an empty list.
bool hasClientExtension(const char* name)
{
  return containsExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), name);
}

EGLint attribute(Display display, Config config, EGLint name)
{
  EGLint value = 0;
  // A failed query reads as 0, so describe then reports the capability as absent or the size as
  // zero bits.
  if (eglGetConfigAttrib(display, config, name, &value) != EGL_TRUE)
    return 0;
  return value;
}

} // namespace

Display offscreenDisplay()
{
  // The static runs its initialiser once, even with several threads calling. A null result is kept
  // too, so a failed start is not tried again.
  static const Display display = [] {
    if (!hasClientExtension("EGL_MESA_platform_surfaceless"))
      return static_cast<Display>(nullptr);
    return static_cast<Display>(initialised(
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)));
  }();
  return display;
}

Display x11Display()
{
  static const Display display = [] {
    if (!hasClientExtension("EGL_EXT_platform_x11") && !hasClientExtension("EGL_KHR_platform_x11"))
      return static_cast<Display>(nullptr);
    ::Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr)
      return static_cast<Display>(nullptr);
    return static_cast<Display>(
        initialised(eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, connection, nullptr)));
  }();
  return display;
}

std::vector<Config> configs(Display display)
{
  EGLint count = 0;
  // The first call passes no buffer and asks for the count alone; the second fills the vector.
  if (display == nullptr || eglGetConfigs(display, nullptr, 0, &count) != EGL_TRUE || count <= 0)
    return {};
  std::vector<Config> result(static_cast<std::size_t>(count));
  if (eglGetConfigs(display, result.data(), count, &count) != EGL_TRUE)
    return {};
  // The second call may return fewer configs than the first announced; the surplus null entries
  // are cut off.
  result.resize(static_cast<std::size_t>(count));
  return result;
}

ConfigInfo describe(Display display, Config config)
{
  ConfigInfo info;
  const EGLint renderable = attribute(display, config, EGL_RENDERABLE_TYPE);
  const EGLint surfaces = attribute(display, config, EGL_SURFACE_TYPE);
  info.openGL = (renderable & EGL_OPENGL_BIT) != 0;
  info.pbuffer = (surfaces & EGL_PBUFFER_BIT) != 0;
  info.window = (surfaces & EGL_WINDOW_BIT) != 0;
  info.colourBits = attribute(display, config, EGL_BUFFER_SIZE);
  info.depthBits = attribute(display, config, EGL_DEPTH_SIZE);
  return info;
}

Surface createPbuffer(Display display, Config config, int width, int height)
{
  const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  const EGLSurface surface = eglCreatePbufferSurface(display, config, attributes);
  return surface == EGL_NO_SURFACE ? nullptr : surface;
}

Surface createWindowSurface(Display display, Config config, unsigned long nativeWindow)
{
  // On the X11 platform this call expects the address of a Window, not the id itself, hence the
  // local variable.
  Window window = nativeWindow;
  const EGLSurface surface = eglCreatePlatformWindowSurface(display, config, &window, nullptr);
  return surface == EGL_NO_SURFACE ? nullptr : surface;
}

void destroySurface(Display display, Surface surface)
{
  // Null handles are skipped, so cleanup may pass on whatever a failed creation returned.
  if (display != nullptr && surface != nullptr)
    eglDestroySurface(display, surface);
}

Context createContext(Display display, Config config)
{
  // The bound API decides the kind of context created. EGL starts each thread with OpenGL ES, so
  // without this call the result would not be a desktop OpenGL context.
  if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE)
    return nullptr;
  const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  return context == EGL_NO_CONTEXT ? nullptr : context;
}

void destroyContext(Display display, Context context)
{
  if (display != nullptr && context != nullptr)
    eglDestroyContext(display, context);
}

bool makeCurrent(Display display, Surface surface, Context context)
{
  eglBindAPI(EGL_OPENGL_API);
  return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
}

bool releaseCurrent()
{
  // EGL keeps a current context per client API, so the display query and the release below must
  // both refer to OpenGL.
  eglBindAPI(EGL_OPENGL_API);
  const EGLDisplay display = eglGetCurrentDisplay();
  // No current display means that nothing is bound, which counts as success; eglMakeCurrent would
  // need a valid display.
  if (display == EGL_NO_DISPLAY)
    return true;
  return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

Context currentContext()
{
  eglBindAPI(EGL_OPENGL_API);
  const EGLContext context = eglGetCurrentContext();
  return context == EGL_NO_CONTEXT ? nullptr : context;
}

Surface currentSurface()
{
  eglBindAPI(EGL_OPENGL_API);
  // Asking for the draw surface is enough, since makeCurrent binds the same surface for drawing
  // and reading.
  const EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
  return surface == EGL_NO_SURFACE ? nullptr : surface;
}

bool swapBuffers(Display display, Surface surface)
{
  return eglSwapBuffers(display, surface) == EGL_TRUE;
}

bool containsExtension(const char* extensions, const char* name)
{
  if (extensions == nullptr || name == nullptr || *name == '\0')
    return false;
  const std::size_t length = std::strlen(name);
  // Each substring hit must be bounded by spaces or the string's ends. Searching "EGL_KHR_image"
  // in "EGL_KHR_image_base EGL_KHR_image", the hit at 0 fails because '_' follows it, and the hit
  // at 19 succeeds. The search resumes one character after a rejected hit.
  for (const char* at = std::strstr(extensions, name); at != nullptr;
       at = std::strstr(at + 1, name)) {
    const bool starts = at == extensions || at[-1] == ' ';
    const bool ends = at[length] == '\0' || at[length] == ' ';
    if (starts && ends)
      return true;
  }
  return false;
}

ProcAddress procAddress(const char* name)
{
  if (name == nullptr)
    return nullptr;
  // Without this the context query below could look at the OpenGL ES slot and miss a current
  // OpenGL context.
  eglBindAPI(EGL_OPENGL_API);
  if (eglGetCurrentContext() != EGL_NO_CONTEXT)
    return eglGetProcAddress(name);
  return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
}

int lastError()
{
  // Ask straight after the failing call, because the next EGL call on this thread replaces the
  // error.
  return eglGetError();
}

std::string errorName(int error)
{
  switch (error) {
// The # operator keeps the argument's spelling, while the case label expands to its number.
#define PK_EGL_ERROR(name)                                                                         \
  case name:                                                                                       \
    return #name;
    PK_EGL_ERROR(EGL_SUCCESS)
    PK_EGL_ERROR(EGL_NOT_INITIALIZED)
    PK_EGL_ERROR(EGL_BAD_ACCESS)
    PK_EGL_ERROR(EGL_BAD_ALLOC)
    PK_EGL_ERROR(EGL_BAD_ATTRIBUTE)
    PK_EGL_ERROR(EGL_BAD_CONFIG)
    PK_EGL_ERROR(EGL_BAD_CONTEXT)
    PK_EGL_ERROR(EGL_BAD_CURRENT_SURFACE)
    PK_EGL_ERROR(EGL_BAD_DISPLAY)
    PK_EGL_ERROR(EGL_BAD_MATCH)
    PK_EGL_ERROR(EGL_BAD_NATIVE_PIXMAP)
    PK_EGL_ERROR(EGL_BAD_NATIVE_WINDOW)
    PK_EGL_ERROR(EGL_BAD_PARAMETER)
    PK_EGL_ERROR(EGL_BAD_SURFACE)
    PK_EGL_ERROR(EGL_CONTEXT_LOST)
#undef PK_EGL_ERROR
  default:
    break;
  }
  // The longest text is 12 characters of prefix, 8 hex digits and the terminator, 21 bytes in all.
  // An error of 5 gives "EGL error 0x0005".
  char text[32];
  std::snprintf(text, sizeof text, "EGL error 0x%04X", static_cast<unsigned>(error));
  return text;
}

bool xDisplayWithGlxOpens()
{
  // The answer is kept for the process, so a later change of $DISPLAY has no effect here.
  static const bool opens = [] {
    ::Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr)
      return false;
    int errorBase = 0;
    int eventBase = 0;
    const bool glx = glXQueryExtension(connection, &errorBase, &eventBase) == True;
    XCloseDisplay(connection);
    return glx;
  }();
  return opens;
}

CudaDevices cudaDevicesOf(const char* clientExtensions, const std::vector<DeviceDescription>& devices)
{
  CudaDevices result;
  // The loop order decides which missing extension is reported when several are absent.
  for (const char* needed : {"EGL_EXT_device_enumeration", "EGL_EXT_device_query", "EGL_EXT_platform_device"}) {
    // EGL_EXT_device_base is the first two in one.
    const bool base = std::strcmp(needed, "EGL_EXT_platform_device") != 0 &&
                      containsExtension(clientExtensions, "EGL_EXT_device_base");
    if (!base && !containsExtension(clientExtensions, needed)) {
      result.missingExtension = needed;
      return result;
    }
  }
  for (const DeviceDescription& device : devices)
    if (containsExtension(device.extensions.c_str(), "EGL_NV_device_cuda"))
      result.devices.push_back(device);
  // Reached once the client checks have passed, so this name tells the caller that the devices are
  // what falls short. An empty device list ends here as well.
  if (result.devices.empty())
    result.missingExtension = "EGL_NV_device_cuda";
  return result;
}

std::vector<DeviceDescription> devices()
{
  // The check below passes an empty device list on purpose: cudaDevicesOf then names
  // EGL_NV_device_cuda exactly when the client's own extensions are all present.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // Without the client's extensions (or with one missing) there is nothing to enumerate.
  if (cudaDevicesOf(client, {}).missingExtension != "EGL_NV_device_cuda")
    return {};
  // These are extension functions, so their addresses are fetched at run time and tested for null
  // before use.
  const auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  const auto queryString =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  const auto queryAttribute =
      reinterpret_cast<PFNEGLQUERYDEVICEATTRIBEXTPROC>(eglGetProcAddress("eglQueryDeviceAttribEXT"));
  EGLint count = 0;
  if (queryDevices == nullptr || queryString == nullptr || queryAttribute == nullptr ||
      queryDevices(0, nullptr, &count) != EGL_TRUE || count <= 0)
    return {};
  std::vector<EGLDeviceEXT> handles(static_cast<std::size_t>(count));
  if (queryDevices(count, handles.data(), &count) != EGL_TRUE)
    return {};
  handles.resize(static_cast<std::size_t>(count));
  std::vector<DeviceDescription> descriptions;
  for (EGLDeviceEXT handle : handles) {
    DeviceDescription description;
    description.device = handle;
    const char* extensions = queryString(handle, EGL_EXTENSIONS);
    description.extensions = extensions != nullptr ? extensions : "";
    // The id stays -1 when the device lacks the extension or the query fails. Such a device is
    // still listed; cudaDevicesOf does the filtering.
    EGLAttrib cuda = -1;
    if (containsExtension(extensions, "EGL_NV_device_cuda") &&
        queryAttribute(handle, EGL_CUDA_DEVICE_NV, &cuda) == EGL_TRUE)
      description.cudaDevice = static_cast<int>(cuda);
    descriptions.push_back(description);
  }
  return descriptions;
}

CudaDevices cudaDevices()
{
  // When the client lacks an extension, devices() is empty and cudaDevicesOf names the missing
  // one.
  return cudaDevicesOf(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), devices());
}

std::size_t chooseCudaDevice(const std::vector<DeviceDescription>& devices, int ordinal)
{
  // With CUDA ids {1, 0}, ordinal 0 gives position 1, while ordinal 5 matches nothing and gives
  // position 0.
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (devices[i].cudaDevice == ordinal)
      return i;
  return 0;
}

Display deviceDisplay(Device device)
{
  static std::mutex mutex;
  static std::map<Device, Display> displays;
  // The lock is held through initialisation, so two threads asking for the same device do not both
  // initialise it.
  const std::lock_guard<std::mutex> lock(mutex);
  const auto it = displays.find(device);
  if (it != displays.end())
    return it->second;
  const Display display =
      device == nullptr ? nullptr
                        : static_cast<Display>(initialised(eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr)));
  // A null display is stored as well, so a device that failed once keeps answering null.
  displays[device] = display;
  return display;
}

} // namespace platform::glcontext
