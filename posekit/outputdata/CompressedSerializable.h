#pragma once
// A block of bytes that a stream of records carries without interpreting it
// (object id 95): the library neither compresses nor expands it. A plain
// record, without valid flag or sub-records, so an EngineOutputBase does not
// take it with addSubObject; it travels as a record of its own or inside a
// composite that was read so.
//
// Payload, n + 4 bytes: n (u32), then the n bytes. Column "DATA_SIZE" with n.
//
// Threading: as every record (Serializable.h).

#include "posekit/outputdata/Serializable.h"

#include <cstdint>
#include <vector>

namespace ov::eod {

class CompressedSerializable : public Serializable
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 95;
  /// The most bytes a block holds: its record must still be readable at a
  /// 32-bit signed read position.
  static constexpr std::size_t maxDataBytes = 0x7FFF0000u;

  /// An empty block.
  CompressedSerializable() = default;

  std::uint8_t objectID() const override;
  std::uint32_t dataSize() const override;
  std::unique_ptr<Serializable> clone() const override;
  void writeValues(std::ostream& out) const override;
  void writeColumnNames(std::ostream& out) const override;
  void writeData(std::vector<char>& buffer) const override;
  using Serializable::readFromBuffer;
  /// Appends the block's bytes to those held. A size beyond the bytes left
  /// throws SerializableError "data_size in header exceeds amount of data in
  /// buffer" with nothing appended.
  void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos) override;

  const std::vector<char>& data() const { return m_data; }
  /// Throws SerializableError for more than maxDataBytes, the block
  /// unchanged.
  void setData(std::vector<char> data);

private:
  std::vector<char> m_data;
};

} // namespace ov::eod
