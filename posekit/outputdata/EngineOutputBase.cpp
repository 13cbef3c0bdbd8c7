/*
 * Puts a valid flag in front of a composite's own fields and leaves the fields to virtual hooks,
 * which do nothing by default. A subclass that overrides one hook has to keep size, writing and
 * reading in agreement.
 */
#include "posekit/outputdata/EngineOutputBase.h"

#include "posekit/outputdata/BinaryFields.h"

#include <algorithm>

namespace ov::eod {

EngineOutputBase::~EngineOutputBase() = default;

bool EngineOutputBase::isValid() const
{
  return m_valid;
}

void EngineOutputBase::setValid(bool valid)
{
  m_valid = valid;
}

std::uint32_t EngineOutputBase::ownDataSize() const
{
  return fieldsSize() + 1;
}

std::uint32_t EngineOutputBase::fieldsSize() const
{
  return 0;
}

void EngineOutputBase::writeFields(std::vector<char>&) const {}

void EngineOutputBase::readFields(const std::vector<char>&, std::int32_t&) {}

void EngineOutputBase::writeOwnColumnNames(std::ostream&) const {}

void EngineOutputBase::writeOwnValues(std::ostream&) const {}

void EngineOutputBase::writeOwnData(std::vector<char>& buffer) const
{
  writeField(buffer, m_valid);
  writeFields(buffer);
}

void EngineOutputBase::readOwnData(const std::vector<char>& buffer, std::int32_t& pos)
{
  // Same order as writeOwnData: the flag byte comes first, so readFields starts one byte further
  // on.
  readField(buffer, pos, m_valid);
  readFields(buffer, pos);
}

void EngineOutputBase::doAddSubObject(const std::shared_ptr<Serializable>& record)
{
  // A null record passes this test and is left to the composite's own handling.
  if (record && !dynamic_cast<const EngineOutputBase*>(record.get()))
    throw SerializableError(
        "EngineOutputBase::addSubObject - object not derived from EngineOutputBase");
  SerializableComposite::doAddSubObject(record);
}

void setValidByObjectIds(SerializableComposite& composite, const std::vector<std::uint8_t>& ids,
                         bool recursive)
{
  for (const std::shared_ptr<Serializable>& record : composite.allSubObjects()) {
    auto* base = dynamic_cast<EngineOutputBase*>(record.get());
    if (!base)
      continue;
    // Records whose id is not listed are marked invalid, not skipped. Their own sub-records keep
    // their flags, as the recursion enters selected records only.
    const bool selected = std::find(ids.begin(), ids.end(), base->objectID()) != ids.end();
    base->setValid(selected);
    if (selected && recursive)
      setValidByObjectIds(*base, ids, true);
  }
}

} // namespace ov::eod
