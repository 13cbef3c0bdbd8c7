#pragma once
// The drawing interface of the tracking library and its unlock guard.
//
// A renderer draws render objects (RenderObject.h, TriMesh.h) with their textures
// (Texture.h) into a widget or into off-screen colour and depth buffers. The OpenGL
// renderers implement it; callers hold one renderer each and drive it from their own
// threads, one at a time.
//
// Registration is two-sided: a renderer keeps, for every object and texture it
// registered, a nonzero id and a modified mark; every object and texture keeps the
// set of renderers it is registered with. Only the base bodies of registerObject,
// unregisterObject, registerTexture and unregisterTexture change those sets, and
// every renderer's own bodies end by calling them.
//
// Every renderer keeps two reentrancy flags: `_rendering` while a draw is under way
// and `_registering` while registerObject is. Camera operations called while either
// is set are programming errors and fail as the fatal precondition
// "_rendering == false && _registering == false".
//
// Locking: `lock` is recursive. The outermost `lock` of a thread waits until no other
// thread holds the renderer and makes the renderer's context current on it; nested
// calls only count; the outermost `unlock` releases the context. Every operation
// locks for itself; a caller that issues a frame as one unit (clear, viewport,
// projection, camera, draws, swapBuffers) locks first and holds a RendererLockGuard
// until the end. Objects and textures have no locks of their own: change them under
// the lock of every renderer that may be drawing them.
//
// Failures that are not contract checks throw Debug::Error<RenderPack::Exception>,
// titled "RenderPack::Exception".

#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <string>

class QWidget;

namespace ov::image::coords {
class ImageTransformChain;
}

namespace RenderPack {

/// Tag of the renderers' own errors, Debug::Error<RenderPack::Exception>.
class Exception;

class RenderObject;
class Texture;
class Camera;
class TeaPot;
class Sphere;
class Text;
class PointSet;
class Point;
class Line;
class TriMesh;

class Renderer
{
public:
  Renderer() = default;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  /// A renderer's destructor locks, frees its frame buffer, unregisters every object
  /// and texture it still holds (so that no set names it any more), unlocks and frees
  /// its context.
  virtual ~Renderer();

  /// "OpenGL 1.1", "OpenGL 1.5", "OpenGL nVidia", ...
  virtual std::string name() const = 0;
  virtual bool isAccelerated() const = 0;

  // Frame buffer and clearing.

  /// Makes the widget the drawing target.
  virtual void setFrameBuffer(QWidget& target) = 0;
  /// Off-screen colour and depth buffers that swapBuffers fills; null removes one.
  virtual void setFrameBuffer_Colour(Texture* colour) = 0;
  virtual void setFrameBuffer_Depth(Texture* depth) = 0;
  /// Each component in 0 to 1.
  virtual void clearFrameBufferColour(double red, double green, double blue, double alpha) = 0;
  virtual void clearFrameBufferDepth(double depth) = 0;
  /// rect always becomes the scissor rectangle; with resizeViewport also the viewport.
  virtual void setViewport(const ov::geom::iRect2D& rect, bool resizeViewport) = 0;
  /// The last rectangle set with resizeViewport true.
  virtual ov::geom::iRect2D viewport() const = 0;

  // Camera. Each holds the lock and requires
  // "_rendering == false && _registering == false" (fatal).

  /// A perspective frustum, or an orthographic box, whose near-plane window runs from
  /// nearMin (left, bottom) to nearMax (right, top).
  virtual void setCameraProjection(const ov::vector::dVector2& nearMin,
                                   const ov::vector::dVector2& nearMax, float zNear, float zFar,
                                   bool orthographic) = 0;
  /// A complete row-major projection matrix; the planes are kept with it.
  virtual void setCameraProjection(const ov::matrix::dMatrix4x4& projection, float zNear,
                                   float zFar) = 0;
  /// The projection of the camera that the chain describes, for the image rectangle:
  /// ov::image::coords::opengl::proto::perspectiveProjectionMatrix handed to the matrix
  /// overload with the planes as floats. The chain's failures (no lens parameters, a
  /// lens distortion, a chain that is not linear) pass through; nothing is set then.
  virtual void setCameraProjection(const ov::image::coords::ImageTransformChain& chain,
                                   const ov::geom::iRect2D& imageRect, double zNear,
                                   double zFar);
  /// A symmetric perspective projection; fovY in radians.
  virtual void setCameraProjection(float fovY, float aspect, float zNear, float zFar) = 0;
  /// The rigid transform from world into camera coordinates.
  virtual void setCameraTransform(const ov::projgeom::dEuclidean3D& worldToCamera) = 0;
  virtual void setCameraTransform(const ov::matrix::dMatrix4x4& worldToCamera) = 0;

