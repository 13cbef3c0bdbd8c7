#pragma once
// A render object that stands for another one, its target, held by a shared pointer:
// registration, modification, geometry, textures, load and save go to the target;
// the proxy's subclass draws it. The head model mesh is a Proxy<TriMesh> and the
// textured head model a Proxy<HeadModelMesh>.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/RenderObject.h"

#include <memory>

namespace RenderPack {

template <class T> class Proxy : public RenderObject
{
public:
  explicit Proxy(std::shared_ptr<T> object) : _object(std::move(object)) {}

  /// The target alone; nothing when the target is null.
  std::vector<const RenderObject*> renderObjects() const override
  {
    if (!_object)
      return {};
    return {_object.get()};
  }
  std::vector<RenderObject*> renderObjects() override
  {
    if (!_object)
      return {};
    return {_object.get()};
  }

  /// The proxy's own flag and signal, then the target's.
  void setModified(bool m) override
  {
    RenderObject::setModified(m);
    if (_object)
      _object->setModified(m);
  }

  /// Register and unregister the target, not the proxy; nothing for a null target.
  void addRenderer(Renderer* renderer) override
  {
    if (_object)
      _object->addRenderer(renderer);
  }
  void removeRenderer(Renderer* renderer) override
  {
    if (_object)
      _object->removeRenderer(renderer);
  }

  // The target's geometry and textures; the base's empty ones for a null target.
  // Colours are not forwarded.
  const std::vector<ov::vector::fVector3>& vertices() const override
  {
    return _object ? _object->vertices() : RenderObject::vertices();
  }
  const std::vector<ov::vector::fVector3>& normals() const override
  {
    return _object ? _object->normals() : RenderObject::normals();
  }
  const std::vector<ov::vector::fVector3>& texcoords() const override
  {
    return _object ? _object->texcoords() : RenderObject::texcoords();
  }
  const std::vector<std::uint32_t>& indices() const override
  {
    return _object ? _object->indices() : RenderObject::indices();
  }
  int kind() const override { return _object ? _object->kind() : RenderObject::kind(); }
  TextureMap textures() const override
  {
    return _object ? _object->textures() : RenderObject::textures();
  }

  /// requires: a target ("_object != nullptr").
  void load(const ov::string::String& fileName) override
  {
    DEBUG_PRECONDITION(_object != nullptr);
    _object->load(fileName);
  }
  void save(const ov::string::String& fileName) const override
  {
    DEBUG_PRECONDITION(_object != nullptr);
    _object->save(fileName);
  }

  virtual std::shared_ptr<T> object() const { return _object; }
  /// True when the target is registered with at least one renderer.
  virtual bool hasRenderers() const { return !renderers().empty(); }
  /// The target's renderer set (for a proxy target, the set of its own target);
  /// empty for a null target.
  virtual const Renderers& renderers() const
  {
    static const Renderers none;
    return _object ? _object->renderers() : none;
  }

protected:
  std::shared_ptr<T> _object;
};

} // namespace RenderPack
