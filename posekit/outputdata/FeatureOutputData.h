#pragma once
// An image feature found in one camera's image: a rectangle (FeatureRect,
// object ids 25 to 28) or a point (FeaturePoint, 23 and 24), in a FeatureSet.
// Plain records, without valid flag or sub-records: the payload is the
// values alone, each a float, and the text columns are the record's name
// followed by one suffix per value.
//
// The name starts as the type name of the object id (fixed when the record
// is made); a feature set appends "_" and its own name when it takes the
// record.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/Serializable.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace ov::eod {

class FeatureOutputData : public Serializable
{
public:
  std::uint8_t objectID() const override { return m_objectId; }
  /// 4 bytes per value.
  std::uint32_t dataSize() const override;
  void writeValues(std::ostream& out) const override;
  void writeColumnNames(std::ostream& out) const override;
  void writeData(std::vector<char>& buffer) const override;
  using Serializable::readFromBuffer;
  void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos) override;

  std::string name() const { return m_name; }
  void setName(const std::string& name) { m_name = name; }

protected:
  /// The first `count` of x, y, width and height, -1 each.
  FeatureOutputData(std::uint8_t objectId, std::string name, std::size_t count);

private:
  std::span<const float> values() const { return {m_values.data(), m_count}; }

  std::uint8_t m_objectId;
  std::string m_name;
  std::size_t m_count;
  std::array<float, 4> m_values{-1, -1, -1, -1};
};

/// x, y, width and height, -1 each when made; columns name + "_X", "_Y",
/// "_W", "_H". Type names: 25 "FACERECT", 26 "REYERECT", 27 "LEYERECT", 28
/// "MOUTRECT", any other id "RECT".
class FeatureRect : public FeatureOutputData
{
  OV_EOD_POOLED_RECORD

public:
  explicit FeatureRect(std::uint8_t objectId);

  std::unique_ptr<Serializable> clone() const override;
};

/// x and y, -1 each when made; columns name + "_X", "_Y". Type names: 23
/// "R_PUPILPOS", 24 "L_PUPILPOS", any other id "POINT".
class FeaturePoint : public FeatureOutputData
{
  OV_EOD_POOLED_RECORD

public:
  explicit FeaturePoint(std::uint8_t objectId);

  std::unique_ptr<Serializable> clone() const override;
};

} // namespace ov::eod
