#pragma once
// A connection policy that takes slot calls off the sending thread: each call
// is queued in the connection's own queue, and a worker thread of a
// process-wide pool (one thread per thread index) runs the queued calls of all
// its connections in turns, one call per connection per turn.
//
// Slots run later, on the FIFO thread, with copies of the signal's arguments;
// a slow slot delays every other FIFO-connected slot of the same thread. A
// full queue drops its oldest waiting call (with a warning), never the new one.
//
// Thread-safe. Destroying a connection discards its waiting calls and waits
// for the FIFO thread's current pass, so none of its calls runs afterwards; a
// FIFO-run slot must therefore not destroy a connection of its own thread.
// Signals clone and destroy their connections' policies outside their own
// lock, so that wait never holds a signal: a FIFO-run slot may send on or
// connect to its own signal while another thread connects or disconnects.

#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/foundation/Signal.h"
#include "posekit/foundation/ThreadFifo.h"
#include "posekit/foundation/WaitCondition.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace boost {
class thread;
}

namespace Pattern {

class FifoThreadPool;

class FifoConnection : public ov::pattern::signalslot::policy::ConnectionPolicy {
public:
  /// - requires: capacity is 0 (no limit) or at least 2: a capacity of 1
  ///   would leave no room for any waiting call (Debug::FatalProgramError).
  FifoConnection(std::int32_t threadIndex, std::uint32_t capacity);
  /// The same thread index and capacity, a new empty queue.
  FifoConnection(const FifoConnection& other);
  FifoConnection& operator=(const FifoConnection&) = delete;
  ~FifoConnection() override;

  /// Queues the call; returns at once.
  void call(const std::function<void()>& packagedCall) override;
  ConnectionPolicy* clone() const override;

  /// Runs at most one queued call; for the FIFO thread.
  void processOne();
  bool isEmpty() const;

  std::int32_t threadIndex() const { return _threadIndex; }
  std::uint32_t capacity() const { return _capacity; }

private:
  const std::int32_t _threadIndex;
  const std::uint32_t _capacity;
  Container::ThreadFifo<std::function<void()>> _queue;
  std::shared_ptr<FifoThreadPool> _pool;
};

/// The worker of one thread index.
class FifoConnectionThread {
public:
  FifoConnectionThread();
  /// Stops and joins the worker (after its current pass, or within 100 ms).
  ~FifoConnectionThread();
  FifoConnectionThread(const FifoConnectionThread&) = delete;
  FifoConnectionThread& operator=(const FifoConnectionThread&) = delete;

  void addConnection(FifoConnection* connection);
  void removeConnection(FifoConnection* connection);
  bool hasQueuedCalls();
  bool hasConnections();

private:
  void run();

  std::atomic<bool> _running{true};
  std::vector<FifoConnection*> _connections;
  ov::thread::Mutex _mutex;
  ov::thread::WaitCondition _wakeUp;
  std::unique_ptr<boost::thread> _worker;
};

class FifoThreadPool {
public:
  /// The process-wide pool, made on first use.
  static std::shared_ptr<FifoThreadPool> instance();
  /// Adds the connection to the thread of the index (started when needed).
  /// A thread that cannot be started throws and leaves the pool unchanged.
  static std::shared_ptr<FifoThreadPool> addConnection(std::int32_t threadIndex, FifoConnection* connection);
  /// Removes it; the thread of the index stops with its last connection.
  void removeConnection(std::int32_t threadIndex, FifoConnection* connection);

  /// Whether a thread of the index runs now.
  bool hasThread(std::int32_t threadIndex);

private:
  ov::thread::Mutex _mutex;
  std::map<std::int32_t, std::shared_ptr<FifoConnectionThread>> _threads;
};

} // namespace Pattern
