#pragma once
// Container::Pool: lends reusable elements (frames, images) as shared
// pointers. A buffer of elements is made up front; when it is exhausted,
// elements are made on demand (heap elements) up to a limit, and beyond that
// a taker waits up to its time-out. Releasing the last handle of a buffered
// element resets it and returns it to the front of the free list (the most
// recently used one is lent next); a heap element is deleted.
//
//   auto pool = std::make_shared<FramePool>();
//   pool->setBufferSize(pool, 4);
//   pool->open();
//   std::shared_ptr<Frame> frame = pool->get(1000);   // empty after 1 s, or when closed
//
// Owner is the concrete pool, which derives publicly from Pool<Owner, Element>
// and defines a public `void resetElement(Element&)` (what a returned element
// needs before it is lent again); it must be held by a std::shared_ptr, and setBufferSize
// must be given that very pointer. Elements are default-constructible.
//
// Thread-safe: every operation takes the pool's recursive lock; `get` waits
// with it released. Elements are lent on one thread and released on any.
// Lent elements may outlive the pool: their handles reach it only through a
// weak reference, and an element released after the pool is gone is deleted.
// No thread may still be inside a call of the pool when it is destroyed (its
// owner closes it and joins its takers first).

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/WaitCondition.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Container {

template <class Owner, class Element> class Pool
{
public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Closes the pool (waking every taker) and deletes the buffered elements that are not
  /// lent; lent ones are deleted when their last handle goes.
  virtual ~Pool()
  {
    DEBUG_DESTRUCTOR_GUARD_BEGIN
    close();
    ov::thread::Lock lock(_mutex);
    dropBuffer(0);
    DEBUG_DESTRUCTOR_GUARD_END
  }

  /// Grows the buffer with new elements at the back of the free list, or shrinks it: a
  /// dropped element is deleted now when it is free, else when its borrower releases it.
  /// - requires: "this_pool.get() == this".
  void setBufferSize(const std::shared_ptr<Owner>& this_pool, unsigned int size)
  {
    ov::thread::Lock lock(_mutex);
    DEBUG_PRECONDITION(this_pool.get() == this);
    _self = this_pool;
    // Reserved first, so that once an element is listed as free it is in the buffer too.
    if (_buffer.size() < size)
      _buffer.reserve(size);
    while (_buffer.size() < size) {
      auto element = std::make_unique<Element>();
      _free.push_back(element.get());
      _buffer.push_back(element.release());
    }
    dropBuffer(size);
  }

  /// An element, or an empty pointer when the pool is closed or when none comes within the
  /// time-out (counted as an access time-out). A negative time-out is taken as unsigned
  /// milliseconds (-1 waits about 49.7 days). A wait is an interruption point.
  std::shared_ptr<Element> get(int timeout_ms)
  {
    ov::thread::Lock lock(_mutex);
    if (!waitForElement(lock, timeout_ms)) {
      ++_accessTimeouts;
      return nullptr;
    }
    if (!_open)
      return nullptr;
    std::shared_ptr<Element> lent;
    if (!_free.empty()) {
      lent = std::shared_ptr<Element>(_free.front(), ReleaseBufferedElement{_self});
      _free.pop_front();
      ++_accessesFromBuffer;
      _peakBufferedInUse = std::max(_peakBufferedInUse, bufferSize() - freeCount());
    } else {
      lent = std::shared_ptr<Element>(new Element(), ReleaseHeapElement{_self});
      ++_heapInUse;
      ++_accessesFromHeap;
      _peakHeapInUse = std::max(_peakHeapInUse, _heapInUse);
    }
    _averageInUse = 0.004999995231628418f * static_cast<float>(elementsInUse()) +
                    0.9950000047683716f * _averageInUse;
    return lent;
  }

  /// Lends again and resets the statistics.
  void open()
  {
    ov::thread::Lock lock(_mutex);
    _open = true;
    resetStatistics();
  }
  /// Lends no more and wakes every waiting taker, which gets an empty pointer.
  void close()
  {
    ov::thread::Lock lock(_mutex);
    _open = false;
    _wait.notifyAll();
  }
  bool isOpen() const
  {
    ov::thread::Lock lock(_mutex);
    return _open;
  }

  /// The most heap elements lent at once (2147483647 at first).
  void setHeapLimit(int limit)
  {
    ov::thread::Lock lock(_mutex);
    _heapLimit = limit;
    _wait.notifyAll();
  }

  virtual void resetStatistics()
  {
    ov::thread::Lock lock(_mutex);
    _averageInUse = 0.0f;
    _accessesFromBuffer = 0;
    _peakBufferedInUse = 0;
    _accessesFromHeap = 0;
    _peakHeapInUse = 0;
    _accessTimeouts = 0;
  }

  /// Ten lines "label" + number: buffer size, heap limit, elements and heap elements in use,
  /// the moving average in use, time-outs, the two peaks and the two access counts.
  virtual std::string report() const
  {
    ov::thread::Lock lock(_mutex);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "Buffer size: " << bufferSize() << '\n'
        << "Heap limit: " << _heapLimit << '\n'
        << "Total elements in use: " << elementsInUse() << '\n'
        << "Total heap-allocated elements in use: " << _heapInUse << '\n'
        << "Average number of concurrent elements: " << _averageInUse << '\n'
        << "Total access timeouts: " << _accessTimeouts << '\n'
        << "Peak concurrent buffered elements: " << _peakBufferedInUse << '\n'
        << "Peak concurrent heap-allocated elements: " << _peakHeapInUse << '\n'
        << "Total accesses from buffer: " << _accessesFromBuffer << '\n'
        << "Total accesses from heap: " << _accessesFromHeap;
    return out.str();
  }

  int bufferSize() const
  {
    ov::thread::Lock lock(_mutex);
    return static_cast<int>(_buffer.size());
  }
  /// Buffered and heap elements lent now.
  int elementsInUse() const
  {
    ov::thread::Lock lock(_mutex);
    return bufferSize() + _heapInUse - freeCount();
  }
  int heapElementsInUse() const
  {
    ov::thread::Lock lock(_mutex);
    return _heapInUse;
  }
  int accessTimeouts() const
  {
    ov::thread::Lock lock(_mutex);
    return _accessTimeouts;
  }
  int accessesFromBuffer() const
  {
    ov::thread::Lock lock(_mutex);
    return _accessesFromBuffer;
  }
  int accessesFromHeap() const
  {
    ov::thread::Lock lock(_mutex);
    return _accessesFromHeap;
  }

private:
  // Handles of buffered elements: back to the pool while it lives.
  struct ReleaseBufferedElement
  {
    std::weak_ptr<Owner> pool;
    void operator()(Element* element) const
    {
      if (const std::shared_ptr<Owner> owner = pool.lock())
        static_cast<Pool*>(owner.get())->checkIn(element);
      else
        delete element;
    }
  };
  // Handles of heap elements: deleted, and the pool told that there is room.
  struct ReleaseHeapElement
  {
    std::weak_ptr<Owner> pool;
    void operator()(Element* element) const
    {
      delete element;
      if (const std::shared_ptr<Owner> owner = pool.lock())
        static_cast<Pool*>(owner.get())->heapElementReleased();
    }
  };

  int freeCount() const { return static_cast<int>(_free.size()); }

  // Waits with the lock released until an element can be lent or the pool closes; false
  // when the time-out passed first.
  bool waitForElement(ov::thread::Lock& lock, int timeout_ms)
  {
    const auto ready = [this] { return _heapInUse < _heapLimit || !_free.empty() || !_open; };
    // The time-out counts as unsigned; waits longer than the wait condition takes at once
    // are made of several.
    std::uint64_t remaining = static_cast<std::uint32_t>(timeout_ms);
    while (true) {
      const int step = static_cast<int>(std::min<std::uint64_t>(remaining, INT_MAX));
      if (_wait.timedWait(lock, step, ready))
        return true;
      remaining -= static_cast<std::uint64_t>(step);
      if (remaining == 0)
        return false;
    }
  }

  void checkIn(Element* element)
  {
    ov::thread::Lock lock(_mutex);
    if (std::find(_buffer.begin(), _buffer.end(), element) == _buffer.end()) {
      // Dropped from the buffer while it was lent.
      delete element;
      return;
    }
    try {
      static_cast<Owner*>(this)->resetElement(*element);
    } catch (...) {
      // A release runs in a handle's destructor, where nothing may escape; an element
      // that does not reset is not lent again.
      Debug::Private::logDestructorException(__LINE__, __FILE__, __PRETTY_FUNCTION__);
      _buffer.erase(std::find(_buffer.begin(), _buffer.end(), element));
      delete element;
      return;
    }
    _free.push_front(element);
    _wait.notifyOne();
  }

  void heapElementReleased()
  {
    ov::thread::Lock lock(_mutex);
    --_heapInUse;
    // A taker may be waiting for heap room.
    _wait.notifyOne();
  }

  // Shrinks the buffer to size; call with the lock held.
  void dropBuffer(std::size_t size)
  {
    while (_buffer.size() > size) {
      Element* element = _buffer.back();
      _buffer.pop_back();
      const auto free = std::find(_free.begin(), _free.end(), element);
      if (free != _free.end()) {
        _free.erase(free);
        delete element;
      }
    }
  }

  mutable ov::thread::Mutex _mutex;
  std::weak_ptr<Owner> _self;
  std::deque<Element*> _free;
  std::vector<Element*> _buffer; // owned while free; a lent one by its handle
  ov::thread::WaitCondition _wait;
  bool _open = false;
  int _heapInUse = 0;
  int _heapLimit = 2147483647;
  float _averageInUse = 0.0f;
  int _accessesFromBuffer = 0;
  int _peakBufferedInUse = 0;
  int _accessesFromHeap = 0;
  int _peakHeapInUse = 0;
  int _accessTimeouts = 0;
};

} // namespace Container
