/*
 * Builds and takes apart records for the tests. One group of helpers assembles bytes by hand, from
 * fields through a composite payload to a whole record, so that reading is checked against data
 * the production writers did not frame. Another serializes or prints a record and cuts the result
 * into field bytes or text cells. The small record types defined here stand in for real ones and
 * can be read through the shared factory only after registerTestRecords has run. Exceptions are
 * turned into strings, so a refusal and its absence can both be compared.
 */
#include "posekit/outputdata/tests/TestRecords.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/TextColumns.h"
#include "posekit/outputdata/detail/RecordPool.h"
#include "posekit/outputdata/tests/TypicalFrame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace posekit::test {

using namespace ov::eod;

OV_EOD_DEFINE_POOLED_RECORD(PayloadRecord)
OV_EOD_DEFINE_POOLED_RECORD(EmptyComposite)

template <std::uint8_t Id, bool Unique>
void* ValueComposite<Id, Unique>::operator new(std::size_t size)
{
  // The size is a template argument, so each instantiation asks for blocks of its own size. The
  // release below has to name the same size as this.
  return ov::eod::detail::allocateRecord<sizeof(ValueComposite)>(size);
}

template <std::uint8_t Id, bool Unique>
void ValueComposite<Id, Unique>::operator delete(void* block, std::size_t size) noexcept
{
  ov::eod::detail::releaseRecord<sizeof(ValueComposite)>(block, size);
}

template <std::uint8_t Id, bool Unique>
void ValueComposite<Id, Unique>::writeFields(std::vector<char>& buffer) const
{
  writeField(buffer, m_value);
}

template <std::uint8_t Id, bool Unique>
void ValueComposite<Id, Unique>::readFields(const std::vector<char>& buffer, std::int32_t& pos)
{
  // Must mirror writeFields in type and order, as nothing in the bytes says which field comes
  // next.
  readField(buffer, pos, m_value);
}

template <std::uint8_t Id, bool Unique>
void ValueComposite<Id, Unique>::writeOwnColumnNames(std::ostream& out) const
{
  writeColumnName(out, "VALUE");
}

template <std::uint8_t Id, bool Unique>
void ValueComposite<Id, Unique>::writeOwnValues(std::ostream& out) const
{
  writeValue(out, m_value);
}

// The member functions are defined in this source file, so other files can link only the
// instantiations listed here. A record with another id needs a line of its own, and 202 is the one
// that passes false for Unique.
template class ValueComposite<201>;
template class ValueComposite<202, false>;
template class ValueComposite<211>;
template class ValueComposite<212>;
template class ValueComposite<213>;

std::unique_ptr<Serializable> PayloadRecord::clone() const
{
  return std::unique_ptr<Serializable>(new PayloadRecord(*this));
}

void PayloadRecord::writeValues(std::ostream& out) const
{
  writeValue(out, m_payload);
}

void PayloadRecord::writeColumnNames(std::ostream& out) const
{
  writeColumnName(out, "PAYLOAD");
}

void PayloadRecord::writeData(std::vector<char>& buffer) const
{
  // The bytes count upwards from 0 and start again after 255, so a payload of 3 is written as 00
  // 01 02 and byte 256 is 00 again.
  for (std::uint32_t i = 0; i < m_payload; ++i)
    buffer.push_back(static_cast<char>(i));
}

void PayloadRecord::readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos)
{
  pos = checkReadPos(buffer, pos, m_readSize);
  // The record remembers only how long its payload was, not what it contained; writing it again
  // produces the counting pattern whatever was read. The length is set after the check, so an
  // exception there leaves the old one.
  m_payload = m_readSize;
}

