/*
 * Records calls in one ordered list, `_calls`, which `count()` and the tests read back. The eight
 * `render` overloads go through `draw`, which decides whether to skip, performs automatic
 * registration and then adds its own entry. The camera setters go through `cameraChange`, which
 * checks the two flags that `draw` and `registerObject` hold while they run. Both paths work under
 * the recursive lock, so nested calls on one thread are possible and only the outermost level
 * counts as a bind or release.
 */
#include "posekit/rendering/tests/support/RecordingRenderer.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/Line.h"
#include "posekit/rendering/PointSet.h"
#include "posekit/rendering/RenderObjectKinds.h"
#include "posekit/rendering/Text.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/TriMesh.h"

#include <algorithm>

namespace RenderPack::testing {

namespace {

/// Sets a flag for its lifetime.
class FlagScope
{
public:
  explicit FlagScope(bool& flag) : _flag(flag) { _flag = true; }
  // A copy would clear the flag when it died, while the first scope was still running.
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  // Writes false whatever the flag held before, so of two nested scopes on one flag the inner one
  // ends the state for both.
  ~FlagScope() { _flag = false; }

private:
  bool& _flag;
};

} // namespace

RecordingRenderer::RecordingRenderer() = default;

RecordingRenderer::~RecordingRenderer()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  lock();
  // The lock is already held when the loops call the unregister methods, so their nested locking
  // adds no further binds.
  RendererLockGuard guard(*this);
  // Each item is dereferenced, so objects and textures still registered must be alive when the
  // renderer is destroyed.
  for (RenderObject* object : _objects.items())
    unregisterObject(*object);
  for (Texture* texture : _textures.items())
    unregisterTexture(*texture);
  DEBUG_DESTRUCTOR_GUARD_END
}

void RecordingRenderer::setFrameBuffer(QWidget&)
{
  _calls.push_back("setFrameBuffer");
}

void RecordingRenderer::setFrameBuffer_Colour(Texture*)
{
  _calls.push_back("setFrameBuffer_Colour");
}

void RecordingRenderer::setFrameBuffer_Depth(Texture*)
{
  _calls.push_back("setFrameBuffer_Depth");
}

void RecordingRenderer::clearFrameBufferColour(double, double, double, double)
{
  _calls.push_back("clearFrameBufferColour");
}

void RecordingRenderer::clearFrameBufferDepth(double)
{
  _calls.push_back("clearFrameBufferDepth");
}

// The scissor follows each call, the viewport only those with `resizeViewport`. After
// `setViewport(A, true)` and `setViewport(B, false)`, `viewport()` still gives A while `scissor()`
// gives B.
void RecordingRenderer::setViewport(const ov::geom::iRect2D& rect, bool resizeViewport)
{
  lock();
  RendererLockGuard guard(*this);
  _scissor = rect;
  if (resizeViewport)
    _viewport = rect;
  _calls.push_back("setViewport");
}

// Callers run this before they store near, far or the matrix, so a call whose precondition throws
// leaves neither an entry nor a changed value. The flags are read under the lock that the callers
// take.
void RecordingRenderer::cameraChange(const std::string& call)
{
  DEBUG_PRECONDITION(_rendering == false && _registering == false);
  _calls.push_back(call);
}

// Stores only near and far; `projection()` keeps the matrix of the last call to the matrix
// overload.
void RecordingRenderer::setCameraProjection(const ov::vector::dVector2&, const ov::vector::dVector2&,
                                            float zNear, float zFar, bool)
{
  lock();
  RendererLockGuard guard(*this);
  cameraChange("setCameraProjection frustum");
  _near = zNear;
  _far = zFar;
}

void RecordingRenderer::setCameraProjection(const ov::matrix::dMatrix4x4& projection, float zNear,
                                            float zFar)
{
  lock();
  RendererLockGuard guard(*this);
  cameraChange("setCameraProjection matrix");
  _projection = projection;
  _near = zNear;
  _far = zFar;
}

void RecordingRenderer::setCameraProjection(float, float, float zNear, float zFar)
{
  lock();
  RendererLockGuard guard(*this);
  cameraChange("setCameraProjection field of view");
  _near = zNear;
  _far = zFar;
}

void RecordingRenderer::setCameraTransform(const ov::projgeom::dEuclidean3D&)
{
  lock();
  RendererLockGuard guard(*this);
  cameraChange("setCameraTransform rigid");
}

void RecordingRenderer::setCameraTransform(const ov::matrix::dMatrix4x4&)
{
  lock();
  RendererLockGuard guard(*this);
  cameraChange("setCameraTransform matrix");
}

RenderObject* RecordingRenderer::registerObject(RenderObject& object)
{
  lock();
  RendererLockGuard guard(*this);
  // While this flag is set, a nested `draw` registers nothing automatically and camera changes
  // fail their precondition.
  FlagScope registering(_registering);
  // Registering again keeps the id. The first object gets 1 and the second 2; registering the
  // first once more yields 1 and leaves the counter at 3.
  const std::uintptr_t id = _objects.isRegistered(object) ? _objects.id(object) : _nextObjectId++;
  _objects.insert(object, id);
  _calls.push_back("registerObject");
  return Renderer::registerObject(object);
}

