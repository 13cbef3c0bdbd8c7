#pragma once
// Where a ray from the viewer meets the scene, second generation: any number
// of scene items, each known by a name, with up to three points where the
// ray meets it (in world coordinates, on the item's plane, in pixels). The
// records (HeadIntersectionOutputDataV2, GazeIntersectionOutputDataV3 and V4)
// are sub-records of WorldOutputDataV2.
//
// An item's id is given when its name is first stored: the number of names
// held then, so ids run 0, 1, 2 in the order of first appearance and never
// change while the record lives.
//
// Own fields, 16 + Σ (name length + 1) + 4 N + 16 W + 12 P + 12 X bytes:
//   name count N (u32), then per name in byte-wise name order the name
//     (zero-terminated) and its item id (int32);
//   world count W (u32), then per item in id order its id (int32) and x, y, z;
//   plane count P (u32), then per item its id and x, y;
//   pixel count X (u32), then per item its id and x, y (int32).
// Reading adds to what the record holds: a name keeps the last id read for
// it, a point replaces the one stored under its id.
//
// Text: columns "ITEM_NAME", "WORLD_X", "WORLD_Y", "WORLD_Z", "PLANE_X",
// "PLANE_Y", "PIXEL_X", "PIXEL_Y"; values the first name (or "Nothing") and
// the points with the lowest ids, where there are any (an empty point map
// writes no cells, so the values may be fewer than the columns).
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ov::eod {

class IntersectionOutputBaseV2 : public EngineOutputBase
{
public:
  std::uint32_t fieldsSize() const override;

  /// Removes every name and every point.
  void clear();
  /// Whether the name is known and its item has that point.
  bool hasWorld(const std::string& name) const;
  bool hasPlane(const std::string& name) const;
  bool hasPixel(const std::string& name) const;
  /// The item's point, zeros when the name is unknown or has none.
  std::vector<float> world(const std::string& name) const;
  std::vector<float> plane(const std::string& name) const;
  std::vector<std::int32_t> pixel(const std::string& name) const;

  /// Stores the item's three points, adding the name when it is new.
  /// requires, before anything changes: a 3-component world point ("world
  /// expected to be 3D point"), 2-component plane ("plane expected to be 2D
  /// point") and pixel points ("pixel expected to be 2D point"), located in
  /// eod\intersectionoutputbasev2.
  void setItem(const std::string& name, const std::vector<float>& world,
               const std::vector<float>& plane, const std::vector<std::int32_t>& pixel);
  /// Stores the world and plane points; a known name loses its pixel point.
  void setItem(const std::string& name, const std::vector<float>& world,
               const std::vector<float>& plane);
  /// Stores the world point; a known name loses its plane and pixel points.
  void setItem(const std::string& name, const std::vector<float>& world);

  /// All names, in byte-wise order.
  std::vector<std::string> itemNames() const;
  /// The bytes the names take in the binary form: Σ (length + 1).
  std::uint32_t itemNamesByteSize() const;
  /// The item id of the name, or -1.
  std::int32_t itemId(const std::string& name) const;
  /// The id of a known name, or of the name added with the next id; whether
  /// it was added.
  bool addItemName(const std::string& name, std::int32_t& id);

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  template <class Point>
  const Point* find(const std::map<std::int32_t, Point>& points, const std::string& name) const;
  std::int32_t storeName(const std::string& name, bool& known);

  std::map<std::string, std::int32_t> m_names;
  std::map<std::int32_t, std::array<float, 3>> m_world;
  std::map<std::int32_t, std::array<float, 2>> m_plane;
  std::map<std::int32_t, std::array<std::int32_t, 2>> m_pixel;
};

} // namespace ov::eod
