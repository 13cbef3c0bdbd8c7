#include "posekit/videopipe/OverlayData.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/PooledAllocation.h"
#include "posekit/videopipe/OverlayText.h"

namespace videoLib {

namespace {
constexpr std::size_t kReserved = 20;
}

OverlayData::OverlayData()
{
  _objects.reserve(kReserved);
}

OverlayData::OverlayData(const OverlayData& other) : ObjectLevelLockable()
{
  _objects.reserve(kReserved);
  *this = other;
}

OverlayData& OverlayData::operator=(const OverlayData& other)
{
  if (&other == this)
    return *this;
  Lock lock(*this);
  _objects.clear();
  _objects.reserve(other._objects.size());
  for (const std::unique_ptr<OverlayObject>& object : other._objects)
    _objects.push_back(object->clone());
  return *this;
}

OverlayData::~OverlayData()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  clear();
  DEBUG_DESTRUCTOR_GUARD_END
}

void* OverlayData::operator new(std::size_t size)
{
  return ov::memory::poolAllocate<OverlayData>(size);
}

void OverlayData::operator delete(void* block, std::size_t size) noexcept
{
  ov::memory::poolDeallocate<OverlayData>(block, size);
}

void OverlayData::addObject(std::unique_ptr<OverlayObject> object)
{
  if (!object)
    return;
  Lock lock(*this);
  _objects.push_back(std::move(object));
}

void OverlayData::addText(const std::string& text, const OverlayTextStyle& style, QRgb colour)
{
  addObject(std::make_unique<OverlayText>(text, style, colour, 1.0f));
}

void OverlayData::clear()
{
  Lock lock(*this);
  _objects.clear();
}

std::size_t OverlayData::size() const
{
  Lock lock(*this);
  return _objects.size();
}

const OverlayObject* OverlayData::objectAt(std::size_t index) const
{
  Lock lock(*this);
  return index < _objects.size() ? _objects[index].get() : nullptr;
}

} // namespace videoLib
