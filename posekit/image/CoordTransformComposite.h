#pragma once
// Ordered lists of owned transforms, the base of the chain's two lists.

#include "posekit/image/CoordTransformInterface.h"
#include "posekit/foundation/ContractCheck.h"

#include <memory>
#include <ranges>
#include <utility>
#include <vector>

namespace ov::image::coords {

/// An ordered list of owned clones of Element transforms; itself an
/// (abstract) Element. Copies are deep; assignment gives the strong
/// guarantee.
template <class Element> class CoordTransformComposite : public Element
{
  struct Dereference
  {
    const Element& operator()(const std::unique_ptr<Element>& p) const noexcept { return *p; }
  };
  using List = std::vector<std::unique_ptr<Element>>;

public:
  /// The members in order, read-only: a random-access range of
  /// `const Element&` (size(), operator[], front(), back(), range-for).
  using TransformsView = std::ranges::transform_view<std::ranges::ref_view<const List>, Dereference>;

  CoordTransformComposite() = default;
  CoordTransformComposite(const CoordTransformComposite& other)
      : Element(other), _list(clonesOf(other._list))
  {
  }
  CoordTransformComposite& operator=(const CoordTransformComposite& other)
  {
    if (this != &other) {
      List copy = clonesOf(other._list);
      Element::operator=(other);
      _list.swap(copy);
    }
    return *this;
  }
  ~CoordTransformComposite() override = default;

  /// Appends a clone of t.
  /// throws: std::bad_cast when the clone is not an Element; the list is
  /// unchanged.
  void pushBack(const CoordTransformInterface& t)
  {
    auto copy = cloneAs<Element>(t);
    _list.push_back(std::move(copy));
  }
  /// Inserts a clone of t before the first member; throws as pushBack.
  void pushFront(const CoordTransformInterface& t)
  {
    auto copy = cloneAs<Element>(t);
    _list.insert(_list.begin(), std::move(copy));
  }
  /// Deletes every member.
  void clear() noexcept { _list.clear(); }

  TransformsView transforms() const noexcept
  {
    return TransformsView(std::ranges::ref_view<const List>(_list), Dereference{});
  }
  bool isEmpty() const noexcept { return _list.empty(); }
  std::size_t size() const noexcept { return _list.size(); }

  /// The first and the last member, for the owner's edits.
  /// requires: "!isEmpty()".
  Element& front()
  {
    OV_PRECONDITION(!isEmpty());
    return *_list.front();
  }
  Element& back()
  {
    OV_PRECONDITION(!isEmpty());
    return *_list.back();
  }

  /// Same length and members equal pairwise in order.
  bool equalMembers(const CoordTransformComposite& other) const
  {
    if (_list.size() != other._list.size())
      return false;
    for (std::size_t i = 0; i < _list.size(); ++i)
      if (!_list[i]->equals(*other._list[i]))
        return false;
    return true;
  }

protected:
  const List& members() const noexcept { return _list; }

private:
  static List clonesOf(const List& list)
  {
    List copy;
    copy.reserve(list.size());
    for (const auto& t : list)
      copy.push_back(cloneAs<Element>(*t));
    return copy;
  }

  List _list;
};

using CoordTransform2DComposite = CoordTransformComposite<CoordTransform2D>;
using CoordTransform3DComposite = CoordTransformComposite<CoordTransform3D>;

} // namespace ov::image::coords
