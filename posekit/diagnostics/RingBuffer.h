#pragma once
// Container::RingBuffer: a fixed number of slots reused in turn, for windows of the last
// N measurements. The newest slot's index moves on by one at every rotate, and the caller
// overwrites the slot it is handed; the oldest is the one after the newest. A plain value,
// one thread at a time.

#include "posekit/diagnostics/ProgramError.h"

#include <cstddef>
#include <vector>

namespace Container {

template <class T>
class RingBuffer
{
public:
  /// No slots.
  RingBuffer() = default;

  /// num_elems copies of value, the newest at index 0.
  /// - requires: "num_elems >= 0".
  void resize(int num_elems, const T& value = T())
  {
    DEBUG_PRECONDITION(num_elems >= 0);
    _elems.assign(static_cast<std::size_t>(num_elems), value);
    _newest = 0;
  }

  /// Moves on to the next slot, which becomes the newest, and hands it out.
  /// - requires: "! _elems.empty()".
  T& rotate()
  {
    DEBUG_PRECONDITION(! _elems.empty());
    _newest = (_newest + 1) % _elems.size();
    return _elems[_newest];
  }

  /// - requires: "! _elems.empty()".
  T& newest()
  {
    DEBUG_PRECONDITION(! _elems.empty());
    return _elems[_newest];
  }
  const T& newest() const
  {
    DEBUG_PRECONDITION(! _elems.empty());
    return _elems[_newest];
  }

  /// Slot i back from the newest (0 the newest).
  const T& back(std::size_t i) const { return _elems[(_newest + _elems.size() - i % _elems.size()) % _elems.size()]; }

  std::size_t size() const noexcept { return _elems.size(); }
  bool empty() const noexcept { return _elems.empty(); }
  /// The slots in storage order (every slot once, for sums over the window).
  typename std::vector<T>::const_iterator begin() const { return _elems.begin(); }
  typename std::vector<T>::const_iterator end() const { return _elems.end(); }

private:
  std::vector<T> _elems;
  std::size_t _newest = 0;
};

} // namespace Container
