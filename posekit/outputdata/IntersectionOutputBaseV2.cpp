/*
 * Keeps named scene items in four maps: one from name to id, and three from id to a world, plane
 * or pixel point. Look-ups go through the name map first and then through one point map, so a
 * point can be reached by name only while its id is listed under that name. Storing checks the
 * point sizes, gets the id and then updates all three point maps together. The binary form carries
 * the names with their ids ahead of the points, and reading follows the same sequence.
 */
#include "posekit/outputdata/IntersectionOutputBaseV2.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"

#include <algorithm>

namespace ov::eod {

namespace {

constexpr const char* kIntersectionOutputBaseV2Source = "eod\\intersectionoutputbasev2";

// Turns a caller's vector into a fixed-size array. The size check has to come before the copy,
// since a longer vector would write past the array's end and a shorter one would leave zeros that
// look like real coordinates.
template <class T, std::size_t N>
std::array<T, N> pointOf(const std::vector<T>& point, const char* message)
{
  OV_EOD_REQUIRE(point.size() == N, kIntersectionOutputBaseV2Source, message);
  std::array<T, N> values{};
  std::copy(point.begin(), point.end(), values.begin());
  return values;
}

std::array<float, 3> worldPoint(const std::vector<float>& world)
{
  return pointOf<float, 3>(world, "world expected to be 3D point");
}

std::array<float, 2> planePoint(const std::vector<float>& plane)
{
  return pointOf<float, 2>(plane, "plane expected to be 2D point");
}

std::array<std::int32_t, 2> pixelPoint(const std::vector<std::int32_t>& pixel)
{
  return pointOf<std::int32_t, 2>(pixel, "pixel expected to be 2D point");
}

// Writes the count and then id and point for each entry; the map's ordering makes the ids ascend.
// An entry takes 4 bytes for the id and 4 per component, which fieldsSize counts as 16 for world
// points and 12 for the others.
template <class T, std::size_t N>
void writePoints(std::vector<char>& buffer, const std::map<std::int32_t, std::array<T, N>>& points)
{
  writeField(buffer, static_cast<std::uint32_t>(points.size()));
  for (const auto& [id, point] : points) {
    writeField(buffer, id);
    writeField(buffer, point);
  }
}

// Entry by entry, so that a count beyond the data stops at the end of the
// buffer without anything taken for it.
template <class T, std::size_t N>
void readPoints(const std::vector<char>& buffer, std::int32_t& pos,
                std::map<std::int32_t, std::array<T, N>>& points)
{
  std::uint32_t count = 0;
  readField(buffer, pos, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int32_t id = 0;
    std::array<T, N> point{};
    readField(buffer, pos, id);
    readField(buffer, pos, point);
    points.insert_or_assign(id, point);
  }
}

template <class T, std::size_t N>
std::vector<T> toVector(const std::array<T, N>* point)
{
  // A missing point becomes N zeros, the same result as a point stored at the origin; only
  // hasWorld, hasPlane and hasPixel tell the two apart.
  if (!point)
    return std::vector<T>(N, T{});
  return {point->begin(), point->end()};
}

} // namespace

// Resolves the name to its id, then the id to its point, and returns null if either step finds
// nothing. The pointer leads into the map itself, so it must not be used after that entry is
// erased.
template <class Point>
const Point* IntersectionOutputBaseV2::find(const std::map<std::int32_t, Point>& points,
                                            const std::string& name) const
{
  const auto item = m_names.find(name);
  if (item == m_names.end())
    return nullptr;
  const auto found = points.find(item->second);
  return found == points.end() ? nullptr : &found->second;
}

std::uint32_t IntersectionOutputBaseV2::fieldsSize() const
{
  // The 16 bytes are the four 4-byte counts, written even when the maps are empty. One item named
  // "Nose" with all three points takes 16 + 5 + 4 + 16 + 12 + 12 = 65 bytes.
  return 16 + itemNamesByteSize() + 4 * static_cast<std::uint32_t>(m_names.size()) +
         16 * static_cast<std::uint32_t>(m_world.size()) +
         12 * static_cast<std::uint32_t>(m_plane.size()) +
         12 * static_cast<std::uint32_t>(m_pixel.size());
}

void IntersectionOutputBaseV2::clear()
{
  m_names.clear();
  m_world.clear();
  m_plane.clear();
  m_pixel.clear();
}

bool IntersectionOutputBaseV2::hasWorld(const std::string& name) const
{
  return find(m_world, name) != nullptr;
}

bool IntersectionOutputBaseV2::hasPlane(const std::string& name) const
{
  return find(m_plane, name) != nullptr;
}

bool IntersectionOutputBaseV2::hasPixel(const std::string& name) const
{
  return find(m_pixel, name) != nullptr;
}

std::vector<float> IntersectionOutputBaseV2::world(const std::string& name) const
{
  return toVector(find(m_world, name));
}

std::vector<float> IntersectionOutputBaseV2::plane(const std::string& name) const
{
  return toVector(find(m_plane, name));
}

std::vector<std::int32_t> IntersectionOutputBaseV2::pixel(const std::string& name) const
{
  return toVector(find(m_pixel, name));
}

void IntersectionOutputBaseV2::setItem(const std::string& name, const std::vector<float>& world,
                                       const std::vector<float>& plane,
                                       const std::vector<std::int32_t>& pixel)
{
  // All three conversions run before addItemName, so a point of the wrong size throws without
  // leaving a new name or a partly updated item.
  const std::array<float, 3> w = worldPoint(world);
  const std::array<float, 2> p = planePoint(plane);
  const std::array<std::int32_t, 2> x = pixelPoint(pixel);
  std::int32_t id = 0;
  addItemName(name, id);
  m_world[id] = w;
  m_plane[id] = p;
  m_pixel[id] = x;
}

void IntersectionOutputBaseV2::setItem(const std::string& name, const std::vector<float>& world,
                                       const std::vector<float>& plane)
{
  const std::array<float, 3> w = worldPoint(world);
  const std::array<float, 2> p = planePoint(plane);
  std::int32_t id = 0;
  addItemName(name, id);
  m_world[id] = w;
  m_plane[id] = p;
  // Drops a pixel point left from an earlier call, which would otherwise be paired with the new
  // world and plane points. For a new name there is normally nothing to erase, and erase then does
  // nothing.
  m_pixel.erase(id);
}

void IntersectionOutputBaseV2::setItem(const std::string& name, const std::vector<float>& world)
{
  const std::array<float, 3> w = worldPoint(world);
  std::int32_t id = 0;
  addItemName(name, id);
  m_world[id] = w;
  m_plane.erase(id);
  m_pixel.erase(id);
}

std::vector<std::string> IntersectionOutputBaseV2::itemNames() const
{
  std::vector<std::string> names;
  names.reserve(m_names.size());
  for (const auto& [name, id] : m_names)
    names.push_back(name);
  return names;
}

std::uint32_t IntersectionOutputBaseV2::itemNamesByteSize() const
{
  std::uint32_t size = 0;
  for (const auto& [name, id] : m_names)
    size += static_cast<std::uint32_t>(name.size()) + 1;
  return size;
}

std::int32_t IntersectionOutputBaseV2::itemId(const std::string& name) const
{
  const auto found = m_names.find(name);
  return found == m_names.end() ? -1 : found->second;
}

bool IntersectionOutputBaseV2::addItemName(const std::string& name, std::int32_t& id)
{
  // The size is taken before the insertion, so the first name gets 0 and the second 1. For a known
  // name try_emplace changes nothing and item refers to the existing entry, whose id is handed
  // back.
  const auto [item, added] = m_names.try_emplace(name, static_cast<std::int32_t>(m_names.size()));
  id = item->second;
  return added;
}

void IntersectionOutputBaseV2::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, static_cast<std::uint32_t>(m_names.size()));
  // The id is written with each name because name order need not be id order: storing "b" and then
  // "a" gives b id 0 and a id 1, yet "a" is written first.
  for (const auto& [name, id] : m_names) {
    writeBuffer(buffer, name);
    writeField(buffer, id);
  }
  writePoints(buffer, m_world);
  writePoints(buffer, m_plane);
  writePoints(buffer, m_pixel);
}

