/*
 * Keeps the sub-records in one vector sorted by signed key, and measures, writes, reads and copies
 * a record together with them. Adding runs through addSubObject and the virtual doAddSubObject to
 * insertSubObject, while both reading forms call insertSubObject directly. Lookups by id and index
 * depend on the order that insertSubObject maintains. Size and output ask isValid() at the time of
 * the call, so a sub-record must not change its validity between dataSize() and writeData().
 * Reading recurses through the factory, with its depth counted per thread.
 */
#include "posekit/outputdata/SerializableComposite.h"

#include "posekit/outputdata/BinaryFields.h"

#include <algorithm>
#include <string>

namespace ov::eod {

namespace {

// The payload counts its sub-records in a single byte, so a 256th could not be expressed.
constexpr std::size_t kMaxSubObjects = 255;

// Ids from 128 up turn negative and sort first: 200 becomes -56 and stands before 5. Records are
// written in this order, so an unsigned comparison would change the bytes produced.
std::int8_t keyOf(std::uint8_t id)
{
  return static_cast<std::int8_t>(id);
}

// Composite reads under way on this thread. Reading recurses through the
// factory (composite, factory, record, composite, ...), so the depth lives
// beside the call chain rather than in its signatures.
struct ReadNesting
{
  int depth = 0;
  // Whether a record of the current outermost read was refused for its depth.
  bool refused = false;
};

thread_local ReadNesting t_nesting;

class NestingScope
{
public:
  NestingScope()
  {
    // Only the outermost read clears the flag. Nested reads leave it set, so that the throwing
    // read can still see the refusal after they have unwound.
    if (t_nesting.depth == 0)
      t_nesting.refused = false;
    ++t_nesting.depth;
  }
  ~NestingScope() { --t_nesting.depth; }
  // A copy would lower the depth on destruction without ever having raised it.
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

  /// The record being read is level 0; its composites below are levels 1 on.
  bool tooDeep() const
  {
    // The outermost read has depth 1, so depth 17 is level 16 and still accepted, while depth 18
    // is level 17 and refused.
    if (t_nesting.depth - 1 <= SerializableComposite::maxReadNesting)
      return false;
    t_nesting.refused = true;
    return true;
  }
};

[[noreturn]] void throwNestedTooDeeply()
{
  throw SerializableError("SerializableComposite::readFromBuffer() - records nested too deeply");
}

[[noreturn]] void throwNoCountByte()
{
  throw SerializableError(
      "SerializableComposite::readFromBuffer() - data_size in header wrong, too much data read.");
}

} // namespace

namespace detail {

void throwSubObjectTypeMismatch()
{
  throw SerializableError(
      "SerializableComposite::subObject() - programming error. ID does not match object type");
}

void throwNotCreatable()
{
  throw SerializableError("SerializableComposite::addSubObject - unable to create object or "
                          "object not castable to type");
}

} // namespace detail

SerializableComposite::SerializableComposite(const SerializableComposite& other)
    : Serializable(other)
{
  cloneSubObjectsOf(other);
}

SerializableComposite& SerializableComposite::operator=(const SerializableComposite& other)
{
  if (this != &other) {
    Serializable::operator=(other);
    cloneSubObjectsOf(other);
  }
  return *this;
}

SerializableComposite::~SerializableComposite() = default;

// The clones replace the sub-records only once all are made, so a failing
// clone leaves the target as it was.
void SerializableComposite::cloneSubObjectsOf(const SerializableComposite& other)
{
  Entries clones;
  clones.reserve(other.m_subObjects.size());
  for (const Entry& entry : other.m_subObjects)
    clones.push_back({entry.key, std::shared_ptr<Serializable>(entry.record->clone())});
  m_subObjects = std::move(clones);
}

std::uint32_t SerializableComposite::dataSize() const
{
  // The extra 1 is the count byte, present even without sub-records. With an own part of 4 bytes
  // and one valid sub-record of 10 payload bytes the sum is 4 + 1 + (3 + 10) = 18.
  std::uint32_t size = ownDataSize() + 1;
  for (const Entry& entry : m_subObjects)
    if (entry.record->isValid())
      size += entry.record->totalSize();
  return size;
}

void SerializableComposite::writeValues(std::ostream& out) const
{
  writeOwnValues(out);
  for (const Entry& entry : m_subObjects)
    if (entry.record->isValid())
      entry.record->writeValues(out);
}

void SerializableComposite::writeColumnNames(std::ostream& out) const
{
  writeOwnColumnNames(out);
  for (const Entry& entry : m_subObjects)
    if (entry.record->isValid())
      entry.record->writeColumnNames(out);
}

void SerializableComposite::writeData(std::vector<char>& buffer) const
{
  writeOwnData(buffer);
  const auto count = std::count_if(m_subObjects.begin(), m_subObjects.end(),
                                   [](const Entry& entry) { return entry.record->isValid(); });
  // The cast keeps the value because insertSubObject stops at 255 entries. The count must equal
  // the number of records the loop below writes, hence the same isValid() filter in both.
  writeField(buffer, static_cast<std::uint8_t>(count));
  for (const Entry& entry : m_subObjects)
    if (entry.record->isValid())
      entry.record->serialize(buffer);
}

void SerializableComposite::readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos)
{
  // The old sub-records go before anything can fail, so a failed read does not leave them mixed
  // with new ones. Those inserted before the failure stay.
  clearSubObjects();
  const NestingScope nesting;
  if (nesting.tooDeep())
    throwNestedTooDeeply();
  readOwnData(buffer, pos);
  // The own part may have used up the buffer; the count byte is read only when one remains.
  if (pos >= static_cast<std::int64_t>(buffer.size()))
    throwNoCountByte();
  std::uint8_t count = 0;
  readField(buffer, pos, count);
  const SerializableFactory& factory = SerializableFactory::instance();
  try {
    for (unsigned i = 0; i < count; ++i) {
      // An unknown id gives an empty handle with pos already past its record, so it uses up one of
      // the count and the loop goes on.
      const std::shared_ptr<Serializable> record = factory.newObject(buffer, pos);
      if (record && record->isValid())
        insertSubObject(record);
    }
  } catch (const SerializableError& error) {
    // The factory's status reading cannot say why a sub-record failed; a
    // refusal for depth is worth naming.
    if (t_nesting.refused)
      throwNestedTooDeeply();
    throw SerializableError(std::string("SerializableComposite::readFromBuffer ") + error.what());
  }
}

