#pragma once
// The record that holds sub-records, keyed by their object ids.
//
// Payload: the composite's own part (ownDataSize() bytes), a count byte, then
// the valid sub-records as whole records, in map order: object id compared
// as a signed 8-bit value (so 0 to 127 ascending come after 128 to 255), and
// within one id in the order they were added. The index of a sub-record is
// its position among those of its id. Invalid sub-records are kept but not
// counted, written or shown as text.
//
// A composite shares its sub-records with whoever else holds their handles;
// copies (copy construction and assignment) hold clones.
//
// Reading goes through the record factory. It refuses records nested more
// than 16 composite levels below the record being read, so that a crafted
// stream cannot exhaust the stack.
//
// Threading: not synchronised; built on one thread, read by others only
// after it has been handed over.

#include "posekit/outputdata/EODError.h"
#include "posekit/outputdata/Serializable.h"
#include "posekit/outputdata/SerializableFactory.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ov::eod {

struct UpgradeStep;
class SerializableComposite;
void upgradeSubObject(SerializableComposite& composite, std::span<const UpgradeStep> table,
                      bool removeOlder);

class SerializableComposite : public Serializable
{
public:
  /// Composite levels that reading accepts below the record being read.
  static constexpr int maxReadNesting = 16;

  SerializableComposite() = default;
  /// Holds clones of every sub-record of other, valid or not, in its order.
  SerializableComposite(const SerializableComposite& other);
  /// Releases the sub-records, then holds clones of other's; self-assignment
  /// does nothing.
  SerializableComposite& operator=(const SerializableComposite& other);
  ~SerializableComposite() override;

  /// ownDataSize() + 1 + the totalSize() of every valid sub-record.
  std::uint32_t dataSize() const override;
  /// Own values, then those of each valid sub-record, depth first.
  void writeValues(std::ostream& out) const override;
  /// Own column names, then those of each valid sub-record, depth first.
  void writeColumnNames(std::ostream& out) const override;
  void writeData(std::vector<char>& buffer) const override;
  /// Releases every sub-record, reads the own part and then the sub-records
  /// through the factory. Sub-records of unknown ids are skipped, invalid
  /// ones dropped; the others are inserted with this class's insertion rules
  /// (not a narrower doAddSubObject). Errors are SerializableError, those of
  /// the sub-records as "SerializableComposite::readFromBuffer " and their
  /// text.
  void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos) override;
  /// The same with status bits: a failed own part, a missing count byte or a
  /// refused insertion set STATUS_READ_ERROR; a failed sub-record leaves its
  /// bits and ends the read, since every later sub-record would start at the
  /// same place.
  void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos,
                      std::uint32_t& status) override;

  /// Byte length of the own part of the payload; the composite answers 0.
  virtual std::uint32_t ownDataSize() const;

  /// Adds the record through doAddSubObject; an empty handle is ignored.
  void addSubObject(const std::shared_ptr<Serializable>& record);
  /// The index-th record of the id, valid or not; empty when there are not
  /// that many.
  std::shared_ptr<Serializable> subObject(std::uint8_t id, std::uint8_t index = 0) const;
  /// subObject cast to T; empty stays empty, a record of another class throws
  /// SerializableError.
  template <class T>
  std::shared_ptr<T> subObject(std::uint8_t id, std::uint8_t index = 0) const;
  std::uint8_t numSubObjects(std::uint8_t id) const;
  bool hasSubObject(std::uint8_t id) const;
  /// Removes the index-th record of the id and answers it; empty when absent.
  std::shared_ptr<Serializable> removeSubObject(std::uint8_t id, std::uint8_t index = 0);
  /// Creates an empty record of the id through the factory and adds it with
  /// addSubObject (all insertion checks apply).
  /// Throws SerializableError when the id is unknown or its record is no T.
  template <class T>
  std::shared_ptr<T> addNewSubObject(std::uint8_t id);
  /// The first record of the id, added by addNewSubObject when there is none.
  template <class T>
  std::shared_ptr<T> ensureSubObject(std::uint8_t id);
  /// Every sub-record, valid or not, in map order.
  std::vector<std::shared_ptr<Serializable>> allSubObjects() const;
  void clearSubObjects();

protected:
  virtual void writeOwnColumnNames(std::ostream& out) const = 0;
  virtual void writeOwnValues(std::ostream& out) const = 0;
  /// Appends the own part; the composite writes nothing.
  virtual void writeOwnData(std::vector<char>& buffer) const;
  /// Reads the own part; the composite reads nothing.
  virtual void readOwnData(const std::vector<char>& buffer, std::int32_t& pos);
  /// Inserts the record after the checks of the class. The composite refuses,
  /// with SerializableError and the map unchanged: an empty handle, itself, a
  /// 256th record, and a second record of an id when the record is unique or
  /// this composite accepts no repeated ids. Classes may narrow it and then
  /// call it.
  virtual void doAddSubObject(const std::shared_ptr<Serializable>& record);
  /// Whether records of one id may repeat at all; every class answers true.
  virtual bool acceptsRepeatedSubObjects() const;

private:
  struct Entry
  {
    std::int8_t key;
    std::shared_ptr<Serializable> record;
  };
  using Entries = std::vector<Entry>;

  // The composite's own insertion checks and the insertion itself.
  void insertSubObject(const std::shared_ptr<Serializable>& record);
  Entries::const_iterator findSubObject(std::uint8_t id, std::uint8_t index) const;
  void cloneSubObjectsOf(const SerializableComposite& other);

  // The upgrade run restores the sub-records when it fails halfway.
  friend void upgradeSubObject(SerializableComposite&, std::span<const UpgradeStep>, bool);

  Entries m_subObjects;
};

namespace detail {

[[noreturn]] void throwSubObjectTypeMismatch();
[[noreturn]] void throwNotCreatable();

} // namespace detail

template <class T>
std::shared_ptr<T> SerializableComposite::subObject(std::uint8_t id, std::uint8_t index) const
{
  std::shared_ptr<Serializable> record = subObject(id, index);
  if (!record)
    return {};
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(record);
  if (!typed)
    detail::throwSubObjectTypeMismatch();
  return typed;
}

template <class T>
std::shared_ptr<T> SerializableComposite::addNewSubObject(std::uint8_t id)
{
  std::shared_ptr<T> typed =
      std::dynamic_pointer_cast<T>(SerializableFactory::instance().createObject(id));
  if (!typed)
    detail::throwNotCreatable();
  addSubObject(typed);
  return typed;
}

template <class T>
std::shared_ptr<T> SerializableComposite::ensureSubObject(std::uint8_t id)
{
  if (std::shared_ptr<T> present = subObject<T>(id, 0))
    return present;
  return addNewSubObject<T>(id);
}

} // namespace ov::eod
