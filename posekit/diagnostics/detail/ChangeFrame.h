#pragma once
// Private to posekit/diagnostics: the frame of a change that locks on two
// levels, first an outer guard (a parameter's parent, a property's owner),
// then the object's own recursive mutex. The two are released in the reverse
// order when the frame ends, also when the change fails.

#include "posekit/foundation/Lock.h"

#include <utility>

namespace Property::detail {

template <class OuterGuard> class ChangeFrame
{
public:
  template <class Outer>
  ChangeFrame(Outer&& outer, ov::thread::Mutex& own)
      : _outer(std::forward<Outer>(outer)), _own(&own)
  {
  }
  ChangeFrame(const ChangeFrame&) = delete;
  ChangeFrame& operator=(const ChangeFrame&) = delete;

private:
  // Declared in locking order: members are destroyed in the reverse order.
  OuterGuard _outer;
  ov::thread::Lock _own;
};

} // namespace Property::detail
