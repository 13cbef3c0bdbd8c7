#pragma once
// The renderer of the GPU head tracker on drivers that lack the frame-buffer path: it
// needs OpenGL 1.5 with vertex and pixel buffer objects. Off-screen drawing goes into
// a pbuffer twice the first colour texture's size in each direction, kept while later
// colour textures fit into it. swapBuffers reads colour and depth back into image
// textures, or straight into the buffer objects of buffer textures, which the GPU
// layer maps.
//
// Every operation that touches GL takes the renderer lock (Renderer.h); the outermost
// lock of a thread makes the context current there and the outermost unlock releases
// it. Pbuffer creation of all 1.5 renderers of the process is serialised.
//
// Registered meshes keep their arrays in GL buffer objects and are drawn from them;
// other objects, and meshes while auto-registration is off, are drawn from client
// memory. An attribute array is used only when it has one entry per vertex.

#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/detail/BufferMeshes.h"
#include "posekit/rendering/detail/FixedFunctionDraw.h"

#include <list>
#include <map>
#include <memory>
#include <set>

namespace RenderPack {

class Renderer_OpenGL_1_5 : public Renderer
{
public:
  Renderer_OpenGL_1_5();
  ~Renderer_OpenGL_1_5() override;

  std::string name() const override { return "OpenGL 1.5"; }
  bool isAccelerated() const override { return true; }

  /// requires: the widget carries Qt::MSWindowsOwnDC. Draws into its native window;
  /// destroying or reparenting the widget drops the context.
  void setFrameBuffer(QWidget& widget) override;
  /// An image or buffer texture, or null for no target. The same registered texture
  /// again is only registered again.
  void setFrameBuffer_Colour(Texture* colour) override;
  /// requires: a colour target of the same size, unless null.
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

  /// With auto-registration a draw registers a modified object and uploads a modified
  /// texture at unit 0 first.
  void setAutoRegistration(bool on) override { _autoRegistration = on; }
  bool autoRegistration() const override { return _autoRegistration; }

  /// Uploads the vertices, colours, normals, texture coordinates and indices of every
  /// part that has vertices and indices into buffer objects.
  RenderObject* registerObject(RenderObject& object) override;
  void unregisterObject(RenderObject& object) override;
  unsigned textureId(const Texture& texture) const override;
  /// The object's address when it has buffers, else 0.
  std::uintptr_t objectId(const RenderObject& object) const override;
  bool isTextureModified(const Texture& texture) const override;
  bool isObjectModified(const RenderObject& object) const override;
  bool isTextureRegistered(const Texture& texture) const override;
  bool isObjectRegistered(const RenderObject& object) const override;
  /// Safe from any thread: the mark has a mutex of its own, not the renderer lock.
  void setTextureModified(const Texture& texture, bool modified) override;
  void setObjectModified(const RenderObject& object, bool modified) override;
  /// An image texture becomes a GL texture (uploaded when new or marked); a buffer
  /// texture a pixel-pack buffer of its size.
  /// - throws: std::runtime_error "Unsupported pixel format!" for a format without a GL
  ///   form, then "Unsupported texture type!" for a texture object.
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

  /// A pixel-pack buffer of size bytes (usage GL_DYNAMIC_READ); it goes with the context.
  unsigned createBufferObject(unsigned size) override;
  /// requires: a name createBufferObject gave and that is not destroyed yet.
  void destroyBufferObject(unsigned id) override;

  /// Throws Debug::Error<RenderPack::Exception> with the EGL error's name when the
  /// context cannot be made current; the lock level it took is given back first.
  void lock() override;
  void unlock() override;

  /// Drops every GL object and the target.
  void destroyContext();

  struct Context;
  /// The target, for tests.
  const Context& context() const { return *_context; }
  /// For tests: textures stored at powers of two, as on a driver without
  /// non-power-of-two textures, until the next target.
  void padTexturesToPowersOfTwo() { _npotSupported = false; }

private:
  RenderObject* registerObjectNoLock(RenderObject& object);
  unsigned registerTextureNoLock(Texture& texture);
  bool beginRenderNoLock(const RenderObject& object);
  void endRender();
  /// Locks, begins, runs draw when something is to be drawn, ends (also when draw
  /// throws) and unlocks.
  template <class Draw> void drawLocked(const RenderObject& object, Draw&& draw);
  void destroyContextNoLock();
  void initialiseGLState();
  void requireNoDraw() const;
  void setViewportNoLock(const ov::geom::iRect2D& rect, bool resizeViewport);
  void setCameraTransformNoLock(const ov::matrix::dMatrix4x4& worldToCamera);
  void readBack(Texture& texture, unsigned id, bool depth);

  ov::pattern::signalslot::Slot<void()> _contextDestroyedSlot;
  std::unique_ptr<Context> _context;
  ov::thread::Mutex _mutex;
  bool _autoRegistration = true;
  bool _rendering = false;
  bool _registering = false;
  std::map<const Texture*, unsigned> _textures;
  detail::TextureMarks _textureModified;
  detail::MeshRegistry _meshes;
  /// The registered textures whose name is a buffer object.
  std::set<const Texture*> _bufferTextures;
  detail::PixelBufferList _pbos;
  bool _npotSupported = false;
  ov::geom::iRect2D _viewport{0, 0, 0, 0};
  ov::geom::iRect2D _readRegion{0, 0, 0, 0};
};

} // namespace RenderPack
