/*
 * Implements the values shared by the intersection records once, as a template over the record's
 * base class. Points are kept in fixed-size arrays but cross the interface as vectors, so each
 * point setter checks the length before it copies. Writing and reading walk the same field order,
 * and fieldsSize has to state the byte count that writeFields produces. The derived record
 * supplies its column names and messages through texts().
 */
#include "posekit/outputdata/detail/FirstGenerationIntersection.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"

#include <algorithm>

namespace ov::eod::detail {

namespace {

template <class T, std::size_t N>
std::vector<T> toVector(const std::array<T, N>& values)
{
  return {values.begin(), values.end()};
}

// Checks the length before touching values, so a refused point leaves the old one in place. For a
// world point N is 3, and a vector of two numbers is refused with message.
template <class T, std::size_t N>
void assign(std::array<T, N>& values, const std::vector<T>& point, const char* source,
            const char* message)
{
  if (point.size() != N)
    throwInvalidArgument(source, __LINE__, message);
  std::copy(point.begin(), point.end(), values.begin());
}

} // namespace

IntersectionTexts gazeIntersectionTexts(const char* source)
{
  // Static because the returned struct holds only a reference to the columns, which must outlive
  // this call.
  static const IntersectionColumns columns = {
      "GAZE_OBJ_INDEX", "GAZE_OBJ_NAME", "GAZ_SCR_INTSECT", "GSI_WORLD_X", "GSI_WORLD_Y",
      "GSI_WORLD_Z",    "GSI_SCREEN_X",  "GSI_SCREEN_Y",    "GSI_PIXEL_X", "GSI_PIXEL_Y"};
  return {source, "3D vector expected", "2D vector expected", "2D vector expected", columns};
}

template <class Base>
std::uint32_t FirstGenerationIntersection<Base>::fieldsSize() const
{
  // 4 + 7 + 1 + 1 + 12 + 8 + 8 = 41. The literals do not follow the member types, so a change to
  // writeFields needs one here too.
  return 4 + nameBytes + 1 + 1 + 12 + 8 + 8;
}

template <class Base>
std::vector<float> FirstGenerationIntersection<Base>::screenIntersectionWorld() const
{
  return toVector(m_world);
}

template <class Base>
std::vector<float> FirstGenerationIntersection<Base>::screenIntersectionScreen() const
{
  return toVector(m_screen);
}

template <class Base>
std::vector<std::int32_t> FirstGenerationIntersection<Base>::screenIntersectionPixel() const
{
  return toVector(m_pixel);
}

template <class Base>
void FirstGenerationIntersection<Base>::setScreenIntersectionWorld(const std::vector<float>& point)
{
  assign(m_world, point, texts().source, texts().worldMessage);
}

template <class Base>
void FirstGenerationIntersection<Base>::setScreenIntersectionScreen(const std::vector<float>& point)
{
  assign(m_screen, point, texts().source, texts().screenMessage);
}

template <class Base>
void FirstGenerationIntersection<Base>::setScreenIntersectionPixel(
    const std::vector<std::int32_t>& point)
{
  assign(m_pixel, point, texts().source, texts().pixelMessage);
}

template <class Base>
void FirstGenerationIntersection<Base>::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_objectIndex);
  // padLeft does not shorten, hence the substr: "abc" is stored as four blanks and "abc",
  // "abcdefghij" as "abcdefg".
  writeBuffer(buffer, padLeft(m_objectName.substr(0, nameBytes), nameBytes));
  writeField(buffer, m_hasScreenIntersection);
  writeField(buffer, m_world);
  writeField(buffer, m_screen);
  writeField(buffer, m_pixel);
}

template <class Base>
void FirstGenerationIntersection<Base>::readFields(const std::vector<char>& buffer,
                                                   std::int32_t& pos)
{
  readField(buffer, pos, m_objectIndex);
  std::string name;
  readBuffer(buffer, pos, name);
  // Removes the padding together with any blanks that the name itself began with.
  m_objectName = trimLeft(name);
  // The byte is kept as read: a 2 is written back as 2, while the getter and the text treat it as
  // true.
  readField(buffer, pos, m_hasScreenIntersection);
  readField(buffer, pos, m_world);
  readField(buffer, pos, m_screen);
  readField(buffer, pos, m_pixel);
}

template <class Base>
void FirstGenerationIntersection<Base>::writeOwnColumnNames(std::ostream& out) const
{
  for (const char* column : texts().columns)
    writeColumnName(out, column);
}

template <class Base>
void FirstGenerationIntersection<Base>::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_objectIndex);
  writeValue(out, m_objectName);
  writeValue(out, m_hasScreenIntersection != 0);
  writeValue(out, m_world);
  writeValue(out, m_screen);
  writeValue(out, m_pixel);
}

template <class Base>
void FirstGenerationIntersection<Base>::copyIntersectionFrom(const IntersectionOutputBase& other)
{
  // The setters that can refuse a value run first, so index, name and flag are still unchanged if
  // a point is refused.
  setScreenIntersectionPixel(other.screenIntersectionPixel());
  setScreenIntersectionWorld(other.screenIntersectionWorld());
  setScreenIntersectionScreen(other.screenIntersectionScreen());
  setObjectIndex(other.objectIndex());
  setObjectName(other.objectName());
  setHasScreenIntersection(other.hasScreenIntersection());
}

// The member bodies are visible only here, so a further Base needs its own line here and a
// matching extern declaration in the header.
template class FirstGenerationIntersection<IntersectionOutputBase>;
template class FirstGenerationIntersection<GazeIntersectionOutputDataBase>;

} // namespace ov::eod::detail
