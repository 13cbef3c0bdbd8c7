#pragma once
// A stream id (object id 96) that travels beside compressed blocks
// (CompressedSerializable); how the two relate is up to whoever writes them.
// A composite may hold several (isUniqueSubObject is false).
//
// Own fields, 4 bytes: the stream id (int32, -1 by default). Column
// "STREAM_ID".
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/EngineOutputBase.h"

#include <cstdint>

namespace ov::eod {

class CompressedSerializableToken : public EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 96;

  std::uint8_t objectID() const override;
  std::unique_ptr<Serializable> clone() const override;
  bool isUniqueSubObject() const override;
  std::uint32_t fieldsSize() const override;

  std::int32_t streamId() const { return m_streamId; }
  void setStreamId(std::int32_t stream_id) { m_streamId = stream_id; }

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::int32_t m_streamId = -1;
};

} // namespace ov::eod
