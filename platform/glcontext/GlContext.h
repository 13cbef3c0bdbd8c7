#pragma once
// OpenGL contexts without a window system of our own: EGL on Mesa.
//
// Off-screen targets use one surfaceless EGL display per process, initialised on
// first use and never terminated; widget targets use an EGL display on the X11
// platform over an X connection of its own. Contexts are compatibility-profile
// OpenGL contexts, since the renderers draw with fixed function.
//
// Handles are the EGL ones, kept opaque so that callers include no EGL header.
// Every call is thread-safe as EGL is; the current context is per thread.

#include <cstddef>
#include <string>
#include <vector>

namespace platform::glcontext {

using Display = void*;
using Config = void*;
using Surface = void*;
using Context = void*;

/// The process's surfaceless display; null when EGL or the platform is missing.
Display offscreenDisplay();
/// The display of an X connection opened for it on first use ($DISPLAY), never closed;
/// null when no X display opens or EGL offers no X11 platform.
Display x11Display();

/// The display's configs in eglGetConfigs order.
std::vector<Config> configs(Display display);

/// What a pixel-format search asks of a config.
struct ConfigInfo
{
  bool openGL = false;   ///< EGL_OPENGL_BIT in EGL_RENDERABLE_TYPE
  bool pbuffer = false;  ///< EGL_PBUFFER_BIT in EGL_SURFACE_TYPE
  bool window = false;   ///< EGL_WINDOW_BIT in EGL_SURFACE_TYPE
  int colourBits = 0;    ///< EGL_BUFFER_SIZE
  int depthBits = 0;     ///< EGL_DEPTH_SIZE
};
ConfigInfo describe(Display display, Config config);

/// Null on failure (see lastError).
Surface createPbuffer(Display display, Config config, int width, int height);
Surface createWindowSurface(Display display, Config config, unsigned long nativeWindow);
void destroySurface(Display display, Surface surface);

/// A compatibility-profile OpenGL context on the config; null on failure.
Context createContext(Display display, Config config);
void destroyContext(Display display, Context context);

/// Makes the context current on this thread with the surface for drawing and reading.
bool makeCurrent(Display display, Surface surface, Context context);
/// Makes no context current on this thread.
bool releaseCurrent();
Context currentContext();
Surface currentSurface();

bool swapBuffers(Display display, Surface surface);

/// Whether a space-separated extension string (null counts as empty) holds
/// the name as a whole word.
bool containsExtension(const char* extensions, const char* name);

/// The address of an OpenGL entry point of the current context's driver:
/// eglGetProcAddress while an EGL context is current on this thread,
/// glXGetProcAddressARB otherwise. Null when the driver has none; a non-null
/// address may still stand for a function the context does not offer (check
/// its extension string).
using ProcAddress = void (*)();
ProcAddress procAddress(const char* name);

/// eglGetError of this thread (which also clears it).
int lastError();
/// "EGL_BAD_ACCESS" and the like; "EGL error 0x..." for an unknown value.
std::string errorName(int error);

/// Whether an X display opens ($DISPLAY) and offers GLX. Checked once per process.
bool xDisplayWithGlxOpens();

// ---- EGL devices and the GPUs of CUDA devices ---------------------------------------

using Device = void*;

/// What the choice of a CUDA device's GPU reads of one EGL device.
struct DeviceDescription
{
  Device device = nullptr;
  /// The device's extension string (eglQueryDeviceStringEXT).
  std::string extensions;
  /// EGL_CUDA_DEVICE_NV: the CUDA driver's ordinal of the device; read only where the
  /// device offers EGL_NV_device_cuda.
  int cudaDevice = -1;
};

/// The EGL devices that run CUDA devices, in enumeration order, or why there are none:
/// the name of the first extension missing, of the client ("EGL_EXT_device_enumeration",
/// "EGL_EXT_device_query", "EGL_EXT_platform_device") or of every device
/// ("EGL_NV_device_cuda").
struct CudaDevices
{
  std::vector<DeviceDescription> devices;
  std::string missingExtension;
};
/// The CUDA devices among the client's devices as described.
CudaDevices cudaDevicesOf(const char* clientExtensions, const std::vector<DeviceDescription>& devices);
/// This process's EGL devices (none where the client cannot enumerate and query them).
std::vector<DeviceDescription> devices();
/// cudaDevicesOf this process's client and devices.
CudaDevices cudaDevices();
/// The position in `devices` of the EGL device that runs the CUDA device `ordinal`:
/// the first whose CUDA id matches, else 0 (the first CUDA device). requires: devices
/// not empty.
std::size_t chooseCudaDevice(const std::vector<DeviceDescription>& devices, int ordinal);

/// The display of an EGL device, initialised on first use and never terminated; null
/// when EGL cannot make it.
Display deviceDisplay(Device device);

} // namespace platform::glcontext
