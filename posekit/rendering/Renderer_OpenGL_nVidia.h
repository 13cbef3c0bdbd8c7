#pragma once
// The renderer of the GPU head tracker on drivers with frame-buffer objects: OpenGL
// 2.0 with integer textures and GLSL 1.30. Off screen it draws into a frame-buffer
// object whose colour attachment 0 receives, through one fragment shader, the colour
// as unsigned integers of the target's own code, and colour attachment 1 the window
// depth of every pixel as a float. swapBuffers copies both into image textures, into
// the buffer objects of buffer textures (which the GPU layer maps), or leaves them in
// texture objects. It can also draw into a widget.
//
// Every operation that touches GL takes the renderer lock (Renderer.h); the outermost
// lock of a thread makes the context current there and binds the frame buffer, and
// every unlock with a context current waits for the GL work issued (glFinish), so that
// the GPU layer may read the buffers as soon as the lock is given back.
//
// Every target change and every swapBuffers ends by reading GL's error flag: a pending
// error throws "OpenGL error: " and its name, and an incomplete frame buffer "Frame
// buffer incomplete: " and its status name.

#include "posekit/foundation/Mutex.h"
#include "posekit/image/ImageCode.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/detail/BufferMeshes.h"
#include "posekit/rendering/detail/FixedFunctionDraw.h"

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace ov::cuda {
class Device;
}

namespace RenderPack {

class Renderer_OpenGL_nVidia : public Renderer
{
public:
  /// vendor: the GL_VENDOR text the hidden window and the context fall-back ask for;
  /// an empty text accepts any driver.
  explicit Renderer_OpenGL_nVidia(const std::string& vendor = "NVIDIA");
  ~Renderer_OpenGL_nVidia() override;

  std::string name() const override { return "OpenGL nVidia"; }
  bool isAccelerated() const override { return true; }

  /// requires: the widget carries Qt::MSWindowsOwnDC. Draws into its native window,
  /// without a frame-buffer object.
  void setFrameBuffer(QWidget& widget) override;
  /// An image, buffer or object texture of a code that has an integer format, or null
  /// to detach it (with no depth buffer left, the frame buffer and context go).
  void setFrameBuffer_Colour(Texture* colour) override;
  /// requires: a colour buffer of the same size, unless null. A GRAY_32F texture.
  void setFrameBuffer_Depth(Texture* depth) override;
  /// Clears the colour buffer (integer codes scaled to their largest value), or a
  /// widget target's window.
  void clearFrameBufferColour(double red, double green, double blue, double alpha) override;
  /// Clears the depth, and sets the depth buffer to the value where nothing is drawn.
  void clearFrameBufferDepth(double depth) override;
  void setViewport(const ov::geom::iRect2D& rect, bool resizeViewport) override;
  ov::geom::iRect2D viewport() const override;

  using Renderer::setCameraProjection;
  void setCameraProjection(const ov::vector::dVector2& nearMin, const ov::vector::dVector2& nearMax,
                           float zNear, float zFar, bool orthographic) override;
  void setCameraProjection(const ov::matrix::dMatrix4x4& projection, float zNear,
                           float zFar) override;
  /// Leaves nearPlane() and farPlane() as they were.
  void setCameraProjection(float fovY, float aspect, float zNear, float zFar) override;
  void setCameraTransform(const ov::projgeom::dEuclidean3D& worldToCamera) override;
  void setCameraTransform(const ov::matrix::dMatrix4x4& worldToCamera) override;
  /// The planes of the last near-plane or matrix projection.
  float nearPlane() const { return _near; }
  float farPlane() const { return _far; }

  void setAutoRegistration(bool on) override;
  bool autoRegistration() const override { return _autoRegistration; }

