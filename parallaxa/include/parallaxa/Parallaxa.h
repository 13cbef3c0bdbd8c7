#pragma once
// The stereo display library: renderers that turn a stereo source (a left and
// right view, or a 2D image with its depth) into the line-interleaved image of
// the glasses-free display.
//
// An application creates renderers by type with VXOnCreate, hands each its
// source with VXSetTexture and fetches or draws the result. Every export
// answers 0 for success; -28 for an unknown type, a renderer that cannot be
// allocated, or a handle the table does not hold; other codes come from the
// renderer families.
//
// It is also the client side of the tracking server (ViewHub), which it
// reaches on the D-Bus session bus: see the tracking exports below.
//
// Threads: no locks. The table and the renderers belong to the caller's
// thread; call every export from one thread. GPU renderers need the thread
// that owns the device or the current OpenGL context.
//
// Memory buffers are the caller's and trusted as in any C contract: a buffer
// of width w and height h holds h rows of ((3 * w + 3) / 4) * 4 bytes (3 bytes
// a pixel, rows padded to 4 bytes; the 8-bit depth maps of the separate
// technique ((w + 3) / 4) * 4 bytes a row). The renderer checks the sizes, not
// the memory behind the pointers.

#include <vector>

#if defined(__GNUC__)
#define PARALLAXA_EXPORT __attribute__((visibility("default")))
#else
#define PARALLAXA_EXPORT
#endif

/// Renderer types: three families, the value minus the family's base is the
/// technique index. "2DD" techniques take an image with its depth, "DP" ones a
/// left and a right view; LR side by side, TB stacked, SLR separate sources.
enum E_DRIVER_TYPE : int {
  DRIVER_OGL_LR_2DD = 0,
  DRIVER_OGL_LR_PERFECT_2DD = 1,
  DRIVER_OGL_TB_2DD = 2,
  DRIVER_OGL_TB_PERFECT_2DD = 3,
  DRIVER_OGL_SLR_2DD = 4,
  DRIVER_OGL_SLR_PERFECT_2DD = 5,
  DRIVER_OGL_NONE_6 = 6,
  DRIVER_OGL_LR_PERFECT_DP = 7,
  DRIVER_OGL_NONE_8 = 8,
  DRIVER_OGL_TB_PERFECT_DP = 9,
  DRIVER_OGL_NONE_10 = 10,
  DRIVER_OGL_SLR_PERFECT_DP = 11,
  DRIVER_D3D_LR_2DD = 12,
  DRIVER_D3D_LR_PERFECT_2DD = 13,
  DRIVER_D3D_TB_2DD = 14,
  DRIVER_D3D_TB_PERFECT_2DD = 15,
  DRIVER_D3D_SLR_2DD = 16,
  DRIVER_D3D_SLR_PERFECT_2DD = 17,
  DRIVER_D3D_NONE_6 = 18,
  DRIVER_D3D_LR_PERFECT_DP = 19,
  DRIVER_D3D_NONE_8 = 20,
  DRIVER_D3D_TB_PERFECT_DP = 21,
  DRIVER_D3D_NONE_10 = 22,
  DRIVER_D3D_SLR_PERFECT_DP = 23,
  DRIVER_CPU_LR_2DD = 24,
  DRIVER_CPU_TB_2DD = 25,
  DRIVER_CPU_SLR_2DD = 26,
  DRIVER_CPU_NONE_3 = 27,
  DRIVER_CPU_NONE_4 = 28,
  DRIVER_CPU_NONE_5 = 29,
};

/// The pixel format of memory buffers. The CPU renderers accept it and do not
/// interpret it: their buffers are always 3 bytes a pixel.
enum IMG_FORMAT : int {
  IMG_FORMAT_24BIT = 0,
};

/// Sixteen floats, row-major: element r * 4 + c is row r, column c.
struct _VTXMATRIX
{
  float m[16];
};

/// The eye of VXComputeCameraOffsetMatrix.
enum VXMATRIX_TYPE : int {
  VXMATRIX_LEFT_EYE = 0,
  VXMATRIX_RIGHT_EYE = 1,
};

/// The head as the tracking server reports it: position in millimetres,
/// rotation in radians.
struct VXcamera_info
{
  float x;
  float y;
  float z;
  float xRotation;
  float yRotation;
  float zRotation;
};

/// A renderer. The families (0 Direct3D 9, 1 OpenGL, 2 CPU) derive from it;
/// the table owns every renderer it creates.
class IDriverBase
{
public:
  virtual ~IDriverBase() = default;