void RecordingRenderer::unregisterObject(RenderObject& object)
{
  lock();
  RendererLockGuard guard(*this);
  _objects.erase(object);
  _calls.push_back("unregisterObject");
  Renderer::unregisterObject(object);
}

// Adds no entry to the list, so a test can mark a texture without disturbing the counts it checks.
void RecordingRenderer::setTextureModified(const Texture& texture, bool modified)
{
  lock();
  RendererLockGuard guard(*this);
  _textures.setModified(texture, modified);
}

void RecordingRenderer::setObjectModified(const RenderObject& object, bool modified)
{
  lock();
  RendererLockGuard guard(*this);
  _objects.setModified(object, modified);
}

unsigned RecordingRenderer::registerTexture(Texture& texture)
{
  lock();
  RendererLockGuard guard(*this);
  // A registered, unmodified texture returns here without an entry, so the number of "upload
  // texture" entries equals the number of real uploads.
  if (_textures.isRegistered(texture) && !_textures.isModified(texture))
    return _textures.id(texture);
  // A modified texture is uploaded again under its old id; only an unregistered one takes a new
  // number.
  const unsigned id = _textures.isRegistered(texture) ? _textures.id(texture) : _nextTextureId++;
  _calls.push_back("upload texture");
  _textures.insert(texture, id);
  Renderer::registerTexture(texture);
  return id;
}

void RecordingRenderer::unregisterTexture(Texture& texture)
{
  lock();
  RendererLockGuard guard(*this);
  _textures.erase(texture);
  _calls.push_back("unregisterTexture");
  Renderer::unregisterTexture(texture);
}

void RecordingRenderer::draw(const RenderObject& object, const char* kind)
{
  lock();
  RendererLockGuard guard(*this);
  const Appearance& a = object._appearance;
  // Checked before any registration, so an object that cannot be seen uploads no texture and is
  // not registered. One hidden side is not enough: both modes must be `Hidden`.
  if (!a.visible || a.transparency() >= 1.0f || (a.front_mode == Hidden && a.back_mode == Hidden)) {
    _calls.push_back(std::string("skip ") + kind);
    return;
  }
  FlagScope rendering(_rendering);
  if (_autoRegistration && !_registering) {
    // The map is kept in a local because `unit0` points into it until the texture is registered.
    const TextureMap textures = object.textures();
    const auto unit0 = textures.find(0);
    // Only texture unit 0 is looked at. The texture goes before the object, so a first draw can
    // record "upload texture", "registerObject", "draw TriMesh" in that order.
    if (unit0 != textures.end() && unit0->second && _textures.isModified(*unit0->second))
      registerTexture(*unit0->second);
    if (_objects.isModified(object))
      registerObject(const_cast<RenderObject&>(object));
  }
  _calls.push_back(std::string("draw ") + kind);
  // The hook runs after the draw entry, so whatever it records follows that entry.
  if (duringDraw)
    duringDraw(*this);
}

void RecordingRenderer::render(const Camera& object)
{
  draw(object, "Camera");
}

void RecordingRenderer::render(const TeaPot& object)
{
  draw(object, "TeaPot");
}

void RecordingRenderer::render(const Sphere& object)
{
  draw(object, "Sphere");
}

void RecordingRenderer::render(const Text& object)
{
  draw(object, "Text");
}

void RecordingRenderer::render(const PointSet& object)
{
  draw(object, "PointSet");
}

void RecordingRenderer::render(const Point& object)
{
  draw(object, "Point");
}

void RecordingRenderer::render(const Line& object)
{
  draw(object, "Line");
}

void RecordingRenderer::render(const TriMesh& object)
{
  draw(object, "TriMesh");
}

void RecordingRenderer::finish()
{
  lock();
  RendererLockGuard guard(*this);
  _calls.push_back("finish");
}

void RecordingRenderer::swapBuffers()
{
  lock();
  RendererLockGuard guard(*this);
  _calls.push_back("swapBuffers");
}

// Ids count up from 1 and are not reused, since `destroyBufferObject` only records its call.
unsigned RecordingRenderer::createBufferObject(unsigned)
{
  _calls.push_back("createBufferObject");
  return _nextBufferId++;
}

void RecordingRenderer::destroyBufferObject(unsigned)
{
  _calls.push_back("destroyBufferObject");
}

void RecordingRenderer::lock()
{
  _mutex.lock();
  // Read after locking, so `_binds` changes only in the thread that holds the mutex. Two nested
  // locks and their unlocks give one bind and one release.
  if (_mutex.count() == 1)
    ++_binds;
}

void RecordingRenderer::unlock()
{
  // The count is tested before unlocking; afterwards another thread could already own the mutex
  // and `_releases` would be unprotected.
  if (_mutex.count() == 1)
    ++_releases;
  _mutex.unlock();
}

// Compares whole entries: "draw" does not match "draw TriMesh".
int RecordingRenderer::count(const std::string& call) const
{
  return static_cast<int>(std::count(_calls.begin(), _calls.end(), call));
}

} // namespace RenderPack::testing
