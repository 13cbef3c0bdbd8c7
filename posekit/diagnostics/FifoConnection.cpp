#include "posekit/diagnostics/FifoConnection.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/WinComInitializer.h"
#include "posekit/diagnostics/detail/SlotCall.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <exception>

namespace Pattern {

namespace {
using Queue = Container::ThreadFifo<std::function<void()>>;
constexpr int kIdleWaitMilliseconds = 100;
} // namespace

FifoConnection::FifoConnection(std::int32_t threadIndex, std::uint32_t capacity)
    : _threadIndex(threadIndex), _capacity(capacity), _queue(true, Queue::kUnlimited, Queue::DropOldest)
{
  DEBUG_PRECONDITION(capacity == 0 || capacity >= 2);
  _pool = FifoThreadPool::addConnection(_threadIndex, this);
}

FifoConnection::FifoConnection(const FifoConnection& other)
    : ConnectionPolicy(other), _threadIndex(other._threadIndex), _capacity(other._capacity),
      _queue(true, Queue::kUnlimited, Queue::DropOldest)
{
  _pool = FifoThreadPool::addConnection(_threadIndex, this);
}

FifoConnection::~FifoConnection()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _queue.close();
  // Through the pool this connection holds: at exit the process-wide handle
  // may already be gone while a connection still lives.
  _pool->removeConnection(_threadIndex, this);
  _pool.reset();
  DEBUG_DESTRUCTOR_GUARD_END
}

void FifoConnection::call(const std::function<void()>& packagedCall)
{
  if (_capacity > 0) {
    std::uint32_t size = _queue.size();
    while (size >= _capacity - 1) {
      Debug::logMessage("WARNING: Buffer overflow in FifoConnection", DEBUG_CODE_LOCATION);
      std::function<void()> dropped;
      if (!_queue.pop(dropped, 0)) {
        break; // emptied by the FIFO thread meanwhile
      }
      size = _queue.size();
    }
  }
  // The FIFO thread is not woken: it finds the call at its next pass.
  _queue.push(packagedCall, Queue::DropOldest, 0);
}

ov::pattern::signalslot::policy::ConnectionPolicy* FifoConnection::clone() const { return new FifoConnection(*this); }

void FifoConnection::processOne()
{
  if (_queue.size() == 0) {
    return;
  }
  std::function<void()> packagedCall;
  if (!_queue.pop(packagedCall, 0)) {
    return;
  }
  // A failing slot must not stop the calls of the other connections.
  PATTERN_RUN_SLOT_CALL(packagedCall, "FifoConnection");
}

bool FifoConnection::isEmpty() const { return _queue.size() == 0; }

FifoConnectionThread::FifoConnectionThread()
{
  _worker = std::make_unique<boost::thread>([this] { run(); });
}

FifoConnectionThread::~FifoConnectionThread()
{
  _running = false;
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  _worker->join();
  DEBUG_DESTRUCTOR_GUARD_END
}

void FifoConnectionThread::run()
{
  try {
    Thread::ThreadRegistryHolder::instance().registerThisThread("FifoConnectionThread");
    Platform::Private::WinComInitializer apartment;
    while (_running) {
      ov::thread::Lock lock(_mutex);
      if (!hasQueuedCalls()) {
        _wakeUp.timedWait(lock, kIdleWaitMilliseconds);
      }
      while (hasQueuedCalls()) {
        for (FifoConnection* connection : _connections) {
          connection->processOne();
        }
      }
    }
    Thread::ThreadRegistryHolder::instance().unregisterThisThread();
  } catch (const std::exception& error) {
    // Nothing may leave a thread's body; the worker ends.
    Debug::logMessage(std::string("WARNING: FifoConnectionThread stopped: ") + error.what(), DEBUG_CODE_LOCATION);
  }
}

void FifoConnectionThread::addConnection(FifoConnection* connection)
{
  ov::thread::Lock lock(_mutex);
  _connections.push_back(connection);
  _wakeUp.notifyAll();
}

void FifoConnectionThread::removeConnection(FifoConnection* connection)
{
  ov::thread::Lock lock(_mutex);
  _connections.erase(std::remove(_connections.begin(), _connections.end(), connection), _connections.end());
}

bool FifoConnectionThread::hasQueuedCalls()
{
  ov::thread::Lock lock(_mutex);
  return std::any_of(_connections.begin(), _connections.end(),
                     [](FifoConnection* connection) { return !connection->isEmpty(); });
}

bool FifoConnectionThread::hasConnections()
{
  ov::thread::Lock lock(_mutex);
  return !_connections.empty();
}

std::shared_ptr<FifoThreadPool> FifoThreadPool::instance()
{
  // The language's own once: ThreadSanitizer sees its ordering, whereas boost's once
  // orders the first caller's write and the others' reads inside libboost_thread.
  static const std::shared_ptr<FifoThreadPool> pool(new FifoThreadPool);
  return pool;
}

std::shared_ptr<FifoThreadPool> FifoThreadPool::addConnection(std::int32_t threadIndex, FifoConnection* connection)
{
  std::shared_ptr<FifoThreadPool> pool = instance();
  ov::thread::Lock lock(pool->_mutex);
  auto thread = pool->_threads.find(threadIndex);
  if (thread == pool->_threads.end()) {
    // Entered once it runs: a thread that cannot start leaves no entry behind.
    thread = pool->_threads.emplace(threadIndex, std::make_shared<FifoConnectionThread>()).first;
  }
  thread->second->addConnection(connection);
  return pool;
}

void FifoThreadPool::removeConnection(std::int32_t threadIndex, FifoConnection* connection)
{
  std::shared_ptr<FifoConnectionThread> stopped;
  {
    ov::thread::Lock lock(_mutex);
    auto i = _threads.find(threadIndex);
    if (i == _threads.end()) {
      return;
    }
    i->second->removeConnection(connection);
    if (!i->second->hasConnections()) {
      stopped = std::move(i->second);
      _threads.erase(i);
    }
  }
  // Joined outside the pool's lock, so other indexes are not held up.
  stopped.reset();
}

bool FifoThreadPool::hasThread(std::int32_t threadIndex)
{
  ov::thread::Lock lock(_mutex);
  return _threads.count(threadIndex) != 0;
}

} // namespace Pattern
