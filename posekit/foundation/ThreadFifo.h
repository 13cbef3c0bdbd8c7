#pragma once
// Container::ThreadFifo: a first-in first-out queue of values shared by many
// threads, with a capacity and a policy for a full queue (drop the oldest
// item, refuse the new one, or wait for room up to a time-out).
//
// Thread-safe: every operation runs under the queue's own recursive mutex.
// Waits are interruption points of ov::thread threads; a negative time-out
// waits without limit. close() wakes every waiter; open() wakes nobody (a
// closed queue has no waiters left). The destructor closes first, but no
// thread may still be inside a call when the queue is destroyed.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/WaitCondition.h"

#include <cstdint>
#include <deque>
#include <utility>

namespace Container {

template <class T>
class ThreadFifo {
public:
  enum FullPolicy : int { DropOldest = 0, Refuse = 1, WaitForRoom = 2 };
  static constexpr std::uint32_t kUnlimited = 0xffffffffu;

  /// Both open flags take `open`.
  /// - requires: capacity > 0; policy is one of the three.
  explicit ThreadFifo(bool open = true, std::uint32_t capacity = kUnlimited, int policy = DropOldest)
      : _open_for_push(open), _open_for_pop(open), _capacity(capacity), _policy(policy)
  {
    OV_PRECONDITION(capacity > 0);
    OV_PRECONDITION(policy >= DropOldest && policy <= WaitForRoom);
  }
  ~ThreadFifo() { close(); }
  ThreadFifo(const ThreadFifo&) = delete;
  ThreadFifo& operator=(const ThreadFifo&) = delete;

  std::uint32_t size() const
  {
    ov::thread::Lock lock(_mutex);
    return std::uint32_t(_items.size());
  }
  /// The number of items at which the queue counts as full.
  std::uint32_t capacity() const
  {
    ov::thread::Lock lock(_mutex);
    return _capacity;
  }
  int fullPolicy() const { return _policy; }

  /// Stores the capacity. Items beyond it are discarded at once: the newest ones under
  /// Refuse (what Refuse would have kept out), the oldest ones under any other policy.
  /// Nobody is woken: a pusher waiting for room gets it at the next pop or close, or
  /// fails at its time-out.
  /// - requires: capacity > 0.
  void setCapacity(std::uint32_t capacity, int policy)
  {
    OV_PRECONDITION(capacity > 0);
    ov::thread::Lock lock(_mutex);
    _capacity = capacity;
    while (_items.size() > _capacity) {
      if (policy == Refuse) {
        _items.pop_back();
      } else {
        _items.pop_front();
      }
    }
  }

  /// Appends a copy of the item; false when the queue is closed for pushing,
  /// full under Refuse, or still full (or closed) after timeout_ms under
  /// WaitForRoom. DropOldest discards the oldest item to make room.
  bool push(const T& item, int policy, int timeout_ms = 0)
  {
    ov::thread::Lock lock(_mutex);
    if (!_open_for_push) {
      return false;
    }
    if (full()) {
      switch (policy) {
      case Refuse:
        return false;
      case WaitForRoom:
        if (!waitFor(_room, lock, timeout_ms, [this] { return !_open_for_push || !full(); }) ||
            !_open_for_push) {
          return false;
        }
        break;
      default:
        _items.pop_front();
        break;
      }
    }
    _items.push_back(item);
    _arrived.notifyOne();
    return true;
  }
  /// push with the queue's own policy.
  bool push(const T& item) { return push(item, _policy, 0); }

  /// Moves the oldest item into `item`, waiting up to timeout_ms for one (0
  /// does not wait); false when none came or the queue is closed for popping.
  bool pop(T& item, int timeout_ms = 0)
  {
    ov::thread::Lock lock(_mutex);
    if (timeout_ms != 0) {
      waitFor(_arrived, lock, timeout_ms, [this] { return !_open_for_pop || !_items.empty(); });
    }
    if (!_open_for_pop || _items.empty()) {
      return false;
    }
    item = std::move(_items.front());
    _items.pop_front();
    _room.notifyOne();
    return true;
  }

  /// Opens both ends; the items (none after a close) stay.
  void open()
  {
    ov::thread::Lock lock(_mutex);
    _open_for_push = true;
    _open_for_pop = true;
  }
  /// Both ends are open.
  bool isOpen() const
  {
    ov::thread::Lock lock(_mutex);
    return _open_for_push && _open_for_pop;
  }

  /// Closes both ends, destroys the items unused and wakes every waiter.
  void close()
  {
    ov::thread::Lock lock(_mutex);
    _open_for_push = false;
    _open_for_pop = false;
    _items.clear();
    _arrived.notifyAll();
    _room.notifyAll();
  }

private:
  bool full() const { return _capacity != kUnlimited && _items.size() >= _capacity; }

  template <class Predicate>
  static bool waitFor(ov::thread::WaitCondition& condition, ov::thread::Lock& lock, int timeout_ms,
                      Predicate ready)
  {
    if (timeout_ms < 0) {
      condition.wait(lock, ready);
      return true;
    }
    return condition.timedWait(lock, timeout_ms, ready);
  }

  bool _open_for_push;
  bool _open_for_pop;
  std::uint32_t _capacity;
  const int _policy;
  std::deque<T> _items;
  mutable ov::thread::Mutex _mutex;
  ov::thread::WaitCondition _arrived;
  ov::thread::WaitCondition _room;
};

} // namespace Container
