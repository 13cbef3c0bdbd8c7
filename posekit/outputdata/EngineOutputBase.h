#pragma once
// The composite with a valid flag from which every tracking result record
// derives.
//
// Payload: the valid flag (1 byte, 1 when valid; any nonzero byte reads as
// true), the record's own fields (fieldsSize() bytes), the count byte and the
// valid sub-records. Producers mark a record invalid to keep it out of the
// output without removing it. The flag has no text column.
//
// A record class with fields overrides fieldsSize, writeFields, readFields,
// writeOwnColumnNames and writeOwnValues; a class without fields overrides
// none of them.
//
// Threading: as SerializableComposite.

#include "posekit/outputdata/SerializableComposite.h"

#include <cstdint>
#include <vector>

namespace ov::eod {

class EngineOutputBase : public SerializableComposite
{
public:
  /// Valid, without sub-records.
  EngineOutputBase() = default;
  EngineOutputBase(const EngineOutputBase&) = default;
  EngineOutputBase& operator=(const EngineOutputBase&) = default;
  ~EngineOutputBase() override;

  bool isValid() const override;
  void setValid(bool valid);

  /// fieldsSize() + 1 for the valid flag.
  std::uint32_t ownDataSize() const override;
  /// Byte length of the record's own fields; 0 without fields.
  virtual std::uint32_t fieldsSize() const;

protected:
  /// Appends the record's own fields.
  virtual void writeFields(std::vector<char>& buffer) const;
  /// Reads the record's own fields.
  virtual void readFields(const std::vector<char>& buffer, std::int32_t& pos);

  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;
  void writeOwnData(std::vector<char>& buffer) const override;
  void readOwnData(const std::vector<char>& buffer, std::int32_t& pos) override;
  /// Refuses, with SerializableError, a record that is not an
  /// EngineOutputBase; then the composite's checks.
  void doAddSubObject(const std::shared_ptr<Serializable>& record) override;

private:
  bool m_valid = true;
};

/// For every sub-record of composite that is an EngineOutputBase, sets its
/// valid flag to whether its object id is in ids; with recursive, does the
/// same inside each sub-record it has just marked valid. Other sub-records
/// and the composite's own flag stay as they are. The loggers select the
/// records they send or write with it.
void setValidByObjectIds(SerializableComposite& composite, const std::vector<std::uint8_t>& ids,
                         bool recursive);

} // namespace ov::eod
