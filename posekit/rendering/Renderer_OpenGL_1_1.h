#pragma once
// The renderer of the CPU head tracker: it needs nothing beyond OpenGL 1.1. Objects are
// compiled into display lists, geometry is sent from client-side vertex arrays,
// textures live in power-of-two GL textures, and off-screen drawing goes into a
// pbuffer twice the colour texture's size in each direction, so that the same texture
// may grow without a new target. swapBuffers reads colour and depth back into the
// image textures, GL's bottom row into image row 0.
//
// Every operation that touches GL takes the renderer lock (Renderer.h); the outermost
// lock of a thread makes the context current there and the outermost unlock releases
// it. Off-screen target creation of all 1.1 renderers of the process is serialised.
//
// Lock order: a renderer's lock (`_mutex`, taken through lock) before the process-wide
// bitmap-creation mutex, which setFrameBuffer_Colour takes only while it holds its
// renderer's lock and under which no other renderer's lock is taken. A caller may
// therefore hold the renderer lock over a whole frame and set the target inside it.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/detail/FixedFunctionDraw.h"

#include <map>
#include <memory>

namespace RenderPack {

class Renderer_OpenGL_1_1 : public Renderer
{
public:
  Renderer_OpenGL_1_1();
  ~Renderer_OpenGL_1_1() override;

  std::string name() const override { return "OpenGL 1.1"; }
  bool isAccelerated() const override { return false; }

  /// requires: the widget carries Qt::MSWindowsOwnDC. Makes it native and draws into
  /// its window; destroying or reparenting the widget drops the context.
  void setFrameBuffer(QWidget& widget) override;
  /// An RGB_24U or BGR_24U image texture, or null for no target.
  void setFrameBuffer_Colour(Texture* colour) override;
  void setFrameBuffer_Depth(Texture* depth) override;
  void clearFrameBufferColour(double red, double green, double blue, double alpha) override;
  void clearFrameBufferDepth(double depth) override;
  void setViewport(const ov::geom::iRect2D& rect, bool resizeViewport) override;
  ov::geom::iRect2D viewport() const override { return _viewport; }

  using Renderer::setCameraProjection;
  /// requires: near > 0 unless orthographic, far > 0.
  void setCameraProjection(const ov::vector::dVector2& nearMin, const ov::vector::dVector2& nearMax,
                           float zNear, float zFar, bool orthographic) override;
  void setCameraProjection(const ov::matrix::dMatrix4x4& projection, float zNear,
                           float zFar) override;
  void setCameraProjection(float fovY, float aspect, float zNear, float zFar) override;
  void setCameraTransform(const ov::projgeom::dEuclidean3D& worldToCamera) override;
  void setCameraTransform(const ov::matrix::dMatrix4x4& worldToCamera) override;

  void setAutoRegistration(bool on) override { _autoRegistration = on; }
  bool autoRegistration() const override { return _autoRegistration; }

  RenderObject* registerObject(RenderObject& object) override;
  void unregisterObject(RenderObject& object) override;
  unsigned textureId(const Texture& texture) const override;
  std::uintptr_t objectId(const RenderObject& object) const override;
  bool isTextureModified(const Texture& texture) const override;
  bool isObjectModified(const RenderObject& object) const override;
  bool isTextureRegistered(const Texture& texture) const override;
  bool isObjectRegistered(const RenderObject& object) const override;
  void setTextureModified(const Texture& texture, bool modified) override;
  void setObjectModified(const RenderObject& object, bool modified) override;
  unsigned registerTexture(Texture& texture) override;
  void unregisterTexture(Texture& texture) override;

  void render(const Camera& object) override;
  void render(const TeaPot& object) override;
  void render(const Sphere& object) override;
  void render(const Text& object) override;
  void render(const PointSet& object) override;
  void render(const Point& object) override;
  void render(const Line& object) override;
  void render(const TriMesh& object) override;

  void finish() override;
  void swapBuffers() override;

  /// Throw "Buffer objects are not supported by this renderer!".
  unsigned createBufferObject(unsigned size) override;
  void destroyBufferObject(unsigned id) override;

  /// Throws Debug::Error<RenderPack::Exception> with the EGL error's name when the
  /// context cannot be made current (it is current on another thread, say); the lock
  /// level it took is given back first.
  void lock() override;
  void unlock() override;

  /// Drops every display list and GL texture and the target; objects stay marked, so
  /// that they are compiled again on their next draw.
  void destroyContext();

  struct Context;
  /// The target, for tests.
  const Context& context() const { return *_context; }

private:
  void initialiseGLState();
  void requireNoDraw() const;
  bool beginRenderNoLock(const RenderObject& object);
  void endRender();
  /// Locks, begins, runs draw when something is to be drawn, ends (also when draw
  /// throws) and unlocks.
  template <class Draw> void drawLocked(const RenderObject& object, Draw&& draw);
  void readDepth(Texture& depth);

  ov::pattern::signalslot::Slot<void()> _contextDestroyedSlot;
  std::unique_ptr<Context> _context;
  // The renderer lock, taken before the bitmap-creation mutex (the lock order above).
  ov::thread::Mutex _mutex;
  bool _autoRegistration = true;
  bool _rendering = false;
  bool _registering = false;
  std::map<const RenderObject*, unsigned> _lists;
  std::map<const Texture*, unsigned> _textures;
  std::map<const RenderObject*, bool> _objectModified;
  detail::TextureMarks _textureModified;
  ov::geom::iRect2D _viewport{0, 0, 0, 0};
  ov::geom::iRect2D _readRegion{0, 0, 0, 0};
};

} // namespace RenderPack
