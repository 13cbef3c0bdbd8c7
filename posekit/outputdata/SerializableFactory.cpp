/*
 * Maps each id byte to a creation function and uses that table to turn bytes into records of the
 * right class. Registration makes one sample record to learn the class behind a function, and
 * later registrations for the same id are held to it. Reading checks the header, creates an empty
 * record by id and lets it read itself from the same position. newObject wraps the status form and
 * turns its failure bits into exceptions.
 */
#include "posekit/outputdata/SerializableFactory.h"

#include "posekit/outputdata/BinaryFields.h"
#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/detail/ArgumentCheck.h"
#include "posekit/outputdata/detail/BuiltinRecordTypes.h"

#include <limits>
#include <mutex>
#include <string>

namespace ov::eod {

namespace {

constexpr const char* kSerializableFactorySource = "eod\\serializablefactory";

} // namespace

SerializableFactory& SerializableFactory::instance()
{
  // A static library drops a load-time initialiser that nothing references,
  // so the built-in types are registered on first use instead.
  static SerializableFactory factory;
  static std::once_flag builtins;
  // Concurrent first callers wait here until the table is filled. The creation functions run
  // inside this call, so constructing a built-in record must not call instance() again.
  std::call_once(builtins, [] { factory.registerAllSerializableTypes(); });
  return factory;
}

SerializableFactory::CreationFunction
SerializableFactory::registerCreationFunction(std::uint8_t object_id,
                                              CreationFunction creation_fn_ptr)
{
  // The built-in types go in first, so that a caller's function for one of their ids is checked
  // against the built-in class.
  if (!m_builtinsRegistered)
    registerAllSerializableTypes();
  if (!creation_fn_ptr)
    throw SerializableError("The provided creation_fn_ptr is NULL.");
  const std::shared_ptr<Serializable> sample = creation_fn_ptr();
  if (!sample)
    throw SerializableError("The provided creation function returned a NULL pointer");
  const Serializable& made = *sample;
  // typeid applied to a reference of a polymorphic type names the class of the actual object, not
  // Serializable.
  const std::type_index type(typeid(made));

  // The slot is written only after the checks below, so a refusal leaves the earlier registration
  // in place.
  Registration& registration = m_registrations[object_id];
  if (registration.create) {
    if (sample->objectID() != object_id)
      throw SerializableError("The provided object_id (" + std::to_string(object_id) +
                              ") is different to the objectID() of the registered object (" +
                              std::to_string(sample->objectID()) + ")");
    if (registration.type != type)
      throw SerializableError("An object type has already been registered for this object_id ");
  }
  const CreationFunction previous = registration.create;
  registration.create = creation_fn_ptr;
  registration.type = type;
  return previous;
}

void SerializableFactory::registerAllSerializableTypes()
{
  // Set first, so that the registrations below do not start it again.
  m_builtinsRegistered = true;
  for (const detail::BuiltinRecordType& builtin : detail::builtinRecordTypes())
    registerCreationFunction(builtin.objectId, builtin.create);
}

std::shared_ptr<Serializable> SerializableFactory::createObject(std::uint8_t id) const
{
  const CreationFunction create = m_registrations[id].create;
  return create ? create() : nullptr;
}

std::shared_ptr<Serializable> SerializableFactory::createObjectWithStatus(std::uint8_t id,
                                                                          std::uint32_t& status) const
{
  std::shared_ptr<Serializable> record = createObject(id);
  if (!record)
    status |= STATUS_UNKNOWN_OBJECT_ID;
  return record;
}

std::shared_ptr<Serializable> SerializableFactory::newObjectWithStatus(
    const std::vector<char>& buffer, std::int32_t& pos, std::uint32_t& status) const
{
  OV_EOD_REQUIRE(pos >= 0, kSerializableFactorySource, "read_pos is negative");
  // The second test keeps pos + 1 below from overflowing.
  if (static_cast<std::int64_t>(buffer.size()) - pos < 1 ||
      pos == std::numeric_limits<std::int32_t>::max()) {
    status |= STATUS_INSUFFICIENT_DATA;
    return nullptr;
  }
  // A separate cursor walks the header, so pos still stands on the id byte when the size is
  // refused or unSerialize starts.
  std::int32_t payload = pos + 1;
  std::uint32_t size = 0;
  if (!readDataSize(buffer, payload, &size)) {
    status |= STATUS_INSUFFICIENT_DATA;
    return nullptr;
  }
  std::shared_ptr<Serializable> record =
      createObjectWithStatus(static_cast<std::uint8_t>(buffer[pos]), status);
  if (!record) {
    // readDataSize checked that the skipped record ends within the buffer.
    pos = payload + static_cast<std::int32_t>(size);
    return nullptr;
  }
  record->unSerialize(buffer, pos, status);
  // STATUS_UNKNOWN_OBJECT_ID is left out on purpose: a composite that skipped an unknown
  // sub-record is still returned.
  if (status & (STATUS_INSUFFICIENT_DATA | STATUS_READ_ERROR))
    return nullptr;
  return record;
}

std::shared_ptr<Serializable> SerializableFactory::newObject(const std::vector<char>& buffer,
                                                             std::int32_t& pos) const
{
  std::uint32_t status = 0;
  std::shared_ptr<Serializable> record = newObjectWithStatus(buffer, pos, status);
  // When both bits are set, the shortage of data is the one reported.
  if (status & STATUS_INSUFFICIENT_DATA)
    throw SerializableError("SerializableFactory::newObject - insufficient data in buffer");
  if (status & STATUS_READ_ERROR)
    throw SerializableError("SerializableFactory::newObject - could not unSerialize object");
  return record;
}

} // namespace ov::eod
