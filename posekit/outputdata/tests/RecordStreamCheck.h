#pragma once
// The property that every stream of outside bytes must keep, shared by the
// record fuzz target and the tests that replay its inputs: records are read
// one after another through the factory, each record that comes back writes
// its text and serialises to bytes that read back to the same bytes, and
// nothing but SerializableError comes out of the throwing form.

#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/Serializable.h"
#include "posekit/outputdata/SerializableFactory.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace posekit::test {

/// Empty when the stream keeps the property, else what went wrong.
inline std::string checkRecordStream(const std::vector<char>& bytes)
{
  using namespace ov::eod;
  const SerializableFactory& factory = SerializableFactory::instance();
  std::int32_t pos = 0;
  while (pos < static_cast<std::int32_t>(bytes.size())) {
    const std::int32_t before = pos;
    std::uint32_t status = 0;
    const std::shared_ptr<Serializable> record = factory.newObjectWithStatus(bytes, pos, status);
    if (!record) {
      if (pos == before) {
        if ((status & (STATUS_INSUFFICIENT_DATA | STATUS_READ_ERROR)) == 0)
          return "an empty record without a reason at " + std::to_string(before);
        break;
      }
      if (pos < before)
        return "the position went back at " + std::to_string(before);
      continue;
    }
    if (pos <= before)
      return "a record read without moving at " + std::to_string(before);

    std::ostringstream text;
    record->writeColumnNames(text);
    record->writeValues(text);
    if (!record->isValid())
      continue;
    std::vector<char> once;
    record->serialize(once);
    if (once.size() != record->totalSize())
      return "totalSize differs from the bytes written";
    std::int32_t again_pos = 0;
    std::shared_ptr<Serializable> again;
    try {
      again = factory.newObject(once, again_pos);
    } catch (const SerializableError& e) {
      return std::string("a serialised record does not read back: ") + e.what();
    }
    if (!again || again_pos != static_cast<std::int32_t>(once.size()))
      return "a serialised record reads back short";
    std::vector<char> twice;
    again->serialize(twice);
    if (twice != once)
      return "a serialised record reads back to other bytes";
  }

  // The throwing form of the same reads fails only with SerializableError.
  pos = 0;
  try {
    while (pos < static_cast<std::int32_t>(bytes.size()))
      factory.newObject(bytes, pos);
  } catch (const SerializableError&) {
  }
  return {};
}

} // namespace posekit::test
