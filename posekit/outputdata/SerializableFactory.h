#pragma once
// The process-wide table from object id to the creation function of its
// record class: it reads records whose class is known only from the id byte.
//
// The built-in record types are registered on the first call of instance().
// Further registrations must be made before records are created or read on
// several threads at once; creating and reading only read the tables and may
// run on any thread. The factory takes no lock.

#include "posekit/outputdata/Serializable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

namespace ov::eod {

class SerializableFactory
{
public:
  /// Makes a new, empty record.
  using CreationFunction = std::shared_ptr<Serializable> (*)();

  /// The factory, with the built-in types registered.
  static SerializableFactory& instance();

  SerializableFactory(const SerializableFactory&) = delete;
  SerializableFactory& operator=(const SerializableFactory&) = delete;

  /// Registers the creation function for the id and answers the one it
  /// replaces (null for a new id). Refusals throw SerializableError and leave
  /// the tables unchanged: a null function, a function that makes nothing,
  /// and for an id already registered a record with another objectID() or of
  /// another class than the registered one. A function for the same class
  /// replaces the earlier one.
  CreationFunction registerCreationFunction(std::uint8_t object_id,
                                            CreationFunction creation_fn_ptr);

  /// A new, empty record of the id, or an empty handle for an unknown id.
  std::shared_ptr<Serializable> createObject(std::uint8_t id) const;
  /// The same, setting STATUS_UNKNOWN_OBJECT_ID for an empty handle.
  std::shared_ptr<Serializable> createObjectWithStatus(std::uint8_t id,
                                                       std::uint32_t& status) const;

  /// Reads the record at pos. A short buffer sets STATUS_INSUFFICIENT_DATA
  /// and answers empty with pos unchanged; an unknown id answers empty with
  /// pos after the record; a record that does not read, or any read with bit
  /// 4 or 8 in the status word (also from earlier reads with the same word),
  /// answers empty. A negative pos throws std::invalid_argument.
  std::shared_ptr<Serializable> newObjectWithStatus(const std::vector<char>& buffer,
                                                    std::int32_t& pos,
                                                    std::uint32_t& status) const;
  /// newObjectWithStatus with a fresh status word; STATUS_INSUFFICIENT_DATA
  /// throws SerializableError "... insufficient data in buffer", otherwise
  /// STATUS_READ_ERROR "... could not unSerialize object". Unknown ids answer
  /// an empty handle with pos after the record.
  std::shared_ptr<Serializable> newObject(const std::vector<char>& buffer,
                                          std::int32_t& pos) const;

  /// Registers the built-in record types through registerCreationFunction.
  void registerAllSerializableTypes();

  /// A creation function that allocates a T (from its pool) for a shared handle.
  template <class T>
  static CreationFunction creationFunctionFor()
  {
    return []() -> std::shared_ptr<Serializable> { return std::shared_ptr<T>(new T()); };
  }

private:
  SerializableFactory() = default;

  struct Registration
  {
    CreationFunction create = nullptr;
    /// The class of the record that create made when it was registered.
    std::optional<std::type_index> type;
  };

  std::array<Registration, 256> m_registrations;
  bool m_builtinsRegistered = false;
};

} // namespace ov::eod
