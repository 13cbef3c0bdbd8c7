#include "posekit/outputdata/Serializable.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"

#include <algorithm>
#include <ostream>

namespace ov::eod {

namespace {

constexpr const char* kSerializableSource = "eod\\serializable";

// Room for `more` bytes, grown geometrically: records are often written one
// after another into one buffer, and an exact reserve each time would copy
// the buffer once per record.
void reserveFor(std::vector<char>& buffer, std::size_t more)
{
  const std::size_t needed = buffer.size() + more;
  if (needed > buffer.capacity())
    buffer.reserve(std::max(needed, 2 * buffer.capacity()));
}

// Whether the shortest record header (id and a 2-byte size) fits at pos.
bool headerCanFollow(const std::vector<char>& buffer, std::int32_t pos)
{
  return static_cast<std::int64_t>(buffer.size()) - pos >= 3;
}

} // namespace

Serializable::~Serializable() = default;

bool Serializable::isValid() const
{
  return true;
}

bool Serializable::isUniqueSubObject() const
{
  return true;
}

void Serializable::readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos,
                                  std::uint32_t& status)
{
  try {
    readFromBuffer(buffer, pos);
  } catch (const SerializableError&) {
    status |= STATUS_READ_ERROR;
  }
}

void Serializable::serialize(std::vector<char>& buffer) const
{
  if (!isValid())
    throw SerializableError("Serializable::serialize() - trying to serialize invalid object.");
  const std::uint32_t size = dataSize();
  const std::size_t start = buffer.size();
  reserveFor(buffer, std::size_t{headerSize(size)} + size);
  try {
    buffer.push_back(static_cast<char>(objectID()));
    writeDataSize(buffer, size);
    writeData(buffer);
  } catch (...) {
    buffer.resize(start);
    throw;
  }
  // A record class whose writeData disagrees with its dataSize corrupts every
  // stream it is written to.
  OV_CHECKCONDITION(buffer.size() - start == std::size_t{headerSize(size)} + size);
}

void Serializable::serialize(std::ostream& out) const
{
  OV_EOD_REQUIRE(!out.fail(), kSerializableSource, "output_stream not valid");
  std::vector<char> bytes;
  bytes.reserve(totalSize());
  serialize(bytes);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t Serializable::totalSize() const
{
  const std::uint32_t size = dataSize();
  return size + headerSize(size);
}

void Serializable::unSerialize(const std::vector<char>& buffer, std::int32_t& pos,
                               std::uint32_t& status)
{
  OV_EOD_REQUIRE(pos >= 0, kSerializableSource, "negative read_pos");
  if (!headerCanFollow(buffer, pos)) {
    status |= STATUS_INSUFFICIENT_DATA;
    return;
  }
  if (static_cast<std::uint8_t>(buffer[pos]) != objectID())
    throw SerializableError(
        "Serializable::unSerialize() - objectid in buffer does not match this object.");
  std::int32_t p = pos + 1;
  std::uint32_t size = 0;
  if (!readDataSize(buffer, p, &size)) {
    status |= STATUS_INSUFFICIENT_DATA;
    return;
  }
  const std::int32_t start = p;
  // The payload's own failures are told apart from bits that the caller's
  // word already carried: either leaves pos where it was.
  std::uint32_t payload_status = 0;
  readFromBuffer(buffer, p, payload_status);
  status |= payload_status;
  const bool failed = (payload_status & (STATUS_INSUFFICIENT_DATA | STATUS_READ_ERROR)) != 0;
  if (failed || static_cast<std::uint32_t>(p - start) != size)
    status |= STATUS_READ_ERROR;
  else
    pos = p;
}

bool Serializable::unSerialize(const std::vector<char>& buffer, std::int32_t& pos)
{
  OV_EOD_REQUIRE(pos >= 0, kSerializableSource, "negative read_pos");
  if (!headerCanFollow(buffer, pos))
    return false;
  if (static_cast<std::uint8_t>(buffer[pos]) != objectID())
    throw SerializableError(
        "Serializable::unSerialize() - objectid in buffer does not match this object.");
  std::int32_t p = pos + 1;
  std::uint32_t size = 0;
  if (!readDataSize(buffer, p, &size))
    return false;
  const std::int32_t start = p;
  readFromBuffer(buffer, p);
  if (static_cast<std::uint32_t>(p - start) != size)
    throw SerializableError("Serializable::unSerialize() - data_size in header wrong.");
  pos = p;
  return true;
}

std::ostream& operator<<(std::ostream& out, const Serializable& record)
{
  record.writeValues(out);
  return out;
}

} // namespace ov::eod