  // Registration.

  /// Drawing registers modified or unregistered objects and their unit-0 texture.
  virtual void setAutoRegistration(bool on) = 0;
  virtual bool autoRegistration() const = 0;

  /// Makes the renderer hold a drawable form of the object and returns it, or null
  /// when the renderer declines it. Afterwards the object is registered, its id is
  /// nonzero and its mark clear. The base body, which every renderer's body must end
  /// by calling, puts the renderer into the object's renderer set.
  virtual RenderObject* registerObject(RenderObject& object) = 0;
  /// Drops the drawable form, id and mark. The base body, which every renderer's body
  /// must call, takes the renderer out of the object's renderer set.
  virtual void unregisterObject(RenderObject& object) = 0;

  /// 0 when not registered.
  virtual unsigned textureId(const Texture& texture) const = 0;
  /// 0 when not registered. Wide enough for an address, which some renderers use.
  virtual std::uintptr_t objectId(const RenderObject& object) const = 0;
  /// True when not registered.
  virtual bool isTextureModified(const Texture& texture) const = 0;
  virtual bool isObjectModified(const RenderObject& object) const = 0;
  virtual bool isTextureRegistered(const Texture& texture) const = 0;
  virtual bool isObjectRegistered(const RenderObject& object) const = 0;
  /// Set the mark of a registered item; nothing otherwise.
  virtual void setTextureModified(const Texture& texture, bool modified) = 0;
  virtual void setObjectModified(const RenderObject& object, bool modified) = 0;

  /// Uploads the texture when it is new or marked, clears its mark and returns its
  /// name. The base default puts the renderer into the texture's renderer set and
  /// returns 0.
  virtual unsigned registerTexture(Texture& texture);
  /// Deletes the texture's upload, name and mark. The base default takes the renderer
  /// out of the texture's renderer set.
  virtual void unregisterTexture(Texture& texture);

  // Drawing: one object of the kind, with its appearance and transform.

  virtual void render(const Camera& object) = 0;
  virtual void render(const TeaPot& object) = 0;
  virtual void render(const Sphere& object) = 0;
  virtual void render(const Text& object) = 0;
  virtual void render(const PointSet& object) = 0;
  virtual void render(const Point& object) = 0;
  virtual void render(const Line& object) = 0;
  virtual void render(const TriMesh& object) = 0;

  /// Waits until all drawing is done.
  virtual void finish() = 0;
  /// Ends a frame: presents a window target, or copies the off-screen buffers into
  /// the colour and depth textures.
  virtual void swapBuffers() = 0;

  /// A buffer of size bytes to read pixels into; renderers without them throw
  /// "Buffer objects are not supported by this renderer!".
  virtual unsigned createBufferObject(unsigned size) = 0;
  virtual void destroyBufferObject(unsigned id) = 0;

  virtual void lock() = 0;
  virtual void unlock() = 0;
};

/// Unlocks a renderer that the caller locked, when the scope ends, unless released.
/// It does not lock: arm it right after the `lock` it stands for returned.
class RendererLockGuard
{
public:
  explicit RendererLockGuard(Renderer& renderer) noexcept : _renderer(renderer) {}
  RendererLockGuard(const RendererLockGuard&) = delete;
  RendererLockGuard& operator=(const RendererLockGuard&) = delete;
  /// Calls the renderer's unlock unless released; an exception of unlock is logged.
  ~RendererLockGuard();

  /// The scope's end then leaves the renderer locked.
  void release() noexcept { _released = true; }
  bool released() const noexcept { return _released; }

private:
  Renderer& _renderer;
  bool _released = false;
};

} // namespace RenderPack
