#pragma once
// A renderer for tests: it draws nothing, records every call as a line of text
// ("draw TriMesh", "upload texture", "setCameraProjection matrix", ...), and keeps the
// registration bookkeeping, the reentrancy flags, the automatic registration and the
// recursive lock as every renderer must. A test can run code inside each draw
// (`duringDraw`) to see what is refused there.

#include "posekit/foundation/Mutex.h"
#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/detail/RegistrationTable.h"

#include <functional>
#include <string>
#include <vector>

namespace RenderPack::testing {

class RecordingRenderer : public Renderer
{
public:
  RecordingRenderer();
  /// Unregisters everything it still holds, under its lock.
  ~RecordingRenderer() override;

  std::string name() const override { return "Recording"; }
  bool isAccelerated() const override { return false; }

  void setFrameBuffer(QWidget& target) override;
  void setFrameBuffer_Colour(Texture* colour) override;
  void setFrameBuffer_Depth(Texture* depth) override;
  void clearFrameBufferColour(double red, double green, double blue, double alpha) override;
  void clearFrameBufferDepth(double depth) override;
  void setViewport(const ov::geom::iRect2D& rect, bool resizeViewport) override;
  ov::geom::iRect2D viewport() const override { return _viewport; }

  using Renderer::setCameraProjection;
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
  unsigned textureId(const Texture& texture) const override { return _textures.id(texture); }
  std::uintptr_t objectId(const RenderObject& object) const override { return _objects.id(object); }
  bool isTextureModified(const Texture& texture) const override
  {
    return _textures.isModified(texture);
  }
  bool isObjectModified(const RenderObject& object) const override
  {
    return _objects.isModified(object);
  }
  bool isTextureRegistered(const Texture& texture) const override
  {
    return _textures.isRegistered(texture);
  }
  bool isObjectRegistered(const RenderObject& object) const override
  {
    return _objects.isRegistered(object);
  }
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
  unsigned createBufferObject(unsigned size) override;
  void destroyBufferObject(unsigned id) override;

  /// The outermost lock binds the context and the outermost unlock releases it.
  void lock() override;
  void unlock() override;

  // What the tests look at.

  const std::vector<std::string>& calls() const noexcept { return _calls; }
  void clearCalls() { _calls.clear(); }
  /// How often the names occur among the calls.
  int count(const std::string& call) const;
  /// How many objects and textures it holds registered.
  std::size_t objectCount() const { return _objects.items().size(); }
  std::size_t textureCount() const { return _textures.items().size(); }
  /// Levels of the lock the calling thread holds.
  int lockDepth() const { return _mutex.count(); }
  int contextBinds() const noexcept { return _binds; }
  int contextReleases() const noexcept { return _releases; }
  const ov::matrix::dMatrix4x4& projection() const noexcept { return _projection; }
  float projectionNear() const noexcept { return _near; }
  float projectionFar() const noexcept { return _far; }
  const ov::geom::iRect2D& scissor() const noexcept { return _scissor; }

  /// Runs inside every draw, while `_rendering` is set.
  std::function<void(RecordingRenderer&)> duringDraw;

private:
  void draw(const RenderObject& object, const char* kind);
  void cameraChange(const std::string& call);

  ov::thread::Mutex _mutex;
  int _binds = 0;
  int _releases = 0;
  bool _rendering = false;
  bool _registering = false;
  bool _autoRegistration = true;
  detail::RegistrationTable<RenderObject, std::uintptr_t> _objects;
  detail::RegistrationTable<Texture, unsigned> _textures;
  std::uintptr_t _nextObjectId = 1;
  unsigned _nextTextureId = 1;
  unsigned _nextBufferId = 1;
  ov::geom::iRect2D _viewport;
  ov::geom::iRect2D _scissor;
  ov::matrix::dMatrix4x4 _projection;
  float _near = 0.0f;
  float _far = 0.0f;
  std::vector<std::string> _calls;
};

} // namespace RenderPack::testing