// Reads in the order of writeFields, without clearing the maps first; call clear beforehand if
// only the buffer's items should remain.
void IntersectionOutputBaseV2::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  std::uint32_t count = 0;
  readField(buffer, pos, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name;
    std::int32_t id = 0;
    readBuffer(buffer, pos, name);
    readField(buffer, pos, id);
    m_names.insert_or_assign(std::move(name), id);
  }
  readPoints(buffer, pos, m_world);
  readPoints(buffer, pos, m_plane);
  readPoints(buffer, pos, m_pixel);
}

void IntersectionOutputBaseV2::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, {"ITEM_NAME", "WORLD_X", "WORLD_Y", "WORLD_Z", "PLANE_X", "PLANE_Y",
                        "PIXEL_X", "PIXEL_Y"});
}

void IntersectionOutputBaseV2::writeOwnValues(std::ostream& out) const
{
  // The placeholder keeps the name cell filled when the record holds no names.
  writeValue(out, m_names.empty() ? std::string("Nothing") : m_names.begin()->first);
  if (!m_world.empty())
    writeValue(out, m_world.begin()->second);
  if (!m_plane.empty())
    writeValue(out, m_plane.begin()->second);
  if (!m_pixel.empty())
    writeValue(out, m_pixel.begin()->second);
}

} // namespace ov::eod