void SerializableComposite::readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos,
                                           std::uint32_t& status)
{
  clearSubObjects();
  const NestingScope nesting;
  if (nesting.tooDeep()) {
    status |= STATUS_READ_ERROR;
    return;
  }
  try {
    readOwnData(buffer, pos);
  } catch (const SerializableError&) {
    status |= STATUS_READ_ERROR;
    return;
  }
  if (pos >= static_cast<std::int64_t>(buffer.size())) {
    status |= STATUS_READ_ERROR;
    return;
  }
  std::uint8_t count = 0;
  readField(buffer, pos, count);
  const SerializableFactory& factory = SerializableFactory::instance();
  for (unsigned i = 0; i < count; ++i) {
    const std::int32_t before = pos;
    // The status word should arrive without STATUS_INSUFFICIENT_DATA or STATUS_READ_ERROR: while
    // either is set the factory answers empty even for a record that reads well, and nothing would
    // be inserted.
    const std::shared_ptr<Serializable> record = factory.newObjectWithStatus(buffer, pos, status);
    if (!record) {
      // An unknown id moved past its record. A failed one left pos where it
      // was: reading it again would only fail again, and in nested records
      // each level would multiply the work.
      if (pos == before)
        return;
      continue;
    }
    if (!record->isValid())
      continue;
    // A refusal, such as a second record of a unique id, comes after pos has moved past that
    // record. The sub-records inserted earlier remain.
    try {
      insertSubObject(record);
    } catch (const SerializableError&) {
      status |= STATUS_READ_ERROR;
      return;
    }
  }
}

std::uint32_t SerializableComposite::ownDataSize() const
{
  return 0;
}

void SerializableComposite::writeOwnData(std::vector<char>&) const {}

void SerializableComposite::readOwnData(const std::vector<char>&, std::int32_t&) {}

bool SerializableComposite::acceptsRepeatedSubObjects() const
{
  return true;
}

