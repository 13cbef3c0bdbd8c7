/*
 * Keeps an ordered list of owned transforms and maps points through it, first to last going
 * forward and last to first going back. Copying and assignment both run through add, so the
 * merging of neighbours is tried again for each element copied.
 */
#include "posekit/image/legacy/ChainedTransform.h"

#include <typeinfo>

namespace imageLib {

ChainedTransform::ChainedTransform(const ChainedTransform& other) : CoordTransform(other)
{
  add(other);
}

ChainedTransform& ChainedTransform::operator=(const ChainedTransform& other)
{
  // Without this test, clear would empty the source before add could read it.
  if (&other != this) {
    clear();
    add(other);
  }
  return *this;
}

void ChainedTransform::add(const CoordTransform& other)
{
  if (const auto* chain = dynamic_cast<const ChainedTransform*>(&other)) {
    if (chain == this) {
      // Walking our own list while it grows would never end.
      const ChainedTransform copy(*this);
      add(copy);
      return;
    }
    for (const auto& element : chain->_elements)
      add(*element);
    return;
  }
  // The class must match exactly: adding homography B to a list ending in homography A leaves one
  // element, B times A, while a subclass of A's class is appended.
  if (!_elements.empty() && typeid(*_elements.back()) == typeid(other)) {
    try {
      _elements.back()->add(other);
      return;
    } catch (const CoordTransformError&) {
      // Not combinable: appended below.
    }
  }
  _elements.emplace_back(other.clone());
}

bool ChainedTransform::equals(const CoordTransform& other) const
{
  if (const auto* chain = dynamic_cast<const ChainedTransform*>(&other)) {
    if (chain->_elements.size() != _elements.size())
      return false;
    auto theirs = chain->_elements.begin();
    for (const auto& mine : _elements)
      if (!mine->equals(**theirs++))
        return false;
    return true;
  }
  return _elements.size() == 1 && _elements.front()->equals(other);
}

ChainedTransform* ChainedTransform::clone() const
{
  return new ChainedTransform(*this);
}

void ChainedTransform::forward(const ov::vector::fVector2& in, ov::vector::fVector2& out) const
{
  if (_elements.empty()) {
    out = in;
    return;
  }
  auto it = _elements.begin();
  (*it)->forward(in, out);
  for (++it; it != _elements.end(); ++it) {
    // The point so far is copied so that an element never reads its input from the object it is
    // writing. If an element throws, out keeps the result of the elements before it.
    const ov::vector::fVector2 p = out;
    (*it)->forward(p, out);
  }
}

void ChainedTransform::backward(const ov::vector::fVector2& in, ov::vector::fVector2& out) const
{
  if (_elements.empty()) {
    out = in;
    return;
  }
  auto it = _elements.rbegin();
  (*it)->backward(in, out);
  for (++it; it != _elements.rend(); ++it) {
    const ov::vector::fVector2 p = out;
    (*it)->backward(p, out);
  }
}

} // namespace imageLib
