/*
 * Keeps mesh arrays in OpenGL buffer objects and draws from them, and tracks which render objects
 * have buffers and which have changed. MeshRegistry::fill uploads a part's arrays and clears its
 * mark; a later setModified raises the mark again, and isModified reports it. Drawing uses the
 * flags and index count recorded at upload, not the object's current arrays. Objects are keyed by
 * address, so an entry must be erased before its object goes away. The OpenGL calls need the
 * owning context to be current, hence the contextCurrent arguments.
 */
#include "posekit/rendering/detail/BufferMeshes.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/RenderObject.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <vector>

namespace RenderPack::detail {

namespace {

/// Replaces the whole content of the buffer with the array.
template <class T> void upload(GLenum target, unsigned name, const std::vector<T>& array)
{
  // The size is in bytes. The binding is reset to 0 afterwards, because a buffer left bound would
  // make later array pointers count as offsets into it.
  glBindBuffer(target, name);
  glBufferData(target, static_cast<GLsizeiptr>(array.size() * sizeof(T)), array.data(),
               GL_STATIC_DRAW);
  glBindBuffer(target, 0);
}

/// Turns the client array on from the buffer, or off.
template <class Pointer> void bindAttribute(GLenum array, bool on, unsigned name, Pointer pointer)
{
  // Switching off explicitly matters, because client array state persists from earlier draws and
  // OpenGL would read a stale array.
  if (!on) {
    glDisableClientState(array);
    return;
  }
  glEnableClientState(array);
  // The buffer must be bound before pointer() runs: the gl…Pointer call records the buffer bound
  // at that moment and takes its null pointer as offset 0.
  glBindBuffer(GL_ARRAY_BUFFER, name);
  pointer();
}

} // namespace

bool hasBufferArrays(const RenderObject& part)
{
  return !part.vertices().empty() && !part.indices().empty();
}

void fillMeshBuffers(MeshBuffers& buffers, const RenderObject& part)
{
  const auto& vertices = part.vertices();
  const auto& colours = part.colours();
  const auto& normals = part.normals();
  const auto& texcoords = part.texcoords();
  const auto& indices = part.indices();
  // Five names are made at once, even if some attributes get no data, and a refill reuses them.
  if (buffers.names[0] == 0)
    glGenBuffers(5, buffers.names.data());
  upload(GL_ARRAY_BUFFER, buffers.names[0], vertices);
  // The flag is set anew at each fill. If the colours no longer match the vertices, their old
  // buffer keeps its content but is not drawn.
  buffers.colours = colours.size() == vertices.size();
  if (buffers.colours)
    upload(GL_ARRAY_BUFFER, buffers.names[1], colours);
  buffers.normals = normals.size() == vertices.size();
  if (buffers.normals)
    upload(GL_ARRAY_BUFFER, buffers.names[2], normals);
  buffers.texcoords = texcoords.size() == vertices.size();
  if (buffers.texcoords)
    upload(GL_ARRAY_BUFFER, buffers.names[3], texcoords);
  upload(GL_ELEMENT_ARRAY_BUFFER, buffers.names[4], indices);
  buffers.indices = static_cast<int>(indices.size());
}

void deleteMeshBuffers(MeshBuffers& buffers)
{
  // OpenGL ignores names that are 0, so a second call does no harm. Zeroed names make the next
  // fillMeshBuffers create new ones.
  glDeleteBuffers(5, buffers.names.data());
  buffers.names.fill(0);
}

void drawMeshBuffers(const MeshBuffers& buffers)
{
  // GL_INDEX_ARRAY is the array of colour indices, not the element indices that glDrawElements
  // reads.
  glDisableClientState(GL_INDEX_ARRAY);
  bindAttribute(GL_VERTEX_ARRAY, true, buffers.names[0],
                [] { glVertexPointer(3, GL_FLOAT, 0, nullptr); });
  bindAttribute(GL_COLOR_ARRAY, buffers.colours, buffers.names[1],
                [] { glColorPointer(4, GL_FLOAT, 0, nullptr); });
  bindAttribute(GL_NORMAL_ARRAY, buffers.normals, buffers.names[2],
                [] { glNormalPointer(GL_FLOAT, 0, nullptr); });
  bindAttribute(GL_TEXTURE_COORD_ARRAY, buffers.texcoords, buffers.names[3],
                [] { glTexCoordPointer(3, GL_FLOAT, 0, nullptr); });
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.names[4]);
  // With an element buffer bound, the null pointer means offset 0 in it.
  glDrawElements(GL_TRIANGLES, buffers.indices, GL_UNSIGNED_INT, nullptr);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

unsigned createPixelPackBuffer(unsigned size)
{
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, name);
  // Null data reserves the storage without filling it.
  glBufferData(GL_PIXEL_PACK_BUFFER, size, nullptr, GL_DYNAMIC_READ);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return name;
}