void SerializableComposite::addSubObject(const std::shared_ptr<Serializable>& record)
{
  if (record)
    doAddSubObject(record);
}

// An override that narrows the rules affects addSubObject and addNewSubObject, but not records
// that arrive by reading.
void SerializableComposite::doAddSubObject(const std::shared_ptr<Serializable>& record)
{
  insertSubObject(record);
}

void SerializableComposite::insertSubObject(const std::shared_ptr<Serializable>& record)
{
  if (!record)
    throw SerializableError("SerializableComposite::addSubObject - Attempted to null object");
  // A valid composite holding itself would recurse without end in dataSize() and writeData(), and
  // its own handle would keep it alive.
  if (record.get() == this)
    throw SerializableError("SerializableComposite::addSubObject - Attempted to add a "
                            "SerializableComposite object to itself");
  if (m_subObjects.size() >= kMaxSubObjects)
    throw SerializableError("SerializableComposite::addSubObject - Too many sub-objects");
  const std::uint8_t id = record->objectID();
  // Invalid records count here too: one that is kept but never written still blocks a second
  // record of a unique id.
  if ((record->isUniqueSubObject() || !acceptsRepeatedSubObjects()) && hasSubObject(id))
    throw SerializableError(
        "SerializableComposite::addSubObject - Sub-object already exists in this composite");
  const std::int8_t key = keyOf(id);
  // upper_bound places the record behind those with an equal key, which keeps the order of adding
  // within an id. With keys -56, 5, 5, 9 a new 5 goes in front of the 9 and gets index 2.
  const auto after = std::upper_bound(
      m_subObjects.begin(), m_subObjects.end(), key,
      [](std::int8_t k, const Entry& entry) { return k < entry.key; });
  m_subObjects.insert(after, Entry{key, record});
}

SerializableComposite::Entries::const_iterator
SerializableComposite::findSubObject(std::uint8_t id, std::uint8_t index) const
{
  const std::int8_t key = keyOf(id);
  const auto first = std::lower_bound(
      m_subObjects.begin(), m_subObjects.end(), key,
      [](const Entry& entry, std::int8_t k) { return entry.key < k; });
  // The distance is tested first, so that first + index stays inside the vector; the key test then
  // stops an index from running into the next id. With keys 5, 5, 9, id 5 at index 2 lands on the
  // 9 and is absent, and id 9 at index 1 fails the distance test.
  if (m_subObjects.end() - first <= index || (first + index)->key != key)
    return m_subObjects.end();
  return first + index;
}

std::shared_ptr<Serializable> SerializableComposite::subObject(std::uint8_t id,
                                                               std::uint8_t index) const
{
  const auto found = findSubObject(id, index);
  return found == m_subObjects.end() ? nullptr : found->record;
}

std::uint8_t SerializableComposite::numSubObjects(std::uint8_t id) const
{
  const std::int8_t key = keyOf(id);
  return static_cast<std::uint8_t>(std::count_if(
      m_subObjects.begin(), m_subObjects.end(), [key](const Entry& e) { return e.key == key; }));
}

bool SerializableComposite::hasSubObject(std::uint8_t id) const
{
  return findSubObject(id, 0) != m_subObjects.end();
}

std::shared_ptr<Serializable> SerializableComposite::removeSubObject(std::uint8_t id,
                                                                     std::uint8_t index)
{
  const auto found = findSubObject(id, index);
  if (found == m_subObjects.end())
    return nullptr;
  // The handle is copied before erase invalidates the iterator. Later records of the same id move
  // down by one index.
  std::shared_ptr<Serializable> removed = found->record;
  m_subObjects.erase(found);
  return removed;
}

std::vector<std::shared_ptr<Serializable>> SerializableComposite::allSubObjects() const
{
  // The list is a snapshot, but its handles share the records: changing a record through it
  // changes the composite's sub-record.
  std::vector<std::shared_ptr<Serializable>> records;
  records.reserve(m_subObjects.size());
  for (const Entry& entry : m_subObjects)
    records.push_back(entry.record);
  return records;
}

void SerializableComposite::clearSubObjects()
{
  m_subObjects.clear();
}

} // namespace ov::eod
