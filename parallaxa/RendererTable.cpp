/*
 * Maps driver types to three renderer families and keeps the renderers made from them. A creation
 * turns the type into a family, calls that family's plugged-in constructor and appends the result
 * with its code. Handles follow from the position in the vector, so single entries are never
 * removed; the table is only emptied as a whole.
 */
#include "parallaxa/RendererTable.h"

#include "parallaxa/VX_CPU.h"
#include "parallaxa/VX_D3D.h"
#include "parallaxa/VX_OPenGL.h"

#include <new>

namespace parallaxa {

RendererTable::RendererTable()
{
  plugInFamilies();
}

void RendererTable::plugInFamilies()
{
  // The Direct3D family's device is the application's effect device.
  constructors_[kFamilyDirect3D] = [](int family, E_DRIVER_TYPE type, void* device, int& code) {
    return std::unique_ptr<IDriverBase>(
        new VX_D3D(family, type, static_cast<IEffectDevice*>(device), code));
  };
  constructors_[kFamilyOpenGL] = [](int family, E_DRIVER_TYPE type, void*, int& code) {
    return std::unique_ptr<IDriverBase>(new VX_OPenGL(family, type, code));
  };
  constructors_[kFamilyCpu] = [](int family, E_DRIVER_TYPE type, void*, int& code) {
    return std::unique_ptr<IDriverBase>(new VX_CPU(family, type, code));
  };
}

RendererTable& RendererTable::instance()
{
  static RendererTable table;
  return table;
}

int RendererTable::familyOf(E_DRIVER_TYPE type)
{
  const int value = type;
  if (value >= 0 && value <= 11)
    return kFamilyOpenGL;
  if (value >= 12 && value <= 23)
    return kFamilyDirect3D;
  if (value >= 24 && value <= 29)
    return kFamilyCpu;
  return -1;
}

int RendererTable::create(E_DRIVER_TYPE type, unsigned* handle, void* device)
{
  constexpr int kCannotCreate = -28;
  const int family = familyOf(type);
  if (family < 0)
    return kCannotCreate;
  // Recorded before the constructor is looked up, so a creation that fails afterwards still
  // changes the last family.
  lastFamily_ = family;
  const FamilyConstructor& construct = constructors_[static_cast<std::size_t>(family)];
  if (!construct)
    return kCannotCreate;
  Entry entry;
  try {
    entry.renderer = construct(family, type, device, entry.code);
    if (!entry.renderer)
      return kCannotCreate;
    // With two renderers stored, the next handle is 5002.
    const unsigned next = kFirstHandle + static_cast<unsigned>(entries_.size());
    entry.renderer->setHandle(next);
    // A renderer with a nonzero code is stored too, since its handle must accept settings.
    entries_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return kCannotCreate;
  }
  Entry& stored = entries_.back();
  if (handle)
    *handle = stored.renderer->getHandle();
  return stored.code;
}

RendererTable::Entry* RendererTable::find(unsigned handle)
{
  if (handle < kFirstHandle)
    return nullptr;
  const std::size_t index = handle - kFirstHandle;
  return index < entries_.size() ? &entries_[index] : nullptr;
}

void RendererTable::destroyAll()
{
  entries_.clear();
}

void RendererTable::setFamilyConstructor(int family, FamilyConstructor constructor)
{
  // A family outside 0 to 2 makes at() throw std::out_of_range.
  constructors_.at(static_cast<std::size_t>(family)) = std::move(constructor);
}

} // namespace parallaxa