void registerTestRecords()
{
  static std::once_flag once;
  // The factory is shared by the whole process, while many tests may call this function, in any
  // order. call_once registers on the first call and makes the others return at once; if the
  // registration threw, the next call would try again.
  std::call_once(once, [] {
    SerializableFactory& factory = SerializableFactory::instance();
    factory.registerCreationFunction(PayloadRecord::OBJECT_ID,
                                     SerializableFactory::creationFunctionFor<PayloadRecord>());
    factory.registerCreationFunction(ValueRecord::OBJECT_ID,
                                     SerializableFactory::creationFunctionFor<ValueRecord>());
    factory.registerCreationFunction(RepeatableRecord::OBJECT_ID,
                                     SerializableFactory::creationFunctionFor<RepeatableRecord>());
    factory.registerCreationFunction(EmptyComposite::OBJECT_ID,
                                     SerializableFactory::creationFunctionFor<EmptyComposite>());
    factory.registerCreationFunction(VersionOne::OBJECT_ID,
                                     SerializableFactory::creationFunctionFor<VersionOne>());
    factory.registerCreationFunction(VersionTwo::OBJECT_ID,
                                     SerializableFactory::creationFunctionFor<VersionTwo>());
    factory.registerCreationFunction(VersionThree::OBJECT_ID,
                                     SerializableFactory::creationFunctionFor<VersionThree>());
  });
}

// Takes ints so that values above 0x7F can be written in a braced list without a narrowing error.
// 0xFB, for instance, is stored as the byte that a signed 8-bit field reads as -5.
std::vector<char> bytesOf(std::initializer_list<int> values)
{
  std::vector<char> bytes;
  for (const int v : values)
    bytes.push_back(static_cast<char>(v));
  return bytes;
}

std::vector<int> idsOf(const SerializableComposite& composite)
{
  std::vector<int> ids;
  for (const auto& record : composite.allSubObjects())
    ids.push_back(record->objectID());
  return ids;
}

std::string hexBytes(const std::vector<char>& bytes)
{
  std::string text;
  for (const char byte : bytes) {
    char cell[4];
    // Without the cast a byte such as FB would be widened as a negative number where char is
    // signed, and print as FFFFFFFB. Two digits and the terminator fit into the cell.
    std::snprintf(cell, sizeof cell, "%02X", static_cast<unsigned char>(byte));
    if (!text.empty())
      text += ' ';
    text += cell;
  }
  return text;
}

std::vector<char> serialized(const Serializable& record)
{
  std::vector<char> bytes;
  record.serialize(bytes);
  return bytes;
}

std::vector<char> recordBytes(std::uint8_t id, const std::vector<char>& payload)
{
  // The braces make a vector that holds the id as its one element. With parentheses the id would
  // be taken as the number of elements.
  std::vector<char> bytes{static_cast<char>(id)};
  // The size covers the payload alone, not the id or the size bytes themselves.
  writeDataSize(bytes, static_cast<std::uint32_t>(payload.size()));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

std::vector<char> compositePayload(const std::vector<char>& fields,
                                   const std::vector<std::vector<char>>& subRecords)
{
  std::vector<char> payload{1};
  payload.insert(payload.end(), fields.begin(), fields.end());
  // The count is a single byte, so the list must not hold more than 255 records. The records are
  // appended whole, each with its own header, and need no separators.
  payload.push_back(static_cast<char>(subRecords.size()));
  for (const std::vector<char>& sub : subRecords)
    payload.insert(payload.end(), sub.begin(), sub.end());
  return payload;
}

std::string columnLine(const Serializable& record)
{
  std::ostringstream out;
  record.writeColumnNames(out);
  return out.str();
}

std::string valueLine(const Serializable& record)
{
  std::ostringstream out;
  out << record;
  return out.str();
}

std::string checkMessage(const std::string& what)
{
  // The last ": " is the one that counts, so "source: unknown state" gives "unknown state", and a
  // message without one is returned whole. A message whose own text contains ": " loses the part
  // before it.
  const auto last = what.rfind(": ");
  return last == std::string::npos ? what : what.substr(last + 2);
}

std::string argumentRefusal(const std::function<void()>& call)
{
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return checkMessage(e.what());
  }
  // Returned when the call went through, so that a test can expect acceptance in the same
  // comparison. Exceptions of other types are not caught and reach the test.
  return "no std::invalid_argument";
}

