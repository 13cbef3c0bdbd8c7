#pragma once
// Private to the video pipe: what every overlay shape class has alike. Its
// objects come from the process-wide pool of their size (classes of one size
// share it), accept calls the visitor's operation for the class, and the
// virtual copyData passes an object of the same class to the class's own.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/PooledAllocation.h"
#include "posekit/videopipe/OverlayObject.h"
#include "posekit/videopipe/OverlayVisitor.h"

#include <cstddef>
#include <typeinfo>

namespace videoLib::detail {

/// Objects of Class from the pool of its size.
template <class Class>
class PooledOverlay
{
public:
  static void* operator new(std::size_t size) { return ov::memory::poolAllocate<Class>(size); }
  static void operator delete(void* block, std::size_t size) noexcept
  {
    ov::memory::poolDeallocate<Class>(block, size);
  }
};

/// The base of the shape Class, which has a public copyData(const Class&).
template <class Class>
class OverlayShape : public OverlayObject, public PooledOverlay<Class>
{
public:
  using OverlayObject::OverlayObject;

  void accept(OverlayVisitor* visitor) override
  {
    if (visitor)
      visitor->visit(static_cast<Class*>(this));
  }
  /// - requires: "typeid(other) == typeid(*this)".
  void copyData(const OverlayObject& other) override
  {
    DEBUG_PRECONDITION(typeid(other) == typeid(*this));
    static_cast<Class*>(this)->copyData(static_cast<const Class&>(other));
  }

protected:
  OverlayShape(const OverlayShape&) = default;
};

} // namespace videoLib::detail
