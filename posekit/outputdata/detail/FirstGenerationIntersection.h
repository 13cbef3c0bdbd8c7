#pragma once
// Private to posekit/outputdata: the values of the first-generation
// intersection records and their binary and text forms, shared by the head
// and gaze records, which differ only in object id, column names and the
// messages of their point setters.
//
// Own fields, 41 bytes: object index (int32), object name (cut to its first
// 7 bytes, padded on the left with blanks to 7 and a zero byte; read back at
// any length without its leading blanks), has screen intersection (u8, true
// when not 0), the screen intersection in world coordinates (3 floats), in
// screen coordinates (2 floats) and in pixels (2 int32). Text: the index, the
// whole name, 0 or 1, and the seven numbers.

#include "posekit/outputdata/GazeIntersectionOutputDataBase.h"
#include "posekit/outputdata/IntersectionOutputBase.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ov::eod::detail {

using IntersectionColumns = std::array<const char*, 10>;

struct IntersectionTexts
{
  /// The source location of the setters' refusals.
  const char* source;
  const char* worldMessage;
  const char* screenMessage;
  const char* pixelMessage;
  const IntersectionColumns& columns;
};

/// The texts of both versions of the gaze record, whose refusals are located
/// in source.
IntersectionTexts gazeIntersectionTexts(const char* source);

template <class Base>
class FirstGenerationIntersection : public Base
{
public:
  static constexpr std::size_t nameBytes = 7;

  std::uint32_t fieldsSize() const override;

  std::int32_t objectIndex() const override { return m_objectIndex; }
  std::string objectName() const override { return m_objectName; }
  bool hasScreenIntersection() const override { return m_hasScreenIntersection != 0; }
  std::vector<float> screenIntersectionWorld() const override;
  std::vector<float> screenIntersectionScreen() const override;
  std::vector<std::int32_t> screenIntersectionPixel() const override;
  void setScreenIntersectionWorld(const std::vector<float>& point) override;
  void setScreenIntersectionScreen(const std::vector<float>& point) override;
  void setScreenIntersectionPixel(const std::vector<std::int32_t>& point) override;
  void setObjectIndex(std::int32_t index) override { m_objectIndex = index; }
  void setObjectName(const std::string& name) override { m_objectName = name; }
  void setHasScreenIntersection(bool has) override { m_hasScreenIntersection = has ? 1 : 0; }

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

  /// Takes other's values through this record's setters: pixel, world and
  /// screen points, index, name, flag.
  void copyIntersectionFrom(const IntersectionOutputBase& other);

  virtual const IntersectionTexts& texts() const = 0;

private:
  std::int32_t m_objectIndex = -1;
  std::string m_objectName = "nothing";
  std::uint8_t m_hasScreenIntersection = 0;
  std::array<float, 3> m_world{};
  std::array<float, 2> m_screen{};
  std::array<std::int32_t, 2> m_pixel{};
};

extern template class FirstGenerationIntersection<IntersectionOutputBase>;
extern template class FirstGenerationIntersection<GazeIntersectionOutputDataBase>;

} // namespace ov::eod::detail