unsigned PixelBufferList::create(unsigned size)
{
  const unsigned name = createPixelPackBuffer(size);
  _pbos.push_back(name);
  return name;
}

void PixelBufferList::destroy(unsigned id)
{
  const auto buffer_iter = std::find(_pbos.begin(), _pbos.end(), id);
  // Guards against deleting a name that this list does not own.
  DEBUG_PRECONDITION(buffer_iter != _pbos.end());
  const GLuint name = id;
  glDeleteBuffers(1, &name);
  _pbos.erase(buffer_iter);
}

// MeshRegistry

bool MeshRegistry::fill(const RenderObject& part)
{
  if (!hasBufferArrays(part))
    return false;
  // A first fill inserts an entry with names of 0, which makes fillMeshBuffers create them; a
  // refill finds the existing entry.
  fillMeshBuffers(_buffers[&part], part);
  _marks[&part] = false;
  return true;
}

void MeshRegistry::erase(const RenderObject& object, bool contextCurrent)
{
  const auto it = _buffers.find(&object);
  if (it != _buffers.end()) {
    // Without the context the names are just forgotten, since deleting would act on whatever
    // context is current.
    if (contextCurrent)
      deleteMeshBuffers(it->second);
    _buffers.erase(it);
  }
  _marks.erase(&object);
}

void MeshRegistry::dropBuffers(bool contextCurrent)
{
  if (contextCurrent)
    for (auto& [object, buffers] : _buffers)
      deleteMeshBuffers(buffers);
  // From here on isModified returns true for every object until it is filled again, while the
  // marks still list what was registered.
  _buffers.clear();
}

void MeshRegistry::clear(bool contextCurrent)
{
  dropBuffers(contextCurrent);
  _marks.clear();
}

const MeshBuffers* MeshRegistry::buffers(const RenderObject& object) const
{
  const auto it = _buffers.find(&object);
  return it == _buffers.end() ? nullptr : &it->second;
}

std::uintptr_t MeshRegistry::objectId(const RenderObject& object) const
{
  return isRegistered(object) ? reinterpret_cast<std::uintptr_t>(&object) : 0u;
}

bool MeshRegistry::isModified(const RenderObject& object) const
{
  // An object with a mark but no buffers, such as a proxy, counts as modified whatever its mark
  // says.
  if (!isRegistered(object))
    return true;
  const auto it = _marks.find(&object);
  return it != _marks.end() && it->second;
}

void MeshRegistry::setModified(const RenderObject& object, bool modified)
{
  // Looks up with find, because operator[] would add a mark for an unknown object.
  const auto it = _marks.find(&object);
  if (it != _marks.end())
    it->second = modified;
}

// Lists objects whether their mark is true or false. The result is a separate list, so a caller
// can erase entries while walking it.
std::vector<RenderObject*> MeshRegistry::marked() const
{
  std::vector<RenderObject*> objects;
  for (const auto& [object, mark] : _marks)
    objects.push_back(const_cast<RenderObject*>(object));
  return objects;
}

} // namespace RenderPack::detail