  virtual void setFlat(bool flat) = 0;
  virtual void setConAngleRatio(float ratio) = 0;
  virtual void setConRatio(float ratio) = 0;
  virtual void setNear(float nearPlane) = 0;
  virtual void setFar(float farPlane) = 0;
  virtual void setFadeout(bool fadeout) = 0;
  virtual void setFading(bool fading) = 0;
  virtual void setHandle(unsigned handle) = 0;
  /// Selects the technique; a type outside the family leaves it unchanged.
  virtual void setDriver(E_DRIVER_TYPE type) = 0;
  virtual bool getFlat() = 0;
  virtual float getConAngleRatio() = 0;
  virtual float getConRatio() = 0;
  virtual float getNear() = 0;
  virtual float getFar() = 0;
  virtual bool getFadeout() = 0;
  virtual bool getFading() = 0;
  virtual unsigned getHandle() = 0;
  virtual int getFamily() = 0;
  virtual float getWidth() = 0;
  virtual float getHeight() = 0;
  /// Draws the interleaved output (GPU families); the CPU family answers 0.
  virtual int display() = 0;
  virtual void initSize(float width, float height) = 0;
  /// The CPU family's interleaved image, owned by the renderer and valid
  /// until the next texture or setTexture; null for the GPU families.
  virtual unsigned char* texture() = 0;
  /// Memory buffers (CPU family).
  virtual void setTexture(std::vector<unsigned char*>& buffers, int width, int height,
                          IMG_FORMAT format) = 0;
  /// OpenGL texture names (OpenGL family).
  virtual void setTexture(std::vector<unsigned>& textureNames) = 0;
  /// Direct3D 9 texture pointers (Direct3D family).
  virtual void setTexture(std::vector<void*>& textures) = 0;
};

// ---- Renderer exports ------------------------------------------------------
// Handles are the values VXOnCreate writes: 5000, 5001, ... in creation order
// since the last VXStreoDestroy. Handle 1 is never a renderer: the ratio
// exports and VXSetFlat, VXSetNear and VXSetFar take it as the tracking
// server's own parameters. Any other handle the table does not hold answers
// -28 (null, 0.0) and changes nothing.

/// Creates a renderer of the type and writes its handle. The renderer's code
/// (0, or the family's failure code: the renderer then keeps its handle but
/// draws nothing). -28 for a type outside 0 to 29 or a family that cannot make
/// the renderer; the handle is then left unwritten.
///
/// OpenGL (0 to 11): the application's compatibility context must be current;
/// 104 without GL_ARB_shading_language_100 and GL_ARB_shader_objects (a core
/// context has no extension string). Direct3D 9 (12 to 23): the device is a
/// parallaxa::IEffectDevice* (parallaxa/EffectDevice.h), -21 for null; no
/// Direct3D device exists on this platform. The device is ignored by the
/// other families.
PARALLAXA_EXPORT int VXOnCreate(E_DRIVER_TYPE type, unsigned* handle, void* device);
/// Sets the output size.
PARALLAXA_EXPORT int VXInitSize(unsigned handle, int width, int height);
/// Draws; the renderer's code.
PARALLAXA_EXPORT int VXStreoDisplay(unsigned handle);
/// Destroys every renderer; the next handle is 5000 again. The OpenGL
/// renderers delete their programs and the texture names they generated, so
/// call it with their context current; the Direct3D renderers release their
/// vertex buffers and effects through their devices, which must still live.
PARALLAXA_EXPORT int VXStreoDestroy();
PARALLAXA_EXPORT int VXSetTexture(unsigned handle, std::vector<unsigned char*>& buffers, int width,
                                  int height, IMG_FORMAT format);
PARALLAXA_EXPORT int VXSetTexture(unsigned handle, std::vector<unsigned>& textureNames);
PARALLAXA_EXPORT int VXSetTexture(unsigned handle, std::vector<void*>& textures);
/// The CPU family's interleaved image (output height rows of the padded
/// output width), owned by the renderer; null without one.
PARALLAXA_EXPORT unsigned char* VXGetTexture(unsigned handle);
/// Switches the technique within the renderer's family.
PARALLAXA_EXPORT int VXSetDriver(unsigned handle, E_DRIVER_TYPE type);
/// Reaches the renderer only while the last renderer created is of the
/// Direct3D 9 family.
PARALLAXA_EXPORT int VXSetFadeout(unsigned handle, bool fadeout);
PARALLAXA_EXPORT int VXSetConAngleRatio(unsigned handle, float ratio);
PARALLAXA_EXPORT int VXSetConRatio(unsigned handle, float ratio);
/// Handle 1: the server's value, 100.0 without a server.
PARALLAXA_EXPORT float VXGetConAngleRatio(unsigned handle);
PARALLAXA_EXPORT float VXGetConRatio(unsigned handle);
/// The renderer's value, then the server's when one is connected.
PARALLAXA_EXPORT int VXSetFlat(unsigned handle, bool flat);
PARALLAXA_EXPORT int VXSetNear(unsigned handle, float nearPlane);
PARALLAXA_EXPORT int VXSetFar(unsigned handle, float farPlane);

