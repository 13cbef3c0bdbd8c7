#pragma once
// Records of the tests' own on ids that no built-in type uses (200 and up).
// registerTestRecords() puts them into the process-wide factory; the ids 33
// and 250 stay unregistered, for the tests of unknown ids, and 230 to 239 are
// left to the registration tests.

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EngineOutputBase.h"
#include "posekit/outputdata/Serializable.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace ov::eod {
class EngineOutputData;
class ImageOutputData;
} // namespace ov::eod

namespace posekit::test {

inline constexpr std::uint8_t kUnknownId = 250;

/// A plain record (not an EngineOutputBase) with a payload of a given size;
/// its reader consumes `readSize` bytes, the payload size unless set.
class PayloadRecord : public ov::eod::Serializable
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 200;

  explicit PayloadRecord(std::uint32_t payload = 0) : m_payload(payload), m_readSize(payload) {}

  std::uint8_t objectID() const override { return OBJECT_ID; }
  std::uint32_t dataSize() const override { return m_payload; }
  std::unique_ptr<Serializable> clone() const override;
  void writeValues(std::ostream& out) const override;
  void writeColumnNames(std::ostream& out) const override;
  void writeData(std::vector<char>& buffer) const override;
  using Serializable::readFromBuffer;
  void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos) override;

  void setReadSize(std::uint32_t n) { m_readSize = n; }

private:
  std::uint32_t m_payload;
  std::uint32_t m_readSize;
};

/// A composite record with one 4-byte field, column "VALUE".
template <std::uint8_t Id, bool Unique = true>
class ValueComposite : public ov::eod::EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = Id;

  explicit ValueComposite(std::int32_t value = 0) : m_value(value) {}

  std::uint8_t objectID() const override { return Id; }
  std::unique_ptr<Serializable> clone() const override
  {
    return std::unique_ptr<Serializable>(new ValueComposite(*this));
  }
  bool isUniqueSubObject() const override { return Unique; }
  std::uint32_t fieldsSize() const override { return 4; }

  std::int32_t value() const { return m_value; }
  void setValue(std::int32_t value) { m_value = value; }

protected:
  void writeFields(std::vector<char>& buffer) const override;
  void readFields(const std::vector<char>& buffer, std::int32_t& pos) override;
  void writeOwnColumnNames(std::ostream& out) const override;
  void writeOwnValues(std::ostream& out) const override;

private:
  std::int32_t m_value;
};

/// Unique composite records with a value.
using ValueRecord = ValueComposite<201>;
/// Composite records of which a composite may hold several.
using RepeatableRecord = ValueComposite<202, false>;

/// A composite record without fields.
class EmptyComposite : public ov::eod::EngineOutputBase
{
  OV_EOD_POOLED_RECORD

public:
  static constexpr std::uint8_t OBJECT_ID = 203;
  std::uint8_t objectID() const override { return OBJECT_ID; }
  std::unique_ptr<Serializable> clone() const override
  {
    return std::unique_ptr<Serializable>(new EmptyComposite(*this));
  }
};

/// Three versions of one record kind, oldest first, for the upgrade tables.
using VersionOne = ValueComposite<211>;
using VersionTwo = ValueComposite<212>;
using VersionThree = ValueComposite<213>;

/// A record allocated the way the factory does it (from its pool).
template <class T, class... Args>
std::shared_ptr<T> make(Args... args)
{
  return std::shared_ptr<T>(new T(args...));
}

/// Registers every record class above once.
void registerTestRecords();

/// The bytes of the given values.
std::vector<char> bytesOf(std::initializer_list<int> values);

/// Object ids of the composite's sub-records, in map order.
std::vector<int> idsOf(const ov::eod::SerializableComposite& composite);

/// Bytes of a record as the hex text "09 00 06 ...".
std::string hexBytes(const std::vector<char>& bytes);

/// The whole record.
std::vector<char> serialized(const ov::eod::Serializable& record);

/// A record of the id around the payload (header with the size of it).
std::vector<char> recordBytes(std::uint8_t id, const std::vector<char>& payload);
/// The payload of a composite: valid byte 1, the own field bytes, the count of
/// the sub-records and their bytes, which may break the insertion rules.
std::vector<char> compositePayload(const std::vector<char>& fields,
                                   const std::vector<std::vector<char>>& subRecords);

/// The record's column line and value line.
std::string columnLine(const ov::eod::Serializable& record);
std::string valueLine(const ov::eod::Serializable& record);

/// The text after the last ": " of an argument check's message.
std::string checkMessage(const std::string& what);

/// The checkMessage of the std::invalid_argument that call throws, else
/// "no std::invalid_argument".
std::string argumentRefusal(const std::function<void()>& call);
/// The text of the Error that call throws, else "no " and what it waited for.
template <class Error>
std::string refusalOf(const std::function<void()>& call, const char* expected)
{
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return std::string("no ") + expected;
}
/// The text of the SerializableError that call throws, else "no
/// SerializableError".
std::string serializableRefusal(const std::function<void()>& call);

/// The record's bytes read back through the factory; fails the test (and
/// answers empty) when they do not read back whole.
std::shared_ptr<ov::eod::Serializable> readBackRecord(const ov::eod::Serializable& record);
/// The same as a T.
template <class T>
std::shared_ptr<T> readBack(const ov::eod::Serializable& record)
{
  return std::dynamic_pointer_cast<T>(readBackRecord(record));
}

/// The own-field bytes of a composite record: its payload after the valid
/// flag, fieldsSize() bytes.
std::vector<char> fieldBytes(const ov::eod::EngineOutputBase& record);

/// The number of type T at the offset of the bytes.
template <class T>
T fieldAt(const std::vector<char>& bytes, std::int32_t offset)
{
  T value{};
  ov::eod::readField(bytes, offset, value);
  return value;
}

/// The values of the record's text form, one string per cell.
std::vector<std::string> valueCells(const ov::eod::Serializable& record);
/// Its column names, one string per cell.
std::vector<std::string> columnCells(const ov::eod::Serializable& record);

/// The bytes of an image record (id 31) of width × 1 pixels, one byte each
/// (the byte `fill`), with the identifier.
std::vector<char> imageRecordBytes(const std::string& identifier, std::uint32_t width = 2,
                                   char fill = 0);
/// That image, read from its bytes: records give images their identifiers
/// only by reading.
std::shared_ptr<ov::eod::ImageOutputData> imageWithIdentifier(const std::string& identifier,
                                                              std::uint32_t width = 2);

/// typicalFrame (TypicalFrame.h) of frame number 42 whose face record holds a
/// texture: a 4 × 3 image of 12 bytes per line (byte i is 7 · i) and 3
/// texture landmarks.
std::shared_ptr<ov::eod::EngineOutputData> fullFrame();

} // namespace posekit::test
