#pragma once
// What a renderer can draw: a render object carries its appearance, a rigid
// transform, the set of renderers it is registered with, a modified flag with a
// change signal, and virtual accessors through which renderers read its geometry.
//
// Objects draw themselves by double dispatch: `render (Renderer&)` calls the
// renderer's overload of its own kind. Registration goes through addRenderer and
// removeRenderer, which call the renderer's registerObject and unregisterObject;
// those keep the renderer set (Renderer.h).
//
// No lock of its own: an object that a renderer may be drawing on another thread
// is changed under that renderer's lock. The signal has its own lock.

#include "posekit/foundation/Signal.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace ov::string {
class String;
}

namespace RenderPack {

class Renderer;
class Texture;

/// How the faces of one side are drawn. Hidden culls that side; with neither side
/// hidden nothing is culled. A front mode of Smooth selects smooth shading.
enum FaceMode : int { Hidden = 0, Points = 1, Lines = 2, Flat = 3, Smooth = 4 };

/// The drawing properties of an object; a plain value.
struct Appearance
{
  Appearance() = default;
  /// depth_test starts true.
  Appearance(bool visible, const ov::vector::fVector4& colour, int front_mode, int back_mode,
             float point_size, float line_width)
      : visible(visible), colour(colour), front_mode(front_mode), back_mode(back_mode),
        point_size(point_size), line_width(line_width)
  {
  }

  /// 1 minus the colour's alpha: 1 or more is not drawn, above 0 blends.
  float transparency() const noexcept { return 1.0f - colour.w(); }

  bool visible = true;
  /// Red, green, blue, alpha; each 0 to 1.
  ov::vector::fVector4 colour{1.0f, 1.0f, 1.0f, 1.0f};
  int front_mode = Flat;
  int back_mode = Flat;
  float point_size = 1.0f;
  float line_width = 1.0f;
  bool depth_test = true;
};

using TextureMap = std::map<std::uint8_t, std::shared_ptr<Texture>>;

class RenderObject
{
public:
  using ModifiedSignal = ov::pattern::signalslot::Signal<void(const RenderObject*, bool)>;
  using Renderers = std::set<Renderer*>;

  /// The default appearance, the identity transform, registered nowhere, not modified.
  RenderObject();
  explicit RenderObject(const Appearance& appearance);
  /// Copies the appearance and the transform; the copy has its own signal and flag and
  /// is registered nowhere.
  RenderObject(const RenderObject& other);
  /// Copies the appearance and, between different objects, the transform; leaves the
  /// signal, the modified flag and the renderer set alone.
  RenderObject& operator=(const RenderObject& other);
  /// Unregisters from every renderer of the set, in set order.
  virtual ~RenderObject();

  /// The objects to draw for this one: this object alone.
  virtual std::vector<const RenderObject*> renderObjects() const;
  virtual std::vector<RenderObject*> renderObjects();

  /// Stores m; sends modifiedChanged (this, m) when the value changed; when m is true
  /// marks the object modified in every renderer of its set, changed or not.
  virtual void setModified(bool m);
  virtual bool modified() const;

  virtual void render(Renderer& renderer) = 0;

  /// Registers with the renderer. A null renderer, or one already in the set, logs a
  /// warning and changes nothing.
  virtual void addRenderer(Renderer* renderer);
  /// Unregisters from the renderer. A null renderer, or one not in the set, logs a
  /// warning and changes nothing.
  virtual void removeRenderer(Renderer* renderer);

  // Geometry as renderers read it; the base answers with shared empty sequences.
  virtual const std::vector<ov::vector::fVector3>& vertices() const;
  virtual const std::vector<ov::vector::fVector3>& normals() const;
  virtual const std::vector<ov::vector::fVector3>& texcoords() const;
  virtual const std::vector<ov::vector::fVector4>& colours() const;
  /// The primitive the indices describe: 0 none, 1 points, 2 separate lines,
  /// 5 triangles.
  virtual int kind() const;
  virtual const std::vector<std::uint32_t>& indices() const;
  /// The textures by unit, as a copy.
  virtual TextureMap textures() const;

  virtual void load(const ov::string::String& fileName) = 0;
  virtual void save(const ov::string::String& fileName) const = 0;

  /// The renderers the object is registered with, ordered by address.
  const Renderers& renderers() const noexcept { return _renderers; }

  /// Sent with the object and the new value when setModified changes the flag.
  ModifiedSignal modifiedChanged;
  /// Read and written directly by owners and renderers.
  Appearance _appearance;

protected:
  bool _modified = false;

public:
  /// Read and written directly by owners and renderers; identity at construction.
  ov::projgeom::fEuclidean3D _transform;

private:
  friend class Renderer;
  Renderers _renderers;
};

} // namespace RenderPack
