/*
 * Implements the state that drawable objects share and keeps it in step with their renderers.
 * Adding or removing a renderer only checks the request here; the renderer's registerObject or
 * unregisterObject then edits the object's set through its base body. That set is what setModified
 * and the destructor walk.
 */
#include "posekit/rendering/RenderObject.h"

#include "posekit/rendering/Renderer.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/detail/RendererSet.h"

namespace RenderPack {

RenderObject::RenderObject() = default;

RenderObject::RenderObject(const Appearance& appearance) : _appearance(appearance) {}

RenderObject::RenderObject(const RenderObject& other)
    : _appearance(other._appearance), _transform(other._transform)
{
}

RenderObject& RenderObject::operator=(const RenderObject& other)
{
  _appearance = other._appearance;
  if (this != &other)
    _transform = other._transform;
  return *this;
}

RenderObject::~RenderObject()
{
  // Derived parts are already destroyed here, so virtual accessors called from unregisterObject
  // give the base's empty geometry.
  detail::leaveAll(_renderers, [this](Renderer& renderer) { renderer.unregisterObject(*this); });
}

std::vector<const RenderObject*> RenderObject::renderObjects() const
{
  return {this};
}

std::vector<RenderObject*> RenderObject::renderObjects()
{
  return {this};
}

void RenderObject::setModified(bool m)
{
  const bool old = _modified;
  _modified = m;
  // The flag is stored before the signal goes out, so receivers that query the object see the new
  // value.
  if (old != m)
    modifiedChanged.send(this, m);
  // Runs even when the flag was already true, since a renderer clears its own mark separately. The
  // set is walked directly, so setObjectModified must not unregister the object.
  if (m) {
    for (Renderer* renderer : _renderers)
      renderer->setObjectModified(*this, true);
  }
}

bool RenderObject::modified() const
{
  return _modified;
}

void RenderObject::addRenderer(Renderer* renderer)
{
  if (detail::mayAdd(_renderers, renderer, __LINE__, "RenderPack::RenderObject::addRenderer"))
    renderer->registerObject(*this);
}

void RenderObject::removeRenderer(Renderer* renderer)
{
  if (detail::mayRemove(_renderers, renderer, __LINE__, "RenderPack::RenderObject::removeRenderer"))
    renderer->unregisterObject(*this);
}

namespace {

// One static vector per element type lets the accessors return references that outlive the object.
template <class T> const std::vector<T>& emptySequence()
{
  static const std::vector<T> empty;
  return empty;
}

} // namespace

const std::vector<ov::vector::fVector3>& RenderObject::vertices() const
{
  return emptySequence<ov::vector::fVector3>();
}

const std::vector<ov::vector::fVector3>& RenderObject::normals() const
{
  return emptySequence<ov::vector::fVector3>();
}

const std::vector<ov::vector::fVector3>& RenderObject::texcoords() const
{
  return emptySequence<ov::vector::fVector3>();
}

const std::vector<ov::vector::fVector4>& RenderObject::colours() const
{
  return emptySequence<ov::vector::fVector4>();
}

int RenderObject::kind() const
{
  return 0;
}

const std::vector<std::uint32_t>& RenderObject::indices() const
{
  return emptySequence<std::uint32_t>();
}

TextureMap RenderObject::textures() const
{
  return {};
}

} // namespace RenderPack
