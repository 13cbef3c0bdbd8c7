#pragma once
// A bounded cache of (key, value) pairs whose keys strictly increase from the
// oldest entry to the newest: the face detector's frame results, the motion
// detector's frames and the level-1 searcher's frame history, each keyed by
// frame time.
//
// It forgets its oldest entries beyond a capacity (an entry added to a full
// cache takes the place of the oldest) and, when a key difference limit L is
// set, beyond that span of keys: after every operation the newest key minus
// the oldest key is at most L. The newest entry always stays.
//
// Key needs Key(0), the difference of two keys (operator-) and the order
// Compare; the key span (newest - oldest when the newest is greater, else
// Key(0)) and the limit are compared through Compare too.
//
// Failures change nothing: element access of a key older than the newest and
// not cached throws std::out_of_range "key is out of range"; insert of a key
// not newer than the newest throws std::invalid_argument "invalid key".
//
// A plain value: copyable, not synchronised (one thread at a time, or only
// readers). References to values stay valid until their entry is forgotten or
// the capacity changes.

#include "posekit/foundation/ContractCheck.h"

#include <boost/circular_buffer.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ov_ks_fsv2::container {

template <class Key, class Value, class Compare = std::less<Key>,
          class Allocator = std::allocator<std::pair<Key, Value>>>
class ForgetfulCache
{
  using Buffer = boost::circular_buffer<std::pair<Key, Value>, Allocator>;

public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<Key, Value>;
  using size_type = std::size_t;
  using iterator = typename Buffer::iterator;
  using const_iterator = typename Buffer::const_iterator;
  using reverse_iterator = typename Buffer::reverse_iterator;
  using const_reverse_iterator = typename Buffer::const_reverse_iterator;

  /// - requires: "capacity > 0" (a cache must be able to keep its newest entry).
  explicit ForgetfulCache(std::size_t capacity, const Compare& compare = Compare(),
                          const Allocator& allocator = Allocator())
      : _buffer(checkedCapacity(capacity), allocator), _compare(compare)
  {
  }

  /// The value of `key`. A key newer than every cached one (or any key of an empty cache) is
  /// appended with a value-initialised Value, then the cache forgets by its limit.
  /// - throws std::out_of_range "key is out of range" for a key that is not cached and not
  ///   newer than the newest; nothing changes.
  Value& operator[](const Key& key)
  {
    const iterator found = lowerBound(key);
    if (found != _buffer.end() && !_compare(key, found->first))
      return found->second;
    if (!_buffer.empty() && !_compare(_buffer.back().first, key))
      throw std::out_of_range("key is out of range");
    append(key, Value());
    return _buffer.back().second;
  }

  /// Appends (key, value), overwriting the oldest entry when the cache is full, then forgets
  /// by the limit.
  /// - throws std::invalid_argument "invalid key" when the cache is not empty and the key is
  ///   not newer than the newest (also when equal); nothing changes.
  void insert(const Key& key, const Value& value)
  {
    if (!_buffer.empty() && !_compare(_buffer.back().first, key))
      throw std::invalid_argument("invalid key");
    append(key, value);
  }

  /// Sets the limit of the key span and forgets the entries beyond it.
  /// - requires: "key_difference_limit > Key(0)".
  void set_key_difference_limit(const Key& key_difference_limit)
  {
    if (!_compare(Key(0), key_difference_limit)) [[unlikely]]
      ov::debug::detail::throwPreconditionFailed("key_difference_limit > Key(0)", __LINE__,
                                                 __FILE__, __PRETTY_FUNCTION__);
    _key_difference_limit = key_difference_limit;
    forget();
  }

  /// Removes the limit; nothing forgotten comes back.
  void clear_key_difference_limit() noexcept { _key_difference_limit.reset(); }

  const std::optional<Key>& key_difference_limit() const noexcept
  {
    return _key_difference_limit;
  }

  /// Keeps the newest min(size(), capacity) entries, in order.
  /// - requires: "capacity > 0".
  void set_capacity(std::size_t capacity)
  {
    if (checkedCapacity(capacity) != _buffer.capacity())
      _buffer.rset_capacity(capacity);
  }

  std::size_t capacity() const noexcept { return _buffer.capacity(); }
  std::size_t size() const noexcept { return _buffer.size(); }
  bool empty() const noexcept { return _buffer.empty(); }
  /// Removes every entry; the limit stays.
  void clear() noexcept { _buffer.clear(); }

  // Oldest first.
  iterator begin() noexcept { return _buffer.begin(); }
  iterator end() noexcept { return _buffer.end(); }
  const_iterator begin() const noexcept { return _buffer.begin(); }
  const_iterator end() const noexcept { return _buffer.end(); }
  // Newest first.
  reverse_iterator rbegin() noexcept { return _buffer.rbegin(); }
  reverse_iterator rend() noexcept { return _buffer.rend(); }
  const_reverse_iterator rbegin() const noexcept { return _buffer.rbegin(); }
  const_reverse_iterator rend() const noexcept { return _buffer.rend(); }
  /// The oldest and the newest entry; the cache must not be empty.
  value_type& front() { return _buffer.front(); }
  const value_type& front() const { return _buffer.front(); }
  value_type& back() { return _buffer.back(); }
  const value_type& back() const { return _buffer.back(); }

private:
  static std::size_t checkedCapacity(std::size_t capacity)
  {
    OV_PRECONDITION(capacity > 0);
    return capacity;
  }

  iterator lowerBound(const Key& key)
  {
    return std::lower_bound(_buffer.begin(), _buffer.end(), key,
                            [this](const value_type& entry, const Key& k) {
                              return _compare(entry.first, k);
                            });
  }

  /// newest - oldest when the newest is greater, else Key(0).
  Key keySpan() const
  {
    const Key& oldest = _buffer.front().first;
    const Key& newest = _buffer.back().first;
    return _compare(oldest, newest) ? Key(newest - oldest) : Key(0);
  }

  void append(const Key& key, const Value& value)
  {
    _buffer.push_back(value_type(key, value));
    forget();
  }

  void forget()
  {
    if (!_key_difference_limit)
      return;
    // A single entry spans Key(0), below every limit: the newest entry stays.
    while (!_buffer.empty() && _compare(*_key_difference_limit, keySpan()))
      _buffer.pop_front();
  }

  Buffer _buffer;
  Compare _compare;
  std::optional<Key> _key_difference_limit;
};

} // namespace ov_ks_fsv2::container