  /// Uploads the arrays of every part that has vertices and indices into buffer
  /// objects; null when no part has.
  RenderObject* registerObject(RenderObject& object) override;
  void unregisterObject(RenderObject& object) override;
  unsigned textureId(const Texture& texture) const override;
  /// The object's address when it has buffers, else 0.
  std::uintptr_t objectId(const RenderObject& object) const override;
  bool isTextureModified(const Texture& texture) const override;
  bool isObjectModified(const RenderObject& object) const override;
  bool isTextureRegistered(const Texture& texture) const override;
  bool isObjectRegistered(const RenderObject& object) const override;
  void setTextureModified(const Texture& texture, bool modified) override;
  void setObjectModified(const RenderObject& object, bool modified) override;
  /// An image texture becomes an integer GL texture holding its pixels, a texture
  /// object one of its size, a buffer texture a pixel-pack buffer. Throws
  /// "Unsupported pixel format!" for a code without an integer format.
  unsigned registerTexture(Texture& texture) override;
  /// Throws "Texture not registered with this renderer!" for a texture it does not hold.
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

  /// A pixel-pack buffer of size bytes (usage GL_DYNAMIC_READ).
  unsigned createBufferObject(unsigned size) override;
  /// requires: a name createBufferObject gave and that is not destroyed yet.
  void destroyBufferObject(unsigned id) override;

  void lock() override;
  void unlock() override;

  /// An integer texture of the code's format and the size (columns, rows).
  unsigned createTexture(ov::image::ImageCode code, const ov::vector::iVector2& size);
  /// Deletes a texture, or a buffer made for a buffer texture; 0 does nothing.
  void destroyTexture(unsigned name);

  /// Moves the renderer to the device: every GL object goes, and the target is set
  /// again on a new context.
  void setDevice(const std::shared_ptr<ov::cuda::Device>& device);

  /// The GL internal format, format and type of an image code's integer texture.
  /// Throws Debug::Error<RenderPack::Exception> "Unsupported pixel format!".
  static void parseImageCodeToGLInteger(ov::image::ImageCode code, int& internalFormat,
                                        unsigned& format, unsigned& type);

  struct Context;
  /// The target, for tests.
  const Context& context() const { return *_context; }

private:
  void destroyContextNoLock();
  /// Makes the off-screen context when there is none; true when it made one.
  bool updateOffScreenContext();
  void initContext();
  void registerEverythingAgain();
  /// Attaches the colour texture and the depth storage; throws when incomplete.
  void attachColour();
  void deleteFrameBuffer();
  /// Registers the texture as the buffer and gives it its attachment texture.
  void takeAttachment(Texture& texture, Texture*& buffer, unsigned& id, unsigned& attachment);
  /// Deletes the attachment texture when the renderer made it.
  void releaseAttachment(unsigned id, unsigned& attachment);
  /// Without the colour or depth buffer; with neither left, the context goes.
  void detachColourNoLock();
  void detachDepthNoLock();
  void setViewportNoLock(const ov::geom::iRect2D& rect, bool resizeViewport);
  void requireNoDraw() const;
  unsigned registerTextureNoLock(Texture& texture);
  unsigned createTextureNoLock(ov::image::ImageCode code, unsigned columns, unsigned rows);
  void destroyTextureNoLock(unsigned name);
  RenderObject* registerObjectNoLock(RenderObject& object);
  bool beginRenderNoLock(const RenderObject& object);
  void endRender();
  /// Locks, begins, runs draw when something is to be drawn (with the program off
  /// unless shaderOn), ends (also when draw throws) and unlocks.
  template <class Draw> void drawLocked(const RenderObject& object, bool shaderOn, Draw&& draw);
  /// Copies the colour or depth attachment into the texture, by its kind.
  void readBack(Texture& texture, bool depth);

  std::string _vendor;
  std::unique_ptr<Context> _context;
  mutable ov::thread::Mutex _mutex;
  bool _autoRegistration = true;
  bool _rendering = false;
  bool _registering = false;
  detail::MeshRegistry _meshes;
  detail::PixelBufferList _pbos;
  std::map<const Texture*, unsigned> _textures;
  detail::TextureMarks _textureModified;
  /// The buffer names made for buffer textures: these are deleted as buffers.
  std::set<unsigned> _textureBuffers;
  float _near = 1.0f;
  float _far = 1000.0f;
  ov::geom::iRect2D _viewport{0, 0, 0, 0};
};

} // namespace RenderPack
