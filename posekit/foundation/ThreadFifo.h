#pragma once
// Container::ThreadFifo: a first-in first-out queue of values shared by many
// threads, with two ends that close apart, a capacity and a policy for a full
// queue (drop the oldest item, refuse the new one, or wait for room up to a
// time-out).
//
// States: open (both ends open); draining (closeInput: pushes fail, pops
// deliver what is left and then fail at once, since nothing can arrive any
// more); closed (close or closeAndTakeAll: both fail at once, nothing is
// kept). open() returns a draining or closed queue to the open state.
//
// Thread-safe: every operation runs under the queue's own recursive mutex.
// Waits are interruption points of ov::thread threads; a negative time-out
// waits without limit. Wake-ups: a push wakes one taker; a pop wakes one
// pusher and, when it empties the queue, every waitUntilEmpty; open wakes the
// waitUntilOpen waiters; closeInput wakes the pushers, the takers and the
// waitUntilOpen waiters; close and closeAndTakeAll wake everybody. The
// destructor closes first, but no thread may still be inside a call when the
// queue is destroyed.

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

  /// Both ends take `open`. A capacity of 0 is full at once: DropOldest then keeps the
  /// newest item alone, Refuse refuses every push, WaitForRoom waits out every time-out.
  /// - requires: policy is one of the three.
  explicit ThreadFifo(bool open = true, std::uint32_t capacity = kUnlimited, int policy = DropOldest)
      : _open_for_push(open), _open_for_pop(open), _capacity(capacity), _policy(policy)
  {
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
  bool isEmpty() const
  {
    ov::thread::Lock lock(_mutex);
    return _items.empty();
  }
  /// The number of items at which the queue counts as full.
  std::uint32_t capacity() const
  {
    ov::thread::Lock lock(_mutex);
    return _capacity;
  }
  /// The policy that push(item) follows.
  int fullPolicy() const
  {
    ov::thread::Lock lock(_mutex);
    return _policy;
  }
  /// - requires: policy is one of the three.
  void setFullPolicy(int policy)
  {
    OV_PRECONDITION(policy >= DropOldest && policy <= WaitForRoom);
    ov::thread::Lock lock(_mutex);
    _policy = policy;
  }

  /// Stores the capacity. Items beyond it are discarded at once: the newest ones under
  /// Refuse (what Refuse would have kept out), the oldest ones under any other policy.
  /// No pusher is woken: one waiting for room gets it at the next pop or close, or fails
  /// at its time-out.
  void setCapacity(std::uint32_t capacity, int policy)
  {
    ov::thread::Lock lock(_mutex);
    _capacity = capacity;
    const bool had_items = !_items.empty();
    while (_items.size() > _capacity) {
      if (policy == Refuse) {
        _items.pop_back();
      } else {
        _items.pop_front();
      }
    }
    if (had_items && _items.empty()) {
      _emptied.notifyAll();
    }
  }

  /// Appends a copy of the item; false when the input end is closed, the queue is full
  /// under Refuse, or still full (or closed) after timeout_ms under WaitForRoom.
  /// DropOldest discards the oldest item to make room; a policy of no name appends
  /// without making room. `dropped`, when given, tells whether an item was discarded.
  bool push(const T& item, int policy, int timeout_ms = 0, bool* dropped = nullptr)
  {
    if (dropped) {
      *dropped = false;
    }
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
      case DropOldest:
        if (!_items.empty()) {
          _items.pop_front();
          if (dropped) {
            *dropped = true;
          }
        }
        break;
      default:
        break;
      }
    }
    _items.push_back(item);
    // Woken after the unlock: a taker woken under the lock would only block on it
    // again, which costs two more thread switches on a busy processor.
    lock.unlock();
    _arrived.notifyOne();
    return true;
  }
  /// push with the queue's own policy and no wait.
  bool push(const T& item) { return push(item, fullPolicy(), 0); }

  /// Moves the oldest item into `item`, waiting up to timeout_ms for one (0 does not
  /// wait); false, with `item` untouched, when none came, when the output end is closed,
  /// or at once when the queue is empty and its input end closed.
  bool pop(T& item, int timeout_ms = 0)
  {
    ov::thread::Lock lock(_mutex);
    if (timeout_ms != 0) {
      waitFor(_arrived, lock, timeout_ms,
              [this] { return !_open_for_pop || !_open_for_push || !_items.empty(); });
    }
    if (!_open_for_pop || _items.empty()) {
      return false;
    }
    item = std::move(_items.front());
    _items.pop_front();
    const bool emptied = _items.empty();
    lock.unlock();
    if (emptied) {
      _emptied.notifyAll();
    }
    _room.notifyOne();
    return true;
  }

  /// Opens both ends; the items (none after a close) stay. Wakes the waitUntilOpen waiters.
  void open()
  {
    ov::thread::Lock lock(_mutex);
    _open_for_push = true;
    _open_for_pop = true;
    _input_state.notifyAll();
  }
  /// Both ends are open.
  bool isOpen() const
  {
    ov::thread::Lock lock(_mutex);
    return _open_for_push && _open_for_pop;
  }
  /// Both ends are closed.
  bool isClosed() const
  {
    ov::thread::Lock lock(_mutex);
    return !_open_for_push && !_open_for_pop;
  }

  /// Closes both ends, destroys the items unused and wakes every waiter.
  void close()
  {
    ov::thread::Lock lock(_mutex);
    _open_for_push = false;
    _open_for_pop = false;
    _items.clear();
    notifyEverybody();
  }
  /// Closes the input end and keeps the items for the takers; wakes the pushers (which
  /// fail), the takers (which get what is left, then fail) and the waitUntilOpen waiters.
  /// On a queue whose output end is closed already, a full close().
  void closeInput()
  {
    ov::thread::Lock lock(_mutex);
    if (!_open_for_pop) {
      close();
      return;
    }
    _open_for_push = false;
    _room.notifyAll();
    _arrived.notifyAll();
    _input_state.notifyAll();
  }
  /// Closes both ends and moves every item, oldest first, to the back of `items` (any
  /// container with push_back; what it holds stays in front). Wakes every waiter.
  template <class List>
  void closeAndTakeAll(List& items)
  {
    ov::thread::Lock lock(_mutex);
    _open_for_push = false;
    _open_for_pop = false;
    for (T& item : _items) {
      items.push_back(std::move(item));
    }
    _items.clear();
    notifyEverybody();
  }

  /// Waits up to timeout_ms until the queue is empty or both ends are closed; whether
  /// that holds when the wait ends.
  bool waitUntilEmpty(int timeout_ms)
  {
    ov::thread::Lock lock(_mutex);
    return waitFor(_emptied, lock, timeout_ms,
                   [this] { return _items.empty() || (!_open_for_push && !_open_for_pop); });
  }
  /// Waits up to timeout_ms until the input end is open; whether it is when the wait ends.
  bool waitUntilOpen(int timeout_ms)
  {
    ov::thread::Lock lock(_mutex);
    return waitFor(_input_state, lock, timeout_ms, [this] { return _open_for_push; });
  }

private:
  bool full() const { return _capacity != kUnlimited && _items.size() >= _capacity; }

  void notifyEverybody()
  {
    _arrived.notifyAll();
    _room.notifyAll();
    _emptied.notifyAll();
    _input_state.notifyAll();
  }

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
  int _policy;
  std::deque<T> _items;
  mutable ov::thread::Mutex _mutex;
  ov::thread::WaitCondition _arrived;
  ov::thread::WaitCondition _room;
  ov::thread::WaitCondition _emptied;
  ov::thread::WaitCondition _input_state;
};

} // namespace Container
