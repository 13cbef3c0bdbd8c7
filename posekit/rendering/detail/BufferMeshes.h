#pragma once
// Folder-private: the buffer objects of a registered mesh part, shared by the OpenGL
// 1.5 and the GPU-vendor renderers, on the context current on the calling thread.

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

namespace RenderPack {
class RenderObject;
} // namespace RenderPack

namespace RenderPack::detail {

/// The five buffer names of a registered part (vertices, colours, normals, texture
/// coordinates, indices), which attribute buffers were filled, and the index count:
/// a draw never trusts arrays that changed without a mark.
struct MeshBuffers
{
  std::array<unsigned, 5> names{};
  bool colours = false;
  bool normals = false;
  bool texcoords = false;
  int indices = 0;
};

/// Whether the part gets buffers: it has vertices and indices.
bool hasBufferArrays(const RenderObject& part);
/// Uploads the part's arrays (names made when there are none yet). An attribute array
/// gets a buffer only with one entry per vertex: GL would read past a shorter one.
void fillMeshBuffers(MeshBuffers& buffers, const RenderObject& part);
/// Deletes the names and sets them to 0.
void deleteMeshBuffers(MeshBuffers& buffers);
/// Draws the indexed triangles from the buffers; arrays without a buffer are off.
void drawMeshBuffers(const MeshBuffers& buffers);

/// A pixel-pack buffer of size bytes, usage GL_DYNAMIC_READ.
unsigned createPixelPackBuffer(unsigned size);

/// The pixel-pack buffers a renderer made for its callers.
class PixelBufferList
{
public:
  unsigned create(unsigned size);
  /// requires: a name create gave and that is not destroyed yet.
  void destroy(unsigned id);
  /// Forgets every name (their context is gone).
  void clear() { _pbos.clear(); }

private:
  std::list<unsigned> _pbos;
};

/// A renderer's registered mesh parts with their buffers, and the modified marks of
/// every object it registered (parts without buffers and proxies have a mark only).
/// Not locked: the renderer uses it under its own lock.
class MeshRegistry
{
public:
  /// Fills the part's buffers and clears its mark; false (nothing done) for a part
  /// without vertices or indices.
  bool fill(const RenderObject& part);
  /// Clears the object's mark, making one when it has none.
  void mark(const RenderObject& object) { _marks[&object] = false; }
  /// Forgets the object; with contextCurrent its buffers are deleted first.
  void erase(const RenderObject& object, bool contextCurrent);
  /// Deletes every buffer (when contextCurrent) and forgets them; the marks stay.
  void dropBuffers(bool contextCurrent);
  /// dropBuffers, and the marks go too.
  void clear(bool contextCurrent);

  /// The part's buffers; null when it has none.
  const MeshBuffers* buffers(const RenderObject& object) const;
  bool isRegistered(const RenderObject& object) const { return _buffers.count(&object) != 0; }
  /// The object's address when it has buffers, else 0.
  std::uintptr_t objectId(const RenderObject& object) const;
  /// True when it has no buffers.
  bool isModified(const RenderObject& object) const;
  /// Only for an object with a mark.
  void setModified(const RenderObject& object, bool modified);
  /// Every object with a mark.
  std::vector<RenderObject*> marked() const;

private:
  std::map<const RenderObject*, MeshBuffers> _buffers;
  std::map<const RenderObject*, bool> _marks;
};

} // namespace RenderPack::detail
