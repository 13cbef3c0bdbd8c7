#pragma once
// Ordered lists of owned transforms, the base of the chain's two lists.

#include "posekit/image/CoordTransformInterface.h"
#include "posekit/foundation/ContractCheck.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace ov::image::coords {

/// An ordered list of owned clones of Element transforms; itself an
/// (abstract) Element. Copies are deep; assignment gives the strong
/// guarantee.
template <class Element> class CoordTransformComposite : public Element
{
  using List = std::vector<std::unique_ptr<Element>>;

public:
  /// The members in order, read-only: range-for, size(), empty(),
  /// operator[], front() and back() give `const Element&`.
  class TransformsView
  {
  public:
    class iterator
    {
    public:
      using value_type = Element;
      using reference = const Element&;
      using pointer = const Element*;
      using difference_type = std::ptrdiff_t;
      using iterator_category = std::bidirectional_iterator_tag;

      iterator() = default;
      explicit iterator(typename List::const_iterator it) : _it(it) {}
      reference operator*() const { return **_it; }
      pointer operator->() const { return _it->get(); }
      iterator& operator++()
      {
        ++_it;
        return *this;
      }
      iterator operator++(int) { return iterator(_it++); }
      iterator& operator--()
      {
        --_it;
        return *this;
      }
      iterator operator--(int) { return iterator(_it--); }
      bool operator==(const iterator& o) const { return _it == o._it; }

    private:
      typename List::const_iterator _it;
    };

    explicit TransformsView(const List& list) noexcept : _list(&list) {}
    iterator begin() const { return iterator(_list->begin()); }
    iterator end() const { return iterator(_list->end()); }
    std::size_t size() const noexcept { return _list->size(); }
    bool empty() const noexcept { return _list->empty(); }
    const Element& operator[](std::size_t i) const { return *(*_list)[i]; }
    const Element& front() const { return *_list->front(); }
    const Element& back() const { return *_list->back(); }

  private:
    const List* _list;
  };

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

  TransformsView transforms() const noexcept { return TransformsView(_list); }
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
  /// v through `step` of every member, first to last (forward) or last to
  /// first (backward).
  template <class V> V forward(V v, V (Element::*step)(const V&) const) const
  {
    for (const auto& t : _list)
      v = ((*t).*step)(v);
    return v;
  }
  template <class V> V backward(V v, V (Element::*step)(const V&) const) const
  {
    for (auto it = _list.rbegin(); it != _list.rend(); ++it)
      v = ((**it).*step)(v);
    return v;
  }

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