/// The two stereo parameters of a depth range c before and d behind the
/// screen, for a viewing distance of 510 mm and an eye distance of 65 mm.
/// 0; c = d = 0 gives results that are not numbers.
PARALLAXA_EXPORT int VXComputeAutoStereoParam(float a, float b, float c, float d, float e, float f,
                                              float g, float& r1, float& r2);
/// The off-axis camera matrix of one eye from the head's x position: row 0
/// (1, 0, ±b / 2a, ±b / 2 − x · d / 10), rows 1 to 3 of the identity. 100
/// without a server (the matrix untouched); 0 otherwise, also for an eye value
/// other than 0 and 1, which leaves the matrix untouched.
PARALLAXA_EXPORT int VXComputeCameraOffsetMatrix(_VTXMATRIX* matrix, float a, float b,
                                                 VXMATRIX_TYPE eye, float d);

// ---- Tracking exports ------------------------------------------------------
// The client side of the tracking server. VXInitCamera (or VXInitIC)
// connects, starting the server through the session bus when it does not run
// yet; VXCloseCamera (or VXCloseIC) disconnects. In between each export calls
// one method of the server. Without a connection the integer exports answer
// 100, the float getters 100.0 and the truth-value getters true. A getter
// whose call fails (no reply within its time-out, a server that went away)
// answers its zeroed value. Calls that start or end tracking wait up to
// 30 s, every other call up to 5 s.
//
// Advice: call them from the thread that connected, as applications of the
// COM form of this library had to; the bus connection itself has no such
// rule.

extern "C" {
/// Connects and starts tracking: registers this process with the server,
/// then asks it to start. The three arguments are kept and not used. 100: no
/// session bus; 101: the server cannot be started or did not appear; else
/// the server's answer (0, 1 the display controller refused, 10 no 3D camera,
/// a negative code of the tracking library). After a non-zero answer the
/// connection stays, so later exports reach the server and VXCloseCamera
/// closes it. A connection made before is released first.
PARALLAXA_EXPORT int VXInitCamera(int comFlags, int classContext, int extendedInit);
/// Stops tracking for this client and disconnects: the server's answer; 100
/// without a connection.
PARALLAXA_EXPORT int VXCloseCamera();
PARALLAXA_EXPORT bool VXGetTrackState();
PARALLAXA_EXPORT int VXGetCameraFPS();
/// Starts the server's tracking engine again: 0.
PARALLAXA_EXPORT int VXResetTracking();
/// The 3D window (left, top, right, bottom) and its interleaving format (0,
/// 1, 2, 3; any other value means none). Until VXStartIC(1) nothing reaches
/// the server and the answer is 0. 3 while the display controller's last
/// refresh failed, else 0.
PARALLAXA_EXPORT int VXSetWinPos(float left, float top, float right, float bottom, unsigned format);
/// Opens (non-zero) or closes the gate of VXSetWinPos. 0, with or without a
/// connection.
PARALLAXA_EXPORT int VXStartIC(int on);
/// Fixed-point mode from the low byte of on.
PARALLAXA_EXPORT int VXSetFixedPoint(unsigned on);
PARALLAXA_EXPORT bool VXGetFixedPoint();
PARALLAXA_EXPORT int VXSetShowTrackWindow(int show);
PARALLAXA_EXPORT int VXGetShowTrackWindow();
/// The display controller's state: 1 or 3 as it is, anything else 0.
PARALLAXA_EXPORT int VXQueryUsbState();
} // extern "C"

/// Connects without registering this process or starting tracking.
PARALLAXA_EXPORT int VXInitIC();
PARALLAXA_EXPORT int VXCloseIC();
/// The head's position (mm) and rotation (rad); 0, or 100 without a
/// connection. A null record is not written.
PARALLAXA_EXPORT int VXGetCameraInfo(VXcamera_info* info);
/// The x-offset addend for the next head poses (the user's stored addend is
/// the tuning program's). 100 also when the server refuses it.
PARALLAXA_EXPORT int VXSetxoffadd(float value);
PARALLAXA_EXPORT float VXGetxoffadd();
PARALLAXA_EXPORT int VXSetEcoState(bool on);
PARALLAXA_EXPORT bool VXGetEcoState();
PARALLAXA_EXPORT int VXGetICVersion();
PARALLAXA_EXPORT int VXSetAutoStereo(int on);
PARALLAXA_EXPORT int VXGetAutoStereo();
PARALLAXA_EXPORT float VXGetNear();
PARALLAXA_EXPORT float VXGetFar();
PARALLAXA_EXPORT bool VXGetFlat();
/// How many users the server counts. It first sets the user's stored count
/// ("user") to 0, then asks the server; a server that does not answer as
/// the tracking server does is dropped, the count set to 0 again, and the
/// answer is 0. Without a connection: the stored count, made as 0 when
/// missing; -21 when it cannot be made.
PARALLAXA_EXPORT int VXGetUserNumber();
/// They do nothing: 0.
PARALLAXA_EXPORT int VXInitReadGuid();
PARALLAXA_EXPORT int VXCloseReadGuid();