std::string serializableRefusal(const std::function<void()>& call)
{
  return refusalOf<SerializableError>(call, "SerializableError");
}

std::shared_ptr<Serializable> readBackRecord(const Serializable& record)
{
  const std::vector<char> bytes = serialized(record);
  std::int32_t pos = 0;
  std::shared_ptr<Serializable> back = SerializableFactory::instance().newObject(bytes, pos);
  EXPECT_TRUE(back);
  // A reader that stops early or runs on would go unnoticed by looking at the record alone. These
  // are EXPECT checks because the ASSERT forms cannot be used in a function that returns a value;
  // a null record is still handed to the caller.
  EXPECT_EQ(pos, static_cast<std::int32_t>(bytes.size()));
  return back;
}

std::vector<char> fieldBytes(const EngineOutputBase& record)
{
  const std::vector<char> bytes = serialized(record);
  // Skips the id and size, whose length depends on the data size, and then the leading 1. In 28 00
  // 06 01 FF FF FF FF 00 the fields start at index 4, and fieldsSize ends them before the
  // sub-record count.
  const auto first = bytes.begin() + headerSize(record.dataSize()) + 1;
  return {first, first + record.fieldsSize()};
}

namespace {

std::vector<std::string> cellsOf(const std::string& line)
{
  std::istringstream in(line);
  // Splits at white space, with the default iterator as the end of the stream. An empty cell
  // therefore disappears and a value containing a blank becomes two, so tests should use values
  // without either.
  return {std::istream_iterator<std::string>(in), {}};
}

} // namespace

std::vector<std::string> valueCells(const Serializable& record)
{
  return cellsOf(valueLine(record));
}

std::vector<std::string> columnCells(const Serializable& record)
{
  return cellsOf(columnLine(record));
}

std::vector<char> imageRecordBytes(const std::string& identifier, std::uint32_t width, char fill)
{
  std::vector<char> payload;
  writeField(payload, width);
  writeField(payload, std::uint32_t{1});
  writeField(payload, width);
  writeBuffer(payload, identifier);
  writeField(payload, std::int32_t{0});
  // One byte for each unit of width, as the image is a single row. A width of 0 adds none, and the
  // record ends after its last number.
  payload.insert(payload.end(), width, fill);
  return recordBytes(ImageOutputData::OBJECT_ID, payload);
}

std::shared_ptr<ImageOutputData> imageWithIdentifier(const std::string& identifier,
                                                     std::uint32_t width)
{
  const std::vector<char> bytes = imageRecordBytes(identifier, width);
  const auto image = std::shared_ptr<ImageOutputData>(new ImageOutputData);
  std::int32_t pos = 0;
  // The image is filled by reading the hand-made bytes, so it matches imageRecordBytes for the
  // same arguments, and tests can compare the two.
  EXPECT_TRUE(image->unSerialize(bytes, pos));
  return image;
}

std::shared_ptr<EngineOutputData> fullFrame()
{
  const std::shared_ptr<EngineOutputData> frame = typicalFrame(42);
  const auto texture = std::shared_ptr<FaceTextureOutputData>(new FaceTextureOutputData);
  texture->setTextureProjection(128, 96, 200, -200);
  // The ids 800, 801 and 802 get 0.1, 0.2 and 0.3, so each landmark can be told apart by its
  // value.
  for (std::int32_t id = 800; id < 803; ++id)
    texture->setLandmark({id, 0, 0, 0, 0.1f * static_cast<float>(id - 799), 0.5f});
  std::vector<unsigned char> pixels(3 * 12);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<unsigned char>(i * 7);
  const auto image = std::shared_ptr<ImageOutputData>(new ImageOutputData);
  // Four pixels across and three rows of 12 bytes each, which accounts for the 3 * 12 bytes above.
  image->setImage(4, 3, 12, pixels.data(), 21);
  texture->setTexture(0, image);
  frame->faceOutputData()->setFaceTextureOutputData(texture);
  return frame;
}

} // namespace posekit::test
